/*
 * Decides after device creation whether the engine's shaders can be used, then builds the Direct3D
 * objects they draw with: vertex declarations and a colour lookup volume. The decision is kept in
 * ProgrammableShadersInUse of the state cache, and the objects are kept in the shared device core.
 * The declarations come from one layout builder, which packs elements by byte offset and is run
 * for each combination of tangent, skinning and texture coordinate count. The volume's texels are
 * computed once on the CPU and copied into a new texture for each device. The create functions
 * first release what they made earlier, so they can be called again.
 */
#include "engine/device/programmable.h"

#include <cstring>
#include <vector>

#include "engine/base/log.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/render_state.h"
#include "engine/device/shader_constants.h"
#include "engine/device/shaders.h"

namespace zt {

namespace {

// Half of the 256 colour levels: texel i stands for level 2 * i, so an axis covers 0 to 254.
constexpr int kVolumeSide = 128;
constexpr int kWhiteCorner = 8;

struct Element {
  uint16_t offset;
  uint8_t type, usage, index;
};

using plat::D3DDECLTYPE_D3DCOLOR;
using plat::D3DDECLTYPE_FLOAT3;
using plat::D3DDECLTYPE_FLOAT4;
using plat::D3DDECLTYPE_UBYTE4;

constexpr uint8_t kPos = plat::D3DDECLUSAGE_POSITION, kNormal = plat::D3DDECLUSAGE_NORMAL,
                  kColor = plat::D3DDECLUSAGE_COLOR, kWeight = plat::D3DDECLUSAGE_BLENDWEIGHT,
                  kIndices = plat::D3DDECLUSAGE_BLENDINDICES, kTangent = plat::D3DDECLUSAGE_TANGENT,
                  kBinormal = plat::D3DDECLUSAGE_BINORMAL;

// The skinning elements of each kind, then the normal (with tangent and
// binormal before it when asked for) and the two colours follow at `after`.
int AppendBase(int tangent, int skinning, Element* e) {
  // Offsets are running byte sums, so a changed element moves all that follow. Skinning 2 has two
  // 4-byte index sets and two 16-byte weight sets after the 12-byte position: 12 + 8 + 32 = 52.
  // With tangents the normal is then at 76 and the colours at 88 and 92.
  int n = 0;
  e[n++] = {0, D3DDECLTYPE_FLOAT3, kPos, 0};
  uint16_t at = 12;
  if (skinning == 1) {
    e[n++] = {12, D3DDECLTYPE_UBYTE4, kIndices, 0};
    e[n++] = {16, D3DDECLTYPE_FLOAT4, kWeight, 0};
    at = 32;
  } else if (skinning == 2) {
    e[n++] = {12, D3DDECLTYPE_UBYTE4, kIndices, 0};
    e[n++] = {16, D3DDECLTYPE_UBYTE4, kIndices, 1};
    e[n++] = {20, D3DDECLTYPE_FLOAT4, kWeight, 0};
    e[n++] = {36, D3DDECLTYPE_FLOAT4, kWeight, 1};
    at = 52;
  }
  if (tangent) {
    e[n++] = {at, D3DDECLTYPE_FLOAT3, kTangent, 0};
    e[n++] = {static_cast<uint16_t>(at + 12), D3DDECLTYPE_FLOAT3, kBinormal, 0};
    at = static_cast<uint16_t>(at + 24);
  }
  e[n++] = {at, D3DDECLTYPE_FLOAT3, kNormal, 0};
  e[n++] = {static_cast<uint16_t>(at + 12), D3DDECLTYPE_D3DCOLOR, kColor, 0};
  e[n++] = {static_cast<uint16_t>(at + 16), D3DDECLTYPE_D3DCOLOR, kColor, 1};
  return n;
}

// Everything is read from stream 0. The end marker is counted, so out needs room for n + 1
// entries.
int ToElements(const Element* e, int n, plat::D3DVERTEXELEMENT9* out) {
  for (int i = 0; i < n; ++i) out[i] = {0, e[i].offset, e[i].type, plat::D3DDECLMETHOD_DEFAULT, e[i].usage, e[i].index};
  out[n] = plat::D3DDECL_END();
  return n + 1;
}

// Missing code counts as a failure just as a refused creation does. The object slot is nulled on
// failure, so the table never keeps a bad pointer; on success the new shader stays in its slot.
template <class Shader>
bool ProbeEntry(const uint8_t* code, Shader** object,
                plat::HRESULT (plat::IDirect3DDevice9::*create)(const plat::DWORD*, Shader**), const char* line) {
  if (code && plat::SUCCEEDED((DeviceCore().d3d.Device->*create)(reinterpret_cast<const plat::DWORD*>(code), object)))
    return true;
  *object = nullptr;
  WriteLogFmt("%s", line);
  return false;
}

}  // namespace

// The largest case is 10 base elements, 8 texture coordinates and the end marker, 19 in all, which
// fits the 20 entries. A larger texcoords would overrun both arrays.
int BuildModelDeclaration(int tangent, int skinning, int texcoords, plat::D3DVERTEXELEMENT9 out[20]) {
  Element e[20];
  int n = AppendBase(tangent, skinning, e);
  // Relies on AppendBase ending with the second colour, which is 4 bytes long: texture coordinates
  // start right behind it, 16 bytes apart.
  uint16_t first = static_cast<uint16_t>(e[n - 1].offset + 4);
  for (int i = 0; i < texcoords; ++i)
    e[n++] = {static_cast<uint16_t>(first + 16 * i), D3DDECLTYPE_FLOAT4, plat::D3DDECLUSAGE_TEXCOORD,
              static_cast<uint8_t>(i)};
  return ToElements(e, n, out);
}

// Always returns 0; callers read the outcome from ProgrammableShadersInUse. The flag is raised
// before the packs are loaded and any later failure clears it again.
int SetupProgrammableShaders() {
  ReleasePackShaderObjects();
  RenderStateCache& c = StateCache();
  c.ProgrammableShadersInUse = 0;
  if (DeviceCore().d3dSettings.VertexShadersUsable && DeviceCore().d3dSettings.PixelShadersUsable) {
    c.ProgrammableShadersInUse = 1;
    if (!LoadShaderPacks()) {
      WriteLogFmt("シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
      c.ProgrammableShadersInUse = 0;
    }
  }
  // The start-up probe: one vertex and one pixel entry of the default pack.
  if (c.ProgrammableShadersInUse && DeviceCore().d3d.Device) {
    constexpr int kProbeVertex = 32774, kProbePixel = 2454;
    if (!ProbeEntry(DeviceCore().shaderPacks.VertexCode[kProbeVertex],
                    &DeviceCore().shaderPacks.VertexObjects[kProbeVertex], &plat::IDirect3DDevice9::CreateVertexShader,
                    "頂点シェーダーオブジェクトの作成に失敗しました\n"))
      c.ProgrammableShadersInUse = 0;
    // Runs even when the vertex probe failed, so both failures reach the log.
    if (!ProbeEntry(DeviceCore().shaderPacks.PixelCode[kProbePixel],
                    &DeviceCore().shaderPacks.PixelObjects[kProbePixel], &plat::IDirect3DDevice9::CreatePixelShader,
                    "ピクセルシェーダーオブジェクトの作成に失敗しました\n"))
      c.ProgrammableShadersInUse = 0;
  }
  WriteLogFmt(c.ProgrammableShadersInUse ? "プログラマブルシェーダーを使用します\n"
                                         : "プログラマブルシェーダーを使用しません\n");
  // These basic constants are set whether or not the shaders ended up in use.
  static constexpr float kVertexBasics[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  static constexpr float kPixelBasics[4] = {0.0f, 0.5f, 1.0f, 2.0f};
  SetShaderConstants(&DeviceCore().shaderConstants, kVertexFloatConstants, 0, 0, kVertexBasics, 1, 1);
  SetShaderConstants(&DeviceCore().shaderConstants, kPixelFloatConstants, 0, 0, kPixelBasics, 1, 1);
  return 0;
}

// Makes 2 * 3 * 9 = 54 model declarations and one extra. A failed creation leaves a null entry and
// the rest are still made.
int CreateVertexDeclarations() {
  ReleaseVertexDeclarations();
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  if (!device) return 0;
  plat::D3DVERTEXELEMENT9 elements[20];
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 3; ++k)
      for (int n = 0; n < 9; ++n) {
        BuildModelDeclaration(t, k, n, elements);
        if (plat::FAILED(device->CreateVertexDeclaration(elements, &DeviceCore().vertexDeclarations.Model[t][k][n])))
          DeviceCore().vertexDeclarations.Model[t][k][n] = nullptr;
      }
  // A fixed layout of 88 bytes per vertex, with a second, four-float position and, unlike the
  // model layouts, two-float texture coordinates.
  const Element extra[] = {
      {0, D3DDECLTYPE_FLOAT3, kPos, 0},
      {12, D3DDECLTYPE_FLOAT4, kPos, 1},
      {28, D3DDECLTYPE_FLOAT3, kNormal, 0},
      {40, D3DDECLTYPE_FLOAT3, kTangent, 0},
      {52, D3DDECLTYPE_FLOAT3, kBinormal, 0},
      {64, D3DDECLTYPE_D3DCOLOR, kColor, 0},
      {68, D3DDECLTYPE_D3DCOLOR, kColor, 1},
      {72, plat::D3DDECLTYPE_FLOAT2, plat::D3DDECLUSAGE_TEXCOORD, 0},
      {80, plat::D3DDECLTYPE_FLOAT2, plat::D3DDECLUSAGE_TEXCOORD, 1},
  };
  ToElements(extra, 9, elements);
  if (plat::FAILED(device->CreateVertexDeclaration(elements, &DeviceCore().vertexDeclarations.Extra)))
    DeviceCore().vertexDeclarations.Extra = nullptr;
  return 0;
}

int ReleaseVertexDeclarations() {
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  if (!device) return 0;
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  StateCache().VertexShader = nullptr;
  // A new declaration may get the address of a released one; with the old pointer still cached,
  // BindVertexDeclaration would take it for already bound and skip it.
  StateCache().VertexDeclaration = nullptr;
  for (auto& tangent : DeviceCore().vertexDeclarations.Model)
    for (auto& skinning : tangent)
      for (auto*& declaration : skinning) ReleaseRef(declaration);
  ReleaseRef(DeviceCore().vertexDeclarations.Extra);
  return 0;
}

// Arguments outside the table are ignored, and the device is called only when the declaration
// changes.
int BindVertexDeclaration(int tangent, int skinning, int texcoords) {
  if (tangent < 0 || tangent > 1 || skinning < 0 || skinning > 2 || texcoords < 0 || texcoords > 8) return 0;
  plat::IDirect3DVertexDeclaration9* declaration = DeviceCore().vertexDeclarations.Model[tangent][skinning][texcoords];
  RenderStateCache& c = StateCache();
  if (declaration == c.VertexDeclaration || !DeviceCore().d3d.Device) return 0;
  c.VertexDeclaration = declaration;
  c.Fvf = 0;  // a declaration replaces the FVF on the device
  DeviceCore().d3d.Device->SetVertexDeclaration(declaration);
  return 0;
}

// Scales a colour so that its largest component is 255 and the ratios stay about the same.
// Example: 200, 100, 50 gives s = 255 * 150 / 200 = 191, so the smallest becomes 64; the middle
// becomes 255 - (-85 + 255) * 191 / 255 = 128. The result is 255, 128, 64. Components must not be
// negative; black and greys give white.
void MaxBrightnessColor(int r, int g, int b, uint8_t* outR, uint8_t* outG, uint8_t* outB) {
  auto white = [&] { *outR = *outG = *outB = 255; };
  if (r + g + b == 0) return white();
  int c[3] = {r > 255 ? 255 : r, g > 255 ? 255 : g, b > 255 ? 255 : b};
  int largest = 0, smallest = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[largest]) largest = i;
    if (c[i] < c[smallest]) smallest = i;
  }
  // Both indices are equal only when all three components are. Moving one keeps the middle index
  // below 3 for the read that follows.
  if (largest == smallest) smallest = (largest + 1) % 3;
  int middle = 3 - largest - smallest;
  int hi = c[largest], lo = c[smallest], mid = c[middle];
  // Also keeps the division by hi - lo below from dividing by zero.
  if (hi == lo) return white();
  int s = 255 * (hi - lo) / hi;
  int out[3];
  out[largest] = 255;
  out[smallest] = 255 - s;
  out[middle] = 255 - (((255 * (lo - mid)) / (hi - lo) + 255) * s) / 255;
  *outR = static_cast<uint8_t>(out[0]);
  *outG = static_cast<uint8_t>(out[1]);
  *outB = static_cast<uint8_t>(out[2]);
}

