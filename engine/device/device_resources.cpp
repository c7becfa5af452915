/*
 * Gives graphs, vertex buffers and index buffers their device objects, drops those objects when
 * the device goes and makes them again on the next one. Handles and records outlive the device,
 * and a buffer record also owns a system-memory copy of its contents, from which a new device
 * buffer is filled. The release and re-creation functions are registered at start as one pair and
 * walk the records of the managers. Uploads from callers and from re-creation both pass through
 * SetBufferData, which checks the range and writes the device buffer and the copy.
 */
#include "engine/device/device_resources.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/device_hooks.h"
#include "engine/device/direct3d.h"
#include "engine/device/graph_image.h"
#include "engine/device/graph_record.h"
#include "engine/device/marshal.h"
#include "engine/device/memory_texture.h"

namespace zt {

namespace {

// Buffers live in the device only where it processes vertices in hardware
// or runs vertex shaders; elsewhere the system copy is drawn from.
bool DeviceKeepsBuffers() {
  return DeviceCore().d3d.Device &&
         (DeviceCore().d3dSettings.HardwareVertexProcessing || DeviceCore().d3dSettings.VertexShadersUsable);
}

// Visits the records of a manager from the lowest slot in use to the highest.
template <class Record, class Visit>
void ForEachRecord(HandleManager& manager, Visit visit) {
  // The slot bounds are read only once the manager holds something; freed slots between them are
  // null and are skipped.
  if (!manager.initialised || manager.count == 0) return;
  for (int slot = manager.lowest; slot <= manager.highest; ++slot)
    if (HandleHeader* header = manager.slots[slot]) visit(reinterpret_cast<Record*>(header));
}

// Vertex and index records share their layout up to the buffer's type.
template <class Record>
int SetBufferData(HandleManager& manager, const char* lockFailure, int first, const void* data, int count, int handle) {
  auto* record = HandleRecord<Record>(&manager, handle);
  // The sum is taken in 64 bits, so a huge first cannot overflow past the test. With 100 elements,
  // first 90 and count 10 pass, count 11 gives -1.
  if (!record || first < 0 || count < 0 || static_cast<int64_t>(first) + count > record->ElementCount) return -1;
  if (count == 0) return 0;  // a lock of 0 bytes would lock the whole buffer
  const size_t offset = static_cast<size_t>(record->ElementSize) * static_cast<size_t>(first);
  const size_t bytes = static_cast<size_t>(record->ElementSize) * static_cast<size_t>(count);
  if (record->Buffer) {
    void* locked = nullptr;
    // A failed lock returns before the system copy is touched, so the copy keeps its old contents.
    if (plat::FAILED(LockD3DBuffer(record->Buffer, static_cast<plat::UINT>(offset), static_cast<plat::UINT>(bytes),
                                   &locked, 0, 0))) {
      WriteLog(lockFailure);
      return -1;
    }
    std::memcpy(locked, data, bytes);
    UnlockD3DBuffer(record->Buffer, 0);
  }
  // The buffer's own upload passes its system copy: the copy stays.
  if (record->Data) {
    auto* copy = static_cast<uint8_t*>(record->Data) + offset;
    // memmove, because a caller may pass a pointer into the copy itself and the two ranges may
    // overlap.
    if (copy != data) std::memmove(copy, data, bytes);
  }
  return 0;
}

// Clearing the pointer makes a second release do nothing and lets SetBufferData go on with the
// system copy alone. Data is left, since re-creation needs it.
template <class Record>
void ReleaseBuffer(Record* record) {
  if (record->Buffer) record->Buffer->Release();
  record->Buffer = nullptr;
}

}  // namespace

// The managers are set up before the handler is registered, because the handler's functions walk
// them. Both buffer managers share one terminate callback, which tells the types apart by the
// handle.
int InitGraphResourceManagers() {
  InitGraphHandleManager();
  InitHandleManager(&DeviceCore().vertexBufferHandles, HandleTypeBits(kHandleVertexBuffer), sizeof(VertexBufferRecord),
                    kMaxBufferHandles, nullptr, &TerminateBufferHandle, "頂点バッファ");
  InitHandleManager(&DeviceCore().indexBufferHandles, HandleTypeBits(kHandleIndexBuffer), sizeof(IndexBufferRecord),
                    kMaxBufferHandles, nullptr, &TerminateBufferHandle, "インデックスバッファ");
  AddDeviceResourceHandler(&ReleaseGraphDeviceResources, &RecreateGraphDeviceResources);
  return 0;
}

// Empties the managers but leaves them initialised; TermGraphResourceManagers ends them
// afterwards.
int DeleteAllGraphResources() {
  DeleteAllGraphHandles();
  ReleaseAllMemoryTextures();
  DeleteAllHandles(&DeviceCore().vertexBufferHandles);
  DeleteAllHandles(&DeviceCore().indexBufferHandles);
  return 0;
}

// The handler goes first, so no release or re-creation can walk a manager that is being ended. The
// pair must be the same two functions that were registered.
int TermGraphResourceManagers() {
  RemoveDeviceResourceHandler(&ReleaseGraphDeviceResources, &RecreateGraphDeviceResources);
  TermHandleManager(&DeviceCore().vertexBufferHandles);
  TermHandleManager(&DeviceCore().indexBufferHandles);
  TermGraphHandleManager();
  return 0;
}

// Only device objects go: handles, images and system copies stay, which is what lets
// RecreateGraphDeviceResources restore everything under the same handles.
void ReleaseGraphDeviceResources() {
  ReleaseMemoryTextureObjects();
  // Graphs showing a movie also mark the movie's surface lost.
  ForEachRecord<GraphRecord>(DeviceCore().graphHandles, [](GraphRecord* r) {
    // A movie handle of -1 means the graph shows no movie.
    if (r->MovieHandle != -1) CallHook(&MovieDeviceHooks::markMovieSurfaceLost, r->MovieHandle);
    if (r->Image) ReleaseGraphImageTextures(r->Image);
  });
  ForEachRecord<VertexBufferRecord>(DeviceCore().vertexBufferHandles, [](VertexBufferRecord* r) { ReleaseBuffer(r); });
  ForEachRecord<IndexBufferRecord>(DeviceCore().indexBufferHandles, [](IndexBufferRecord* r) { ReleaseBuffer(r); });
}

// Results of the single creations are not passed on: a buffer that cannot be created leaves its
// record with a null Buffer and the walk continues.
void RecreateGraphDeviceResources() {
  RecreateMemoryTextureObjects();
  // Images shared by several graphs are visited once per graph; only what is
  // missing is made.
  ForEachRecord<GraphRecord>(DeviceCore().graphHandles, [](GraphRecord* r) {
    if (r->Image) CreateImageTextures(r->Image, 0);
  });
  ForEachRecord<VertexBufferRecord>(DeviceCore().vertexBufferHandles,
                                    [](VertexBufferRecord* r) { CreateVertexBufferObject(r); });
  ForEachRecord<IndexBufferRecord>(DeviceCore().indexBufferHandles,
                                   [](IndexBufferRecord* r) { CreateIndexBufferObject(r); });
}

// Buffer is overwritten without a release, so it must be null on entry. The record must already be
// in its manager, since the upload finds it again by its handle. A device that keeps no buffers
// counts as success.
int CreateVertexBufferObject(VertexBufferRecord* record) {
  if (!DeviceKeepsBuffers()) return 0;
  const auto length = static_cast<plat::UINT>(record->ElementSize * record->ElementCount);
  if (CreateD3DVertexBuffer(length, plat::D3DUSAGE_WRITEONLY, kStandardVertexFvf, plat::D3DPOOL_DEFAULT,
                            &record->Buffer, 0) < 0) {
    record->Buffer = nullptr;
    WriteLog("頂点バッファの作成に失敗しました\n");
    return -1;
  }
  // Passes the record's own copy from element 0, so SetBufferData fills the device buffer and sees
  // that the copy needs no move.
  return SetVertexBufferData(0, record->Data, record->ElementCount, record->Header.handle);
}

// Works like CreateVertexBufferObject, with the same conditions. The index format is fixed at 16
// bits, so 300 indices of 2 bytes ask for 600 bytes.
int CreateIndexBufferObject(IndexBufferRecord* record) {
  if (!DeviceKeepsBuffers()) return 0;
  const auto length = static_cast<plat::UINT>(record->ElementSize * record->ElementCount);
  if (CreateD3DIndexBuffer(length, plat::D3DUSAGE_WRITEONLY, plat::D3DFMT_INDEX16, plat::D3DPOOL_DEFAULT,
                           &record->Buffer, 0) < 0) {
    record->Buffer = nullptr;
    WriteLog("インデックスバッファの作成に失敗しました\n");
    return -1;
  }
  return SetIndexBufferData(0, record->Data, record->ElementCount, record->Header.handle);
}

int SetVertexBufferData(int first, const void* data, int count, int handle) {
  return SetBufferData<VertexBufferRecord>(DeviceCore().vertexBufferHandles, "頂点バッファのロックに失敗しました\n",
                                           first, data, count, handle);
}

int SetIndexBufferData(int first, const void* data, int count, int handle) {
  return SetBufferData<IndexBufferRecord>(DeviceCore().indexBufferHandles,
                                          "インデックスバッファのロックに失敗しました\n", first, data, count, handle);
}

namespace {

// The record owns both the device reference and the memory block, and both pointers are cleared so
// that neither can be freed twice.
template <class Record>
void TerminateBuffer(Record* record) {
  ReleaseBuffer(record);
  if (record->Data) MemFree(record->Data);
  record->Data = nullptr;
}

}  // namespace

// Any type other than a vertex buffer is taken for an index buffer, so the callback suits these
// two managers alone. The casts rely on Header being the first member of both records.
int TerminateBufferHandle(HandleHeader* header) {
  if ((header->handle & kHandleTypeMask) == HandleTypeBits(kHandleVertexBuffer)) {
    TerminateBuffer(reinterpret_cast<VertexBufferRecord*>(header));
  } else {
    TerminateBuffer(reinterpret_cast<IndexBufferRecord*>(header));
  }
  return 0;
}

}  // namespace zt
