// Integer rectangles: the clip that the 2D drawing code and the software
// rasteriser share. The math leaf sits below every engine folder but the
// foundation, so images, the rasteriser, graphics and models all build on it.
#pragma once

#include "platform/kernel/kernel.h"

namespace zt {

// Clips a to b in place and returns 0. a's right and bottom are first raised
// to its left and top when smaller; then each edge of a is clamped into b's
// range. A rectangle outside b collapses onto b's nearest edge with zero width
// or height: callers test the size of the result themselves.
int ClipRect(plat::RECT* a, const plat::RECT* b);

inline int RectWidth(const plat::RECT& r) { return r.right - r.left; }
inline int RectHeight(const plat::RECT& r) { return r.bottom - r.top; }

}  // namespace zt
