#include "platform/d3d9/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace plat::d3d {

namespace {

float AsFloat(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Transposed inverse of the upper 3x3 (the normal transform of Direct3D's
// row vectors), row-major.
void NormalMatrix(const D3DMATRIX& m, float out[9]) {
  float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
  float co[9] = {e * i - f * h, -(d * i - f * g), d * h - e * g, -(b * i - c * h), a * i - c * g,
                 -(a * h - b * g), b * f - c * e, -(a * f - c * d), a * e - b * d};
  float det = a * co[0] + b * co[1] + c * co[2];
  if (det == 0.0f) {
    std::fill(out, out + 9, 0.0f);
    return;
  }
  // The inverse is the adjugate (transposed cofactors) over the determinant;
  // its transpose is the cofactor matrix itself.
  for (int k = 0; k < 9; ++k) out[k] = co[k] / det;
}

void ColorFloats(D3DCOLOR c, float out[4]) { ColorToFloats(c, out); }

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

bool UsesArg1(uint8_t op) { return op != D3DTOP_SELECTARG2 && op != D3DTOP_DISABLE; }
bool UsesArg2(uint8_t op) { return op != D3DTOP_SELECTARG1 && op != D3DTOP_DISABLE; }
bool UsesArg0(uint8_t op) { return op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP; }
bool ReadsTexture(const StageKey& s) {
  auto tex = [](uint8_t a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  return tex(s.colorArg0) || tex(s.colorArg1) || tex(s.colorArg2) || tex(s.alphaArg0) || tex(s.alphaArg1) ||
         tex(s.alphaArg2) || s.colorOp == D3DTOP_BLENDTEXTUREALPHA || s.colorOp == D3DTOP_BLENDTEXTUREALPHAPM ||
         s.alphaOp == D3DTOP_BLENDTEXTUREALPHA || s.alphaOp == D3DTOP_BLENDTEXTUREALPHAPM;
}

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

template <class K>
std::string KeyBytes(const K& key) {
  return std::string(reinterpret_cast<const char*>(&key), sizeof key);
}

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

GLint Pipeline::Program::Location(const char* name) {
  auto it = locations.find(name);
  if (it != locations.end()) return it->second;
  GLint l = glGetUniformLocation(id, name);
  locations.emplace(name, l);
  return l;
}

// Location of one element of a uniform array; an upload from there sets the
// elements that follow it too.
GLint Pipeline::Program::ElementLocation(std::vector<GLint>& cache, const char* array, UINT index) {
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
    case D3DRS_EMISSIVEMATERIALSOURCE:
      return kShapesProgram;
    case D3DRS_FOGENABLE:  // shapes the vertex stage and the blend
    case D3DRS_SPECULARENABLE:
    case D3DRS_ALPHATESTENABLE:  // whether the pixel stage may discard
    case D3DRS_ALPHAFUNC:
      return kShapesProgram | kUniformValue;
    case D3DRS_ALPHAREF:
    case D3DRS_FOGCOLOR:
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_TEXTUREFACTOR:
    case D3DRS_AMBIENT:
    case D3DRS_DEPTHBIAS:
      return kUniformValue;
    default:
      return kRasterState;
  }
}

Pipeline::Pipeline(Device* device) : device_(device) {
  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &streamVertices_);
  glGenBuffers(1, &streamIndices_);
  glGenSamplers(kMaxSamplers, samplers_);
  for (GLuint i = 0; i < kMaxSamplers; ++i) {
    glBindSampler(i, samplers_[i]);
    glBindSampler(16 + i, samplers_[i]);
  }
  mirrorOnce_ = epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge");
  flushInBatches_ = GetGLLimits().softwareRenderer;
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  glFrontFace(GL_CCW);
}

Pipeline::~Pipeline() {
  for (auto& [key, p] : programs_) glDeleteProgram(p.id);
  for (auto& [text, s] : compiled_) glDeleteShader(s);
  for (Copy& c : copies_) {
    if (c.texture) glDeleteTextures(1, &c.texture);
  }
  glDeleteSamplers(kMaxSamplers, samplers_);
  glDeleteBuffers(1, &streamVertices_);
  glDeleteBuffers(1, &streamIndices_);
  glDeleteVertexArrays(1, &vao_);
}

void Pipeline::InvalidateGLState() {
  programBound_ = false;
  rasterDirty_ = true;
  textureDirty_ = ~0u;
  feedbackDirty_ = true;
  ++uniformSerial_;
}

void Pipeline::MarkRenderStateDirty(DWORD state) {
  unsigned effect = RenderStateEffect(state);
  if (effect & kShapesProgram) programDirty_ = true;
  if (effect & kRasterState) rasterDirty_ = true;
  if (effect & kUniformValue) ++uniformSerial_;
}

void Pipeline::MarkConstantsDirty(ConstantFile file, UINT start, UINT count) {
  ++constantSerial_;
  switch (file) {
    case kVertexFloat:
      std::fill(vcSerial_.begin() + start, vcSerial_.begin() + start + count, constantSerial_);
      break;
    case kPixelFloat:
      std::fill(pcSerial_.begin() + start, pcSerial_.begin() + start + count, constantSerial_);
      break;
    case kVertexIntBool: viSerial_ = constantSerial_; break;
    case kPixelIntBool: piSerial_ = constantSerial_; break;
  }
}

// ---------------------------------------------------------------- stages
GLuint Pipeline::CompileStage(GLenum type, const std::string& source) {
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
  auto& byId = pixel ? userPixelStages_ : userVertexStages_;
  const unsigned form = (flat ? 1u : 0u) | (pixel && alphaTest ? 2u : 0u) | (pixel && fogBlend ? 4u : 0u);
  uint64_t key = static_cast<uint64_t>(code.id) << kFormBits | form;
  auto it = byId.find(key);
  if (it != byId.end()) return it->second;
  GLuint& stage = TextStageOf(code, pixel).variants[form][code.variant];
  if (!stage) {
    stage = pixel ? CompileStage(GL_FRAGMENT_SHADER,
                                 WrapPixelShader(*code.glsl, flat, code.variant.data(), alphaTest, fogBlend))
                  : CompileStage(GL_VERTEX_SHADER, WrapVertexShader(*code.glsl, flat, code.reads, code.variant.data()));
  }
  GLuint s = stage;
  if (s && code.id) byId.emplace(key, s);
  return s;
}

// The creation check compiles a text once with its variant as a uniform, so
// that a pack of thousands of entries costs a compile per text.
bool Pipeline::CheckShader(const ShaderCode& code, bool pixel) {
  TextStage& t = TextStageOf(code, pixel);
  if (!t.checked) {
    t.checked = pixel ? CompileStage(GL_FRAGMENT_SHADER, WrapPixelShader(*code.glsl, false, nullptr, true, true))
                      : CompileStage(GL_VERTEX_SHADER, WrapVertexShader(*code.glsl, false, code.reads, nullptr));
  }
  return t.checked != 0;
}

void Pipeline::ForgetShader(uint32_t id) {
  for (uint64_t form = 0; form < kForms; ++form) {
    userVertexStages_.erase(static_cast<uint64_t>(id) << kFormBits | form);
    userPixelStages_.erase(static_cast<uint64_t>(id) << kFormBits | form);
  }
}

// ---------------------------------------------------------------- keys
void Pipeline::BuildKeys(VertexKey* vk, PixelKey* pk) {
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
      CollectLights();
      vk->lightCount = static_cast<uint8_t>(activeLights_.size());
      for (size_t i = 0; i < activeLights_.size(); ++i) {
        vk->lightTypes[i] = static_cast<uint8_t>(activeLights_[i].second.Type);
      }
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
        DWORD mode = rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE ? rs[D3DRS_FOGTABLEMODE] : rs[D3DRS_FOGVERTEXMODE];
        vk->fogMode = static_cast<uint8_t>(mode <= D3DFOG_LINEAR ? mode : 0);
        vk->rangeFog = rs[D3DRS_RANGEFOGENABLE] != FALSE;
      }
    }
    for (int stage = 0; stage < kFixedStages; ++stage) {
      DWORD tci = s.stageStates[stage][D3DTSS_TEXCOORDINDEX];
      vk->coordSet[stage] = static_cast<uint8_t>(std::min<DWORD>(tci & 0xFFFF, 7));
      DWORD mode = tci >> 16;
      vk->coordMode[stage] = static_cast<uint8_t>(mode <= 3 ? mode : 0);
      DWORD ttf = s.stageStates[stage][D3DTSS_TEXTURETRANSFORMFLAGS];
      vk->transformCount[stage] = static_cast<uint8_t>(std::min<DWORD>(ttf & 0xFF, 4));
      vk->projected[stage] = vk->transformCount[stage] && (ttf & D3DTTFF_PROJECTED) != 0;
      if (vk->coordMode[stage]) vk->coordSet[stage] = 0;
    }
  }

  pk->flat = flat;
  if (s.pixelShader) return;
  pk->specularAdd = rs[D3DRS_SPECULARENABLE] != FALSE;
  bool temp = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0;
  for (int i = 0; i < kFixedStages; ++i) {
    const auto& ss = s.stageStates[i];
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
    st.result = temp && ss[D3DTSS_RESULTARG] == D3DTA_TEMP;
    if (ReadsTexture(st)) {
      Object* t = ObjectOf(s.textures[i]);
      if (auto* tex = dynamic_cast<Texture*>(t); tex && tex->glTexture()) st.texture = 1;
      if (auto* vol = dynamic_cast<VolumeTexture*>(t); vol && vol->glTexture()) st.texture = 2;
      st.coordSet = static_cast<uint8_t>(s.vertexShader ? std::min<DWORD>(ss[D3DTSS_TEXCOORDINDEX] & 0xFFFF, 7) : i);
    }
    pk->stageCount = static_cast<uint8_t>(i + 1);
  }
}

