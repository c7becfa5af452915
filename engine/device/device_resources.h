// The device objects of the graph layer around a device loss, and the
// vertex- and index-buffer handles (types 15 and 16) with their uploads.
//
// Graphics start creates the graph, vertex-buffer and index-buffer handle
// managers and registers the release and re-creation of their device
// objects (memory textures, graph textures, buffers, in that order both
// ways) as a device resource handler; graphics end deletes every handle and
// ends the managers.
#pragma once

#include <cstdint>

#include "engine/base/handle.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

constexpr int kMaxBufferHandles = 16384;
// The one buffer kind: position, normal, diffuse, specular and two texture
// coordinates (FVF 0x2D2); 16-bit indices for index buffers.
constexpr int kBufferKindStandard = 0;
constexpr plat::DWORD kStandardVertexFvf = 0x2D2;

struct VertexBufferRecord {
  HandleHeader Header;
  int Kind;
  int ElementSize;  // bytes
  int ElementCount;
  void* Data;                            // owned system-memory copy, ElementSize x ElementCount bytes
  plat::IDirect3DVertexBuffer9* Buffer;  // null when the device keeps none
};

struct IndexBufferRecord {
  HandleHeader Header;
  int Kind;
  int ElementSize;
  int ElementCount;
  void* Data;
  plat::IDirect3DIndexBuffer9* Buffer;
};

// The managers are DeviceCore().vertexBufferHandles and indexBufferHandles (device_core.h).

// Graphics start: the graph and buffer managers and the resource handler.
int InitGraphResourceManagers();
// Graphics end, before Direct3D ends: every graph, memory texture and buffer.
int DeleteAllGraphResources();
// Graphics end, last: the managers and the resource handler.
int TermGraphResourceManagers();

// The device resource handler's pair.
void ReleaseGraphDeviceResources();
void RecreateGraphDeviceResources();

int CreateVertexBufferObject(VertexBufferRecord* record);
int CreateIndexBufferObject(IndexBufferRecord* record);
// first and count in elements; the range must lie inside the buffer.
int SetVertexBufferData(int first, const void* data, int count, int handle);
int SetIndexBufferData(int first, const void* data, int count, int handle);
// The terminate callback of both managers: the buffer and the copy go.
int TerminateBufferHandle(HandleHeader* record);

}  // namespace zt
