/*
 * Clips one rectangle in place against another, moving each edge into the other's range by itself.
 */
#include "engine/math/rect.h"

namespace zt {

namespace {
plat::LONG ClampInto(plat::LONG v, plat::LONG low, plat::LONG high) {
  if (v > high) return high;
  if (v < low) return low;
  return v;
}
}  // namespace

int ClipRect(plat::RECT* a, const plat::RECT* b) {
  // Left 5 with right 2 becomes right 5, so the width is zero.
  if (a->right < a->left) a->right = a->left;
  if (a->bottom < a->top) a->bottom = a->top;
  a->bottom = ClampInto(a->bottom, b->top, b->bottom);
  a->top = ClampInto(a->top, b->top, b->bottom);
  a->right = ClampInto(a->right, b->left, b->right);
  a->left = ClampInto(a->left, b->left, b->right);
  return 0;
}

}  // namespace zt
