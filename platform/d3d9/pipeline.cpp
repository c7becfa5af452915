/*
 * Turns Direct3D 9 device state into OpenGL draws. Draw is the hub: it reads the vertex layout and
 * picks a linked program when program-shaping state has changed, then brings textures, raster
 * state, samplers, uniforms and constants up to date, places vertices and indices from program
 * memory in stream buffers, and issues the call. The marking methods just set dirty flags or raise
 * serials, which Draw compares with what was last applied. gl_ shadows OpenGL's bindings, so
 * direct calls that change something it tracks need the matching Forget call. Shader stages are
 * cached by text and by key, and programs by their pair of stages.
 */
#include "platform/d3d9/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace plat::d3d {

namespace {

// Rings for vertices and indices drawn from program memory: a race frame's
// 2-D and software-skinned draws fit several times over.
constexpr size_t kVertexRingBytes = 4 << 20;
constexpr size_t kIndexRingBytes = 1 << 20;

// Direct3D hands over some float states as a DWORD with the float's bits, so a numeric cast would
// give the wrong value: 0x3F800000 has to come out as 1.0. Copying the bytes also avoids the
// aliasing trouble of a pointer cast.
float AsFloat(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Transposed inverse of the upper 3x3 (the normal transform of Direct3D's
// row vectors), row-major.
void NormalMatrix(const D3DMATRIX& m, float out[9]) {
  // A scale of (2, 1, 1) shows the result: the diagonal cofactors are 1, 2, 2 and the determinant
  // is 2, which gives (0.5, 1, 1). Normals shrink along the axis on which positions stretch, and
  // so stay perpendicular to the surface.
  float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
  float co[9] = {e * i - f * h,    -(d * i - f * g), d * h - e * g,    -(b * i - c * h), a * i - c * g,
                 -(a * h - b * g), b * f - c * e,    -(a * f - c * d), a * e - b * d};
  float det = a * co[0] + b * co[1] + c * co[2];
  // A singular matrix, such as a world scaled to zero along one axis, has no inverse; zero normals
  // keep infinities and NaNs out of the lighting.
  if (det == 0.0f) {
    std::fill(out, out + 9, 0.0f);
    return;
  }
  // The inverse is the adjugate (transposed cofactors) over the determinant;
  // its transpose is the cofactor matrix itself.
  for (int k = 0; k < 9; ++k) out[k] = co[k] / det;
}

void ColorFloats(D3DCOLOR c, float out[4]) { ColorToFloats(c, out); }

// A value that is not a Direct3D function ends in the default too and lets everything pass, so
// OpenGL is never given an invalid enum.
GLenum CompareFunction(DWORD f) {
  switch (f) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}

// An unknown factor counts as one. The two constant-colour factors read the blend colour that
// ApplyRasterState sets from D3DRS_BLENDFACTOR.
GLenum BlendFactor(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

// Source and destination factors, with the "both" forms that set the two at once.
void BlendPair(DWORD src, DWORD dst, GLenum* s, GLenum* d) {
  // With a "both" form as the source, the destination state is ignored: it may hold a leftover
  // from an earlier blend.
  if (src == D3DBLEND_BOTHSRCALPHA) {
    *s = GL_SRC_ALPHA;
    *d = GL_ONE_MINUS_SRC_ALPHA;
  } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
    *s = GL_ONE_MINUS_SRC_ALPHA;
    *d = GL_SRC_ALPHA;
  } else {
    *s = BlendFactor(src);
    *d = BlendFactor(dst);
  }
}

GLenum BlendEquation(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

GLenum Primitive(D3DPRIMITIVETYPE type) {
  switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    default: return GL_TRIANGLE_FAN;
  }
}

// These three tell which arguments an operation reads. BuildKeys leaves the others at zero, so
// that stages differing just in an ignored argument share one key: under SELECTARG1, for example,
// a leftover second argument does not lead to another shader.
bool UsesArg1(uint8_t op) { return op != D3DTOP_SELECTARG2 && op != D3DTOP_DISABLE; }
bool UsesArg2(uint8_t op) { return op != D3DTOP_SELECTARG1 && op != D3DTOP_DISABLE; }
bool UsesArg0(uint8_t op) { return op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP; }
// The select mask strips the complement and alpha-replicate modifiers before the comparison.
// Arguments the operation ignores are zero in the key, which is D3DTA_DIFFUSE, so they do not
// count as a texture. The two texture-alpha blends sample even when no argument names the texture.
bool ReadsTexture(const StageKey& s) {
  auto tex = [](uint8_t a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  return tex(s.colorArg0) || tex(s.colorArg1) || tex(s.colorArg2) || tex(s.alphaArg0) || tex(s.alphaArg1) ||
         tex(s.alphaArg2) || s.colorOp == D3DTOP_BLENDTEXTUREALPHA || s.colorOp == D3DTOP_BLENDTEXTUREALPHAPM ||
         s.alphaOp == D3DTOP_BLENDTEXTUREALPHA || s.alphaOp == D3DTOP_BLENDTEXTUREALPHAPM;
}

// Returns 0 on failure, after writing the driver's log to stderr and deleting the shader object;
// on success the caller owns the shader.
GLuint Compile(GLenum type, const std::string& source) {
  GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    std::fprintf(stderr, "d3d9: %s shader does not compile:\n%s\n", type == GL_VERTEX_SHADER ? "vertex" : "pixel", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// The key's raw bytes serve as the map key, so two keys match only when every byte does. That is
// why BuildKeys starts from value-initialised keys and leaves fields that do not matter at zero; a
// stray value there would compile the same stage again under another key.
template <class K>
std::string KeyBytes(const K& key) {
  return std::string(reinterpret_cast<const char*>(&key), sizeof key);
}

// Where mirror-once is not available, plain clamping stands in: coordinates past zero then repeat
// the edge texel instead of showing the mirrored image. Unknown modes repeat, which is Direct3D's
// default.
GLint Wrap(DWORD mode, bool mirrorOnce) {
  switch (mode) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return mirrorOnce ? GL_MIRROR_CLAMP_TO_EDGE : GL_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

}  // namespace

// The location is asked for once per program. A -1 is kept as well, so a name the program does not
// use costs no further driver query.
Pipeline::Program::Uniform& Pipeline::Program::Find(const char* name) {
  auto it = uniforms.find(name);
  if (it != uniforms.end()) return it->second;
  Uniform& u = uniforms[name];
  u.location = glGetUniformLocation(id, name);
  return u;
}

// Returns the location to upload to, or -1 when nothing has to be sent. The new value is recorded
// before the upload happens, so a caller that gets a location must upload at once with this
// program in use; otherwise the record would claim a value the program does not hold, and later
// calls would skip it.
GLint Pipeline::Program::Changed(const char* name, const void* data, size_t bytes) {
  Uniform& u = Find(name);
  if (u.location < 0) return -1;  // not read by this program
  // The comparison is by bytes. A uniform not yet sent has an empty record, so its size differs
  // and the first value always goes out, even when it is all zeros.
  if (u.value.size() == bytes && std::memcmp(u.value.data(), data, bytes) == 0) return -1;
  u.value.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
  return u.location;
}

// Location of one element of a uniform array; an upload from there sets the
// elements that follow it too.
GLint Pipeline::Program::ElementLocation(std::vector<GLint>& cache, const char* array, UINT index) {
  // -2 marks an element not asked for yet, because -1 is OpenGL's answer for one that is not
  // active. Both register files use a cache of the vertex file's size, so index must be below
  // kVertexFloatConstants.
  if (cache.empty()) cache.assign(kVertexFloatConstants, -2);
  if (cache[index] == -2) {
    std::string name = std::string(array) + "[" + std::to_string(index) + "]";
    cache[index] = glGetUniformLocation(id, name.c_str());
  }
  return cache[index];
}

namespace {

// The alpha test's function as the pixel stage applies it: ALWAYS while the
// test is off or its function is not one of Direct3D's.
DWORD AlphaFunction(const std::array<DWORD, 256>& rs) {
  DWORD f = rs[D3DRS_ALPHATESTENABLE] ? rs[D3DRS_ALPHAFUNC] : D3DCMP_ALWAYS;
  return f < D3DCMP_NEVER || f > D3DCMP_ALWAYS ? D3DCMP_ALWAYS : f;
}

}  // namespace

// Tells what has to be redone when a state changes, as bits that MarkRenderStateDirty acts on. The
// lists must follow the readers: a state that BuildKeys reads needs kShapesProgram, and one that
// UploadUniforms reads needs kUniformValue, or its change reaches OpenGL only when something else
// dirties the same group. An unlisted state costs at most a needless pass of ApplyRasterState,
// where gl_ stands between the values and the driver.
unsigned RenderStateEffect(DWORD state) {
  switch (state) {
    case D3DRS_SHADEMODE:
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_LIGHTING:
    case D3DRS_COLORVERTEX:
    case D3DRS_LOCALVIEWER:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE: return kShapesProgram;
    case D3DRS_FOGENABLE:  // shapes the vertex stage and the blend
    case D3DRS_SPECULARENABLE:
    case D3DRS_ALPHATESTENABLE:  // whether the pixel stage may discard
    case D3DRS_ALPHAFUNC: return kShapesProgram | kUniformValue;
    case D3DRS_ALPHAREF:
    case D3DRS_FOGCOLOR:
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_TEXTUREFACTOR:
    case D3DRS_AMBIENT:
    // The constant depth bias is a uniform because it reaches the shader in u_DepthMap; the
    // slope-scaled bias falls to the default and becomes polygon offset.
    case D3DRS_DEPTHBIAS: return kUniformValue;
    default: return kRasterState;
  }
}

Pipeline::Pipeline(Device* device) : device_(device) {
  // Persistently mapped rings need immutable buffer storage, which is core from OpenGL 4.4.
  // Without it, draws from program memory respecify ordinary buffers with glBufferData.
  rings_ = epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_buffer_storage");
  if (rings_) {
    MakeRing(vertexRing_, kVertexRingBytes);
    MakeRing(indexRing_, kIndexRingBytes);
    streamVertices_ = vertexRing_.buffer;
    streamIndices_ = indexRing_.buffer;
  } else {
    glGenBuffers(1, &streamVertices_);
    glGenBuffers(1, &streamIndices_);
  }
  glGenSamplers(kMaxSamplers, samplers_);
  // 2-D textures use units from 0 and volume textures units from 16. Binding sampler i to both i
  // and 16 + i gives a Direct3D sampler the same filtering and addressing whichever kind of
  // texture it holds.
  for (GLuint i = 0; i < kMaxSamplers; ++i) {
    glBindSampler(i, samplers_[i]);
    glBindSampler(16 + i, samplers_[i]);
  }
  mirrorOnce_ = epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge");
  flushInBatches_ = GetGLLimits().softwareRenderer;
  // Direct3D takes a flat-shaded primitive's colours from its first vertex, while OpenGL takes
  // them from the last unless told otherwise.
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  // The choice of face in ApplyRasterState's culling rests on this winding.
  glFrontFace(GL_CCW);
}

Pipeline::~Pipeline() {
  // Without the device's context current these are left to its deletion.
  if (!device_->contextCurrent()) return;
  for (auto& [key, p] : programs_) glDeleteProgram(p.id);
  // compiled_ owns the shader objects. The maps by key, by id and by text hold the same names and
  // must not delete them a second time.
  for (auto& [text, s] : compiled_) glDeleteShader(s);
  for (Copy& c : copies_) {
    if (c.texture) glDeleteTextures(1, &c.texture);
  }
  glDeleteSamplers(kMaxSamplers, samplers_);
  // With rings in use these are the names of the rings' current buffers, which Draw copies after
  // each ToRing. Deleting a mapped buffer also unmaps it, so one path serves both kinds.
  glDeleteBuffers(1, &streamVertices_);
  glDeleteBuffers(1, &streamIndices_);
  gl_.DeleteVertexArrays();
}

// The lighter reset, for when target and raster state may have been changed behind gl_: texture
// and sampler bindings are taken to be intact. The feedback units depend on the targets, so they
// are worked out again.
void Pipeline::InvalidateGLState() {
  gl_.ForgetTargetState();
  rasterDirty_ = true;
  feedbackDirty_ = true;
}

void Pipeline::ForgetGLState() {
  gl_.ForgetAll();
  rasterDirty_ = true;
  feedbackDirty_ = true;
  // This sets bits past the last sampler too; ApplyTextures clamps its range, and ApplySamplers
  // tests just the bits of real samplers.
  textureDirty_ = ~0u;
  samplerDirty_ = ~0u;
  // The programs keep their uniforms: those live in the program objects.
}

void Pipeline::MarkRenderStateDirty(DWORD state) {
  unsigned effect = RenderStateEffect(state);
  if (effect & kShapesProgram) programDirty_ = true;
  if (effect & kRasterState) rasterDirty_ = true;
  // Raising the serial makes the uniforms of every program stale, not just the current one's,
  // because a program compares its own copy with this counter when it is next drawn with.
  if (effect & kUniformValue) ++uniformSerial_;
}

// A write takes a new serial and stamps the registers it touches, so a program can tell which ones
// changed since its own last upload. If it last uploaded at 7, and registers 4 and 5 were written
// at 8 and register 10 at 9, those three are newer than what it holds. The range start to start +
// count must lie inside the file. The integer and boolean registers share one stamp per stage.
void Pipeline::MarkConstantsDirty(ConstantFile file, UINT start, UINT count) {
  ++constantSerial_;
  switch (file) {
    case kVertexFloat: std::fill(vcSerial_.begin() + start, vcSerial_.begin() + start + count, constantSerial_); break;
    case kPixelFloat: std::fill(pcSerial_.begin() + start, pcSerial_.begin() + start + count, constantSerial_); break;
    case kVertexIntBool: viSerial_ = constantSerial_; break;
    case kPixelIntBool: piSerial_ = constantSerial_; break;
  }
}

// ---------------------------------------------------------------- stages
GLuint Pipeline::CompileStage(GLenum type, const std::string& source) {
  // Caching by the full text lets different keys that generate the same source share one shader. A
  // failed compile is not kept, so asking again compiles again and repeats the log.
  auto it = compiled_.find(source);
  if (it != compiled_.end()) return it->second;
  GLuint s = Compile(type, source);
  CountStageCompile();
  if (s) compiled_.emplace(source, s);
  return s;
}

// The stages of a shader's text; the entry keeps the text alive, so that its
// address is not reused while the stages are looked up by it.
Pipeline::TextStage& Pipeline::TextStageOf(const ShaderCode& code, bool pixel) {
  TextStage& t = (pixel ? pixelTextStages_ : vertexTextStages_)[code.glsl.get()];
  if (!t.text) t.text = code.glsl;
  return t;
}

// An engine shader's stage for drawing: its source with the entry's variant
// values built in as constants, so that the compiler folds away what the
// entry does not use. Software rasterisers run every branch of a program
// whose choices arrive as uniforms: the shared text of a pack pays for all of
// its entries on every pixel otherwise.
GLuint Pipeline::UserStage(const ShaderCode& code, bool pixel, bool flat, bool alphaTest, bool fogBlend) {
  // The lookup has two levels. The id and form give the quick answer on repeated draws; behind it,
  // the text with form and variant lets shaders that share both use one compiled stage.
  auto& byId = pixel ? userPixelStages_ : userVertexStages_;
  // Bit 0 is flat shading, bit 1 the alpha test and bit 2 the fog blend. A flat pixel stage with
  // fog is form 1 | 4 = 5, while a vertex stage has just 0 or 1. The form fills the low kFormBits
  // of the key, so another option needs that width and kForms to grow with it.
  const unsigned form = (flat ? 1u : 0u) | (pixel && alphaTest ? 2u : 0u) | (pixel && fogBlend ? 4u : 0u);
  uint64_t key = static_cast<uint64_t>(code.id) << kFormBits | form;
  auto it = byId.find(key);
  if (it != byId.end()) return it->second;
  // A new entry starts at 0, which doubles as "not compiled", so a stage that failed is tried
  // again on the next request.
  GLuint& stage = TextStageOf(code, pixel).variants[form][code.variant];
  if (!stage) {
    stage = pixel ? CompileStage(GL_FRAGMENT_SHADER,
                                 WrapPixelShader(*code.glsl, flat, code.variant.data(), alphaTest, fogBlend))
                  : CompileStage(GL_VERTEX_SHADER, WrapVertexShader(*code.glsl, flat, code.reads, code.variant.data()));
  }
  GLuint s = stage;
  // A shader whose id is 0 is looked up through its text every time. A failed stage stays out as
  // well, so the quick path never returns 0.
  if (s && code.id) byId.emplace(key, s);
  return s;
}

// The creation check compiles a text once with its variant as a uniform, so
// that a pack of thousands of entries costs a compile per text.
bool Pipeline::CheckShader(const ShaderCode& code, bool pixel) {
  TextStage& t = TextStageOf(code, pixel);
  if (!t.checked) {
    // Alpha test and fog blend are both switched on, so that the check also takes in the code
    // those forms add. The null variant makes the values uniforms, and a checked result of 0 means
    // the text compiles again at the next check.
    t.checked = pixel ? CompileStage(GL_FRAGMENT_SHADER, WrapPixelShader(*code.glsl, false, nullptr, true, true))
                      : CompileStage(GL_VERTEX_SHADER, WrapVertexShader(*code.glsl, false, code.reads, nullptr));
  }
  return t.checked != 0;
}

// An id's entries must go before the id is used for another shader, which would otherwise draw
// with the old stages. The compiled stages stay in compiled_ and under their text, so creating the
// same shader again needs no compile.
void Pipeline::ForgetShader(uint32_t id) {
  for (uint64_t form = 0; form < kForms; ++form) {
    userVertexStages_.erase(static_cast<uint64_t>(id) << kFormBits | form);
    userPixelStages_.erase(static_cast<uint64_t>(id) << kFormBits | form);
  }
}

// ---------------------------------------------------------------- keys
void Pipeline::BuildKeys(VertexKey* vk, PixelKey* pk) {
  // Reduces the state to what decides the shaders' text; values that merely feed uniforms stay
  // out, so changing them needs no new program. layout_ must already match the current declaration
  // or FVF, which Draw sees to. With an engine shader in a stage, just the few fields that
  // UserStage takes from that key matter.
  const DeviceState& s = device_->state();
  const auto& rs = s.renderStates;
  const D3DCAPS9& caps = device_->caps();
  *vk = VertexKey{};
  *pk = PixelKey{};
  uint8_t flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  bool fogOn = rs[D3DRS_FOGENABLE] != FALSE;
  vk->flat = flat;
  pk->alphaTest = AlphaFunction(rs) != D3DCMP_ALWAYS;
  // Fog is blended after the pixel stage, except by shaders of model 3 and
  // above, which do it themselves.
  pk->fogBlend = fogOn && !(s.pixelShader && D3DSHADER_VERSION_MAJOR(s.pixelShader->code().version) >= 3);
  // Attribute slots 0 to 23 go into three bytes, lowest first; ChooseProgram joins them again as
  // the program's list of inputs.
  auto storeInputs = [&](uint32_t mask) {
    vk->inputs[0] = static_cast<uint8_t>(mask);
    vk->inputs[1] = static_cast<uint8_t>(mask >> 8);
    vk->inputs[2] = static_cast<uint8_t>(mask >> 16);
  };
  if (!s.vertexShader) {
    // The fixed stage reads position, normal, colours and coordinates only.
    storeInputs(layout_.present & ((1u << (kAttrTexCoord0 + 8)) - 1));
    vk->flat = flat;
    vk->pretransformed = layout_.pretransformed;
    vk->hasNormal = layout_.Has(kAttrNormal);
    vk->hasDiffuse = layout_.Has(kAttrColor0);
    vk->hasSpecular = layout_.Has(kAttrColor1);
    for (int i = 0; i < 8; ++i) vk->texComponents[i] = static_cast<uint8_t>(layout_.TexCoordComponents(i));
    vk->lighting = rs[D3DRS_LIGHTING] && !layout_.pretransformed;
    if (vk->lighting) {
      // The number and types of the lights shape the shader, but colours and positions do not:
      // moving a light costs an upload, while enabling another one needs another program.
      CollectLights();
      vk->lightCount = static_cast<uint8_t>(activeLights_.size());
      for (size_t i = 0; i < activeLights_.size(); ++i) {
        vk->lightTypes[i] = static_cast<uint8_t>(activeLights_[i].second.Type);
      }
      // 0 stands for the material's colour, 1 for the vertex's diffuse and 2 for its specular. A
      // state that names a colour the vertex does not carry falls back to the material, so the
      // shader does not read an input that is not there.
      auto source = [&](DWORD state) -> uint8_t {
        if (!rs[D3DRS_COLORVERTEX]) return 0;
        if (rs[state] == D3DMCS_COLOR1) return vk->hasDiffuse ? 1 : 0;
        if (rs[state] == D3DMCS_COLOR2) return vk->hasSpecular ? 2 : 0;
        return 0;
      };
      vk->diffuseSource = source(D3DRS_DIFFUSEMATERIALSOURCE);
      vk->ambientSource = source(D3DRS_AMBIENTMATERIALSOURCE);
      vk->specularSource = source(D3DRS_SPECULARMATERIALSOURCE);
      vk->emissiveSource = source(D3DRS_EMISSIVEMATERIALSOURCE);
      vk->specular = rs[D3DRS_SPECULARENABLE] != FALSE;
      vk->localViewer = rs[D3DRS_LOCALVIEWER] != FALSE;
    }
    vk->normalize = vk->hasNormal && rs[D3DRS_NORMALIZENORMALS] != FALSE;
    if (fogOn) {
      if (layout_.pretransformed) {
        vk->fogMode = 1;
      } else {
        // The table mode wins when both are set: table EXP2 with vertex LINEAR gives EXP2. A value
        // beyond LINEAR counts as no fog.
        DWORD mode = rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE ? rs[D3DRS_FOGTABLEMODE] : rs[D3DRS_FOGVERTEXMODE];
        vk->fogMode = static_cast<uint8_t>(mode <= D3DFOG_LINEAR ? mode : 0);
        vk->rangeFog = rs[D3DRS_RANGEFOGENABLE] != FALSE;
      }
    }
    for (int stage = 0; stage < kFixedStages; ++stage) {
      // The low half is the coordinate set and the high half the way coordinates are generated.
      // 0x00020001 gives mode 2 and set 1; the set is then cleared below, since with a generated
      // coordinate it would only split the key. Sets above 7 are clamped, and modes above 3 count
      // as 0.
      DWORD tci = s.stageStates[stage][D3DTSS_TEXCOORDINDEX];
      vk->coordSet[stage] = static_cast<uint8_t>(std::min<DWORD>(tci & 0xFFFF, 7));
      DWORD mode = tci >> 16;
      vk->coordMode[stage] = static_cast<uint8_t>(mode <= 3 ? mode : 0);
      // The low byte is the count of transformed coordinates and bit 8 asks for the projective
      // divide: 0x102 means two coordinates, projected. The projection bit without a count is
      // ignored.
      DWORD ttf = s.stageStates[stage][D3DTSS_TEXTURETRANSFORMFLAGS];
      vk->transformCount[stage] = static_cast<uint8_t>(std::min<DWORD>(ttf & 0xFF, 4));
      vk->projected[stage] = vk->transformCount[stage] && (ttf & D3DTTFF_PROJECTED) != 0;
      if (vk->coordMode[stage]) vk->coordSet[stage] = 0;
    }
  }

  pk->flat = flat;
  // A pixel shader replaces the texture stages, so their states stay out of the key and changing
  // them does not split it.
  if (s.pixelShader) return;
  pk->specularAdd = rs[D3DRS_SPECULARENABLE] != FALSE;
  bool temp = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0;
  for (int i = 0; i < kFixedStages; ++i) {
    const auto& ss = s.stageStates[i];
    // The first disabled stage ends the cascade. Whatever is still set in the stages after it
    // stays out of the key.
    if (ss[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    StageKey& st = pk->stages[i];
    st.colorOp = static_cast<uint8_t>(ss[D3DTSS_COLOROP]);
    st.alphaOp = static_cast<uint8_t>(ss[D3DTSS_ALPHAOP]);
    if (UsesArg0(st.colorOp)) st.colorArg0 = static_cast<uint8_t>(ss[D3DTSS_COLORARG0]);
    if (UsesArg1(st.colorOp)) st.colorArg1 = static_cast<uint8_t>(ss[D3DTSS_COLORARG1]);
    if (UsesArg2(st.colorOp)) st.colorArg2 = static_cast<uint8_t>(ss[D3DTSS_COLORARG2]);
    if (UsesArg0(st.alphaOp)) st.alphaArg0 = static_cast<uint8_t>(ss[D3DTSS_ALPHAARG0]);
    if (UsesArg1(st.alphaOp)) st.alphaArg1 = static_cast<uint8_t>(ss[D3DTSS_ALPHAARG1]);
    if (UsesArg2(st.alphaOp)) st.alphaArg2 = static_cast<uint8_t>(ss[D3DTSS_ALPHAARG2]);
    // The temporary register counts as a destination only where the device offers it; otherwise
    // the stage writes the current colour.
    st.result = temp && ss[D3DTSS_RESULTARG] == D3DTA_TEMP;
    if (ReadsTexture(st)) {
      Object* t = ObjectOf(s.textures[i]);
      // 1 is a 2-D texture and 2 a volume; 0 is left when nothing with an OpenGL texture is bound,
      // so that the generated shader can tell the cases apart.
      if (auto* tex = dynamic_cast<Texture*>(t); tex && tex->glTexture()) st.texture = 1;
      if (auto* vol = dynamic_cast<VolumeTexture*>(t); vol && vol->glTexture()) st.texture = 2;
      // The fixed vertex stage has already applied the coordinate index, so stage i reads output
      // i. A vertex shader writes its outputs by set number, and there the index still has to pick
      // one.
      st.coordSet = static_cast<uint8_t>(s.vertexShader ? std::min<DWORD>(ss[D3DTSS_TEXCOORDINDEX] & 0xFFFF, 7) : i);
    }
    pk->stageCount = static_cast<uint8_t>(i + 1);
  }
}

// The lights are sorted by index so that BuildKeys and UploadUniforms, which both call this, get
// the same order: type i in the key has to describe the same light as entry i of the uniform
// arrays. When more than kMaxLights are enabled, those with the lowest indices are kept.
void Pipeline::CollectLights() {
  activeLights_.clear();
  for (const auto& [index, slot] : device_->state().lights) {
    if (slot.enabled) activeLights_.emplace_back(index, slot.light);
  }
  std::sort(activeLights_.begin(), activeLights_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (activeLights_.size() > kMaxLights) activeLights_.resize(kMaxLights);
}

// On success current_ is the program to draw with, though one found in the cache is not yet in
// use. When a stage does not compile or the program does not link, it returns false with current_
// unchanged, and Draw clears it.
bool Pipeline::ChooseProgram() {
  const DeviceState& s = device_->state();
  VertexKey vk;
  PixelKey pk;
  BuildKeys(&vk, &pk);
  GLuint vs, fs;
  uint32_t reads;
  if (s.vertexShader) {
    vs = UserStage(s.vertexShader->code(), false, vk.flat, false, false);
    reads = s.vertexShader->code().reads;
  } else {
    std::string k = KeyBytes(vk);
    auto it = fixedVertexStages_.find(k);
    vs = it != fixedVertexStages_.end() ? it->second : CompileStage(GL_VERTEX_SHADER, FixedVertexShader(vk));
    if (it == fixedVertexStages_.end() && vs) fixedVertexStages_.emplace(k, vs);
    reads = vk.inputs[0] | (vk.inputs[1] << 8) | (vk.inputs[2] << 16);
  }
  if (s.pixelShader) {
    fs = UserStage(s.pixelShader->code(), true, pk.flat, pk.alphaTest != 0, pk.fogBlend != 0);
  } else {
    std::string k = KeyBytes(pk);
    auto it = fixedPixelStages_.find(k);
    fs = it != fixedPixelStages_.end() ? it->second : CompileStage(GL_FRAGMENT_SHADER, FixedPixelShader(pk));
    if (it == fixedPixelStages_.end() && fs) fixedPixelStages_.emplace(k, fs);
  }
  if (!vs || !fs) return false;
  // The two shader names make the key: stages 3 and 9 give 0x300000009. The names stay unique
  // because compiled_ keeps its shaders until the pipeline is destroyed.
  uint64_t key = static_cast<uint64_t>(vs) << 32 | fs;
  auto it = programs_.find(key);
  if (it != programs_.end()) {
    CountProgramLookup(true);
    current_ = &it->second;
    return true;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    std::fprintf(stderr, "d3d9: program does not link:\n%s\n", log);
    glDeleteProgram(program);
    return false;
  }
  CountProgramLookup(false);
  Program& p = programs_[key];
  p.id = program;
  p.userVertex = s.vertexShader != nullptr;
  p.userPixel = s.pixelShader != nullptr;
  p.reads = reads;
  // glUniform1i writes to the program in use, so the switch has to come before the sampler units
  // are set. The units are stored in the program object, and setting them once is enough.
  gl_.UseProgram(program);
  // The samplers' units, for the arrays a program declares at all.
  for (auto [array, first] : {std::pair{"zt_s2D", 0}, std::pair{"zt_s3D", 16}}) {
    if (glGetUniformLocation(program, (std::string(array) + "[0]").c_str()) < 0) continue;
    for (int i = 0; i < 16; ++i) {
      // Elements are looked up one at a time because the linker may cut the array after the
      // highest element used; those past it answer -1 and are skipped.
      const GLint l = glGetUniformLocation(program, (std::string(array) + "[" + std::to_string(i) + "]").c_str());
      if (l >= 0) glUniform1i(l, first + i);
    }
  }
  current_ = &p;
  return true;
}

// ---------------------------------------------------------------- OpenGL state
void Pipeline::ApplyRasterState() {
  const DeviceState& s = device_->state();
  const auto& rs = s.renderStates;
  const D3DVIEWPORT9& vp = s.viewport;
  gl_.Viewport(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
               static_cast<GLsizei>(vp.Height));
  gl_.DepthRange(vp.MinZ, vp.MaxZ);
  const bool scissor = rs[D3DRS_SCISSORTESTENABLE] != FALSE;
  gl_.Enable(GLState::kScissor, scissor);
  if (scissor) {
    const RECT& r = s.scissor;
    // An inverted rectangle gets size zero and draws nothing; OpenGL rejects a negative size and
    // would keep the previous rectangle.
    gl_.Scissor(r.left, r.top, std::max<LONG>(r.right - r.left, 0), std::max<LONG>(r.bottom - r.top, 0));
  }
  // OpenGL does not write depth while the test is off, so leaving the function and the write mask
  // untouched in that case loses nothing.
  const bool depth = rs[D3DRS_ZENABLE] != D3DZB_FALSE && s.depthStencil;
  gl_.Enable(GLState::kDepthTest, depth);
  if (depth) {
    gl_.DepthFunc(CompareFunction(rs[D3DRS_ZFUNC]));
    gl_.DepthMask(rs[D3DRS_ZWRITEENABLE] != FALSE);
  }
  const bool blend = rs[D3DRS_ALPHABLENDENABLE] != FALSE;
  gl_.Enable(GLState::kBlend, blend);
  if (blend) {
    GLenum src, dst, srcAlpha, dstAlpha;
    BlendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &src, &dst);
    DWORD op = rs[D3DRS_BLENDOP], opAlpha = op;
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
      BlendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &srcAlpha, &dstAlpha);
      opAlpha = rs[D3DRS_BLENDOPALPHA];
    } else {
      srcAlpha = src;
      dstAlpha = dst;
    }
    // Without the blend-operation cap the device only adds.
    if (!(device_->caps().PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP)) op = opAlpha = D3DBLENDOP_ADD;
    gl_.BlendFunc(src, dst, srcAlpha, dstAlpha);
    gl_.BlendEquation(BlendEquation(op), BlendEquation(opAlpha));
    float f[4];
    ColorFloats(rs[D3DRS_BLENDFACTOR], f);
    gl_.BlendColor(f);
  }
  const DWORD masks[4] = {rs[D3DRS_COLORWRITEENABLE], rs[D3DRS_COLORWRITEENABLE1], rs[D3DRS_COLORWRITEENABLE2],
                          rs[D3DRS_COLORWRITEENABLE3]};
  for (GLuint i = 0; i < 4; ++i) {
    // Bits 1, 2, 4 and 8 are red, green, blue and alpha: a mask of 7 writes colour and keeps the
    // target's alpha.
    gl_.ColorMask(i, (masks[i] & 1) != 0, (masks[i] & 2) != 0, (masks[i] & 4) != 0, (masks[i] & 8) != 0);
  }
  // Rows are stored top first, so window coordinates run as Direct3D's
  // screen does: a triangle clockwise on screen has OpenGL's positive area.
  const DWORD cull = rs[D3DRS_CULLMODE];
  gl_.Enable(GLState::kCullFace, cull == D3DCULL_CW || cull == D3DCULL_CCW);
  // Positive area is the front face under the winding set in the constructor, so culling clockwise
  // triangles means culling GL_FRONT.
  if (cull == D3DCULL_CW) gl_.CullFace(GL_FRONT);
  if (cull == D3DCULL_CCW) gl_.CullFace(GL_BACK);
  switch (rs[D3DRS_FILLMODE]) {
    case D3DFILL_POINT: gl_.PolygonMode(GL_POINT); break;
    case D3DFILL_WIREFRAME: gl_.PolygonMode(GL_LINE); break;
    default: gl_.PolygonMode(GL_FILL); break;
  }
  const float slope = AsFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
  // OpenGL has a separate offset switch for filled, line and point polygons. Setting the three
  // together makes the bias hold in whichever fill mode was chosen above.
  gl_.Enable(GLState::kOffsetFill, slope != 0.0f);
  gl_.Enable(GLState::kOffsetLine, slope != 0.0f);
  gl_.Enable(GLState::kOffsetPoint, slope != 0.0f);
  if (slope != 0.0f) gl_.PolygonOffset(slope);
  // OpenGL starts with dithering on, so it has to be turned off explicitly.
  gl_.Enable(GLState::kDither, false);
  gl_.PointSize(1.0f);
  rasterDirty_ = false;
}

void Pipeline::ApplyTextures() {
  const DeviceState& s = device_->state();
  // textureDirty_ must not be zero here, because the bit scans are undefined for zero; Draw checks
  // it first. With bits 2 and 5 set, first is 2 and last is 5, and units 2 to 5 and 18 to 21 are
  // bound.
  const GLuint first = static_cast<GLuint>(__builtin_ctz(textureDirty_));
  const GLuint last = std::min<GLuint>(31 - static_cast<GLuint>(__builtin_clz(textureDirty_)), kMaxSamplers - 1);
  // This happens when the dirty bits all lie past the last sampler: last was clamped and falls
  // below first.
  if (first > last) {
    textureDirty_ = 0;
    return;
  }
  // Both arrays start at zero, so a unit that changes from a 2-D texture to a volume, or to
  // nothing, also loses its old binding of the other kind.
  GLuint two[kMaxSamplers] = {}, three[kMaxSamplers] = {};
  for (GLuint i = first; i <= last; ++i) {
    Object* o = ObjectOf(s.textures[i]);
    if (auto* t = dynamic_cast<Texture*>(o)) two[i] = t->glTexture();
    if (auto* v = dynamic_cast<VolumeTexture*>(o)) three[i] = v->glTexture();
  }
  // The units between the first and last changed one hold what the state
  // says already; one call covers the run where OpenGL can take it.
  gl_.BindTextures(first, last - first + 1, two + first, GL_TEXTURE_2D);
  gl_.BindTextures(16 + first, last - first + 1, three + first, GL_TEXTURE_3D);
  textureDirty_ = 0;
}

// A texture bound for sampling that is also a render target of the draw:
// the draw samples a copy taken just before it, as Direct3D's own devices
// behave for a texture read and written by the same pass (in-place filters).
void Pipeline::SampleCopiesOfTargets() {
  // This has to run after ApplyTextures, whose bindings it replaces for the affected units, and
  // before ApplyRasterState, which restores the scissor turned off here.
  const DeviceState& s = device_->state();
  // The search over samplers and targets runs only after a change; between changes feedbackUnits_
  // keeps the result, one bit per sampler.
  if (feedbackDirty_) {
    feedbackUnits_ = 0;
    for (int i = 0; i < kMaxSamplers; ++i) {
      auto* t = dynamic_cast<Texture*>(ObjectOf(s.textures[i]));
      if (!t || !(t->usage() & D3DUSAGE_RENDERTARGET)) continue;
      for (Surface* rt : s.renderTargets) {
        if (rt && rt->texture() == t) feedbackUnits_ |= 1u << i;
      }
    }
    feedbackDirty_ = false;
  }
  if (!feedbackUnits_) return;
  // Blits are clipped by the scissor test, which would leave part of the copy stale.
  gl_.Enable(GLState::kScissor, false);
  rasterDirty_ = true;
  for (int i = 0; i < kMaxSamplers; ++i) {
    if (!(feedbackUnits_ & (1u << i))) continue;
    auto* t = static_cast<Texture*>(dynamic_cast<Texture*>(ObjectOf(s.textures[i])));
    Copy& c = copies_[i];
    const Image& top = t->level(0);
    if (!c.texture || c.internalFormat != t->info()->internalFormat || c.width != top.width || c.height != top.height ||
        c.levels != t->levelCount()) {
      if (c.texture) {
        // OpenGL may give a deleted name to the next texture. If the shadow state still held it,
        // the new texture would count as bound and the bind would be skipped.
        gl_.ForgetTexture(c.texture);
        glDeleteTextures(1, &c.texture);
      }
      std::vector<Image> levels(t->levelCount());
      for (UINT l = 0; l < t->levelCount(); ++l) {
        InitImage(levels[l], t->info(), t->level(l).width, t->level(l).height, 1, D3DPOOL_DEFAULT,
                  D3DUSAGE_RENDERTARGET);
      }
      c.texture = CreateTextureStorage(GL_TEXTURE_2D, levels.data(), t->levelCount());
      c.internalFormat = t->info()->internalFormat;
      c.width = top.width;
      c.height = top.height;
      c.levels = t->levelCount();
    }
    gl_.ForgetTargetState();  // other framebuffers bound below
    // The scratch framebuffers take the texture and its copy one level at a time; all levels are
    // copied because the draw may sample any of them.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, device_->readFbo());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, device_->drawFbo());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    for (UINT l = 0; l < t->levelCount(); ++l) {
      const Image& level = t->level(l);
      glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->glTexture(), l);
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.texture, l);
      GLint w = static_cast<GLint>(level.width), h = static_cast<GLint>(level.height);
      glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // Detaching keeps the scratch framebuffers from holding on to a texture's storage after the
    // texture is deleted.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl_.BindTexture(i, GL_TEXTURE_2D, c.texture);
    textureDirty_ |= 1u << i;  // the next draw binds the texture itself again
  }
  // The copies leave the scratch framebuffers bound, so the draw's own targets have to be brought
  // back before anything is drawn.
  device_->CheckRenderTargetFramebuffer();
}

void Pipeline::ApplySamplers() {
  const DeviceState& s = device_->state();
  float maxAnisotropy = GetGLLimits().maxAnisotropy;
  for (GLuint i = 0; i < kMaxSamplers; ++i) {
    if (!(samplerDirty_ & (1u << i))) continue;
    const auto& ss = s.samplerStates[i];
    GLuint sm = samplers_[i];
    gl_.SamplerParameteri(i, sm, GLState::kWrapS, Wrap(ss[D3DSAMP_ADDRESSU], mirrorOnce_));
    gl_.SamplerParameteri(i, sm, GLState::kWrapT, Wrap(ss[D3DSAMP_ADDRESSV], mirrorOnce_));
    gl_.SamplerParameteri(i, sm, GLState::kWrapR, Wrap(ss[D3DSAMP_ADDRESSW], mirrorOnce_));
    float border[4];
    ColorFloats(ss[D3DSAMP_BORDERCOLOR], border);
    gl_.SamplerBorder(i, sm, border);
    DWORD mag = ss[D3DSAMP_MAGFILTER], min = ss[D3DSAMP_MINFILTER], mip = ss[D3DSAMP_MIPFILTER];
    gl_.SamplerParameteri(i, sm, GLState::kMagFilter,
                          mag == D3DTEXF_POINT || mag == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR);
    // Direct3D has separate states for minification and mipmapping, OpenGL one combined filter:
    // linear MINFILTER with point MIPFILTER becomes GL_LINEAR_MIPMAP_NEAREST. Anisotropic counts
    // as linear here, and its degree is set below.
    bool linear = !(min == D3DTEXF_POINT || min == D3DTEXF_NONE);
    GLint minFilter;
    if (mip == D3DTEXF_NONE) {
      minFilter = linear ? GL_LINEAR : GL_NEAREST;
    } else if (mip == D3DTEXF_POINT) {
      minFilter = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    } else {
      minFilter = linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    }
    gl_.SamplerParameteri(i, sm, GLState::kMinFilter, minFilter);
    if (maxAnisotropy > 1.0f) {
      // The value is written even when neither filter is anisotropic, because the sampler object
      // would otherwise keep an earlier degree. A request for 16 on a device that allows 8 gives
      // 8, and a request for 0 gives 1.
      float a = (min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC)
                    ? std::clamp(static_cast<float>(ss[D3DSAMP_MAXANISOTROPY]), 1.0f, maxAnisotropy)
                    : 1.0f;
      gl_.SamplerParameterf(i, sm, GLState::kAnisotropy, a);
    }
    gl_.SamplerParameterf(i, sm, GLState::kLodBias, AsFloat(ss[D3DSAMP_MIPMAPLODBIAS]));
    // Direct3D's "max mip level" is the most detailed level that may be sampled, which in OpenGL
    // is the lowest level of detail.
    gl_.SamplerParameterf(i, sm, GLState::kMinLod, static_cast<float>(ss[D3DSAMP_MAXMIPLEVEL]));
  }
  samplerDirty_ = 0;
}

// ---------------------------------------------------------------- uniforms
void Pipeline::UploadUniforms(Program& p) {
  // The program must already be in use, since the glUniform calls write to the current one. Values
  // for a fixed stage are skipped when an engine shader fills that stage.
  const DeviceState& s = device_->state();
  const auto& rs = s.renderStates;
  const D3DVIEWPORT9& vp = s.viewport;
  // Each value goes out only when it is not what the program holds.
  auto vec4s = [&](const char* name, const float* v, GLsizei count) {
    GLint l = p.Changed(name, v, sizeof(float) * 4 * count);
    if (l >= 0) glUniform4fv(l, count, v);
  };
  auto vec4 = [&](const char* name, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    vec4s(name, v, 1);
  };
  auto vec3s = [&](const char* name, const float* v, GLsizei count) {
    GLint l = p.Changed(name, v, sizeof(float) * 3 * count);
    if (l >= 0) glUniform3fv(l, count, v);
  };
  auto matrices = [&](const char* name, const float* m, GLsizei count) {
    GLint l = p.Changed(name, m, sizeof(float) * 16 * count);
    // The matrices are row-major for row vectors. Sent without transposing, their rows become
    // OpenGL's columns, so matrix times column vector in the shader equals Direct3D's row vector
    // times matrix.
    if (l >= 0) glUniformMatrix4fv(l, count, GL_FALSE, m);
  };
  auto scalar = [&](const char* name, float v) {
    GLint l = p.Changed(name, &v, sizeof v);
    if (l >= 0) glUniform1f(l, v);
  };
  vec4("u_Viewport", static_cast<float>(vp.X), static_cast<float>(vp.Y), static_cast<float>(vp.Width),
       static_cast<float>(vp.Height));
  vec4("u_DepthMap", vp.MinZ, vp.MaxZ, AsFloat(rs[D3DRS_DEPTHBIAS]), 0.0f);
  // Just the low byte counts, and it stays on the 0 to 255 scale: 0x180 arrives as 128.
  scalar("u_AlphaRef", static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF));
  const GLint alphaFunc = static_cast<GLint>(AlphaFunction(rs));
  if (GLint l = p.Changed("u_AlphaFunc", &alphaFunc, sizeof alphaFunc); l >= 0) glUniform1i(l, alphaFunc);
  float c[4];
  ColorFloats(rs[D3DRS_FOGCOLOR], c);
  vec4s("u_FogColor", c, 1);
  if (!p.userVertex) {
    // BuildKeys gathers the lights only when the program is chosen and lighting is on, while their
    // values can change between draws with the same program.
    CollectLights();
    D3DMATRIX wv = MultiplyMatrices(s.world[0], s.view);
    D3DMATRIX wvp = MultiplyMatrices(wv, s.projection);
    matrices("u_World", &s.world[0].m[0][0], 1);
    matrices("u_WorldView", &wv.m[0][0], 1);
    matrices("u_WorldViewProj", &wvp.m[0][0], 1);
    float normal[9];
    NormalMatrix(wv, normal);
    if (GLint l = p.Changed("u_NormalMatrix", normal, sizeof normal); l >= 0) {
      glUniformMatrix3fv(l, 1, GL_FALSE, normal);
    }
    matrices("u_TexMatrix", &s.textureMatrices[0].m[0][0], kFixedStages);
    const D3DMATERIAL9& m = s.material;
    vec4s("u_MatDiffuse", &m.Diffuse.r, 1);
    vec4s("u_MatAmbient", &m.Ambient.r, 1);
    vec4s("u_MatSpecular", &m.Specular.r, 1);
    vec4s("u_MatEmissive", &m.Emissive.r, 1);
    scalar("u_MatPower", m.Power);
    ColorFloats(rs[D3DRS_AMBIENT], c);
    vec4s("u_GlobalAmbient", c, 1);
    // The arrays are sent at full length, with zeros after the active lights. Leftovers of lights
    // now switched off therefore cannot make the comparison in Changed fail.
    float diffuse[kMaxLights][4] = {}, specular[kMaxLights][4] = {}, ambient[kMaxLights][4] = {};
    float position[kMaxLights][3] = {}, direction[kMaxLights][3] = {}, atten[kMaxLights][4] = {},
          spot[kMaxLights][4] = {};
    const D3DMATRIX& v = s.view;
    for (size_t i = 0; i < activeLights_.size(); ++i) {
      const D3DLIGHT9& l = activeLights_[i].second;
      std::memcpy(diffuse[i], &l.Diffuse, 16);
      std::memcpy(specular[i], &l.Specular, 16);
      std::memcpy(ambient[i], &l.Ambient, 16);
      // Lights are given in world space; the shader works in camera space.
      const D3DVECTOR& P = l.Position;
      for (int j = 0; j < 3; ++j) {
        // A position takes the view's translation row with it; the direction below leaves it out,
        // since moving the camera does not turn a light.
        position[i][j] = P.x * v.m[0][j] + P.y * v.m[1][j] + P.z * v.m[2][j] + v.m[3][j];
      }
      const D3DVECTOR& D = l.Direction;
      float d[3];
      for (int j = 0; j < 3; ++j) d[j] = D.x * v.m[0][j] + D.y * v.m[1][j] + D.z * v.m[2][j];
      float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // A direction of zero length stays zero, where dividing would spread NaNs through the
      // lighting.
      for (int j = 0; j < 3; ++j) direction[i][j] = len > 0.0f ? d[j] / len : 0.0f;
      atten[i][0] = l.Attenuation0;
      atten[i][1] = l.Attenuation1;
      atten[i][2] = l.Attenuation2;
      atten[i][3] = l.Range;
      // Theta and Phi are the full angles of the inner and outer cone, so half of each is measured
      // from the axis. With cosines the shader can compare against a dot product: a Phi of 90
      // degrees gives cos 45, about 0.707.
      spot[i][0] = std::cos(l.Theta / 2.0f);
      spot[i][1] = std::cos(l.Phi / 2.0f);
      spot[i][2] = l.Falloff;
    }
    vec4s("u_LightDiffuse", &diffuse[0][0], kMaxLights);
    vec4s("u_LightSpecular", &specular[0][0], kMaxLights);
    vec4s("u_LightAmbient", &ambient[0][0], kMaxLights);
    vec3s("u_LightPosition", &position[0][0], kMaxLights);
    vec3s("u_LightDirection", &direction[0][0], kMaxLights);
    vec4s("u_LightAtten", &atten[0][0], kMaxLights);
    vec4s("u_LightSpot", &spot[0][0], kMaxLights);
    vec4("u_Fog", AsFloat(rs[D3DRS_FOGSTART]), AsFloat(rs[D3DRS_FOGEND]), AsFloat(rs[D3DRS_FOGDENSITY]), 0.0f);
  }
  if (!p.userPixel) {
    ColorFloats(rs[D3DRS_TEXTUREFACTOR], c);
    vec4s("u_TFactor", c, 1);
    float constants[kFixedStages][4];
    for (int i = 0; i < kFixedStages; ++i) ColorFloats(s.stageStates[i][D3DTSS_CONSTANT], constants[i]);
    vec4s("u_StageConstant", &constants[0][0], kFixedStages);
  }
  p.uniformSerial = uniformSerial_;
}

void Pipeline::UploadConstants(Program& p) {
  const DeviceState& s = device_->state();
  // The registers changed since this program last took them, as one range.
  auto upload = [&](const auto& serials, std::vector<GLint>& cache, const char* array, const float* data) {
    int first = -1, last = -1;
    // Registers between the first and last changed one are sent too; they come from the current
    // state, so this is harmless and keeps it to one call. With registers 4, 5 and 10 changed, 7
    // vectors go out, starting at float 16.
    for (int r = 0; r < static_cast<int>(serials.size()); ++r) {
      if (serials[r] > p.constantSerial) {
        if (first < 0) first = r;
        last = r;
      }
    }
    if (first < 0) return;
    GLint location = p.ElementLocation(cache, array, static_cast<UINT>(first));
    // Registers past the ones the program reads have no location.
    if (location >= 0) glUniform4fv(location, last - first + 1, data + 4 * first);
  };
  // The integer and boolean files go whole, when they differ from the program's.
  auto ints = [&](const char* vectors, const int* vectorData, const char* bools, const BOOL* boolData) {
    if (GLint l = p.Changed(vectors, vectorData, sizeof(int) * 4 * kIntBoolConstants); l >= 0) {
      glUniform4iv(l, kIntBoolConstants, vectorData);
    }
    static_assert(sizeof(BOOL) == sizeof(GLint));
    if (GLint l = p.Changed(bools, boolData, sizeof(BOOL) * kIntBoolConstants); l >= 0) {
      glUniform1iv(l, kIntBoolConstants, reinterpret_cast<const GLint*>(boolData));
    }
  };
  if (p.userVertex) {
    upload(vcSerial_, p.vcLocations, "zt_vc", &s.vsFloat[0][0]);
    if (viSerial_ > p.constantSerial) ints("zt_vi", &s.vsInt[0][0], "zt_vb", s.vsBool.data());
  }
  if (p.userPixel) {
    upload(pcSerial_, p.pcLocations, "zt_pc", &s.psFloat[0][0]);
    if (piSerial_ > p.constantSerial) ints("zt_pi", &s.psInt[0][0], "zt_pb", s.psBool.data());
  }
  // The stamp moves on even when no register had a location, so that the same changes are not
  // searched again at the next draw.
  p.constantSerial = constantSerial_;
}

// ---------------------------------------------------------------- vertices
void Pipeline::MakeRing(StreamRing& ring, size_t size) {
  glGenBuffers(1, &ring.buffer);
  // The copy-write target is used so that the vertex and element buffer bindings stay as they are.
  glBindBuffer(GL_COPY_WRITE_BUFFER, ring.buffer);
  // Persistent mapping lets draws read the buffer while it stays mapped. Coherent mapping makes a
  // memcpy visible to later draws without an explicit flush.
  const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
  glBufferStorage(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size), nullptr, flags);
  ring.map = static_cast<uint8_t*>(glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(size), flags));
  ring.size = size;
  ring.at = 0;
}

// Returns the data's position counted in units, not bytes, so it can serve directly as a first
// vertex or first index. When the buffer is replaced its name may change, so the caller has to
// read ring.buffer again afterwards. unit must not be zero.
size_t Pipeline::ToRing(StreamRing& ring, const void* data, size_t bytes, size_t unit) {
  // Rounds up to a whole number of units: with at = 100 and unit = 24 the place is 120, and the
  // result is 5.
  size_t place = (ring.at + unit - 1) / unit * unit;
  // The ring does not wrap to its start, since earlier draws may still be reading there; a fresh
  // buffer takes over. Data larger than the ring makes the new one as large as the data.
  if (place + bytes > ring.size) {
    // The draws queued on the full buffer keep it until they are done.
    const GLuint old = ring.buffer;
    gl_.ForgetBuffer(old, true);
    glBindBuffer(GL_COPY_WRITE_BUFFER, old);
    glUnmapBuffer(GL_COPY_WRITE_BUFFER);
    glDeleteBuffers(1, &ring.buffer);
    MakeRing(ring, std::max(ring.size, bytes));
    place = 0;
  }
  std::memcpy(ring.map + place, data, bytes);
  ring.at = place + bytes;
  return place / unit;
}

// Points the program's inputs at the buffers, and returns false when a stream it needs has no
// buffer or when data from program memory would need a stream other than 0.
bool Pipeline::SetupVertexInput(const DrawCall& call, GLuint elementBuffer) {
  const DeviceState& s = device_->state();
  uint32_t reads = current_->reads;
  bool fromMemory = call.vertexData != nullptr;
  if (fromMemory && !rings_) {
    gl_.BindArrayBuffer(streamVertices_);
    glBufferData(GL_ARRAY_BUFFER, call.vertexBytes, call.vertexData, GL_STREAM_DRAW);
  }
  GLState::Attrib attribs[GLState::kLocations];
  int count = 0;
  int location = 0;
  // Locations are handed out in slot order over the slots the program reads: slots 0, 3 and 7 get
  // locations 0, 1 and 2. An input fed by a constant uses up its location as well. The vertex
  // shaders must number their inputs in the same way.
  for (int slot = 0; slot < kAttributeCount; ++slot) {
    if (!(reads & (1u << slot))) continue;
    const LayoutElement* e = nullptr;
    if (layout_.Has(slot)) {
      for (const LayoutElement& candidate : layout_.elements) {
        if (candidate.location == slot) e = &candidate;
      }
    }
    GLuint at = static_cast<GLuint>(location++);
    if (at >= GLState::kLocations) return false;
    if (!e) {
      // An input the layout does not fill reads its constant.
      gl_.ConstantAttrib(at, AttributeDefault(slot));
      continue;
    }
    GLuint buffer;
    UINT stride, offset;
    if (fromMemory) {
      if (e->stream != 0) return false;
      buffer = streamVertices_;
      stride = call.vertexStride;
      // The data's place in the ring is left out, because Draw passes it as the first or base
      // vertex. Draws with the same layout and stride thus keep the same attribute setup.
      offset = e->offset;
    } else {
      const StreamSource& src = s.streams[e->stream];
      if (!src.buffer) return false;
      buffer = src.buffer->store.gl;
      stride = src.stride;
      offset = src.offset + e->offset;
    }
    attribs[count++] = {
        at, buffer, e->format.size, e->format.type, e->format.normalized, static_cast<GLsizei>(stride), offset};
  }
  gl_.BindVertexInput(attribs, count, elementBuffer);
  return true;
}

HRESULT Pipeline::Draw(const DrawCall& call) {
  DeviceState& s = device_->state();
  bool newProgram = programDirty_ || !current_;
  // The layout is read again only along with the program, so a change of declaration or FVF has to
  // set programDirty_. A declaration takes precedence over an FVF. On the failing returns below
  // the flag stays set, and the next draw tries again.
  if (programDirty_) {
    layoutValid_ = s.declaration ? LayoutFromDeclaration(s.declaration->elements(), &layout_)
                                 : (s.fvf ? LayoutFromFVF(s.fvf, &layout_) : false);
  }
  if (!layoutValid_) return D3DERR_INVALIDCALL;
  if (!s.vertexShader && !layout_.Has(kAttrPosition)) return D3DERR_INVALIDCALL;
  device_->BeforeTargetsWrite();
  // Without a usable framebuffer the draw is dropped but reported as success, and the dirty flags
  // stay for the next one.
  if (!device_->CheckRenderTargetFramebuffer()) return D3D_OK;
  if (newProgram) {
    if (!ChooseProgram()) {
      current_ = nullptr;
      return D3DERR_INVALIDCALL;
    }
    programDirty_ = false;
    // A program drawn with before may hold values from an older state, so it is made to go through
    // UploadUniforms; Changed then filters out what it still holds.
    ++uniformSerial_;
  } else {
    CountProgramLookup(true);
  }
  gl_.UseProgram(current_->id);
  if (textureDirty_) ApplyTextures();
  SampleCopiesOfTargets();
  if (rasterDirty_) ApplyRasterState();
  if (samplerDirty_) ApplySamplers();
  if (current_->uniformSerial != uniformSerial_) UploadUniforms(*current_);
  if (current_->constantSerial != constantSerial_) UploadConstants(*current_);
  // This has to come before s.indices is dereferenced for its buffer name below.
  if (call.indexed && !call.indexData && !s.indices) return D3DERR_INVALIDCALL;
  GLenum mode = Primitive(call.type);
  GLsizei count = static_cast<GLsizei>(PrimitiveVertices(call.type, call.primitiveCount));
  const GLenum indexType = call.indexFormat == D3DFMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
  const size_t indexSize = call.indexFormat == D3DFMT_INDEX32 ? 4 : 2;
  // Program memory into the rings: where the draw's vertices and indices start.
  GLint firstVertex = static_cast<GLint>(call.startVertex);
  size_t firstIndex = call.startIndex;
  if (rings_ && call.vertexData) {
    // The vertices are placed at a multiple of their stride, so the ring's answer is the first
    // vertex. ToRing may have replaced the buffer, hence the name is read again before the vertex
    // input is set up.
    firstVertex = static_cast<GLint>(ToRing(vertexRing_, call.vertexData, call.vertexBytes, call.vertexStride));
    streamVertices_ = vertexRing_.buffer;
    if (call.indexData) {
      firstIndex = ToRing(indexRing_, call.indexData, indexSize * static_cast<size_t>(count), indexSize);
      streamIndices_ = indexRing_.buffer;
    }
  }
  const GLuint elements = !call.indexed ? GLState::kAnyElements : call.indexData ? streamIndices_ : s.indices->store.gl;
  if (!SetupVertexInput(call, elements)) return D3DERR_INVALIDCALL;
  CountDraw();
  // By now the state is applied and the draw is counted; just the drawing call and the batch flush
  // are left out.
  if (SkipRaster()) return D3D_OK;
  if (!call.indexed) {
    glDrawArrays(mode, firstVertex, count);
  } else if (call.indexData && !rings_) {
    // Into the bound vertex array's element buffer.
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexSize * count), call.indexData, GL_STREAM_DRAW);
    glDrawElements(mode, count, indexType, nullptr);
  } else {
    // Indices from program memory count from the call's own first vertex, so the vertices' place
    // in the ring becomes the base. Indices from a buffer use the base the program gave.
    const GLint base = call.indexData ? firstVertex : call.baseVertex;
    // With an element buffer bound, the pointer argument is a byte offset: 16-bit index 300 starts
    // at byte 600.
    glDrawElementsBaseVertex(mode, count, indexType, reinterpret_cast<const void*>(firstIndex * indexSize), base);
  }
  FlushInBatches(count);
  return D3D_OK;
}

// A software rasteriser bins a frame's draws on this thread and shades them
// on its own threads only when the frame is flushed: at a present, a read-back
// or a draw that samples a target drawn to. Until then its threads wait, and
// then this one does. Flushing every batch of vertices lets the two overlap
// (in a race frame: 10-15% less time); flushing much more often costs more
// than it gains, as each flush starts the rasteriser's frame afresh.
void Pipeline::FlushInBatches(GLsizei vertices) {
  constexpr GLsizei kBatchVertices = 8192;
  if (!flushInBatches_) return;
  verticesSinceFlush_ += vertices;
  // The count carries over from draw to draw but restarts at zero after a flush: with draws of
  // 3000 vertices the third reaches 9000 and flushes, and the 808 beyond the limit are not carried
  // on. A single large draw flushes at most once.
  if (verticesSinceFlush_ < kBatchVertices) return;
  verticesSinceFlush_ = 0;
  glFlush();
  CountBatchFlush();
}

}  // namespace plat::d3d