void Pipeline::CollectLights() {
  activeLights_.clear();
  for (const auto& [index, slot] : device_->state().lights) {
    if (slot.enabled) activeLights_.emplace_back(index, slot.light);
  }
  std::sort(activeLights_.begin(), activeLights_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (activeLights_.size() > kMaxLights) activeLights_.resize(kMaxLights);
}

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
  glUseProgram(program);
  for (int i = 0; i < 16; ++i) {
    std::string two = "zt_s2D[" + std::to_string(i) + "]", three = "zt_s3D[" + std::to_string(i) + "]";
    glUniform1i(glGetUniformLocation(program, two.c_str()), i);
    glUniform1i(glGetUniformLocation(program, three.c_str()), 16 + i);
  }
  current_ = &p;
  return true;
}

// ---------------------------------------------------------------- OpenGL state
void Pipeline::ApplyRasterState() {
  const DeviceState& s = device_->state();
  const auto& rs = s.renderStates;
  const D3DVIEWPORT9& vp = s.viewport;
  glViewport(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
             static_cast<GLsizei>(vp.Height));
  glDepthRange(vp.MinZ, vp.MaxZ);
  if (rs[D3DRS_SCISSORTESTENABLE]) {
    const RECT& r = s.scissor;
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.left, r.top, std::max<LONG>(r.right - r.left, 0), std::max<LONG>(r.bottom - r.top, 0));
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  if (rs[D3DRS_ZENABLE] != D3DZB_FALSE && s.depthStencil) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CompareFunction(rs[D3DRS_ZFUNC]));
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  if (rs[D3DRS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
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
    glBlendFuncSeparate(src, dst, srcAlpha, dstAlpha);
    glBlendEquationSeparate(BlendEquation(op), BlendEquation(opAlpha));
    float f[4];
    ColorFloats(rs[D3DRS_BLENDFACTOR], f);
    glBlendColor(f[0], f[1], f[2], f[3]);
  } else {
    glDisable(GL_BLEND);
  }
  const DWORD masks[4] = {rs[D3DRS_COLORWRITEENABLE], rs[D3DRS_COLORWRITEENABLE1], rs[D3DRS_COLORWRITEENABLE2],
                          rs[D3DRS_COLORWRITEENABLE3]};
  for (GLuint i = 0; i < 4; ++i) {
    glColorMaski(i, (masks[i] & 1) != 0, (masks[i] & 2) != 0, (masks[i] & 4) != 0, (masks[i] & 8) != 0);
  }
  // Rows are stored top first, so window coordinates run as Direct3D's
  // screen does: a triangle clockwise on screen has OpenGL's positive area.
  switch (rs[D3DRS_CULLMODE]) {
    case D3DCULL_CW:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_FRONT);
      break;
    case D3DCULL_CCW:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      break;
    default:
      glDisable(GL_CULL_FACE);
      break;
  }
  switch (rs[D3DRS_FILLMODE]) {
    case D3DFILL_POINT: glPolygonMode(GL_FRONT_AND_BACK, GL_POINT); break;
    case D3DFILL_WIREFRAME: glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); break;
    default: glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); break;
  }
  float slope = AsFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
  if (slope != 0.0f) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    glEnable(GL_POLYGON_OFFSET_LINE);
    glEnable(GL_POLYGON_OFFSET_POINT);
    glPolygonOffset(slope, 0.0f);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
    glDisable(GL_POLYGON_OFFSET_POINT);
  }
  glDisable(GL_DITHER);
  glPointSize(1.0f);
  rasterDirty_ = false;
}

