#include "engine/image/soft_image.h"

#include <cstring>

#include "engine/base/memory.h"

namespace zt {

HandleManager g_SoftImageHandles;

namespace {

int g_SoftImagesReady = 0;

int InitSoftImageRecord(HandleHeader*) { return 0; }

int TermSoftImageRecord(HandleHeader* record) {
  BASEIMAGE& image = reinterpret_cast<SoftImageRecord*>(record)->image;
  if (image.pixels) MemFree(image.pixels);
  std::memset(&image, 0, sizeof image);
  return 0;
}

}  // namespace

int InitSoftImageHandles() {
  if (g_SoftImagesReady) return -1;
  if (InitHandleManager(&g_SoftImageHandles, HandleTypeBits(kHandleSoftImage), sizeof(SoftImageRecord), 8192,
                        InitSoftImageRecord, TermSoftImageRecord, "ソフトイメージ") != 0) {
    return -1;
  }
  g_SoftImagesReady = 1;
  return 0;
}

int TermSoftImageHandles() {
  if (!g_SoftImagesReady) return -1;
  g_SoftImagesReady = 0;
  TermHandleManager(&g_SoftImageHandles);
  return 0;
}

int DeleteAllSoftImages() { return DeleteAllHandles(&g_SoftImageHandles); }

}  // namespace zt
