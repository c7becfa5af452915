// The drawing pipeline of a device: vertex input, OpenGL state derived from
// the Direct3D states, and the programs (fixed-function or the engine's
// shaders) that draws run with.
//
// Compiled stages are cached by their text, so a shader compiles once however
// many objects carry its source (the check at creation included), and
// programs by their pair of stages. What changed since the last draw is kept
// as dirty bits per kind: the program's shape, OpenGL raster state, uniforms,
// shader constants by register, and each texture unit and sampler; what
// OpenGL already holds is kept besides (GLState, and each program's uniform
// values), so that only values that differ are sent: a draw after a texture
// switch binds one unit and nothing else.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

#include "platform/d3d9/ffp.h"
#include "platform/d3d9/gl_state.h"
#include "platform/d3d9/internal.h"
#include "platform/d3d9/vertex_input.h"

namespace plat::d3d {

bool ParseShaderCode(const DWORD* code, bool pixel, ShaderCode* out);

struct DrawCall {
  D3DPRIMITIVETYPE type;
  UINT primitiveCount;
  bool indexed = false;
  // From the bound buffers.
  UINT startVertex = 0;
  INT baseVertex = 0;
  UINT startIndex = 0;
  // From program memory (DrawPrimitiveUP, DrawIndexedPrimitiveUP).
  const void* vertexData = nullptr;
  UINT vertexStride = 0;
  UINT vertexBytes = 0;
  const void* indexData = nullptr;
  D3DFORMAT indexFormat = D3DFMT_INDEX16;
};

// What a render state change touches.
enum StateEffect : unsigned {
  kShapesProgram = 1,
  kRasterState = 2,
  kUniformValue = 4,
};
unsigned RenderStateEffect(DWORD state);

class Pipeline {
 public:
  explicit Pipeline(Device* device);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Code outside the draw path bound other framebuffers and set the scissor
  // test and masks (blits, clears, presents): those are applied again.
  void InvalidateGLState();
  // Nothing of what OpenGL holds is known (a device reset): all is sent again.
  void ForgetGLState();
  GLState& gl() { return gl_; }
  // A texture or buffer name is deleted: OpenGL drops its bindings.
  void ForgetTexture(GLuint texture) { gl_.ForgetTexture(texture); }
  void ForgetBuffer(GLuint buffer) { gl_.ForgetBuffer(buffer, device_->contextCurrent()); }
  void MarkProgramDirty() { programDirty_ = true; }
  void MarkRasterDirty() { rasterDirty_ = true; }
  void MarkUniformsDirty() { ++uniformSerial_; }
  void MarkRenderStateDirty(DWORD state);
  void MarkTextureDirty(DWORD unit) {
    textureDirty_ |= 1u << unit;
    feedbackDirty_ = true;
  }
  void MarkSamplerDirty(DWORD unit) { samplerDirty_ |= 1u << unit; }
  void MarkTargetsDirty() { feedbackDirty_ = true; }
  // Registers [start, start + count) of a constant file changed.
  enum ConstantFile { kVertexFloat, kPixelFloat, kVertexIntBool, kPixelIntBool };
  void MarkConstantsDirty(ConstantFile file, UINT start, UINT count);
  HRESULT Draw(const DrawCall& call);
  // Compiles an engine shader at creation, so that broken source is refused
  // there; the stage stays cached for the draws.
  bool CheckShader(const ShaderCode& code, bool pixel);
  // A shader object goes away: its entries in the stage lookup go too (the
  // stages stay, cached by text).
  void ForgetShader(uint32_t id);

 private:
  struct Program {
    GLuint id = 0;
    bool userVertex = false, userPixel = false;
    uint32_t reads = 0;  // vertex input slots, at locations 0, 1, ... in slot order
    uint64_t uniformSerial = ~0ull;
    uint64_t constantSerial = 0;
    // By the name's address: every name asked for is a string literal, so
    // a lookup hashes a pointer instead of building and hashing a string
    // (the uniforms go up at every state change between draws).
    // Each uniform's location and the value the program holds (its bytes;
    // empty until first sent).
    struct Uniform {
      GLint location = -1;
      std::vector<uint8_t> value;
    };
    std::unordered_map<const char*, Uniform> uniforms;
    std::vector<GLint> vcLocations, pcLocations;  // per register, fetched on first use
    Uniform& Find(const char* name);              // name: a string literal
    // The uniform's location when `bytes` of `data` differ from what the
    // program holds (kept as its value), else -1: the caller sends nothing.
    GLint Changed(const char* name, const void* data, size_t bytes);
    GLint ElementLocation(std::vector<GLint>& cache, const char* array, UINT index);
  };

