// Fixed-function vertex and pixel stages as GLSL. The vertex stage works in
// Direct3D's camera space with Direct3D's matrices (row vectors, uploaded as
// they are, so that `M * v` in GLSL is Direct3D's `v * M`) and its lighting
// formulas; the pixel stage runs the texture-stage combiner.
#include "platform/d3d9/ffp.h"

#include "platform/d3d9/vertex_input.h"

#include <sstream>

namespace plat::d3d {

namespace {

// The vertex inputs: the slots in `inputs` are attributes at compact
// locations (in slot order); the others read as constants (white diffuse,
// black specular, (0, 0, 0, 1) for the rest). An attribute the vertex layout
// does not fill gets the same constant as its current value at draw time.
std::string VertexInputs(uint32_t inputs) {
  std::ostringstream s;
  // Locations count only the slots in use: with slots 0 and 3 set, slot 3 is at location 1. Code
  // that sets up the vertex layout has to number them the same way.
  int location = 0;
  for (int slot = 0; slot < kAttributeCount; ++slot) {
    if (inputs & (1u << slot)) {
      s << "layout(location = " << location++ << ") in vec4 zt_attr" << slot << ";\n"
        << "#define zt_in_" << AttributeName(slot) << " zt_attr" << slot << "\n";
    } else {
      const float* v = AttributeDefault(slot);
      // The \".0\" is added because the stream prints a whole float without a decimal point. The
      // defaults must therefore be whole numbers; 0.5 would come out as \"0.5.0\".
      s << "#define zt_in_" << AttributeName(slot) << " vec4(" << v[0] << ".0, " << v[1] << ".0, " << v[2] << ".0, "
        << v[3] << ".0)\n";
    }
  }
  return s.str();
}

// Direct3D clip space (y up, depth 0..w, pixel centres on whole coordinates)
// to OpenGL's, for framebuffers that hold the top row first.
constexpr char kClipConversion[] =
    "uniform vec4 u_Viewport;\n"  // x, y, width, height
    "uniform vec4 u_DepthMap;\n"  // minimum and maximum depth, depth bias
    "float zt_DepthRange() { return u_DepthMap.y > u_DepthMap.x ? u_DepthMap.y - u_DepthMap.x : 1.0; }\n"
    "vec4 zt_ToGL(vec4 c) {\n"
    "  return vec4(c.x + c.w / u_Viewport.z, -c.y + c.w / u_Viewport.w,\n"
    "              2.0 * c.z - c.w + 2.0 * u_DepthMap.z / zt_DepthRange() * c.w, c.w);\n"
    "}\n";

// Both stages take their declarations from here, with \"out\" or \"in\", so names, types and
// flatness agree when the program is linked. Flat shading touches only the two colours; texture
// coordinates and fog stay interpolated.
std::string Interface(bool flat, const char* direction) {
  std::ostringstream s;
  const char* q = flat ? "flat " : "";
  s << q << direction << " vec4 zt_Diffuse;\n"
    << q << direction << " vec4 zt_Specular;\n"
    << direction << " vec4 zt_TexCoord[8];\n"
    << direction << " float zt_Fog;\n";
  return s.str();
}

// Picks where a material colour comes from: 1 and 2 are the vertex colours, and other values fall
// back to the material uniform. A vertex colour that is not among the inputs still compiles, since
// its name is then defined as a constant.
const char* SourceColor(uint8_t source, const char* material) {
  switch (source) {
    case 1: return "zt_in_Color0";
    case 2: return "zt_in_Color1";
    default: return material;
  }
}

// Texture coordinates as the transform multiplies them: missing components
// are 0 except the one after the last given, which is 1.
std::string Padded(int set, int components) {
  std::ostringstream s;
  s << "zt_in_TexCoord" << set;
  std::string t = s.str();
  switch (components) {
    // The 1 after the last given component makes a matrix translation work: (u, v) becomes (u, v,
    // 1, 0), so the third row of Direct3D's matrix is added as the offset.
    case 1: return "vec4(" + t + ".x, 1.0, 0.0, 0.0)";
    case 2: return "vec4(" + t + ".xy, 1.0, 0.0)";
    case 3: return "vec4(" + t + ".xyz, 1.0)";
    default: return t;
  }
}

// One argument of a stage, with its modifiers.
std::string Arg(uint8_t arg, int stage) {
  std::string v;
  // The mask separates the source from the modifier flags, which are applied afterwards.
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = "zt_Diffuse"; break;
    case D3DTA_CURRENT: v = "current"; break;
    case D3DTA_TEXTURE: v = "tex"; break;
    case D3DTA_TFACTOR: v = "u_TFactor"; break;
    case D3DTA_SPECULAR: v = "zt_Specular"; break;
    case D3DTA_TEMP: v = "temp"; break;
    case D3DTA_CONSTANT: v = "u_StageConstant[" + std::to_string(stage) + "]"; break;
    default: v = "vec4(0.0)"; break;
  }
  if (arg & D3DTA_ALPHAREPLICATE) v = "(" + v + ").aaaa";
  // With both modifiers on the texture factor the text becomes (vec4(1.0) - (u_TFactor).aaaa).
  if (arg & D3DTA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
  return v;
}

// The operation on vec4 arguments a0, a1, a2; `m` selects the channels
// (".rgb" or ".a").
std::string Operation(uint8_t op, const std::string& m) {
  // The expressions are returned unclamped, so MODULATE4X or ADD may exceed 1; FixedPixelShader
  // clamps once the stage's colour and alpha are both known.
  std::string a0 = "a0" + m, a1 = "a1" + m, a2 = "a2" + m;
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 + " * " + a2;
    case D3DTOP_MODULATE2X: return a1 + " * " + a2 + " * 2.0";
    case D3DTOP_MODULATE4X: return a1 + " * " + a2 + " * 4.0";
    case D3DTOP_ADD: return a1 + " + " + a2;
    // Takes 0.5 as zero, so an argument of 0.5 leaves the other unchanged: 0.75 + 0.5 - 0.5 =
    // 0.75.
    case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X: return "(" + a1 + " + " + a2 + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT: return a1 + " - " + a2;
    // The product keeps the sum of two values in 0..1 from passing 1: 0.5 + 0.5 - 0.25 = 0.75.
    case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    // GLSL's mix returns its first argument at weight 0, hence a2 comes first: an alpha of 1 gives
    // a1 and an alpha of 0 gives a2.
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", zt_Diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", tex.a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", u_TFactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - tex.a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", current.a)";
    // This operation and the three after it mix a1's alpha into the colour, so they have a meaning
    // only for the colour channels; as an alpha operation they pass a1 through.
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return m == ".a" ? a1 : "a1.rgb + a1.a * a2.rgb";
    case D3DTOP_MODULATECOLOR_ADDALPHA: return m == ".a" ? a1 : "a1.rgb * a2.rgb + a1.a";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return m == ".a" ? a1 : "(1.0 - a1.a) * a2.rgb + a1.rgb";
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return m == ".a" ? a1 : "(vec3(1.0) - a1.rgb) * a2.rgb + a1.a";
    case D3DTOP_DOTPRODUCT3: {
      // Colours in 0..1 stand for vectors in -1..1; subtracting 0.5 from both sides and
      // multiplying by 4 equals the dot product of the expanded vectors. Two arguments of (0.5,
      // 0.5, 1.0) give 4 * 0.25 = 1.
      std::string d = "clamp(4.0 * dot(a1.rgb - 0.5, a2.rgb - 0.5), 0.0, 1.0)";
      return m == ".a" ? d : "vec3(" + d + ")";
    }
    case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP: return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    default: return m == ".a" ? "current.a" : "current.rgb";  // not offered by the caps
  }
}

