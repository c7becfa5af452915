/*
 * Keeps a fixed table of system-memory textures and lends them out by slot number, so that
 * transfers of the same size, levels and format reuse a texture. AcquireMemoryTexture takes a free
 * match, else fills an empty slot, else evicts the least used one; ReleaseMemoryTexture hands a
 * slot back with its texture kept. The table is changed on the main thread, and loading threads
 * send a request there. Around a device re-creation, ReleaseMemoryTextureObjects comes first and
 * RecreateMemoryTextureObjects after the new device exists.
 */
#include "engine/device/memory_texture.h"

#include "engine/base/async_load.h"
#include "engine/base/log.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"

namespace zt {

namespace {

bool Matches(const MemoryTextureSlot& s, int width, int height, int levels, int formatIndex) {
  return s.Width == width && s.Height == height && s.Levels == levels && s.FormatIndex == formatIndex;
}

bool CreateSlotTexture(MemoryTextureSlot& s) {
  s.Texture = nullptr;
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  // FormatIndex indexes the format table unchecked here; AcquireOnMainThread has tested its range.
  if (device && plat::SUCCEEDED(device->CreateTexture(s.Width, s.Height, s.Levels, plat::D3DUSAGE_DYNAMIC,
                                                      DeviceCore().formats.Formats[s.FormatIndex],
                                                      plat::D3DPOOL_SYSTEMMEM, &s.Texture, nullptr)))
    return true;
  s.Texture = nullptr;
  WriteLog("メモリテクスチャの作成に失敗しました\n");
  return false;
}

// Lowers Count, so it must be given a slot that was counted as used.
void ClearSlot(MemoryTextureSlot& s) {
  if (s.Texture) s.Texture->Release();
  s = MemoryTextureSlot{};
  DeviceCore().memoryTextures.Count -= 1;
}

// The least used slot that is not lent out, the later one on equal counts;
// -1 when every slot is lent out.
int EvictionCandidate() {
  int chosen = -1;
  for (int i = 0; i < kMemoryTextureSlots; ++i) {
    const MemoryTextureSlot& s = DeviceCore().memoryTextures.Slots[i];
    // With use counts 3, 1, 1 and none lent out, chosen moves from 0 to 1 to 2.
    if (s.Used && !s.Acquired && (chosen < 0 || s.UseCount <= DeviceCore().memoryTextures.Slots[chosen].UseCount))
      chosen = i;
  }
  return chosen;
}

int AcquireOnMainThread(int width, int height, int levels, int formatIndex) {
  MemoryTextureCache& cache = DeviceCore().memoryTextures;
  // The upper limits are those of the slot's 16-bit and 8-bit fields; a width of 65536 would be
  // stored as 0.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF || levels < 1 || levels > 0xFF || formatIndex < 0 ||
      formatIndex >= kTextureFormatCount)
    return kMemoryTextureNotMade;
  int freeSlot = -1;
  int lentOut = 0;
  int i = 0;
  // Stops once every used slot was seen. With slots 0 and 2 used, it ends at i = 3 with freeSlot
  // 1.
  for (int seen = 0; i < kMemoryTextureSlots && seen < cache.Count; ++i) {
    MemoryTextureSlot& s = cache.Slots[i];
    if (!s.Used) {
      if (freeSlot < 0) freeSlot = i;
      continue;
    }
    ++seen;
    if (!Matches(s, width, height, levels, formatIndex)) continue;
    if (!s.Acquired) {
      s.UseCount += 1;
      s.Acquired = 1;
      return i;
    }
    // Limits how many equal textures can be out at once, even while other slots are empty.
    if (++lentOut == kMaxAcquiredPerDescription) return -1;
  }
  int slot;
  if (cache.Count == kMemoryTextureSlots) {
    slot = EvictionCandidate();
    if (slot < 0) return -1;
    ClearSlot(cache.Slots[slot]);
  } else {
    // Without a gap the used slots fill the front of the table, so i is the first empty one.
    slot = freeSlot >= 0 ? freeSlot : i;
  }
  MemoryTextureSlot& s = cache.Slots[slot];
  // The 1s mark the slot as used, lent out and used once.
  s = MemoryTextureSlot{1,
                        1,
                        static_cast<uint16_t>(width),
                        static_cast<uint16_t>(height),
                        static_cast<uint8_t>(levels),
                        static_cast<uint8_t>(formatIndex),
                        1,
                        nullptr};
  if (!CreateSlotTexture(s)) {
    // Count has not been raised yet, so the slot is reset directly; ClearSlot would lower Count.
    s = MemoryTextureSlot{};
    return kMemoryTextureNotMade;
  }
  cache.Count += 1;
  return slot;
}

void ReleaseOnMainThread(int slot) {
  if (slot < 0 || slot >= kMemoryTextureSlots) return;
  MemoryTextureSlot& s = DeviceCore().memoryTextures.Slots[slot];
  // The texture and its use count stay for the next match.
  if (s.Used && s.Acquired) s.Acquired = 0;
}

struct AcquireRequest : MainThreadRequest {
  int width, height, levels, formatIndex;
};

int RunAcquire(MainThreadRequest* request) {
  auto* r = static_cast<AcquireRequest*>(request);
  return AcquireOnMainThread(r->width, r->height, r->levels, r->formatIndex);
}

struct ReleaseRequest : MainThreadRequest {
  int slot;
};

int RunRelease(MainThreadRequest* request) {
  ReleaseOnMainThread(static_cast<ReleaseRequest*>(request)->slot);
  return 0;
}

}  // namespace

int AcquireMemoryTexture(int width, int height, int levels, int formatIndex, int fromLoadingThread) {
  if (!fromLoadingThread) return AcquireOnMainThread(width, height, levels, formatIndex);
  AcquireRequest request{};
  request.function = &RunAcquire;
  request.width = width;
  request.height = height;
  request.levels = levels;
  request.formatIndex = formatIndex;
  return RequestMainThreadCall(&request);
}

int AcquireMemoryTextureForPiece(const GraphImagePiece* piece, int fromLoadingThread, const GraphImage* image) {
  return AcquireMemoryTexture(piece->TextureWidth, piece->TextureHeight, image->MipLevels, image->FormatIndex,
                              fromLoadingThread);
}

int ReleaseMemoryTexture(int slot, int fromLoadingThread) {
  if (!fromLoadingThread) {
    ReleaseOnMainThread(slot);
    return 0;
  }
  ReleaseRequest request{};
  request.function = &RunRelease;
  request.slot = slot;
  RequestMainThreadCall(&request);
  return 0;
}

// Also drops textures still lent out, so slot numbers held by callers become invalid.
int ReleaseAllMemoryTextures() {
  for (MemoryTextureSlot& s : DeviceCore().memoryTextures.Slots) {
    if (s.Texture) s.Texture->Release();
    s = MemoryTextureSlot{};
  }
  DeviceCore().memoryTextures.Count = 0;
  return 0;
}

// Descriptions and lent-out marks stay, so slot numbers remain valid across the device change.
void ReleaseMemoryTextureObjects() {
  for (MemoryTextureSlot& s : DeviceCore().memoryTextures.Slots) {
    if (s.Texture) s.Texture->Release();
    s.Texture = nullptr;
  }
}

void RecreateMemoryTextureObjects() {
  for (MemoryTextureSlot& s : DeviceCore().memoryTextures.Slots) {
    // A slot whose texture cannot be made again is given up: lending it out
    // would hand a transfer no texture.
    if (s.Used && !s.Texture && !CreateSlotTexture(s)) ClearSlot(s);
  }
}

}  // namespace zt
