// Copies between in-memory images: clipped, whole and stretched.
#include <algorithm>

#include "engine/image/base_image.h"

namespace zt {

// Copies rectangles between images, converting between their pixel formats. The plain copy clips
// its rectangle to both images and hands the rest to BlitColorConvert, whereas the stretch refuses
// a rectangle that does not fit. The stretch passes equal sizes on to the plain copy and otherwise
// walks the destination, fetching source pixels one by one through the RGBA accessors. DXT images
// on either side are decoded in place first, so the source may change too.
int BlitBaseImageRect(int srcX, int srcY, int width, int height, int destX, int destY, BASEIMAGE* source,
                      BASEIMAGE* dest) {
  if (DecodeDxtBaseImage(source) != 0 || DecodeDxtBaseImage(dest) != 0) return -1;
  // 64-bit copies keep the clipping sums from overflowing at extreme coordinates.
  int64_t sx = srcX, sy = srcY, dx = destX, dy = destY, w = width, h = height;
  // clang-format off
  if (sx < 0) { dx -= sx; w += sx; sx = 0; }
  // Cutting one side moves the other along: a srcY of -3 with height 10 and destY 5 becomes 0, 7
  // and 8.
  if (sy < 0) { dy -= sy; h += sy; sy = 0; }
  if (dx < 0) { w += dx; sx -= dx; dx = 0; }
  if (dy < 0) { h += dy; sy -= dy; dy = 0; }
  // clang-format on
  w = std::min({w, dest->width - dx, source->width - sx});
  h = std::min({h, dest->height - dy, source->height - sy});
  // A rectangle clipped away entirely counts as success.
  if (w <= 0 || h <= 0) return 0;
  ImageRect rect = {static_cast<int32_t>(sx), static_cast<int32_t>(sy), static_cast<int32_t>(sx + w),
                    static_cast<int32_t>(sy + h)};
  BlitColorConvert(dest->pixels, dest->pitch, &dest->format, source->pixels, source->pitch, &source->format, nullptr, 0,
                   nullptr, static_cast<int>(dx), static_cast<int>(dy), &rect, 0, 0, 0, 0, 0, 0, 0, 1);
  return 0;
}

int BlitWholeBaseImage(int destX, int destY, BASEIMAGE* source, BASEIMAGE* dest) {
  return BlitBaseImageRect(0, 0, source->width, source->height, destX, destY, source, dest);
}

namespace {
// The second corner is exclusive, so x2 may equal the width.
bool RectFits(int x1, int y1, int x2, int y2, const BASEIMAGE* image) {
  return x1 >= 0 && x1 < image->width && y1 >= 0 && y1 < image->height && x2 > x1 && y2 > y1 && x2 >= 1 &&
         x2 <= image->width && y2 >= 1 && y2 <= image->height;
}
}  // namespace

int StretchBlitBaseImage(int srcX1, int srcY1, int srcX2, int srcY2, BASEIMAGE* source, int destX1, int destY1,
                         int destX2, int destY2, BASEIMAGE* dest, int bilinear) {
  if (!RectFits(srcX1, srcY1, srcX2, srcY2, source) || !RectFits(destX1, destY1, destX2, destY2, dest)) return -1;
  const uint32_t sw = static_cast<uint32_t>(srcX2 - srcX1), sh = static_cast<uint32_t>(srcY2 - srcY1);
  const uint32_t dw = static_cast<uint32_t>(destX2 - destX1), dh = static_cast<uint32_t>(destY2 - destY1);
  if (sw == dw && sh == dh) {
    return BlitBaseImageRect(srcX1, srcY1, static_cast<int>(sw), static_cast<int>(sh), destX1, destY1, source, dest);
  }
  if (DecodeDxtBaseImage(source) != 0 || DecodeDxtBaseImage(dest) != 0) return -1;
  // Steps are 16.16 fixed point: 3 source pixels over 2 give 98304, or 1.5, so columns 0 and 1 are
  // taken. Rounding down keeps the last position inside the source rectangle.
  const uint32_t xstep = (sw << 16) / dw;
  const uint32_t ystep = (sh << 16) / dh;
  for (uint32_t j = 0; j < dh; ++j) {
    uint32_t sy = (static_cast<uint32_t>(srcY1) << 16) + j * ystep;
    for (uint32_t i = 0; i < dw; ++i) {
      uint32_t sx = (static_cast<uint32_t>(srcX1) << 16) + i * xstep;
      int x = static_cast<int>(sx >> 16);
      int y = static_cast<int>(sy >> 16);
      int c[4];
      // Any value but 1 takes the pixel at the truncated position.
      if (bilinear != 1) {
        GetBaseImagePixelRGBA(source, x, y, &c[0], &c[1], &c[2], &c[3]);
      } else {
        // A neighbour beyond the last column or row stands in as the edge pixel.
        int x1 = std::min(x + 1, source->width - 1);
        // The limit is the image, not the source rectangle, so pixels just outside the rectangle
        // can blend in.
        int y1 = std::min(y + 1, source->height - 1);
        int p00[4], p10[4], p01[4], p11[4];
        GetBaseImagePixelRGBA(source, x, y, &p00[0], &p00[1], &p00[2], &p00[3]);
        GetBaseImagePixelRGBA(source, x1, y, &p10[0], &p10[1], &p10[2], &p10[3]);
        GetBaseImagePixelRGBA(source, x, y1, &p01[0], &p01[1], &p01[2], &p01[3]);
        GetBaseImagePixelRGBA(source, x1, y1, &p11[0], &p11[1], &p11[2], &p11[3]);
        uint32_t fx = sx & 0xFFFF, fy = sy & 0xFFFF;
        // Using 65535 rather than 65536 keeps each product within 32 bits. The weights therefore
        // total slightly under 65536: at fx and fy of 32768 they are 16384 and three times 16383,
        // and an even 255 comes out as 254.
        uint32_t w11 = (fy * fx) >> 16;
        uint32_t w01 = ((65535 - fx) * fy) >> 16;
        uint32_t w10 = ((65535 - fy) * fx) >> 16;
        uint32_t w00 = ((65535 - fy) * (65535 - fx)) >> 16;
        for (int k = 0; k < 4; ++k) {
          c[k] = static_cast<int>((w11 * static_cast<uint32_t>(p11[k]) + w01 * static_cast<uint32_t>(p01[k]) +
                                   w10 * static_cast<uint32_t>(p10[k]) + w00 * static_cast<uint32_t>(p00[k])) >>
                                  16);
        }
      }
      SetBaseImagePixelRGBA(dest, destX1 + static_cast<int>(i), destY1 + static_cast<int>(j), c[0], c[1], c[2], c[3]);
    }
  }
  return 0;
}

}  // namespace zt