// Alpha test against the 8-bit reference (u_AlphaFunc is the D3DCMPFUNC),
// then the fog blend. Whether the test can reject a pixel at all and whether
// fog is blended shape the program; the function, reference and fog colour
// are uniforms. A program that may discard keeps a rasteriser from testing
// depth before it shades, and a software rasteriser works through every
// branch, so a program drawn without the test or the fog has neither in it.
constexpr char kFinishUniforms[] =
    "uniform float u_AlphaRef;\nuniform vec4 u_FogColor;\nuniform int u_AlphaFunc;\n"
    "bool zt_AlphaPass(float a) {\n"
    "  float v = floor(clamp(a, 0.0, 1.0) * 255.0 + 0.5);\n"
    "  switch (u_AlphaFunc) {\n"
    "    case 1: return false;\n"
    "    case 2: return v < u_AlphaRef;\n"
    "    case 3: return v == u_AlphaRef;\n"
    "    case 4: return v <= u_AlphaRef;\n"
    "    case 5: return v > u_AlphaRef;\n"
    "    case 6: return v != u_AlphaRef;\n"
    "    case 7: return v >= u_AlphaRef;\n"
    "    default: return true;\n"
    "  }\n"
    "}\n";

// Emits the last steps of a pixel program on the variable named by `colour`. Fog changes only rgb,
// so the alpha that was tested is also the alpha written. A fog value of 1 keeps the colour and 0
// gives the pure fog colour.
std::string Finish(const char* colour, bool alphaTest, bool fogBlend) {
  std::ostringstream s;
  // The shader rounds alpha to 8 bits before comparing: 0.5 becomes floor(127.5 + 0.5) = 128, so
  // it equals a reference of 128.
  if (alphaTest) s << "  if (!zt_AlphaPass(" << colour << ".a)) discard;\n";
  if (fogBlend) s << "  " << colour << ".rgb = mix(u_FogColor.rgb, " << colour << ".rgb, clamp(zt_Fog, 0.0, 1.0));\n";
  return s.str();
}

}  // namespace

