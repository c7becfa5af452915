/*
 * Remembers what an OpenGL context was last told and sends a call only when the wanted value
 * differs. Most setters pack their arguments into 32-bit words and ask a remembered slot whether
 * they differ; vertex layouts instead become vertex array objects, kept in a map under a key that
 * describes the whole layout. This holds only while the state changes through this class. Code
 * that changes it directly, or deletes a texture or buffer, has to call the matching Forget
 * method, or a later setter may skip a call that was needed.
 */
#include "platform/d3d9/gl_state.h"

#include <algorithm>

namespace plat::d3d {

namespace {

// clang-format off
constexpr GLenum kCapEnums[GLState::kCaps] = {GL_SCISSOR_TEST,         GL_DEPTH_TEST,          GL_BLEND,
                                              GL_CULL_FACE,            GL_POLYGON_OFFSET_FILL, GL_POLYGON_OFFSET_LINE,
                                              GL_POLYGON_OFFSET_POINT, GL_DITHER};

// Indexed by SamplerParam, so the order here must match that enum; note that the magnification
// filter comes before the minification filter.
constexpr GLenum kSamplerEnums[GLState::kSamplerParams] = {
    GL_TEXTURE_WRAP_S,          GL_TEXTURE_WRAP_T,  GL_TEXTURE_WRAP_R,  GL_TEXTURE_MAG_FILTER,
    GL_TEXTURE_MIN_FILTER,      GL_TEXTURE_MAX_ANISOTROPY_EXT, GL_TEXTURE_LOD_BIAS, GL_TEXTURE_MIN_LOD};
// clang-format on

uint32_t Word(GLint v) { return static_cast<uint32_t>(v); }

}  // namespace

void GLState::Enable(Cap cap, bool on) {
  const int8_t want = on ? 1 : 0;
  if (caps_[cap] == want) return;
  caps_[cap] = want;
  if (on) {
    glEnable(kCapEnums[cap]);
  } else {
    glDisable(kCapEnums[cap]);
  }
}

void GLState::Viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
  if (viewport_.Differs({Word(x), Word(y), Word(w), Word(h)})) glViewport(x, y, w, h);
}

void GLState::DepthRange(float near, float far) {
  if (depthRange_.Differs({Bits(near), Bits(far)})) glDepthRange(near, far);
}

void GLState::Scissor(GLint x, GLint y, GLsizei w, GLsizei h) {
  if (scissor_.Differs({Word(x), Word(y), Word(w), Word(h)})) glScissor(x, y, w, h);
}

void GLState::DepthFunc(GLenum f) {
  if (depthFunc_.Differs({f})) glDepthFunc(f);
}

void GLState::DepthMask(bool on) {
  if (depthMask_.Differs({on ? 1u : 0u})) glDepthMask(on ? GL_TRUE : GL_FALSE);
}

void GLState::BlendFunc(GLenum src, GLenum dst, GLenum srcAlpha, GLenum dstAlpha) {
  if (blendFunc_.Differs({src, dst, srcAlpha, dstAlpha})) glBlendFuncSeparate(src, dst, srcAlpha, dstAlpha);
}

void GLState::BlendEquation(GLenum rgb, GLenum alpha) {
  if (blendEquation_.Differs({rgb, alpha})) glBlendEquationSeparate(rgb, alpha);
}

void GLState::BlendColor(const float c[4]) {
  if (blendColor_.Differs({Bits(c[0]), Bits(c[1]), Bits(c[2]), Bits(c[3])})) glBlendColor(c[0], c[1], c[2], c[3]);
}

// The target is both the draw buffer index and the index into colorMask_, with no range check, so
// it must be below the size of that array.
void GLState::ColorMask(GLuint target, bool r, bool g, bool b, bool a) {
  if (colorMask_[target].Differs({r, g, b, a})) glColorMaski(target, r, g, b, a);
}

void GLState::CullFace(GLenum face) {
  if (cullFace_.Differs({face})) glCullFace(face);
}

