// Movie frames in YUV layouts into 32-bit blue, green, red, 255 pixels. The
// destination is a 32-bit image of at least width x height pixels; only its
// pixels and pitch are used.
#pragma once

#include <cstdint>

#include "engine/image/base_image.h"

namespace zt {

int ConvertYV12ToBaseImage(const void* frame, int width, int height, BASEIMAGE* dest);
int ConvertNV12ToBaseImage(const void* frame, int width, int height, BASEIMAGE* dest);
int ConvertNV11ToBaseImage(const void* frame, int width, int height, BASEIMAGE* dest);
int ConvertYUY2ToBaseImage(const void* frame, int width, int height, BASEIMAGE* dest);
int ConvertUYVYToBaseImage(const void* frame, int width, int height, BASEIMAGE* dest);
int ConvertYVYUToBaseImage(const void* frame, int width, int height, BASEIMAGE* dest);

}  // namespace zt