// Pitches are in bytes, and only the first 512 bytes of each row are written, so row padding is
// left alone.
void FillBrightMaxVolume(uint8_t* texels, int rowPitch, int slicePitch) {
  for (int z = 0; z < kVolumeSide; ++z) {
    for (int y = 0; y < kVolumeSide; ++y) {
      uint8_t* row = texels + z * slicePitch + y * rowPitch;
      for (int x = 0; x < kVolumeSide; ++x) {
        uint8_t r = 255, g = 255, b = 255;
        // Inside the corner, near-black stays white instead of turning into a strong hue: texel
        // (7, 0, 0) is white, while (8, 0, 0), colour 16, 0, 0, becomes pure red.
        if (x >= kWhiteCorner || y >= kWhiteCorner || z >= kWhiteCorner)
          MaxBrightnessColor(2 * x, 2 * y, 2 * z, &r, &g, &b);
        uint8_t* texel = row + 4 * x;
        texel[0] = b;
        texel[1] = g;
        texel[2] = r;
        texel[3] = 255;
      }
    }
  }
}

// The 8 MB buffer lives until the program ends, so the reference stays valid across device
// changes.
const std::vector<uint8_t>& BrightMaxVolumeTexels() {
  // The texels are the same for every device: worked out once.
  static const std::vector<uint8_t> texels = [] {
    std::vector<uint8_t> t(static_cast<size_t>(kVolumeSide) * kVolumeSide * kVolumeSide * 4);
    FillBrightMaxVolume(t.data(), kVolumeSide * 4, kVolumeSide * kVolumeSide * 4);
    return t;
  }();
  return texels;
}