void GLState::PolygonMode(GLenum mode) {
  if (polygonMode_.Differs({mode})) glPolygonMode(GL_FRONT_AND_BACK, mode);
}

void GLState::PolygonOffset(float factor) {
  if (polygonOffset_.Differs({Bits(factor)})) glPolygonOffset(factor, 0.0f);
}

void GLState::PointSize(float size) {
  if (pointSize_.Differs({Bits(size)})) glPointSize(size);
}

void GLState::ClearColor(const float c[4]) {
  if (clearColor_.Differs({Bits(c[0]), Bits(c[1]), Bits(c[2]), Bits(c[3])})) glClearColor(c[0], c[1], c[2], c[3]);
}

void GLState::ClearDepth(float depth) {
  if (clearDepth_.Differs({Bits(depth)})) glClearDepth(depth);
}

// GL_FRAMEBUFFER binds for drawing and reading at once, and one slot stands for both. Binding
// either one directly calls for ForgetTargetState afterwards.
void GLState::BindFramebuffer(GLuint framebuffer) {
  if (framebuffer_.Differs({framebuffer})) glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

void GLState::UseProgram(GLuint program) {
  if (program_.Differs({program})) glUseProgram(program);
}

void GLState::BindArrayBuffer(GLuint buffer) {
  if (arrayBuffer_.Differs({buffer})) glBindBuffer(GL_ARRAY_BUFFER, buffer);
}

// Xor followed by a multiply makes the order of the words count. A multiply carries only upwards,
// so the final shift folds high bits back into the low ones.
size_t GLState::KeyHash::operator()(const std::vector<uint32_t>& k) const {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t w : k) h = (h ^ w) * 0x100000001b3ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

void GLState::BindVertexInput(const Attrib* attribs, int count, GLuint elementBuffer) {
  inputKey_.clear();
  for (int i = 0; i < count; ++i) {
    const Attrib& a = attribs[i];
    // Eight words for each attribute, with the 64-bit offset split in two: 0x100000010 becomes
    // 0x10 and 1. Two attributes and the element buffer added below make a key of 17 words.
    inputKey_.insert(inputKey_.end(), {a.location, a.buffer, static_cast<uint32_t>(a.size), a.type, a.normalized,
                                       static_cast<uint32_t>(a.stride), static_cast<uint32_t>(a.offset),
                                       static_cast<uint32_t>(a.offset >> 32)});
  }
  if (elementBuffer == kAnyElements) {
    // A draw without indices reads no element buffer: the bound vertex
    // array serves when its arrays are these.
    if (boundArray_ && boundKey_.size() == inputKey_.size() + 1 &&
        std::equal(inputKey_.begin(), inputKey_.end(), boundKey_.begin())) {
      return;
    }
    elementBuffer = 0;
  }
  // Without a matching bound array, a draw without indices looks for the layout under element
  // buffer 0.
  inputKey_.push_back(elementBuffer);
  if (boundArray_ && inputKey_ == boundKey_) return;
  auto [it, made] = arrays_.try_emplace(inputKey_);
  VertexArray& va = it->second;
  if (made) {
    glGenVertexArrays(1, &va.name);
    glBindVertexArray(va.name);
    for (int i = 0; i < count; ++i) {
      const Attrib& a = attribs[i];
      // The array buffer binding is not part of a vertex array, so it goes through the remembered
      // slot; glVertexAttribPointer then captures the buffer bound at that moment.
      BindArrayBuffer(a.buffer);
      glVertexAttribPointer(a.location, a.size, a.type, a.normalized, a.stride,
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(a.offset)));
      glEnableVertexAttribArray(a.location);
      // A buffer that feeds several attributes is listed once for each; ForgetBuffer only asks
      // whether it is present.
      va.buffers.push_back(a.buffer);
    }
    if (elementBuffer) {
      // The element buffer binding belongs to the vertex array itself, so it is sent directly,
      // after the array is bound.
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
      va.buffers.push_back(elementBuffer);
    }
  } else {
    glBindVertexArray(va.name);
  }
  boundArray_ = va.name;
  boundKey_ = inputKey_;
}