// Writes the program for one key. Choices held in the key are settled here in C++, so the GLSL
// contains just the chosen path; values that may change under the same key are uniforms. A field
// that alters the text must be part of the key, or two different programs would share one key.
std::string FixedVertexShader(const VertexKey& k) {
  std::ostringstream s;
  // The slot mask is stored as three bytes, lowest first: bit 0 of inputs[1] is slot 8.
  uint32_t inputs = k.inputs[0] | (k.inputs[1] << 8) | (k.inputs[2] << 16);
  s << "#version 330 core\n" << VertexInputs(inputs) << kClipConversion << Interface(k.flat, "out");
  s << "uniform mat4 u_World;\nuniform mat4 u_WorldView;\nuniform mat4 u_WorldViewProj;\nuniform mat3 u_NormalMatrix;\n"
       "uniform mat4 u_TexMatrix[8];\n"
       "uniform vec4 u_MatDiffuse;\nuniform vec4 u_MatAmbient;\nuniform vec4 u_MatSpecular;\nuniform vec4 "
       "u_MatEmissive;\n"
       "uniform float u_MatPower;\nuniform vec4 u_GlobalAmbient;\n"
       "uniform vec4 u_LightDiffuse[8];\nuniform vec4 u_LightSpecular[8];\nuniform vec4 u_LightAmbient[8];\n"
       "uniform vec3 u_LightPosition[8];\nuniform vec3 u_LightDirection[8];\n"
       "uniform vec4 u_LightAtten[8];\nuniform vec4 u_LightSpot[8];\n"
       "uniform vec4 u_Fog;\n";
  s << "void main() {\n";
  // Declared on both paths because the generated texture coordinates further down read them; for
  // pre-transformed vertices they stay zero.
  s << "  vec3 cpos = vec3(0.0);\n  vec3 N = vec3(0.0);\n";
  // On this path the matrices, lighting and computed fog are skipped. Multiplying by w cancels
  // OpenGL's later division, while w still drives perspective interpolation. With an 800-pixel
  // viewport at x = 0, a vertex at x = 0 lands on 1 / 800 - 1 = -0.99875, the centre of the first
  // pixel.
  if (k.pretransformed) {
    // Screen coordinates with their reciprocal w: pixel centres on whole
    // coordinates, perspective kept through w.
    s << "  vec4 p = zt_in_Position;\n"
         "  float w = p.w != 0.0 ? 1.0 / p.w : 1.0;\n"
         "  vec2 ndc = (p.xy + 0.5 - u_Viewport.xy) * 2.0 / u_Viewport.zw - 1.0;\n"
         "  float z = (p.z + u_DepthMap.z - u_DepthMap.x) / zt_DepthRange() * 2.0 - 1.0;\n"
         "  gl_Position = vec4(ndc, z, 1.0) * w;\n";
    s << "  zt_Diffuse = " << (k.hasDiffuse ? "zt_in_Color0" : "vec4(1.0)") << ";\n";
    s << "  zt_Specular = " << (k.hasSpecular ? "zt_in_Color1" : "vec4(0.0)") << ";\n";
    // Fog of pre-transformed vertices comes with them, in the specular alpha.
    s << "  zt_Fog = " << (k.fogMode && k.hasSpecular ? "zt_in_Color1.a" : "1.0") << ";\n";
  } else {
    // The camera-space position is kept apart from gl_Position because lighting, fog and generated
    // coordinates all work from it.
    s << "  cpos = (u_WorldView * zt_in_Position).xyz;\n"
         "  gl_Position = zt_ToGL(u_WorldViewProj * zt_in_Position);\n";
    // Without a normal N stays zero, so the dot products below are zero and the lights add only
    // their ambient part.
    if (k.hasNormal) {
      s << "  N = u_NormalMatrix * zt_in_Normal.xyz;\n";
      // The length test is needed because normalizing a zero vector is undefined in GLSL.
      if (k.normalize) s << "  if (dot(N, N) > 0.0) N = normalize(N);\n";
    }
    if (k.lighting) {
      s << "  vec4 md = " << SourceColor(k.diffuseSource, "u_MatDiffuse") << ";\n"
        << "  vec4 ma = " << SourceColor(k.ambientSource, "u_MatAmbient") << ";\n"
        << "  vec4 ms = " << SourceColor(k.specularSource, "u_MatSpecular") << ";\n"
        << "  vec4 me = " << SourceColor(k.emissiveSource, "u_MatEmissive") << ";\n"
        << "  vec3 ambientSum = vec3(0.0), diffuseSum = vec3(0.0), specularSum = vec3(0.0);\n"
        << "  vec3 V = "
        << (k.localViewer ? "(dot(cpos, cpos) > 0.0 ? normalize(-cpos) : vec3(0.0, 0.0, -1.0))"
                          : "vec3(0.0, 0.0, -1.0)")
        << ";\n";
      // The loop is unrolled into the text, one block per light with its type already decided. The
      // braces give each block its own scope, so L and f can be declared again.
      for (int i = 0; i < k.lightCount; ++i) {
        s << "  {\n    vec3 L;\n    float f = 1.0;\n";
        // A directional light has no position, so f stays 1. L points from the vertex to the
        // light, hence the minus sign.
        if (k.lightTypes[i] == D3DLIGHT_DIRECTIONAL) {
          s << "    L = -u_LightDirection[" << i << "];\n";
        } else {
          s << "    vec3 toLight = u_LightPosition[" << i << "] - cpos;\n"
            << "    float d = length(toLight);\n"
            << "    L = d > 0.0 ? toLight / d : vec3(0.0, 0.0, -1.0);\n"
            << "    vec4 at = u_LightAtten[" << i << "];\n"
            << "    f = d <= at.w ? 1.0 / (at.x + at.y * d + at.z * d * d) : 0.0;\n";
          // The components of `at` above are the constant, linear and quadratic factors and the
          // range: with (1, 0, 0.25, 10) a distance of 2 gives 1 / (1 + 1) = 0.5, and 11 gives 0.
          if (k.lightTypes[i] == D3DLIGHT_SPOT) {
            // Here rho is the cosine of the angle off the light's axis, sp.x the inner limit, sp.y
            // the outer and sp.z the falloff. With (0.9, 0.7, 1) a rho of 0.8 gives 0.5. The
            // division is reached only when sp.y < rho <= sp.x, so equal limits cannot divide by
            // zero.
            s << "    vec4 sp = u_LightSpot[" << i << "];\n"
              << "    float rho = dot(u_LightDirection[" << i << "], -L);\n"
              << "    f *= rho > sp.x ? 1.0 : (rho <= sp.y ? 0.0 : pow((rho - sp.y) / (sp.x - sp.y), sp.z));\n";
          }
        }
        s << "    ambientSum += u_LightAmbient[" << i << "].rgb * f;\n"
          << "    diffuseSum += u_LightDiffuse[" << i << "].rgb * max(dot(N, L), 0.0) * f;\n";
        // H lies halfway between the light and viewer directions. The ndh test keeps pow away from
        // a zero or negative base, for which GLSL may leave the result undefined.
        if (k.specular) {
          s << "    vec3 H = normalize(L + V);\n"
            << "    float ndh = dot(N, H);\n"
            << "    if (ndh > 0.0) specularSum += u_LightSpecular[" << i << "].rgb * pow(ndh, u_MatPower) * f;\n";
        }
        s << "  }\n";
      }
      // The global ambient joins the lights' ambient before the material scales it. Alpha comes
      // from the diffuse material source alone, so lights do not change transparency. Both colours
      // are clamped before interpolation.
      s << "  zt_Diffuse = clamp(vec4(me.rgb + ma.rgb * (u_GlobalAmbient.rgb + ambientSum) + md.rgb * diffuseSum, "
           "md.a),"
           " 0.0, 1.0);\n"
        << "  zt_Specular = clamp(vec4(ms.rgb * specularSum, ms.a), 0.0, 1.0);\n";
    } else {
      s << "  zt_Diffuse = " << (k.hasDiffuse ? "zt_in_Color0" : "vec4(1.0)") << ";\n";
      s << "  zt_Specular = " << (k.hasSpecular ? "zt_in_Color1" : "vec4(0.0)") << ";\n";
    }
    if (k.fogMode) {
      // Range fog uses the true distance from the camera, the other kind only the depth along the
      // view axis, which is smaller towards the screen edges.
      s << "  float fd = " << (k.rangeFog ? "length(cpos)" : "cpos.z") << ";\n";
      switch (k.fogMode) {
        case D3DFOG_EXP: s << "  zt_Fog = exp(-u_Fog.z * fd);\n"; break;
        case D3DFOG_EXP2: s << "  zt_Fog = exp(-(u_Fog.z * fd) * (u_Fog.z * fd));\n"; break;
        // Linear fog, with the start in u_Fog.x and the end in u_Fog.y: from 10 to 50, a distance
        // of 20 gives (50 - 20) / 40 = 0.75. The exponential kinds use the density in u_Fog.z
        // instead.
        default: s << "  zt_Fog = (u_Fog.y - fd) / (u_Fog.y - u_Fog.x);\n"; break;
      }
      // Linear fog leaves 0..1 outside its start and end, so it is limited here at the vertex
      // before it is interpolated.
      s << "  zt_Fog = clamp(zt_Fog, 0.0, 1.0);\n";
    } else {
      s << "  zt_Fog = 1.0;\n";
    }
  }
  // Runs for pre-transformed vertices as well. Each output is indexed by stage, while the
  // coordinate set it reads comes from the key, so several stages can share a set and transform it
  // differently.
  for (int stage = 0; stage < kFixedStages; ++stage) {
    int set = k.coordSet[stage];
    std::string source;
    switch (k.coordMode[stage]) {
      case 1: source = "vec4(N, 1.0)"; break;
      case 2: source = "vec4(cpos, 1.0)"; break;
      // Reflects the direction from the camera to the vertex about the normal. A vertex exactly at
      // the camera keeps its zero vector, as it cannot be normalized.
      case 3: source = "vec4(reflect(dot(cpos, cpos) > 0.0 ? normalize(cpos) : cpos, N), 1.0)"; break;
      default:
        // Padding matters only when a matrix follows; otherwise the attribute is passed on as it
        // is.
        source = k.transformCount[stage] ? Padded(set, k.texComponents[set]) : "zt_in_TexCoord" + std::to_string(set);
        break;
    }
    int count = k.transformCount[stage];
    // A count of zero means no transform: the matrix uniform is not read and projection is
    // ignored.
    if (!count) {
      s << "  zt_TexCoord[" << stage << "] = " << source << ";\n";
      continue;
    }
    s << "  {\n    vec4 t = u_TexMatrix[" << stage << "] * " << source << ";\n";
    // Divides by the last component the transform yields: with a count of 3, (2, 4, 2) becomes (1,
    // 2, 1). A zero divisor skips the division. This precedes the step that sets w to 1; in the
    // other order w would be divided too.
    if (k.projected[stage]) {
      const char* last = count == 1 ? "t.x" : count == 2 ? "t.y" : count == 3 ? "t.z" : "t.w";
      s << "    if (" << last << " != 0.0) t /= " << last << ";\n";
    }
    // Components beyond the count are replaced by 0, with w as 1, so leftovers of the matrix
    // product do not reach the pixel stage.
    switch (count) {
      case 1: s << "    t = vec4(t.x, 0.0, 0.0, 1.0);\n"; break;
      case 2: s << "    t = vec4(t.xy, 0.0, 1.0);\n"; break;
      case 3: s << "    t = vec4(t.xyz, 1.0);\n"; break;
      default: break;
    }
    s << "    zt_TexCoord[" << stage << "] = t;\n  }\n";
  }
  s << "}\n";
  return s.str();
}

