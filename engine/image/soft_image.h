// Soft images: BASEIMAGEs held behind handles of type 2, whose manager is a
// field of the images' record (image_core.h).
#pragma once

#include "engine/base/handle.h"
#include "engine/image/base_image.h"

namespace zt {

struct SoftImageRecord {
  HandleHeader header;
  BASEIMAGE image;
};

int InitSoftImageHandles();
int TermSoftImageHandles();
int DeleteAllSoftImages();

}  // namespace zt
