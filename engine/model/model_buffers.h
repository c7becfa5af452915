// The Direct3D vertex and index buffers of model bases and instances. The
// triangle lists of one vertex format share a buffer pair (a chain of
// records per format when one pair would grow past the 16-bit index reach);
// lists of shape meshes get one dynamic vertex buffer per instance, refilled
// when the shape weights change. Everything lives in the device's default
// pool: released before the device is reset and built again after it.
#pragma once

#include <cstdint>

#include "engine/model/model_records.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

// One vertex and index buffer pair of one format (zero-filled at creation).
struct ModelDrawBuffer {
  plat::IDirect3DVertexBuffer9* vertexBuffer;
  plat::IDirect3DIndexBuffer9* indexBuffer;
  int32_t vertexCount;  // of every list assigned so far
  int32_t indexCount;   // own and outline indices of every list assigned so far
  void* lockedVertices;
  void* lockedIndices;
  uint32_t fvf;  // 0 for formats drawn with declarations only
  int32_t vertexStride;
  ModelDrawBuffer* next;
  ModelDrawBuffer* previous;
};

// A record closes once its index count reaches this or its vertex count the next.
constexpr int32_t kDrawBufferIndexLimit = 0xC0000;
constexpr int32_t kDrawBufferVertexLimit = 0x60000;

// The vertex format of a list: UV set count + 9 x (normal-map flag + 2 x
// skinning type); -1 for free-weight lists, which never get buffers.
int MV1ListVertexFormat(const ModelTriangleList* list);
// Bytes per vertex of a format.
int MV1VertexFormatStride(int format);
// The mesh has a normal map (its material has one).
int MV1MeshHasNormalMap(const ModelBaseMesh* mesh);
// Writes the list's vertices in the layout of its format; positions from
// `positions` (one per list vertex, stride 12) when given, else from the
// list's working vertices; bone data from `source` (working vertices of the
// list's type) or the list's own.
void MV1WriteListVertices(const ModelTriangleList* list, int format, void* out, const void* source,
                          const Vector3* positions);

// The device can draw models from buffers: hardware vertex processing or
// vertex shaders.
bool MV1DeviceTakesBuffers();
// The engine's pack shaders are in use.
bool MV1PackShadersAvailable();

int MV1SetupBaseVertexBuffers(int baseHandle, int fromLoadingThread);
int MV1SetupModelVertexBuffers(int modelHandle, int fromLoadingThread);
int MV1UpdateShapeVertices(int modelHandle);
int MV1ReleaseModelVertexBuffers(int modelHandle);
int MV1ReleaseBaseVertexBuffers(int baseHandle);
int MV1RebuildAllVertexBuffers(int fromLoadingThread);
int MV1ReleaseAllVertexBuffers();

// The same on records (the handle forms validate and call these).
int MV1SetupModelRecordBuffers(ModelRecord* model, int fromLoadingThread);
void MV1ReleaseModelRecordBuffers(ModelRecord* model);
void MV1ReleaseBaseRecordBuffers(ModelBaseRecord* base);

}  // namespace zt