// Writes the texture-stage combiner as straight code, one section per stage in the key. Stages
// pass results on through `current` and `temp`, so their order matters, and colour and alpha are
// worked out separately within each.
std::string FixedPixelShader(const PixelKey& k) {
  std::ostringstream s;
  s << "#version 330 core\n" << Interface(k.flat, "in");
  s << "uniform sampler2D zt_s2D[8];\nuniform sampler3D zt_s3D[8];\n"
       "uniform vec4 u_TFactor;\nuniform vec4 u_StageConstant[8];\n"
    << kFinishUniforms
    << "layout(location = 0) out vec4 zt_Out0;\nlayout(location = 1) out vec4 zt_Out1;\n"
       "layout(location = 2) out vec4 zt_Out2;\nlayout(location = 3) out vec4 zt_Out3;\n";
  // `current` starts as the diffuse colour, so a first stage that reads it gets diffuse, and a key
  // without stages outputs plain diffuse.
  s << "void main() {\n  vec4 current = zt_Diffuse;\n  vec4 temp = vec4(0.0);\n  vec4 tex;\n"
       "  vec4 a0, a1, a2;\n  vec4 result;\n";
  for (int i = 0; i < k.stageCount; ++i) {
    const StageKey& st = k.stages[i];
    s << "  // stage " << i << "\n";
    // The sampler index follows the stage, but the coordinate index is taken from the key. A stage
    // without a texture reads opaque white, which leaves a modulate unchanged.
    switch (st.texture) {
      case 1: s << "  tex = texture(zt_s2D[" << i << "], zt_TexCoord[" << int(st.coordSet) << "].xy);\n"; break;
      case 2: s << "  tex = texture(zt_s3D[" << i << "], zt_TexCoord[" << int(st.coordSet) << "].xyz);\n"; break;
      default: s << "  tex = vec4(1.0);\n"; break;
    }
    s << "  a0 = " << Arg(st.colorArg0, i) << "; a1 = " << Arg(st.colorArg1, i) << "; a2 = " << Arg(st.colorArg2, i)
      << ";\n";
    // The colour must be computed before the alpha arguments are loaded, because both use a0, a1
    // and a2.
    s << "  result.rgb = " << Operation(st.colorOp, ".rgb") << ";\n";
    // The dot product fills all four channels, so the stage's alpha operation is not consulted.
    if (st.colorOp == D3DTOP_DOTPRODUCT3) {
      s << "  result.a = result.r;\n";
    } else if (st.alphaOp == D3DTOP_DISABLE) {
      // A disabled alpha operation carries on the alpha of `current`, even when the stage's result
      // goes to `temp`.
      s << "  result.a = current.a;\n";
    } else {
      s << "  a0 = " << Arg(st.alphaArg0, i) << "; a1 = " << Arg(st.alphaArg1, i) << "; a2 = " << Arg(st.alphaArg2, i)
        << ";\n";
      s << "  result.a = " << Operation(st.alphaOp, ".a") << ";\n";
    }
    // Assigned only after colour and alpha are both done, since either may read the old `current`.
    // The clamp applies per stage: 0.8 + 0.7 is passed on as 1.0, not 1.5.
    s << "  " << (st.result ? "temp" : "current") << " = clamp(result, 0.0, 1.0);\n";
  }
  // Specular is added after the stages, so textures do not darken it, and before the fog, so fog
  // covers it. Alpha is left alone.
  if (k.specularAdd) s << "  current.rgb = clamp(current.rgb + zt_Specular.rgb, 0.0, 1.0);\n";
  s << Finish("current", k.alphaTest != 0, k.fogBlend != 0);
  // The same colour goes to the four outputs, whereas WrapPixelShader gives each output its own.
  s << "  zt_Out0 = current;\n  zt_Out1 = current;\n  zt_Out2 = current;\n  zt_Out3 = current;\n}\n";
  return s.str();
}