void Pipeline::ApplyTextures() {
  const DeviceState& s = device_->state();
  for (GLuint i = 0; i < kMaxSamplers; ++i) {
    if (!(textureDirty_ & (1u << i))) continue;
    Object* o = ObjectOf(s.textures[i]);
    GLuint two = 0, three = 0;
    if (auto* t = dynamic_cast<Texture*>(o)) two = t->glTexture();
    if (auto* v = dynamic_cast<VolumeTexture*>(o)) three = v->glTexture();
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, two);
    glActiveTexture(GL_TEXTURE0 + 16 + i);
    glBindTexture(GL_TEXTURE_3D, three);
  }
  textureDirty_ = 0;
}

// A texture bound for sampling that is also a render target of the draw:
// the draw samples a copy taken just before it, as Direct3D's own devices
// behave for a texture read and written by the same pass (in-place filters).
void Pipeline::SampleCopiesOfTargets() {
  const DeviceState& s = device_->state();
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
  glDisable(GL_SCISSOR_TEST);
  rasterDirty_ = true;
  for (int i = 0; i < kMaxSamplers; ++i) {
    if (!(feedbackUnits_ & (1u << i))) continue;
    auto* t = static_cast<Texture*>(dynamic_cast<Texture*>(ObjectOf(s.textures[i])));
    Copy& c = copies_[i];
    const Image& top = t->level(0);
    if (!c.texture || c.internalFormat != t->info()->internalFormat || c.width != top.width ||
        c.height != top.height || c.levels != t->levelCount()) {
      if (c.texture) glDeleteTextures(1, &c.texture);
      std::vector<Image> levels(t->levelCount());
      for (UINT l = 0; l < t->levelCount(); ++l) {
        InitImage(levels[l], t->info(), t->level(l).width, t->level(l).height, 1, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
      }
      c.texture = CreateTextureStorage(GL_TEXTURE_2D, levels.data(), t->levelCount());
      c.internalFormat = t->info()->internalFormat;
      c.width = top.width;
      c.height = top.height;
      c.levels = t->levelCount();
    }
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
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, c.texture);
    textureDirty_ |= 1u << i;  // the next draw binds the texture itself again
  }
  device_->CheckRenderTargetFramebuffer();
}

