#include "engine/image/soft_image.h"

#include <cstring>

#include "engine/base/memory.h"

namespace zt {

HandleManager g_softImageHandles;

namespace {

int g_softImagesReady = 0;

int InitSoftImageRecord(HandleHeader*) { return 0; }

int TermSoftImageRecord(HandleHeader* record) {
  BASEIMAGE& image = reinterpret_cast<SoftImageRecord*>(record)->image;
  if (image.pixels) MemFree(image.pixels);
  std::memset(&image, 0, sizeof image);
  return 0;
}

}  // namespace

int InitSoftImageHandles() {
  if (g_softImagesReady) return -1;
  if (InitHandleManager(&g_softImageHandles, HandleTypeBits(kHandleSoftImage), sizeof(SoftImageRecord), 8192,
                        InitSoftImageRecord, TermSoftImageRecord, "ソフトイメージ") != 0) {
    return -1;
  }
  g_softImagesReady = 1;
  return 0;
}

int TermSoftImageHandles() {
  if (!g_softImagesReady) return -1;
  g_softImagesReady = 0;
  TermHandleManager(&g_softImageHandles);
  return 0;
}

int DeleteAllSoftImages() { return DeleteAllHandles(&g_softImageHandles); }

}  // namespace zt
