// What OpenGL already holds of the state a device's draws set: bindings
// (framebuffer, program, array buffer, textures per unit), constant
// attributes per location, the raster state and the sampler parameters.
// Each setter sends its call only when the value differs from the one held,
// so that a draw which changes one thing costs one call for it; a draw that
// differs from the last only in its base vertex costs the draw call alone.
//
// Vertex input is kept as vertex array objects, one per set of attribute
// pointers and element buffer, each specified once: a draw from another
// model's buffers binds its vertex array instead of setting its pointers.
//
// A value is "unknown" until it was first set, and again after code outside
// the draw path changed it behind the cache's back (blits, presents: Forget
// calls). Deleting a texture or buffer drops its bindings in OpenGL, and the
// name may come back for a new object, so deletions are told too: vertex
// arrays that read a deleted buffer go with it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/d3d9/gl_calls.h"

namespace plat::d3d {

// A value of N 32-bit words as OpenGL was last given it.
template <size_t N>
struct Held {
  std::array<uint32_t, N> words{};
  bool known = false;
  // True (and the value kept) when `value` is not what OpenGL holds.
  bool Differs(const std::array<uint32_t, N>& value) {
    if (known && value == words) return false;
    words = value;
    known = true;
    return true;
  }
};

inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

class GLState {
 public:
  static constexpr int kUnits = 16;  // 2-D textures at 0..15, volumes at 16..31
  static constexpr int kLocations = 16;

  // Capabilities the draws switch, by index (GL enums are not small).
  enum Cap { kScissor, kDepthTest, kBlend, kCullFace, kOffsetFill, kOffsetLine, kOffsetPoint, kDither, kCaps };
  void Enable(Cap cap, bool on);
  void Viewport(GLint x, GLint y, GLsizei w, GLsizei h);
  void DepthRange(float near, float far);
  void Scissor(GLint x, GLint y, GLsizei w, GLsizei h);
  void DepthFunc(GLenum f);
  void DepthMask(bool on);
  void BlendFunc(GLenum src, GLenum dst, GLenum srcAlpha, GLenum dstAlpha);
  void BlendEquation(GLenum rgb, GLenum alpha);
  void BlendColor(const float c[4]);
  void ColorMask(GLuint target, bool r, bool g, bool b, bool a);
  void CullFace(GLenum face);
  void PolygonMode(GLenum mode);
  void PolygonOffset(float factor);
  void PointSize(float size);
  void ClearColor(const float c[4]);
  void ClearDepth(float depth);

  void BindFramebuffer(GLuint framebuffer);  // both targets
  void UseProgram(GLuint program);
  void BindArrayBuffer(GLuint buffer);
  // Vertex input: the arrays a draw reads (at most kLocations, each
  // location once) and its element buffer (kAnyElements for a draw without
  // indices, which takes the bound vertex array when its arrays match).
  struct Attrib {
    GLuint location, buffer;
    GLint size;
    GLenum type;
    GLboolean normalized;
    GLsizei stride;
    uint64_t offset;
  };
  static constexpr GLuint kAnyElements = ~0u;
  void BindVertexInput(const Attrib* attribs, int count, GLuint elementBuffer);
  // The constant a location reads while its array is off.
  void ConstantAttrib(GLuint location, const float v[4]);
  // Units [first, first + count) get these textures (2-D or volume, by the
  // unit), sent as one call where OpenGL offers it.
  void BindTextures(GLuint first, GLuint count, const GLuint* textures, GLenum target);
  void BindTexture(GLuint unit, GLenum target, GLuint texture) { BindTextures(unit, 1, &texture, target); }
  // Sampler object parameters, by the sampler's unit.
  enum SamplerParam { kWrapS, kWrapT, kWrapR, kMagFilter, kMinFilter, kAnisotropy, kLodBias, kMinLod, kSamplerParams };
  void SamplerParameteri(GLuint unit, GLuint sampler, SamplerParam param, GLint value);
  void SamplerParameterf(GLuint unit, GLuint sampler, SamplerParam param, float value);
  void SamplerBorder(GLuint unit, GLuint sampler, const float c[4]);

  // Blits, clears and presents bound other framebuffers and set the scissor
  // test, the scissor box, colour and depth masks their own way.
  void ForgetTargetState();
  // Everything is unknown (a new context, or a device reset).
  void ForgetAll();
  // The object is deleted: bindings of it are gone in OpenGL.
  void ForgetTexture(GLuint texture);
  // The vertex arrays that use the buffer go; their names are deleted when
  // `deleteArrays` (the context is current), else left to the context.
  void ForgetBuffer(GLuint buffer, bool deleteArrays);
  // Deletes the vertex arrays made (the context must be current).
  void DeleteVertexArrays();

 private:
  struct VertexArray {
    GLuint name = 0;
    std::vector<GLuint> buffers;  // the arrays' buffers and the element buffer
  };
  // A vertex input as words: each attribute's fields, then the element buffer.
  std::vector<uint32_t> inputKey_;
  GLuint boundArray_ = 0;
  std::vector<uint32_t> boundKey_;  // the bound array's key
  struct KeyHash {
    size_t operator()(const std::vector<uint32_t>& k) const;
  };
  std::unordered_map<std::vector<uint32_t>, VertexArray, KeyHash> arrays_;
  bool multiBind_ = false, multiBindKnown_ = false;

  std::array<int8_t, kCaps> caps_ = Unknown<kCaps>();
  Held<4> viewport_, scissor_, blendFunc_, blendColor_, colorMask_[4];
  Held<2> depthRange_, blendEquation_;
  Held<1> depthFunc_, depthMask_, cullFace_, polygonMode_, polygonOffset_, pointSize_, clearDepth_;
  Held<4> clearColor_;
  Held<1> framebuffer_, program_, arrayBuffer_;
  Held<4> constants_[kLocations];
  Held<1> textures_[2 * kUnits];
  Held<1> samplerParams_[kUnits][kSamplerParams];
  Held<4> samplerBorders_[kUnits];

  template <size_t N>
  static std::array<int8_t, N> Unknown() {
    std::array<int8_t, N> a;
    a.fill(-1);
    return a;
  }
};

}  // namespace plat::d3d