void Pipeline::ApplySamplers() {
  const DeviceState& s = device_->state();
  float maxAnisotropy = GetGLLimits().maxAnisotropy;
  for (int i = 0; i < kMaxSamplers; ++i) {
    if (!(samplerDirty_ & (1u << i))) continue;
    const auto& ss = s.samplerStates[i];
    GLuint sm = samplers_[i];
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, Wrap(ss[D3DSAMP_ADDRESSU], mirrorOnce_));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, Wrap(ss[D3DSAMP_ADDRESSV], mirrorOnce_));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, Wrap(ss[D3DSAMP_ADDRESSW], mirrorOnce_));
    float border[4];
    ColorFloats(ss[D3DSAMP_BORDERCOLOR], border);
    glSamplerParameterfv(sm, GL_TEXTURE_BORDER_COLOR, border);
    DWORD mag = ss[D3DSAMP_MAGFILTER], min = ss[D3DSAMP_MINFILTER], mip = ss[D3DSAMP_MIPFILTER];
    glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER, mag == D3DTEXF_POINT || mag == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR);
    bool linear = !(min == D3DTEXF_POINT || min == D3DTEXF_NONE);
    GLint minFilter;
    if (mip == D3DTEXF_NONE) {
      minFilter = linear ? GL_LINEAR : GL_NEAREST;
    } else if (mip == D3DTEXF_POINT) {
      minFilter = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    } else {
      minFilter = linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    }
    glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER, minFilter);
    if (maxAnisotropy > 1.0f) {
      float a = (min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC)
                    ? std::clamp(static_cast<float>(ss[D3DSAMP_MAXANISOTROPY]), 1.0f, maxAnisotropy)
                    : 1.0f;
      glSamplerParameterf(sm, GL_TEXTURE_MAX_ANISOTROPY_EXT, a);
    }
    glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, AsFloat(ss[D3DSAMP_MIPMAPLODBIAS]));
    glSamplerParameterf(sm, GL_TEXTURE_MIN_LOD, static_cast<float>(ss[D3DSAMP_MAXMIPLEVEL]));
  }
  samplerDirty_ = 0;
}