// The texture lies in the default pool, where it can't be locked, so the texels go through a
// system-memory volume and UpdateTexture. On the failures handled here it returns -1 and leaves no
// texture behind.
int CreateBrightMaxVolumeTexture() {
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  if (!device) return -1;
  ReleaseRef(DeviceCore().d3d.BrightMaxVolumeTexture);
  auto fail = [](const char* line, plat::IDirect3DVolumeTexture9* source) {
    WriteLogFmt("%s", line);
    if (source) source->Release();
    ReleaseRef(DeviceCore().d3d.BrightMaxVolumeTexture);
    return -1;
  };
  if (plat::FAILED(device->CreateVolumeTexture(kVolumeSide, kVolumeSide, kVolumeSide, 1, 0, plat::D3DFMT_X8R8G8B8,
                                               plat::D3DPOOL_DEFAULT, &DeviceCore().d3d.BrightMaxVolumeTexture,
                                               nullptr))) {
    DeviceCore().d3d.BrightMaxVolumeTexture = nullptr;
    return fail("RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n", nullptr);
  }
  plat::IDirect3DVolumeTexture9* source = nullptr;
  if (plat::FAILED(device->CreateVolumeTexture(kVolumeSide, kVolumeSide, kVolumeSide, 1, 0, plat::D3DFMT_X8R8G8B8,
                                               plat::D3DPOOL_SYSTEMMEM, &source, nullptr)))
    return fail("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n",
                nullptr);
  plat::D3DLOCKED_BOX locked{};
  // The field order is left, top, right, bottom, front, back: the whole volume.
  plat::D3DBOX box{0, 0, kVolumeSide, kVolumeSide, 0, kVolumeSide};
  if (plat::FAILED(source->LockBox(0, &locked, &box, 0)))
    return fail("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n",
                source);
  const std::vector<uint8_t>& texels = BrightMaxVolumeTexels();
  // Copied row by row because the driver's pitches may be larger than the packed 512 bytes per row
  // and 65536 per slice.
  for (int z = 0; z < kVolumeSide; ++z) {
    for (int y = 0; y < kVolumeSide; ++y) {
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + z * locked.SlicePitch + y * locked.RowPitch,
                  &texels[(static_cast<size_t>(z) * kVolumeSide + y) * kVolumeSide * 4], kVolumeSide * 4);
    }
  }
  // The source must be unlocked before UpdateTexture can read it.
  source->UnlockBox(0);
  device->UpdateTexture(source, DeviceCore().d3d.BrightMaxVolumeTexture);
  source->Release();
  return 0;
}

}  // namespace zt