  bool ChooseProgram();
  GLuint CompileStage(GLenum type, const std::string& source);
  GLuint UserStage(const ShaderCode& code, bool pixel, bool flat, bool alphaTest, bool fogBlend);
  void BuildKeys(VertexKey* vk, PixelKey* pk);
  void CollectLights();
  void ApplyRasterState();
  void ApplyTextures();
  void ApplySamplers();
  void SampleCopiesOfTargets();
  void UploadUniforms(Program& p);
  void UploadConstants(Program& p);
  // The draw's arrays and element buffer (GLState::kAnyElements without indices).
  bool SetupVertexInput(const DrawCall& call, GLuint elementBuffer);
  void FlushInBatches(GLsizei vertices);

  Device* device_;
  GLState gl_;
  bool programDirty_ = true;
  bool rasterDirty_ = true;
  bool feedbackDirty_ = true;
  uint32_t textureDirty_ = ~0u;
  uint32_t samplerDirty_ = ~0u;
  uint64_t uniformSerial_ = 0;
  uint64_t constantSerial_ = 0;
  // Serial of the last change of each constant register (float files), and
  // of the integer and boolean files as a whole.
  std::array<uint64_t, kVertexFloatConstants> vcSerial_{};
  std::array<uint64_t, kPixelFloatConstants> pcSerial_{};
  uint64_t viSerial_ = 0, piSerial_ = 0;
  // Vertices drawn since the last batch flush (software rasterisers only).
  bool flushInBatches_ = false;
  GLsizei verticesSinceFlush_ = 0;
  VertexLayout layout_;
  bool layoutValid_ = false;
  Program* current_ = nullptr;
  // Fixed-function stages by key, the engine's by shader and form (shading
  // mode, alpha test, fog), all of them by text; programs by their pair of
  // stages.
  std::unordered_map<std::string, GLuint> fixedVertexStages_, fixedPixelStages_;
  std::unordered_map<uint64_t, GLuint> userVertexStages_, userPixelStages_;
  // A stage's form: flat shading 1, an alpha test that can reject 2, the fog
  // blend 4; the engine's stages are keyed by shader id << kFormBits | form.
  static constexpr unsigned kFormBits = 3;
  static constexpr unsigned kForms = 1u << kFormBits;
  // The engine's stages by source text (the interned text, kept alive by the
  // entry so that its address is not reused): the creation check's stage,
  // and the drawn stages by form and variant values. Shaders that
  // share a text and variant find their stage without wrapping and hashing
  // it again.
  struct TextStage {
    std::shared_ptr<const std::string> text;
    GLuint checked = 0;
    std::map<std::array<int32_t, 4>, GLuint> variants[kForms];
  };
  std::unordered_map<const std::string*, TextStage> vertexTextStages_, pixelTextStages_;
  TextStage& TextStageOf(const ShaderCode& code, bool pixel);
  std::unordered_map<std::string, GLuint> compiled_;
  std::unordered_map<uint64_t, Program> programs_;
  std::vector<std::pair<DWORD, D3DLIGHT9>> activeLights_;
  // Vertices and indices drawn from program memory. Where OpenGL offers
  // persistently mapped buffers each goes into a ring: copied at the next
  // free place (a whole vertex or index from the start, so a draw names
  // it by its first vertex or base vertex and the attribute pointers stay),
  // and a full ring is left to the draws that read it for a new buffer.
  // Filling a buffer in use instead makes a software rasteriser finish the
  // draws queued on it, or copy it whole. Without such buffers each draw
  // fills a buffer of its own with glBufferData.
  struct StreamRing {
    GLuint buffer = 0;
    uint8_t* map = nullptr;  // persistent and coherent
    size_t size = 0, at = 0;
  };
  StreamRing vertexRing_, indexRing_;
  bool rings_ = false;
  // Copies `bytes` to the ring at a multiple of `unit`; the place, in units.
  size_t ToRing(StreamRing& ring, const void* data, size_t bytes, size_t unit);
  void MakeRing(StreamRing& ring, size_t size);
  GLuint streamVertices_ = 0, streamIndices_ = 0;
  GLuint samplers_[kMaxSamplers] = {};
  bool mirrorOnce_ = false;
  // Units whose texture is also a render target; they sample a copy made at
  // each draw (OpenGL leaves reading a texture being drawn to undefined).
  uint32_t feedbackUnits_ = 0;
  struct Copy {
    GLuint texture = 0;
    GLenum internalFormat = 0;
    UINT width = 0, height = 0, levels = 0;
  };
  Copy copies_[kMaxSamplers];
};

}  // namespace plat::d3d