// ---------------------------------------------------------------- uniforms
void Pipeline::UploadUniforms(Program& p) {
  const DeviceState& s = device_->state();
  const auto& rs = s.renderStates;
  const D3DVIEWPORT9& vp = s.viewport;
  glUniform4f(p.Location("u_Viewport"), static_cast<float>(vp.X), static_cast<float>(vp.Y),
              static_cast<float>(vp.Width), static_cast<float>(vp.Height));
  glUniform4f(p.Location("u_DepthMap"), vp.MinZ, vp.MaxZ, AsFloat(rs[D3DRS_DEPTHBIAS]), 0.0f);
  glUniform1f(p.Location("u_AlphaRef"), static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF));
  glUniform1i(p.Location("u_AlphaFunc"), static_cast<GLint>(AlphaFunction(rs)));
  float c[4];
  ColorFloats(rs[D3DRS_FOGCOLOR], c);
  glUniform4fv(p.Location("u_FogColor"), 1, c);
  if (!p.userVertex) {
    CollectLights();
    D3DMATRIX wv = MultiplyMatrices(s.world[0], s.view);
    D3DMATRIX wvp = MultiplyMatrices(wv, s.projection);
    glUniformMatrix4fv(p.Location("u_World"), 1, GL_FALSE, &s.world[0].m[0][0]);
    glUniformMatrix4fv(p.Location("u_WorldView"), 1, GL_FALSE, &wv.m[0][0]);
    glUniformMatrix4fv(p.Location("u_WorldViewProj"), 1, GL_FALSE, &wvp.m[0][0]);
    float normal[9];
    NormalMatrix(wv, normal);
    glUniformMatrix3fv(p.Location("u_NormalMatrix"), 1, GL_FALSE, normal);
    glUniformMatrix4fv(p.Location("u_TexMatrix"), kFixedStages, GL_FALSE, &s.textureMatrices[0].m[0][0]);
    const D3DMATERIAL9& m = s.material;
    glUniform4fv(p.Location("u_MatDiffuse"), 1, &m.Diffuse.r);
    glUniform4fv(p.Location("u_MatAmbient"), 1, &m.Ambient.r);
    glUniform4fv(p.Location("u_MatSpecular"), 1, &m.Specular.r);
    glUniform4fv(p.Location("u_MatEmissive"), 1, &m.Emissive.r);
    glUniform1f(p.Location("u_MatPower"), m.Power);
    ColorFloats(rs[D3DRS_AMBIENT], c);
    glUniform4fv(p.Location("u_GlobalAmbient"), 1, c);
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
        position[i][j] = P.x * v.m[0][j] + P.y * v.m[1][j] + P.z * v.m[2][j] + v.m[3][j];
      }
      const D3DVECTOR& D = l.Direction;
      float d[3];
      for (int j = 0; j < 3; ++j) d[j] = D.x * v.m[0][j] + D.y * v.m[1][j] + D.z * v.m[2][j];
      float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (int j = 0; j < 3; ++j) direction[i][j] = len > 0.0f ? d[j] / len : 0.0f;
      atten[i][0] = l.Attenuation0;
      atten[i][1] = l.Attenuation1;
      atten[i][2] = l.Attenuation2;
      atten[i][3] = l.Range;
      spot[i][0] = std::cos(l.Theta / 2.0f);
      spot[i][1] = std::cos(l.Phi / 2.0f);
      spot[i][2] = l.Falloff;
    }
    glUniform4fv(p.Location("u_LightDiffuse"), kMaxLights, &diffuse[0][0]);
    glUniform4fv(p.Location("u_LightSpecular"), kMaxLights, &specular[0][0]);
    glUniform4fv(p.Location("u_LightAmbient"), kMaxLights, &ambient[0][0]);
    glUniform3fv(p.Location("u_LightPosition"), kMaxLights, &position[0][0]);
    glUniform3fv(p.Location("u_LightDirection"), kMaxLights, &direction[0][0]);
    glUniform4fv(p.Location("u_LightAtten"), kMaxLights, &atten[0][0]);
    glUniform4fv(p.Location("u_LightSpot"), kMaxLights, &spot[0][0]);
    glUniform4f(p.Location("u_Fog"), AsFloat(rs[D3DRS_FOGSTART]), AsFloat(rs[D3DRS_FOGEND]),
                AsFloat(rs[D3DRS_FOGDENSITY]), 0.0f);
  }
  if (!p.userPixel) {
    ColorFloats(rs[D3DRS_TEXTUREFACTOR], c);
    glUniform4fv(p.Location("u_TFactor"), 1, c);
    float constants[kFixedStages][4];
    for (int i = 0; i < kFixedStages; ++i) ColorFloats(s.stageStates[i][D3DTSS_CONSTANT], constants[i]);
    glUniform4fv(p.Location("u_StageConstant"), kFixedStages, &constants[0][0]);
  }
  p.uniformSerial = uniformSerial_;
}

