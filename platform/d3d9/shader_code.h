// Shader code for the Direct3D stand-in. Direct3D bytecode cannot run here,
// and the engine supplies its own programs, so CreateVertexShader and
// CreatePixelShader take code in this container:
//
//   DWORD 0      version token: D3DVS_VERSION / D3DPS_VERSION (major, minor)
//   [comment]    optionally, second: a constant table in Direct3D's layout
//                ('CTAB'; the constant count at byte 24, the first constant
//                description at byte 40)
//   comment      the payload: 'GLSL' and the source text (NUL-terminated,
//                padded to whole DWORDs), or 'GLRF' and two DWORDs, a library
//                and an index, naming source a registered library makes
//   END          0x0000FFFF
//
// The source is GLSL 3.30 defining `void zt_main()`; the stand-in wraps it.
// Fixed interface, shared with the fixed-function stages so that either stage
// may be paired with the other:
//
// Vertex shaders read the vertex as `zt_in_Position`, `zt_in_Normal`,
// `zt_in_Color0`, `zt_in_Color1`, `zt_in_TexCoord0`..`7`, `zt_in_BlendWeight0`,
// `zt_in_BlendIndices0`, `zt_in_Tangent`, `zt_in_Binormal`,
// `zt_in_BlendWeight1`, `zt_in_BlendIndices1`, `zt_in_Position1`,
// `zt_in_PointSize` (vec4 each; D3DCOLOR arrives as red, green, blue, alpha;
// absent components are 0 with w 1; an input the vertex layout does not fill
// reads white for Color0, black for Color1, (0, 0, 0, 1) otherwise; a layout
// fills at most 16), the constants `zt_c[256]` (float),
// `zt_i[16]` (ivec4) and `zt_b[16]` (bool), and write `zt_Position` (Direct3D
// clip space: depth 0..w), `zt_Diffuse`, `zt_Specular`, `zt_TexCoord[8]` and
// `zt_Fog` (the fog factor, 1 = no fog). A vertex shader reads at most 16
// inputs; those it names count, not those the layout fills.
//
// Pixel shaders read `zt_Diffuse`, `zt_Specular`, `zt_TexCoord[8]`, `zt_Fog`,
// the constants `zt_c[224]`, `zt_i[16]`, `zt_b[16]`, the samplers
// `zt_s2D[16]` and `zt_s3D[16]` (sampler i is texture stage i, 2-D or volume),
// and write `zt_Color[4]` (one per render target). Alpha test applies after
// the shader, and for shader models below 3 so does fog, as in Direct3D.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace plat {

constexpr DWORD kShaderPayloadGlsl = MAKEFOURCC('G', 'L', 'S', 'L');
constexpr DWORD kShaderPayloadReference = MAKEFOURCC('G', 'L', 'R', 'F');
constexpr DWORD kShaderConstantTable = MAKEFOURCC('C', 'T', 'A', 'B');

// Register sets of a constant description (D3DXREGISTER_SET).
constexpr WORD D3DXRS_BOOL = 0;
constexpr WORD D3DXRS_INT4 = 1;
constexpr WORD D3DXRS_FLOAT4 = 2;
constexpr WORD D3DXRS_SAMPLER = 3;

struct ShaderConstantDesc {
  const char* name;
  WORD registerSet;
  WORD registerIndex;
  WORD registerCount;
};

// The creating calls get no length: the END token closes the code. Code whose
// END is not among its first kShaderCodeTokenLimit tokens (the version token
// counted) is refused, so that a missing END cannot run through memory.
constexpr size_t kShaderCodeTokenLimit = size_t{1} << 22;

// Code with the source inside.
std::vector<DWORD> MakeShaderCode(bool pixel, unsigned major, unsigned minor, const std::string& glsl,
                                  const ShaderConstantDesc* constants = nullptr, size_t constantCount = 0);
// Code that names source held by a registered library.
std::vector<DWORD> MakeShaderReference(bool pixel, unsigned major, unsigned minor, DWORD library, DWORD index,
                                       const ShaderConstantDesc* constants = nullptr, size_t constantCount = 0);

// A library makes the source of its entries on demand (false: no such
// entry). The four values the library puts in `variant` (zero beforehand)
// tell entries of one source text apart: the source reads them as
// `ivec4 zt_variant`. Creating an entry checks its text once per text (a pack
// of many thousand entries costs a few compiles); drawing compiles the text
// with the entry's values built in once per text and values.
using GlslLibrary = bool (*)(DWORD index, bool pixel, std::string* source, int32_t variant[4], void* user);
void RegisterGlslLibrary(DWORD library, GlslLibrary function, void* user);

}  // namespace plat
