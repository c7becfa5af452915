/*
 * Starts and ends the handle manager that keeps soft images, with a ready flag that makes a second
 * start or a second end return -1. The manager is given a termination callback that frees an
 * image's pixels.
 */
#include "engine/image/soft_image.h"

#include <cstring>

#include "engine/base/memory.h"
#include "engine/image/image_core.h"

namespace zt {

namespace {

int InitSoftImageRecord(HandleHeader*) { return 0; }

int TermSoftImageRecord(HandleHeader* record) {
  BASEIMAGE& image = reinterpret_cast<SoftImageRecord*>(record)->image;
  if (image.pixels) MemFree(image.pixels);
  // Clears the pointer to the freed pixels along with the other image fields.
  std::memset(&image, 0, sizeof image);
  return 0;
}

}  // namespace

int InitSoftImageHandles() {
  if (ImageCore().softImagesReady) return -1;
  if (InitHandleManager(&ImageCore().softImageHandles, HandleTypeBits(kHandleSoftImage), sizeof(SoftImageRecord), 8192,
                        InitSoftImageRecord, TermSoftImageRecord, "ソフトイメージ") != 0) {
    return -1;
  }
  ImageCore().softImagesReady = 1;
  return 0;
}

int TermSoftImageHandles() {
  if (!ImageCore().softImagesReady) return -1;
  ImageCore().softImagesReady = 0;
  TermHandleManager(&ImageCore().softImageHandles);
  return 0;
}

int DeleteAllSoftImages() { return DeleteAllHandles(&ImageCore().softImageHandles); }

}  // namespace zt