void GLState::ConstantAttrib(GLuint location, const float v[4]) {
  if (constants_[location].Differs({Bits(v[0]), Bits(v[1]), Bits(v[2]), Bits(v[3])})) {
    glVertexAttrib4f(location, v[0], v[1], v[2], v[3]);
  }
}

void GLState::BindTextures(GLuint first, GLuint count, const GLuint* textures, GLenum target) {
  // One bit per unit, counted from first, so count may be at most 32. With first 2 and units 3 and
  // 5 changed, differ is binary 1010.
  uint32_t differ = 0;
  for (GLuint i = 0; i < count; ++i) {
    if (textures_[first + i].Differs({textures[i]})) differ |= 1u << i;
  }
  if (!differ) return;
  if (!multiBindKnown_) {
    multiBind_ = epoxy_has_gl_extension("GL_ARB_multi_bind");
    multiBindKnown_ = true;
  }
  if (multiBind_) {
    // Each texture to its own target; the units between that did not
    // change get what they hold.
    glBindTextures(first, count, textures);
    return;
  }
  for (GLuint i = 0; i < count; ++i) {
    if (!(differ & (1u << i))) continue;
    glActiveTexture(GL_TEXTURE0 + first + i);
    // Only this path uses target, so every changed texture in the range has to be of that one
    // target.
    glBindTexture(target, textures[i]);
  }
}

// Values are remembered by unit, not by sampler name, so a unit must keep the same sampler object;
// another one would miss the values already sent to the first.
void GLState::SamplerParameteri(GLuint unit, GLuint sampler, SamplerParam param, GLint value) {
  if (samplerParams_[unit][param].Differs({Word(value)})) glSamplerParameteri(sampler, kSamplerEnums[param], value);
}

void GLState::SamplerParameterf(GLuint unit, GLuint sampler, SamplerParam param, float value) {
  if (samplerParams_[unit][param].Differs({Bits(value)})) glSamplerParameterf(sampler, kSamplerEnums[param], value);
}

void GLState::SamplerBorder(GLuint unit, GLuint sampler, const float c[4]) {
  if (samplerBorders_[unit].Differs({Bits(c[0]), Bits(c[1]), Bits(c[2]), Bits(c[3])})) {
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, c);
  }
}

void GLState::ForgetTargetState() { framebuffer_.known = false; }

void GLState::ForgetAll() {
  // The vertex arrays are objects of the context and stay; only which one
  // is bound is unknown.
  auto arrays = std::move(arrays_);
  const bool multiBind = multiBind_, multiBindKnown = multiBindKnown_;
  *this = GLState();
  arrays_ = std::move(arrays);
  multiBind_ = multiBind;
  multiBindKnown_ = multiBindKnown;
}

// OpenGL may hand out a deleted name again. Without this, a new texture with the old name would
// seem to be bound already and never reach its unit.
void GLState::ForgetTexture(GLuint texture) {
  for (auto& t : textures_) {
    if (t.words[0] == texture) t.known = false;
  }
}

void GLState::ForgetBuffer(GLuint buffer, bool deleteArrays) {
  if (arrayBuffer_.words[0] == buffer) arrayBuffer_.known = false;
  for (auto it = arrays_.begin(); it != arrays_.end();) {
    const auto& buffers = it->second.buffers;
    if (std::find(buffers.begin(), buffers.end(), buffer) == buffers.end()) {
      ++it;
      continue;
    }
    // Zero turns off both early returns in BindVertexInput, so the next layout is looked up again
    // even if its key equals boundKey_.
    if (it->second.name == boundArray_) boundArray_ = 0;
    // With deleteArrays false the entry is dropped without an OpenGL call, and the array object
    // itself is not freed here.
    if (deleteArrays) glDeleteVertexArrays(1, &it->second.name);
    it = arrays_.erase(it);
  }
}

void GLState::DeleteVertexArrays() {
  for (auto& [key, va] : arrays_) glDeleteVertexArrays(1, &va.name);
  arrays_.clear();
  boundArray_ = 0;
}

}  // namespace plat::d3d
