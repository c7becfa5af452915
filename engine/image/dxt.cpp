// DXT1 to DXT5 block data into A8R8G8B8 pixels.
#include <algorithm>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/image/base_image.h"
#include "engine/image/decode_util.h"

namespace zt {

namespace {

// Expands DXT1 to DXT5 blocks into 32-bit pixels and replaces the image's buffer with the result.
// DecodeDxtBaseImage walks the 4 x 4 blocks row by row; for each it decodes the colours, then
// overwrites alpha for the kinds other than DXT1, and for DXT2 and DXT4 divides the colour by that
// alpha. That order matters, because colour decoding sets alpha as well and the division needs the
// final value. Texels are stored in the byte order of the output, so they can be copied straight
// into its rows.
struct Texel {
  uint8_t b, g, r, a;
};

// The four colours of a colour block; four-colour mode or the three-colour
// mode whose fourth colour is the average with alpha 0.
void ColorBlockPalette(const uint8_t* block, bool allowThreeColor, Texel out[4]) {
  uint32_t c0 = ReadLE16(block);
  uint32_t c1 = ReadLE16(block + 2);
  auto expand = [](uint32_t c) {
    // Scales 5 and 6 bits to the full range, rounding down: a 5-bit 16 becomes 16 * 255 / 31 =
    // 131.
    return Texel{static_cast<uint8_t>((c & 0x1F) * 255 / 31), static_cast<uint8_t>(((c >> 5) & 0x3F) * 255 / 63),
                 static_cast<uint8_t>(((c >> 11) & 0x1F) * 255 / 31), 255};
  };
  out[0] = expand(c0);
  out[1] = expand(c1);
  auto mix = [&](int w0, int w1, int d) {
    return Texel{static_cast<uint8_t>((w0 * out[0].b + w1 * out[1].b) / d),
                 static_cast<uint8_t>((w0 * out[0].g + w1 * out[1].g) / d),
                 static_cast<uint8_t>((w0 * out[0].r + w1 * out[1].r) / d), 255};
  };
  // In DXT1 the order of the two stored colours selects the mode. With channels 255 and 0,
  // four-colour mode adds 170 and 85, while the other mode gives 127.
  if (!allowThreeColor || c0 > c1) {
    out[2] = mix(2, 1, 3);
    out[3] = mix(1, 2, 3);
  } else {
    out[2] = mix(1, 1, 2);
    out[3] = out[2];
    out[3].a = 0;
  }
}

void DecodeColorBlock(const uint8_t* block, bool allowThreeColor, Texel texels[16]) {
  Texel palette[4];
  ColorBlockPalette(block, allowThreeColor, palette);
  uint32_t indices = ReadLE32(block + 4);
  // Two bits a texel from the lowest up, row by row: texel 5, the second in the second row, uses
  // bits 10 and 11.
  for (int i = 0; i < 16; ++i) texels[i] = palette[(indices >> (2 * i)) & 3];
}

void DecodeExplicitAlpha(const uint8_t* block, Texel texels[16]) {
  for (int i = 0; i < 16; ++i) {
    // The low half of a byte belongs to the earlier texel. A stored 8 becomes 8 * 255 / 15 = 136.
    int nibble = (block[i / 2] >> ((i & 1) * 4)) & 0xF;
    texels[i].a = static_cast<uint8_t>(nibble * 255 / 15);
  }
}

void DecodeInterpolatedAlpha(const uint8_t* block, Texel texels[16]) {
  int a[8];
  a[0] = block[0];
  a[1] = block[1];
  // The order of the end values selects the mode. 255 and 0 give six steps between them, from 218
  // down to 36; 0 and 255 give four, from 51 to 204, plus fixed 0 and 255.
  if (a[0] > a[1]) {
    for (int i = 2; i < 8; ++i) a[i] = ((8 - i) * a[0] + (i - 1) * a[1]) / 7;
  } else {
    for (int i = 2; i < 6; ++i) a[i] = ((6 - i) * a[0] + (i - 1) * a[1]) / 5;
    a[6] = 0;
    a[7] = 255;
  }
  // The 48 index bits are taken as two 24-bit words, each holding 3 bits for 8 texels, or two
  // rows.
  for (int half = 0; half < 2; ++half) {
    const uint8_t* bits = block + 2 + half * 3;
    uint32_t word = bits[0] | bits[1] << 8 | bits[2] << 16;
    for (int i = 0; i < 8; ++i) texels[half * 8 + i].a = static_cast<uint8_t>(a[(word >> (3 * i)) & 7]);
  }
}

// Premultiplied colour back to straight colour. A texel with alpha 0 keeps
// its colour; quotients above 255 are cut to 255.
void Unpremultiply(Texel texels[16]) {
  for (int i = 0; i < 16; ++i) {
    Texel& t = texels[i];
    if (t.a == 0) continue;
    // Colour 64 at alpha 128 becomes 127. The cut matters for a colour above its alpha, which
    // would otherwise wrap in the byte.
    auto div = [&](uint8_t v) { return static_cast<uint8_t>(std::min(v * 255 / t.a, 255)); };
    t.b = div(t.b);
    t.g = div(t.g);
    t.r = div(t.r);
  }
}

}  // namespace

int DecodeDxtBaseImage(BASEIMAGE* image) {
  int kind = image->format.blockKind;
  if (kind == kColorBlockPlain) return 0;
  if (kind > kColorBlockDxt5 || image->width < 0 || image->height < 0) return -1;
  uint64_t bytes = static_cast<uint64_t>(image->width) * static_cast<uint64_t>(image->height) * 4;
  if (bytes > 0xFFFFFFFFu) return -1;
  auto* out = static_cast<uint8_t*>(MemCalloc(static_cast<uint32_t>(bytes)));
  // A null result is accepted for an image with a zero side, which needs no pixels.
  if (!out && bytes != 0) return -1;
  // A side that is not a multiple of 4 (the small levels of a mip chain)
  // ends in a block whose outer texels lie outside the image.
  const int blocksX = (image->width + 3) / 4;
  const int blocksY = (image->height + 3) / 4;
  const int blockBytes = kind == kColorBlockDxt1 ? 8 : 16;
  const int pitch = image->width * 4;
  // The source must hold whole blocks: 10 x 6 in DXT1 is 3 x 2 blocks, or 48 bytes. Only the first
  // mip level is read.
  const auto* src = static_cast<const uint8_t*>(image->pixels);
  for (int by = 0; by < blocksY; ++by) {
    for (int bx = 0; bx < blocksX; ++bx, src += blockBytes) {
      Texel texels[16];
      if (kind == kColorBlockDxt1) {
        DecodeColorBlock(src, true, texels);
      } else {
        DecodeColorBlock(src + 8, false, texels);
        // Relies on the block kinds being numbered in order: DXT2 and DXT3 store alpha directly,
        // DXT4 and DXT5 interpolate it.
        if (kind <= kColorBlockDxt3) {
          DecodeExplicitAlpha(src, texels);
        } else {
          DecodeInterpolatedAlpha(src, texels);
        }
        if (kind == kColorBlockDxt2 || kind == kColorBlockDxt4) Unpremultiply(texels);
      }
      // Clips the last block: at width 10 the third block supplies 2 columns. src still advances
      // by a full block.
      const int columns = std::min(4, image->width - bx * 4);
      for (int ty = 0; ty < 4 && by * 4 + ty < image->height; ++ty) {
        uint8_t* row = out + static_cast<std::ptrdiff_t>(by * 4 + ty) * pitch + bx * 16;
        std::memcpy(row, &texels[ty * 4], static_cast<size_t>(columns) * 4);
      }
    }
  }
  // Freed only now because src reads from it; the failing exits above leave the image unchanged.
  if (image->pixels) MemFree(image->pixels);
  image->pixels = out;
  InitColorFormatARGB8(&image->format);
  image->format.blockKind = kColorBlockPlain;
  image->pitch = pitch;
  image->mipMapCount = 0;
  return 0;
}

}  // namespace zt