namespace {

// The entry's variant values: constants when given (the compiler then folds
// the choices they make), otherwise a uniform.
std::string Variant(const char* name, const int32_t* variant) {
  std::ostringstream s;
  // A non-null `variant` must point to four values. They become part of the text, so other values
  // need another program; with null, one program serves them through the uniform.
  if (variant) {
    s << "const ivec4 " << name << " = ivec4(" << variant[0] << ", " << variant[1] << ", " << variant[2] << ", "
      << variant[3] << ");\n";
  } else {
    s << "uniform ivec4 " << name << ";\n";
  }
  return s.str();
}

}  // namespace

// Surrounds a translated body, which must define zt_main. The generated main sets defaults, calls
// zt_main and then converts zt_Position to OpenGL's clip space, so an output the body leaves
// unwritten still has a defined value.
std::string WrapVertexShader(const std::string& body, bool flat, uint32_t inputs, const int32_t* variant) {
  std::ostringstream s;
  s << "#version 330 core\n" << VertexInputs(inputs) << kClipConversion << Interface(flat, "out");
  // The register arrays are named per stage because linked stages share uniform names, and the
  // pixel stage's float array has another size. The defines let a body use zt_c, zt_i and zt_b in
  // either stage. The #line directives make compiler messages count from the body's start and put
  // the wrapper's own code at 100000 and up.
  s << "uniform vec4 zt_vc[256];\nuniform ivec4 zt_vi[16];\nuniform bool zt_vb[16];\n"
    << Variant("zt_vvariant", variant)
    << "#define zt_c zt_vc\n#define zt_i zt_vi\n#define zt_b zt_vb\n#define zt_variant zt_vvariant\n"
       "vec4 zt_Position;\n"
       "#line 1\n"
    << body
    << "\n#line 100000\n"
       "void main() {\n"
       "  zt_Position = vec4(0.0, 0.0, 0.0, 1.0);\n"
       "  zt_Diffuse = vec4(1.0);\n  zt_Specular = vec4(0.0);\n"
       "  for (int i = 0; i < 8; ++i) zt_TexCoord[i] = vec4(0.0, 0.0, 0.0, 1.0);\n"
       "  zt_Fog = 1.0;\n"
       "  zt_main();\n"
       "  gl_Position = zt_ToGL(zt_Position);\n"
       "}\n";
  return s.str();
}

