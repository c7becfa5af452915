// The programmable pipeline of a new device: whether the engine's shaders
// are used, and the resources they need (the vertex declarations of model
// vertices and the volume texture that maps a colour to the same hue at full
// brightness).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace zt {

// Declarations by [tangent][skinning kind][texture coordinate count].
struct VertexDeclarationTable {
  plat::IDirect3DVertexDeclaration9* Model[2][3][9];
  plat::IDirect3DVertexDeclaration9* Extra;
};
// The instance is DeviceCore().vertexDeclarations (device_core.h).

int SetupProgrammableShaders();
int CreateVertexDeclarations();
int ReleaseVertexDeclarations();
int CreateBrightMaxVolumeTexture();
void MaxBrightnessColor(int r, int g, int b, uint8_t* outR, uint8_t* outG, uint8_t* outB);
// The 128 x 128 x 128 texels of that volume, B, G, R, 255 each: the colour of
// (2x, 2y, 2z) at full brightness, white in the 8 x 8 x 8 corner at 0.
void FillBrightMaxVolume(uint8_t* texels, int rowPitch, int slicePitch);
// The volume's texels (128 x 128 x 128, X8R8G8B8 rows packed), worked out by
// the first caller; another caller meanwhile waits for them.
const std::vector<uint8_t>& BrightMaxVolumeTexels();
// The elements of declaration [tangent][skinning][texcoords], end marker
// included; the count comes back.
int BuildModelDeclaration(int tangent, int skinning, int texcoords, plat::D3DVERTEXELEMENT9 out[20]);

}  // namespace zt
