// The vertex batch: 2-D drawing and the simple 3-D primitives write their
// vertices into the arrays of its record, and the batch is drawn with one
// DrawPrimitiveUP when something forces it (a state change, another format or
// primitive type, a full array, a render-target change, the end of a frame).
// Also the two procedures that give the device and the state cache their
// values: device set-up after creation and the forced re-application after a
// reset.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace zt {

// Kinds: 0 untextured, 1 textured, 2 two-texture (2-D only).
enum BatchKind { kBatchUntextured = 0, kBatchTextured = 1, kBatchTwoTexture = 2 };

// Pre-transformed 2-D vertices and world-space 3-D vertices, as the batch
// holds them.
struct BatchVertex2D {
  float x, y, z, rhw;
  uint32_t diffuse;
};
struct BatchVertex2DTex {
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};
struct BatchVertex2DTwoTex {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u1, v1, u2, v2;
};
struct BatchVertex3D {
  float x, y, z;
  uint32_t diffuse;
};
struct BatchVertex3DTex {
  float x, y, z;
  uint32_t diffuse;
  float u, v;
};

struct VertexBatch {
  uint8_t* Buffers[5];  // by kind + 3 x (3-D flag); there is no 3-D two-texture format
  int Is3D;
  int Count;
  int Kind;
  plat::D3DPRIMITIVETYPE PrimitiveType;
  float BlendTextureWidth, BlendTextureHeight;
  float BlendTextureInvWidth, BlendTextureInvHeight;
  uint32_t DrawColor;  // A8R8G8B8 the renderers write into their vertices
  uint8_t* WritePointer;
  // The arrays Buffers points into, one per format but the 3-D formats', which
  // share one; sized for each format's capacity (vertex_batch.cpp).
  alignas(16) uint8_t Untextured2D[64512];
  alignas(16) uint8_t Textured2D[65536];
  alignas(16) uint8_t TwoTexture2D[65536];
  alignas(16) uint8_t Shared3D[65536];
};
// The instance is DeviceCore().vertexBatch (device_core.h).

// Primitives of n vertices of the type (lists, strips, fans; 0 for others).
plat::UINT BatchPrimitiveCount(plat::D3DPRIMITIVETYPE type, int n);
// FVF of a format.
uint32_t BatchFvf(int kind, int is3D);

// Draws and empties the batch; -1 without a device (the vertices stay). From
// a loading thread (fromLoadingThread 1) the flush runs on the main thread.
int FlushVertexBatch(int fromLoadingThread);
int FlushPendingVertices();
// Room for count vertices of the format, after drawing what the batch holds
// when it has another format or primitive type or no room left; the caller
// writes them. Null for a draw the batch can never hold (count not below the
// capacity of the format, or no such format).
void* AppendBatchVertices(int is3D, plat::D3DPRIMITIVETYPE type, int kind, int count);
// The caller's vertices copied in. A list (points, lines, triangles) longer
// than the batch is split at primitive boundaries; a strip or fan longer than
// the batch is refused with -1.
int AddBatchVertices(int is3D, plat::D3DPRIMITIVETYPE type, int kind, const void* vertices, int count);
// The batch restarts empty in another kind (without drawing; callers flush first).
void SwitchBatchKind(int kind);

void SetupDeviceDefaults();
int RestoreDeviceStates();

}  // namespace zt
