// The memory-texture cache: system-memory textures through which pixels
// reach graph textures of the device's default pool. A transfer borrows one
// of the piece's size, level count and format, fills it and has the device
// copy what it wrote; the texture then stays cached for the next transfer
// of that description. Slots never move: eviction, a device loss and its
// re-creation keep every other slot's index.
//
// The cache belongs to the main thread: a loading thread's acquire and
// release run there as main-thread requests.
#pragma once

#include <cstdint>

#include "engine/device/graph_record.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

constexpr int kMemoryTextureSlots = 2048;
// At most this many textures of one description are lent out at once.
constexpr int kMaxAcquiredPerDescription = 16;

struct MemoryTextureSlot {
  uint8_t Used;
  uint8_t Acquired;
  uint16_t Width;
  uint16_t Height;
  uint8_t Levels;
  uint8_t FormatIndex;  // TextureFormatIndex
  uint32_t UseCount;
  plat::IDirect3DTexture9* Texture;  // usage DYNAMIC, system-memory pool
};

struct MemoryTextureCache {
  MemoryTextureSlot Slots[kMemoryTextureSlots];
  int Count;  // slots in use
};
// The instance is DeviceCore().memoryTextures (device_core.h).

// What AcquireMemoryTexture answers when the texture cannot be made (no
// device, a size or format the device refuses): unlike a cache whose
// textures are all lent out, waiting does not help.
constexpr int kMemoryTextureNotMade = -2;

// The slot index; -1 when every texture of the description (at most 16) or
// every slot is lent out; kMemoryTextureNotMade.
int AcquireMemoryTexture(int width, int height, int levels, int formatIndex, int fromLoadingThread);
int AcquireMemoryTextureForPiece(const GraphImagePiece* piece, int fromLoadingThread, const GraphImage* image);
int ReleaseMemoryTexture(int slot, int fromLoadingThread);
// Every cached texture released and every slot cleared (graphics end).
int ReleaseAllMemoryTextures();
// Device loss: the textures go, the slots keep their description; then the
// textures are made again in the same slots.
void ReleaseMemoryTextureObjects();
void RecreateMemoryTextureObjects();

}  // namespace zt