// The pixel counterpart: the body's zt_main fills zt_Color, which is zeroed first so that
// unwritten targets are defined. Alpha test and fog work on a copy of colour 0 only; the other
// colours go out as they are, though a failed test discards the pixel for all four targets.
std::string WrapPixelShader(const std::string& body, bool flat, const int32_t* variant, bool alphaTest, bool fogBlend) {
  std::ostringstream s;
  s << "#version 330 core\n" << Interface(flat, "in");
  s << "uniform vec4 zt_pc[224];\nuniform ivec4 zt_pi[16];\nuniform bool zt_pb[16];\n"
    << Variant("zt_pvariant", variant)
    << "#define zt_c zt_pc\n#define zt_i zt_pi\n#define zt_b zt_pb\n#define zt_variant zt_pvariant\n"
       "uniform sampler2D zt_s2D[16];\nuniform sampler3D zt_s3D[16];\n"
    << kFinishUniforms
    << "vec4 zt_Color[4];\n"
       "layout(location = 0) out vec4 zt_Out0;\nlayout(location = 1) out vec4 zt_Out1;\n"
       "layout(location = 2) out vec4 zt_Out2;\nlayout(location = 3) out vec4 zt_Out3;\n"
       "#line 1\n"
    << body
    << "\n#line 100000\n"
       "void main() {\n"
       "  for (int i = 0; i < 4; ++i) zt_Color[i] = vec4(0.0);\n"
       "  zt_main();\n"
       "  vec4 c = zt_Color[0];\n"
    << Finish("c", alphaTest, fogBlend)
    << "  zt_Out0 = c;\n  zt_Out1 = zt_Color[1];\n  zt_Out2 = zt_Color[2];\n  zt_Out3 = zt_Color[3];\n"
       "}\n";
  return s.str();
}

}  // namespace plat::d3d