void Pipeline::UploadConstants(Program& p) {
  const DeviceState& s = device_->state();
  // The registers changed since this program last took them, as one range.
  auto upload = [&](const auto& serials, std::vector<GLint>& cache, const char* array, const float* data) {
    int first = -1, last = -1;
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
  if (p.userVertex) {
    upload(vcSerial_, p.vcLocations, "zt_vc", &s.vsFloat[0][0]);
    if (viSerial_ > p.constantSerial) {
      glUniform4iv(p.Location("zt_vi"), kIntBoolConstants, &s.vsInt[0][0]);
      glUniform1iv(p.Location("zt_vb"), kIntBoolConstants, reinterpret_cast<const GLint*>(s.vsBool.data()));
    }
  }
  if (p.userPixel) {
    upload(pcSerial_, p.pcLocations, "zt_pc", &s.psFloat[0][0]);
    if (piSerial_ > p.constantSerial) {
      glUniform4iv(p.Location("zt_pi"), kIntBoolConstants, &s.psInt[0][0]);
      glUniform1iv(p.Location("zt_pb"), kIntBoolConstants, reinterpret_cast<const GLint*>(s.psBool.data()));
    }
  }
  p.constantSerial = constantSerial_;
}

// ---------------------------------------------------------------- vertices
bool Pipeline::SetupVertexInput(const DrawCall& call) {
  const DeviceState& s = device_->state();
  uint32_t reads = current_->reads;
  glBindVertexArray(vao_);
  bool fromMemory = call.vertexData != nullptr;
  if (fromMemory) {
    glBindBuffer(GL_ARRAY_BUFFER, streamVertices_);
    glBufferData(GL_ARRAY_BUFFER, call.vertexBytes, call.vertexData, GL_STREAM_DRAW);
  }
  int location = 0;
  uint32_t enabled = 0;
  for (int slot = 0; slot < kAttributeCount; ++slot) {
    if (!(reads & (1u << slot))) continue;
    const LayoutElement* e = nullptr;
    if (layout_.Has(slot)) {
      for (const LayoutElement& candidate : layout_.elements) {
        if (candidate.location == slot) e = &candidate;
      }
    }
    GLuint at = static_cast<GLuint>(location++);
    if (!e) {
      // An input the layout does not fill reads its constant.
      const float* v = AttributeDefault(slot);
      glVertexAttrib4f(at, v[0], v[1], v[2], v[3]);
      continue;
    }
    GLuint buffer;
    UINT stride, offset;
    if (fromMemory) {
      if (e->stream != 0) return false;
      buffer = streamVertices_;
      stride = call.vertexStride;
      offset = e->offset;
    } else {
      const StreamSource& src = s.streams[e->stream];
      if (!src.buffer) return false;
      buffer = src.buffer->store.gl;
      stride = src.stride;
      offset = src.offset + e->offset;
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glVertexAttribPointer(at, e->format.size, e->format.type, e->format.normalized, static_cast<GLsizei>(stride),
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
    enabled |= 1u << at;
  }
  for (GLuint at = 0; at < kMaxVertexInputs; ++at) {
    uint32_t bit = 1u << at;
    if ((enabled & bit) && !(enabledArrays_ & bit)) glEnableVertexAttribArray(at);
    if (!(enabled & bit) && (enabledArrays_ & bit)) glDisableVertexAttribArray(at);
  }
  enabledArrays_ = enabled;
  return true;
}

HRESULT Pipeline::Draw(const DrawCall& call) {
  DeviceState& s = device_->state();
  bool newProgram = programDirty_ || !current_;
  if (programDirty_) {
    layoutValid_ = s.declaration ? LayoutFromDeclaration(s.declaration->elements(), &layout_)
                                 : (s.fvf ? LayoutFromFVF(s.fvf, &layout_) : false);
  }
  if (!layoutValid_) return D3DERR_INVALIDCALL;
  if (!s.vertexShader && !layout_.Has(kAttrPosition)) return D3DERR_INVALIDCALL;
  device_->BeforeTargetsWrite();
  if (!device_->CheckRenderTargetFramebuffer()) return D3D_OK;
  if (newProgram) {
    if (!ChooseProgram()) {
      current_ = nullptr;
      return D3DERR_INVALIDCALL;
    }
    programDirty_ = false;
    programBound_ = false;
    ++uniformSerial_;
  } else {
    CountProgramLookup(true);
  }
  if (!programBound_) {
    glUseProgram(current_->id);
    programBound_ = true;
  }
  if (textureDirty_) ApplyTextures();
  SampleCopiesOfTargets();
  if (rasterDirty_) ApplyRasterState();
  if (samplerDirty_) ApplySamplers();
  if (current_->uniformSerial != uniformSerial_) UploadUniforms(*current_);
  if (current_->constantSerial != constantSerial_) UploadConstants(*current_);
  if (!SetupVertexInput(call)) return D3DERR_INVALIDCALL;
  GLenum mode = Primitive(call.type);
  GLsizei count = static_cast<GLsizei>(PrimitiveVertices(call.type, call.primitiveCount));
  if (call.indexed && !call.indexData && !s.indices) return D3DERR_INVALIDCALL;
  CountDraw();
  if (SkipRaster()) return D3D_OK;
  if (!call.indexed) {
    glDrawArrays(mode, static_cast<GLint>(call.startVertex), count);
  } else {
    GLenum type = call.indexFormat == D3DFMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    size_t size = call.indexFormat == D3DFMT_INDEX32 ? 4 : 2;
    if (call.indexData) {
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, streamIndices_);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(size * count), call.indexData, GL_STREAM_DRAW);
      glDrawElements(mode, count, type, nullptr);
    } else {
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.indices->store.gl);
      glDrawElementsBaseVertex(mode, count, type, reinterpret_cast<const void*>(call.startIndex * size),
                               call.baseVertex);
    }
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
  if (verticesSinceFlush_ < kBatchVertices) return;
  verticesSinceFlush_ = 0;
  glFlush();
  CountBatchFlush();
}

}  // namespace plat::d3d
