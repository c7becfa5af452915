// Soft images: BASEIMAGEs held behind handles of type 2.
#pragma once

#include "engine/base/handle.h"
#include "engine/image/base_image.h"

namespace zt {

struct SoftImageRecord {
  HandleHeader header;
  BASEIMAGE image;
};

extern HandleManager g_softImageHandles;

int InitSoftImageHandles();
int TermSoftImageHandles();
int DeleteAllSoftImages();

}  // namespace zt
