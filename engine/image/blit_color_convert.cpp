// BlitColorConvert: every rectangle copy between two pixel formats. Common
// pairs take fixed-layout loops; everything else goes pixel by pixel through
// the channel arithmetic.
#include <algorithm>
#include <cstring>

#include "engine/image/color_format.h"
#include "engine/image/pixel_access.h"

namespace zt {

namespace {

// Thresholds for ordered dithering, indexed by the low two bits of y and x, so the pattern repeats
// in 4 by 4 tiles. DitherChannel scales an entry by the size of the dropped part: with 3 bits
// dropped, the entry 10 becomes 8 * 10 / 16 = 5.
constexpr uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// A format passes only when its depth fills whole bytes, so 15 bits held in 2 bytes is refused.
// BlitColorConvert relies on this: past the check, a pixel has 1 to 4 bytes, which are the sizes
// the size switches below handle, 4 being their default case.
bool IsPlainDepth(const ColorFormat* f) {
  if (f->blockKind != kColorBlockPlain || f->channelCount != 0) return false;
  switch (f->bitsPerPixel) {
    case 8: return f->bytesPerPixel == 1;
    case 16: return f->bytesPerPixel == 2;
    case 24: return f->bytesPerPixel == 3;
    case 32: return f->bytesPerPixel == 4;
    default: return false;
  }
}

// Tests the colour masks alone. Depth and alpha mask are left to the callers, because the same
// three masks serve 24-bit and 32-bit formats.
bool HasX888Masks(const ColorFormat* f) {
  return f->redMask == 0xFF0000 && f->greenMask == 0xFF00 && f->blueMask == 0xFF;
}
bool Is565(const ColorFormat* f) {
  return f->bitsPerPixel == 16 && f->redMask == 0xF800 && f->greenMask == 0x7E0 && f->blueMask == 0x1F &&
         f->alphaMask == 0;
}
bool Is555(const ColorFormat* f, uint32_t alphaMask) {
  return f->bitsPerPixel == 16 && f->redMask == 0x7C00 && f->greenMask == 0x3E0 && f->blueMask == 0x1F &&
         f->alphaMask == alphaMask;
}
bool IsRGB24(const ColorFormat* f) { return f->bitsPerPixel == 24 && HasX888Masks(f); }
bool IsX888(const ColorFormat* f, uint32_t alphaMask) {
  return f->bitsPerPixel == 32 && HasX888Masks(f) && f->alphaMask == alphaMask;
}

// The rectangle's geometry, shared by every path.
struct Span {
  uint8_t* dest;  // destination pixel of the rectangle's top-left
  const uint8_t* src;
  int32_t destPitch;
  int32_t srcPitch;
  int width;
  int height;
};

template <int SB>
uint32_t LoadFixed(const uint8_t* p) {
  if constexpr (SB == 1) return p[0];
  if constexpr (SB == 2) return LoadPixel16(p);
  if constexpr (SB == 3) return LoadPixel24(p);
  if constexpr (SB == 4) return LoadPixel32(p);
}
template <int DB>
void StoreFixed(uint8_t* p, uint32_t v) {
  if constexpr (DB == 1) p[0] = static_cast<uint8_t>(v);
  if constexpr (DB == 2) StorePixel16(p, v);
  if constexpr (DB == 3) StorePixel24(p, v);
  if constexpr (DB == 4) StorePixel32(p, v);
}

// One pass per row with a per-pixel function of the stored source value;
// mirrored, each row is written from its right end.
template <int SB, int DB, class F>
void ConvertRows(const Span& s, F convert, bool mirror = false) {
  // The source is walked left to right in both cases and only the destination step changes sign.
  // With 5 pixels of 2 bytes, a mirrored row starts at byte 8 and steps down to byte 0.
  const std::ptrdiff_t step = mirror ? -DB : DB;
  for (int y = 0; y < s.height; ++y) {
    // The product is formed in ptrdiff_t, so a large row number times the pitch does not overflow
    // 32 bits, and a negative pitch walks upwards.
    const uint8_t* sp = s.src + static_cast<std::ptrdiff_t>(y) * s.srcPitch;
    uint8_t* dp = s.dest + static_cast<std::ptrdiff_t>(y) * s.destPitch;
    if (mirror) dp += static_cast<std::ptrdiff_t>(s.width - 1) * DB;
    for (int x = 0; x < s.width; ++x, sp += SB, dp += step) StoreFixed<DB>(dp, convert(LoadFixed<SB>(sp)));
  }
}

// Two 16-bit pixels per step in one 32-bit word; the odd one at the end alone.
template <class F>
void ConvertRows16Pairs(const Span& s, F convertPair) {
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* sp = s.src + static_cast<std::ptrdiff_t>(y) * s.srcPitch;
    uint8_t* dp = s.dest + static_cast<std::ptrdiff_t>(y) * s.destPitch;
    int x = 0;
    // convertPair must treat both halves alike and let no bit cross between them, since one word
    // carries two neighbouring pixels.
    for (; x + 2 <= s.width; x += 2, sp += 4, dp += 4) StorePixel32(dp, convertPair(LoadPixel32(sp)));
    // An odd width leaves one pixel. It goes through the same function in the low half, with the
    // high half zero, and only 16 bits are stored, so nothing past the row's end is touched.
    if (x < s.width) StorePixel16(dp, convertPair(LoadPixel16(sp)));
  }
}

// Destination values of all 256 indices of a palette source, then one
// lookup per pixel.
template <int DB, class F>
void ConvertPaletteRows(const Span& s, const ColorFormat* sf, F convert) {
  uint32_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = convert(PaletteEntryValue(sf->palette[i]));
  ConvertRows<1, DB>(s, [&](uint32_t index) { return table[index]; });
}

// Each channel keeps its top bits and is cut, not rounded. 0xFF8040 gives red 0xF800, green 0x0400
// and blue 0x0008, together 0xFC08.
uint32_t To565From888(uint32_t p) { return ((p >> 8) & 0xF800) | ((p >> 5) & 0x7E0) | ((p >> 3) & 0x1F); }
uint32_t To555From888(uint32_t p) { return ((p >> 9) & 0x7C00) | ((p >> 6) & 0x3E0) | ((p >> 3) & 0x1F); }
// The bits gained are left zero, so full white 0xFFFF becomes 0xF8FCF8 and not 0xFFFFFF.
uint32_t To888From565(uint32_t p) { return ((p & 0x1F) << 3) | ((p & 0x7E0) << 5) | ((p & 0xF800) << 8); }
// Red and the top five green bits move down one place together, and the lowest green bit is
// dropped by the mask. 0xFFFF becomes 0x7FFF.
uint32_t To555From565(uint32_t p) { return ((p & 0xFFC0) >> 1) | (p & 0x1F); }

// Path 7: conversions between fixed layouts. False when the pair is not one.
bool ConvertFixedLayout(const Span& s, const ColorFormat* df, const ColorFormat* sf, int transparentToAlpha,
                        uint32_t tc, bool alphaFromSource) {
  // Each return of false comes before any pixel is written, so the caller can still hand the same
  // rectangle to the pixel-by-pixel path. In the returns that convert, the comma runs the void
  // loop first and then yields true.
  const int sbits = sf->bitsPerPixel;
  if (!transparentToAlpha) {
    if (sbits == 8) {
      if (Is565(df)) return ConvertPaletteRows<2>(s, sf, To565From888), true;
      // The destination has no alpha here, yet the spare top bit is stored as 1. The loops from a
      // 565 source further down leave the spare bits at 0, so code comparing whole pixels sees a
      // difference between the two.
      if (Is555(df, 0)) return ConvertPaletteRows<2>(s, sf, [](uint32_t p) { return To555From888(p) | 0x8000; }), true;
      if (IsX888(df, 0)) return ConvertPaletteRows<4>(s, sf, [](uint32_t p) { return p | 0xFF000000; }), true;
      return false;
    }
    if (IsRGB24(sf)) {
      if (Is565(df)) return ConvertRows<3, 2>(s, To565From888), true;
      if (Is555(df, 0)) return ConvertRows<3, 2>(s, [](uint32_t p) { return To555From888(p) | 0x8000; }), true;
      // The alpha mask is not tested, so this covers 32-bit destinations with and without alpha.
      // The source gives no alpha, and the top byte is filled with 0xFF, which is opaque where it
      // is alpha.
      if (df->bitsPerPixel == 32 && HasX888Masks(df)) {
        return ConvertRows<3, 4>(s, [](uint32_t p) { return p | 0xFF000000; }), true;
      }
      return false;
    }
    if (alphaFromSource) return false;
    if (IsX888(sf, 0) && Is565(df)) return ConvertRows<4, 2>(s, To565From888), true;
    if (Is565(sf)) {
      if (IsRGB24(df) && df->alphaMask == 0) return ConvertRows<2, 3>(s, To888From565), true;
      if (IsX888(df, 0)) return ConvertRows<2, 4>(s, To888From565), true;
      if (Is555(df, 0)) {
        // The mask clears the lowest green bit of both pixels before the shift, so nothing from
        // the upper pixel slides into bit 15 of the lower one.
        return ConvertRows16Pairs(s, [](uint32_t p) { return ((p & 0xFFC0FFC0) >> 1) | (p & 0x001F001F); }), true;
      }
      return false;
    }
    if (Is555(sf, 0) && Is565(df)) {
      // Red and green move up one place, and the low mask is 0x3F rather than 0x1F so that the
      // lowest green bit also stays behind as the new sixth bit. Green 31 becomes 63, green 16
      // becomes 32 and green 1 becomes 3. Bit 15 is masked off first, or it would shift into the
      // neighbouring pixel.
      return ConvertRows16Pairs(s, [](uint32_t p) { return ((p & 0x7FE07FE0) << 1) | (p & 0x003F003F); }), true;
    }
    return false;
  }
  // Transparent colour to alpha.
  if (sbits == 8) {
    if (Is555(df, 0x8000)) {
      return ConvertPaletteRows<2>(s, sf,
                                   [tc](uint32_t p) {
                                     // Bit 24 marks an opaque entry. The shift by 9 carries it to
                                     // bit 15, the alpha bit, which is why the red mask below is
                                     // 0xFC00 and not 0x7C00.
                                     uint32_t q = p != tc ? p | 0x1000000 : p;
                                     return ((q >> 9) & 0xFC00) | ((q >> 6) & 0x3E0) | ((q >> 3) & 0x1F);
                                   }),
             true;
    }
    if (IsX888(df, 0xFF000000)) {
      return ConvertPaletteRows<4>(s, sf, [tc](uint32_t p) { return p != tc ? p | 0xFF000000 : p; }), true;
    }
    return false;
  }
  if (IsRGB24(sf)) {
    if (Is555(df, 0x8000)) {
      return ConvertRows<3, 2>(s, [tc](uint32_t p) { return To555From888(p) | (p != tc ? 0x8000 : 0); }), true;
    }
    if (IsX888(df, 0xFF000000)) {
      return ConvertRows<3, 4>(s, [tc](uint32_t p) { return p != tc ? p | 0xFF000000 : p; }), true;
    }
    return false;
  }
  if (Is565(sf)) {
    // The key is built in 555, and source pixels are brought to 555 before they are compared, so
    // the lowest green bit of a 565 pixel does not count. For the colour 0x00FF00 the key is
    // 0x3E0, and both 0x07E0 and 0x07C0 match it.
    uint32_t key = (((tc >> 16) & 0xF8) << 7) | (((tc >> 8) & 0xF8) << 2) | ((tc & 0xFF) >> 3);
    if (Is555(df, 0x8000)) {
      return ConvertRows<2, 2>(s,
                               [key](uint32_t p) {
                                 uint32_t v = To555From565(p);
                                 return v != key ? v | 0x8000 : v;
                               }),
             true;
    }
    if (IsX888(df, 0xFF000000)) {
      return ConvertRows<2, 4>(s,
                               [key](uint32_t p) {
                                 uint32_t v = To888From565(p);
                                 // The comparison uses the 555 form while the stored colour keeps
                                 // all six green bits. A matching pixel keeps its colour and only
                                 // has alpha 0.
                                 return To555From565(p) != key ? v | 0xFF000000 : v;
                               }),
             true;
    }
  }
  return false;
}

// Path 4: equal layouts.
void CopySameLayout(const Span& s, int bytes, int mirror, int keySkip, uint32_t tc) {
  const size_t rowBytes = static_cast<size_t>(s.width) * bytes;
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* sp = s.src + static_cast<std::ptrdiff_t>(y) * s.srcPitch;
    uint8_t* dp = s.dest + static_cast<std::ptrdiff_t>(y) * s.destPitch;
    // Mirroring is tested before the key, so a mirrored copy writes every pixel. BlitColorConvert
    // clears keySkip for mirrored calls, which keeps the two from meeting here.
    if (mirror) {
      uint8_t* last = dp + rowBytes - bytes;
      for (int x = 0; x < s.width; ++x)
        std::memcpy(last - static_cast<std::ptrdiff_t>(x) * bytes, sp + x * bytes, bytes);
    } else if (keySkip) {
      // The transparent colour is taken here as a raw pixel value and cut to the pixel's size:
      // 0x12F81F becomes 0xF81F for 2 bytes. The comparison covers all stored bits, alpha and
      // unused ones included.
      uint32_t key = bytes == 4 ? tc : tc & static_cast<uint32_t>((1ull << (bytes * 8)) - 1);
      for (int x = 0; x < s.width; ++x) {
        uint32_t p = LoadPixel(sp + x * bytes, bytes);
        if (p != key) StorePixel(dp + x * bytes, bytes, p);
      }
    } else {
      // Only the rectangle's own bytes are moved, so padding between rows stays as it was. memmove
      // allows the source and destination of one row to overlap.
      std::memmove(dp, sp, rowBytes);
    }
  }
}

// A width of 0 means the format lacks the channel. Its raw value is then 0 and its destination
// maximum is 0.
struct Channel {
  uint32_t mask;
  int shift;
  int width;
};

// Rescaled values of every raw value of a channel of at most 8 bits, so
// that the per-pixel loop does no division.
struct RescaleTable {
  int from;
  int to;
  bool tabled;
  uint32_t values[256];

  void Build(int fromWidth, int toWidth) {
    from = fromWidth;
    to = toWidth;
    // The table holds 256 values, enough for 8 bits. A wider channel is rescaled at each call
    // instead.
    tabled = fromWidth <= 8;
    if (tabled) {
      // Only the first 2^fromWidth entries are filled, 32 of them for a 5-bit channel, and the
      // rest stay unset. Callers must pass raw values that fit the source width.
      for (uint32_t v = 0; v < (1u << fromWidth); ++v) values[v] = RescaleChannel(v, fromWidth, toWidth);
    }
  }
  uint32_t operator()(uint32_t v) const { return tabled ? values[v & 0xFF] : RescaleChannel(v, from, to); }
};

struct GeneralSetup {
  const ColorFormat* sf;
  const ColorFormat* df;
  const ColorFormat* af;  // alpha plane, when alpha comes from it
  Channel src[4];         // red, green, blue, alpha
  Channel dst[4];
  // Width of the raw value that goes into rescaleAlpha: the plane's red width when alpha comes
  // from the plane, otherwise the source's alpha width.
  int alphaSourceWidth;
  // Set when the width of any colour channel or of the alpha source differs from the
  // destination's. Dithering and the final clamp run only then.
  bool rescale;
  bool destAlpha;
  bool sourceAlpha;
  bool alphaFromPlane;
  bool alphaFromRed;
  bool transparentToAlpha;
  bool keySkip;
  bool colorOff;
  int dither;
  uint32_t transparent[3];  // raw red, green, blue of the transparent colour in the source format
  // A palette index for an 8-bit source; for deeper ones, a raw pixel limited to
  // sourceChannelMask, so unused bits do not take part in the comparison.
  uint32_t key;
  uint32_t sourceChannelMask;
  // Largest value each destination channel can hold: 31 for 5 bits, 0 for a missing channel.
  uint32_t destMax[4];
  RescaleTable rescaleColor[3];
  RescaleTable rescaleAlpha;  // from the alpha source (plane red or source alpha)
};

Channel ChannelOf(const ColorFormat* f, int c) {
  switch (c) {
    case 0: return {f->redMask, f->redShift, f->redWidth};
    case 1: return {f->greenMask, f->greenShift, f->greenWidth};
    case 2: return {f->blueMask, f->blueShift, f->blueWidth};
    default: return {f->alphaMask, f->alphaShift, f->alphaWidth};
  }
}

uint32_t ReadAsValue(const ColorFormat* f, const uint8_t* p) {
  // For one-byte pixels the channel masks apply to the palette entry's colour value, not to the
  // index, so the entry is fetched first.
  if (f->bytesPerPixel == 1) return PaletteEntryValue(f->palette[p[0]]);
  return LoadPixel(p, f->bytesPerPixel);
}

// Narrows `value` (already shifted down) by dithering with the dropped bits.
uint32_t DitherChannel(uint32_t narrowed, uint32_t source, int dropped, int mode, int x, int y, uint32_t* acc) {
  if (dropped <= 0 || mode == kDitherNone) return narrowed;
  uint32_t lowMask = static_cast<uint32_t>((1ull << dropped) - 1);
  uint32_t low = source & lowMask;
  if (mode == kDitherOrdered) {
    uint32_t threshold = static_cast<uint32_t>(((1ull << dropped) * kBayer[y & 3][x & 3]) / 16);
    // The pixel goes up by one when its dropped part exceeds the threshold. With 3 bits dropped
    // and a low part of 5, the matrix entry 8 gives threshold 4 and rounds up, while 10 gives 5
    // and does not. The result can pass the channel's maximum by one, which the caller must clamp.
    return low > threshold ? narrowed + 1 : narrowed;
  }
  // The dropped parts are summed in acc and each overflow adds one to the pixel. With 3 bits
  // dropped and a steady low part of 5, the sums are 5, 10, 7, 12: the second and fourth pixels go
  // up, and acc carries 5, 2, 7, 4.
  uint64_t sum = static_cast<uint64_t>(*acc) + low;
  *acc = static_cast<uint32_t>(sum & lowMask);
  return sum > lowMask ? narrowed + 1 : narrowed;
}

// The general conversion when every destination channel depends on one
// source channel only: no dithered rescale, no key to skip, alpha from
// nothing, from the source alpha or from red. A pixel is then the OR of one
// entry per source channel, each entry the channel's rescaled, clamped and
// placed bits, as the pixel-by-pixel steps make them.
struct ChannelTables {
  Channel src[4];            // red, green, blue, source alpha
  uint32_t entries[4][256];  // destination bits per raw value
  uint32_t constant;         // alpha from nothing and the unused bits
};

bool ChannelsSeparate(const GeneralSetup& g) {
  if (g.transparentToAlpha || g.alphaFromPlane || g.keySkip || (g.rescale && g.dither != kDitherNone)) return false;
  // A palette index selects all channels at once, so its bits cannot be split into per-channel
  // lookups.
  if (g.sf->bytesPerPixel < 2) return false;
  for (int c = 0; c < 4; ++c) {
    // Each channel has 256 entries, so a wider one would index past its table.
    if (g.src[c].width > 8) return false;
  }
  return true;
}

void BuildChannelTables(const GeneralSetup& g, ChannelTables* t) {
  // Clamps, shifts and masks one channel exactly as the end of the pixel loop in ConvertGeneral
  // does; the two must be changed together. The shift is done in 64 bits so that bits pushed past
  // bit 31 are cut off instead of wrapping.
  auto place = [&](int c, uint32_t value) {
    if (g.rescale) value = std::min(value, g.destMax[c]);
    return static_cast<uint32_t>((static_cast<uint64_t>(value) << g.dst[c].shift) & g.dst[c].mask);
  };
  const bool alphaFromSource = g.sourceAlpha && g.destAlpha;
  for (int c = 0; c < 4; ++c) {
    t->src[c] = g.src[c];
    // A missing channel has width 0 and still gets one entry, for raw value 0, which is the one
    // its lookup then reads.
    const uint32_t values = 1u << g.src[c].width;
    for (uint32_t raw = 0; raw < values; ++raw) {
      uint32_t bits = 0;
      if (c < 3) {
        bits = place(c, g.colorOff ? 0 : g.rescaleColor[c](raw));
        // Alpha taken from red depends on the red channel alone, so its bits ride along in the red
        // entry. The raw red is clamped but not rescaled: a 5-bit red of 31 gives an 8-bit alpha
        // of 31. It also works with colorOff, when the colour bits are zero.
        if (c == 0 && g.alphaFromRed) bits |= place(3, std::min(raw, g.destMax[3]));
      } else if (alphaFromSource && !g.alphaFromRed) {
        bits = place(3, g.rescaleAlpha(raw));
      }
      t->entries[c][raw] = bits;
    }
  }
  uint32_t alpha = 0;
  // Without source alpha the pixel is opaque. For a destination without alpha the maximum and the
  // mask are both 0, so nothing is added.
  if (!g.alphaFromRed && !g.sourceAlpha) alpha = place(3, g.destMax[3]);
  const int db = g.df->bytesPerPixel;
  t->constant = alpha | (db == 2 || db == 4 ? g.df->unusedMask : 0);
}

// A mask's width counts the set bits from its lowest one, so a raw value is
// the bits above the shift cut to the width. Without alpha entries the
// fourth lookup is left out.
template <int SB, int DB, bool Alpha>
void ConvertByTables(const Span& s, const ChannelTables& t, bool mirror) {
  const int shift[4] = {t.src[0].shift, t.src[1].shift, t.src[2].shift, t.src[3].shift};
  // ChannelsSeparate has limited the widths to 8, so these masks keep the index inside the 256
  // entries.
  const uint32_t low[4] = {(1u << t.src[0].width) - 1, (1u << t.src[1].width) - 1, (1u << t.src[2].width) - 1,
                           (1u << t.src[3].width) - 1};
  ConvertRows<SB, DB>(
      s,
      [&](uint32_t p) {
        uint32_t out = t.entries[0][(p >> shift[0]) & low[0]] | t.entries[1][(p >> shift[1]) & low[1]] |
                       t.entries[2][(p >> shift[2]) & low[2]] | t.constant;
        if constexpr (Alpha) out |= t.entries[3][(p >> shift[3]) & low[3]];
        return out;
      },
      mirror);
}

template <int SB, bool Alpha>
void ConvertByTablesTo(const Span& s, const ChannelTables& t, int db, bool mirror) {
  // Turns the byte counts known only at run time into template arguments, so the inner loop has
  // fixed-size loads and stores.
  switch (db) {
    case 1: ConvertByTables<SB, 1, Alpha>(s, t, mirror); break;
    case 2: ConvertByTables<SB, 2, Alpha>(s, t, mirror); break;
    case 3: ConvertByTables<SB, 3, Alpha>(s, t, mirror); break;
    default: ConvertByTables<SB, 4, Alpha>(s, t, mirror); break;
  }
}

template <bool Alpha>
void ConvertByTablesFrom(const Span& s, const ChannelTables& t, int sb, int db, bool mirror) {
  switch (sb) {
    case 2: ConvertByTablesTo<2, Alpha>(s, t, db, mirror); break;
    case 3: ConvertByTablesTo<3, Alpha>(s, t, db, mirror); break;
    default: ConvertByTablesTo<4, Alpha>(s, t, db, mirror); break;
  }
}

// A 16-bit source whose channels all lie on either side of one bit needs
// only two lookups: the pixel's bits below that bit and above it, each
// table holding the entries of the channels on its side.
constexpr int kSplitTableMax = 4096;

int SplitBit(const ChannelTables& t) {
  // The range 4 to 12 leaves at most 12 bits on either side, which is where the table size of 4096
  // comes from. For 565 the first fitting bit is 5: blue below it, green and red above, with 32
  // and 2048 entries.
  for (int b = 4; b <= 12; ++b) {
    bool clean = true;
    for (int c = 0; c < 4 && clean; ++c) {
      const int from = t.src[c].shift, to = t.src[c].shift + t.src[c].width;
      clean = t.src[c].width == 0 || to <= b || from >= b;
    }
    if (clean) return b;
  }
  // 0 lies outside the tried range, so it can stand for no split.
  return 0;
}

template <int DB>
void ConvertBySplitTables(const Span& s, const ChannelTables& t, int split, bool mirror) {
  // The two tables take 32 KB of stack together.
  uint32_t lowTable[kSplitTableMax], highTable[kSplitTableMax];
  const uint32_t lowCount = 1u << split, highCount = 1u << (16 - split);
  auto part = [&t](uint32_t bits, bool high, int split) {
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      // SplitBit has made sure that no channel straddles the split, so the position of its lowest
      // bit alone tells its side.
      if (t.src[c].width == 0 || (t.src[c].shift >= split) != high) continue;
      out |= t.entries[c][(bits >> t.src[c].shift) & ((1u << t.src[c].width) - 1)];
    }
    return out;
  };
  // The constant bits go into the low table only. Each pixel reads that table once, so they reach
  // every result.
  for (uint32_t i = 0; i < lowCount; ++i) lowTable[i] = part(i, false, split) | t.constant;
  // The index is shifted back to its place in the pixel because part applies the channels' shifts
  // to whole-pixel positions.
  for (uint32_t i = 0; i < highCount; ++i) highTable[i] = part(i << split, true, split);
  const uint32_t lowMask = lowCount - 1;
  ConvertRows<2, DB>(
      s, [&](uint32_t p) { return lowTable[p & lowMask] | highTable[p >> split]; }, mirror);
}

void ConvertGeneral(const Span& s, const GeneralSetup& g, const uint8_t* alphaRow0, int32_t alphaPitch, int mirror) {
  if (ChannelsSeparate(g)) {
    ChannelTables t;
    BuildChannelTables(g, &t);
    if (const int split = g.sf->bytesPerPixel == 2 ? SplitBit(t) : 0) {
      switch (g.df->bytesPerPixel) {
        case 1: ConvertBySplitTables<1>(s, t, split, mirror != 0); return;
        case 2: ConvertBySplitTables<2>(s, t, split, mirror != 0); return;
        case 3: ConvertBySplitTables<3>(s, t, split, mirror != 0); return;
        default: ConvertBySplitTables<4>(s, t, split, mirror != 0); return;
      }
    }
    // The same condition under which BuildChannelTables fills alpha entries. Otherwise those
    // entries are all zero, so leaving out the lookup changes nothing.
    const bool alpha = g.sourceAlpha && g.destAlpha && !g.alphaFromRed;
    if (alpha) {
      ConvertByTablesFrom<true>(s, t, g.sf->bytesPerPixel, g.df->bytesPerPixel, mirror != 0);
    } else {
      ConvertByTablesFrom<false>(s, t, g.sf->bytesPerPixel, g.df->bytesPerPixel, mirror != 0);
    }
    return;
  }
  const int sb = g.sf->bytesPerPixel;
  const int db = g.df->bytesPerPixel;
  const int ab = g.af ? g.af->bytesPerPixel : 0;
  // The dither remainders run on from pixel to pixel and across row ends, and are not reset per
  // row. Pixels skipped by the key do not advance them.
  uint32_t acc[4] = {0, 0, 0, 0};
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* sp = s.src + static_cast<std::ptrdiff_t>(y) * s.srcPitch;
    const uint8_t* ap = alphaRow0 ? alphaRow0 + static_cast<std::ptrdiff_t>(y) * alphaPitch : nullptr;
    uint8_t* dp = s.dest + static_cast<std::ptrdiff_t>(y) * s.destPitch;
    for (int x = 0; x < s.width; ++x) {
      const uint8_t* spx = sp + static_cast<std::ptrdiff_t>(x) * sb;
      uint32_t p = ReadAsValue(g.sf, spx);
      if (g.keySkip) {
        // Palette sources compare the index itself, so two entries of equal colour remain
        // distinct. Deeper sources compare only the bits that belong to a channel.
        uint32_t compared = sb == 1 ? spx[0] : (p & g.sourceChannelMask);
        if (compared == g.key) continue;
      }
      uint32_t raw[4];
      for (int c = 0; c < 3; ++c) raw[c] = ChannelValue(p, g.src[c].mask, g.src[c].shift, g.src[c].width);
      uint32_t value[4];
      bool alphaRescaled = false;
      uint32_t alphaRaw = 0;
      int alphaFrom = 0;
      if (g.transparentToAlpha) {
        // Compares the raw colour channels, so alpha and unused bits of the source do not affect
        // the match.
        bool same = raw[0] == g.transparent[0] && raw[1] == g.transparent[1] && raw[2] == g.transparent[2];
        value[3] = same ? 0 : g.destMax[3];
      } else if (g.alphaFromPlane) {
        uint32_t q = ReadAsValue(g.af, ap + static_cast<std::ptrdiff_t>(x) * ab);
        alphaRaw = ChannelValue(q, g.af->redMask, g.af->redShift, g.af->redWidth);
        alphaFrom = g.af->redWidth;
        value[3] = g.rescaleAlpha(alphaRaw);
        alphaRescaled = true;
      } else if (!g.sourceAlpha) {
        value[3] = g.destMax[3];
      } else if (!g.destAlpha) {
        value[3] = 0;
      } else {
        alphaRaw = ChannelValue(p, g.src[3].mask, g.src[3].shift, g.src[3].width);
        alphaFrom = g.src[3].width;
        value[3] = g.rescaleAlpha(alphaRaw);
        alphaRescaled = true;
      }
      // Overrides whatever alpha was chosen above. Clearing alphaRescaled keeps the copied red out
      // of alpha dithering.
      if (g.alphaFromRed && !g.transparentToAlpha) {
        value[3] = std::min(raw[0], g.destMax[3]);
        alphaRescaled = false;
      }
      for (int c = 0; c < 3; ++c) value[c] = g.colorOff ? 0 : g.rescaleColor[c](raw[c]);
      if (g.rescale) {
        // With colorOff the colours are already 0 and must stay so; the dropped bits of raw would
        // otherwise lift some of them to 1.
        if (g.dither != kDitherNone && !g.colorOff) {
          for (int c = 0; c < 3; ++c) {
            value[c] = DitherChannel(value[c], raw[c], g.src[c].width - g.dst[c].width, g.dither, x, y, &acc[c]);
          }
        }
        if (g.dither != kDitherNone && alphaRescaled) {
          value[3] = DitherChannel(value[3], alphaRaw, alphaFrom - g.dst[3].width, g.dither, x, y, &acc[3]);
        }
        // Dithering can raise a full channel by one. A 5-bit 31 would become 32, and shifting and
        // masking it would leave 0, turning the brightest value dark.
        for (int c = 0; c < 4; ++c) value[c] = std::min(value[c], g.destMax[c]);
      }
      uint32_t out = 0;
      for (int c = 0; c < 4; ++c) {
        out |= static_cast<uint32_t>((static_cast<uint64_t>(value[c]) << g.dst[c].shift) & g.dst[c].mask);
      }
      // Only the write position is mirrored. Dithering above used the source column x.
      int column = mirror ? s.width - 1 - x : x;
      uint8_t* dpx = dp + static_cast<std::ptrdiff_t>(column) * db;
      switch (db) {
        case 1: dpx[0] = static_cast<uint8_t>(out); break;
        case 2: StorePixel16(dpx, out | g.df->unusedMask); break;
        case 3: StorePixel24(dpx, out); break;
        default: StorePixel32(dpx, out | g.df->unusedMask); break;
      }
    }
  }
}

// The call's switches once the rules between them are applied.
struct BlitRequest {
  const ColorFormat* df;
  const ColorFormat* sf;
  const ColorFormat* af;  // the alpha plane's format, or null
  const void* alphaPixels;
  int32_t alphaPitch;
  const ImageRect* srcRect;
  int sb, db;  // bytes per source and destination pixel
  bool destAlpha, sourceAlpha;
  bool alphaFromSource;  // the destination's alpha comes from the source or the plane
  bool alphaFromPlane;   // ... from the plane alone
  bool sameColorMasks;   // same depth and colour masks
  int mirror, transparentToAlpha, ditherMode, colorOff, alphaFromRed, keySkip, paletteRemap;
  uint32_t transparentColor;
};

// 1. Palette remap by colour.
bool TakesPaletteRemap(const BlitRequest& r) {
  // Equal palettes need no remap and fall through to the later paths. keySkip and colorOff are not
  // consulted, so a remap takes precedence over both.
  return r.paletteRemap && r.sb == 1 && r.db == 1 && !r.mirror &&
         std::memcmp(r.sf->palette, r.df->palette, sizeof r.sf->palette) != 0;
}

void RemapPalette(const Span& s, const BlitRequest& r) {
  uint8_t map[256];
  for (int i = 0; i < 256; ++i) {
    const ColorPaletteEntry& e = r.sf->palette[i];
    // The colour search runs once per palette entry, 256 times whatever the size of the rectangle,
    // and the pixels then only look up the map.
    map[i] = static_cast<uint8_t>(PackColorFormatPixel(r.df, e.red, e.green, e.blue, 0));
  }
  ConvertRows<1, 1>(s, [&](uint32_t index) { return map[index]; });
}

// 2. A deeper source into 8 bits: the nearest palette entry, looked up again
// only when the pixel changes.
void ToNearestPaletteEntries(const Span& s, const BlitRequest& r) {
  const ColorFormat* sf = r.sf;
  const int sb = r.sb;
  uint32_t lastPixel = 0;
  uint32_t lastIndex = 0;
  // Needed because 0 is a valid pixel value and cannot mark an empty cache. The cached pair stays
  // valid from one row to the next.
  bool haveLast = false;
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* sp = s.src + static_cast<std::ptrdiff_t>(y) * s.srcPitch;
    uint8_t* dp = s.dest + static_cast<std::ptrdiff_t>(y) * s.destPitch;
    for (int x = 0; x < s.width; ++x) {
      uint32_t p = LoadPixel(sp + static_cast<std::ptrdiff_t>(x) * sb, sb);
      if (!haveLast || p != lastPixel) {
        // Channels are widened to 8 bits first, since PackColorFormatPixel is given 8-bit
        // components throughout.
        int red =
            static_cast<int>(RescaleChannel(ChannelValue(p, sf->redMask, sf->redShift, sf->redWidth), sf->redWidth, 8));
        int green = static_cast<int>(
            RescaleChannel(ChannelValue(p, sf->greenMask, sf->greenShift, sf->greenWidth), sf->greenWidth, 8));
        int blue = static_cast<int>(
            RescaleChannel(ChannelValue(p, sf->blueMask, sf->blueShift, sf->blueWidth), sf->blueWidth, 8));
        lastIndex = PackColorFormatPixel(r.df, red, green, blue, 0);
        lastPixel = p;
        haveLast = true;
      }
      dp[x] = static_cast<uint8_t>(lastIndex);
    }
  }
}

// 3. Index copy; the highest index copied comes back.
int CopyIndices(const Span& s) {
  uint8_t highest = 0;
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* sp = s.src + static_cast<std::ptrdiff_t>(y) * s.srcPitch;
    uint8_t* dp = s.dest + static_cast<std::ptrdiff_t>(y) * s.destPitch;
    std::memmove(dp, sp, static_cast<size_t>(s.width));
    for (int x = 0; x < s.width; ++x) highest = std::max(highest, sp[x]);
  }
  return highest;
}

// 4. Same layout.
bool TakesSameLayout(const BlitRequest& r) {
  // Each excluded switch would alter the pixels, which a plain copy cannot do. The dither mode
  // does not matter, since equal masks lose no bits.
  return !r.transparentToAlpha && !r.alphaFromPlane && !r.colorOff && !r.alphaFromRed && r.sameColorMasks &&
         r.sf->alphaMask == r.df->alphaMask;
}

// 5. Key skip into A8R8G8B8.
bool TakesKeySkipIntoArgb(const BlitRequest& r) {
  return r.keySkip && !r.colorOff && !r.alphaFromPlane && !r.alphaFromSource && !r.alphaFromRed &&
         !r.transparentToAlpha && !r.mirror && IsX888(r.sf, 0) && IsX888(r.df, 0xFF000000);
}

void KeySkipIntoArgb(const Span& s, uint32_t transparentColor) {
  const uint32_t key = transparentColor & 0xFFFFFF;
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* sp = s.src + static_cast<std::ptrdiff_t>(y) * s.srcPitch;
    uint8_t* dp = s.dest + static_cast<std::ptrdiff_t>(y) * s.destPitch;
    for (int x = 0; x < s.width; ++x) {
      uint32_t p = LoadPixel32(sp + x * 4);
      // The top byte is ignored in both the pixel and the key. Matching pixels leave the
      // destination untouched, and the others are stored opaque.
      if ((p & 0xFFFFFF) != key) StorePixel32(dp + x * 4, p | 0xFF000000);
    }
  }
}

// 6. Transparent colour to alpha in the same colour layout.
bool TakesKeyToAlphaSameLayout(const BlitRequest& r) {
  // transparentToAlpha has already been cleared when the source has its own alpha, so the formats
  // differ here only in that the destination has an alpha mask.
  return !r.keySkip && r.destAlpha && r.transparentToAlpha && !r.colorOff && !r.alphaFromRed && r.sameColorMasks;
}

void KeyToAlphaSameLayout(const Span& s, const BlitRequest& r) {
  const ColorFormat* df = r.df;
  const uint32_t colorMask = df->redMask | df->greenMask | df->blueMask;
  const uint32_t color = r.transparentColor;
  // The colour arrives as 0xRRGGBB and is packed into the shared layout. Masking then removes the
  // alpha bits that the 255 set.
  const uint32_t key =
      PackColorFormatPixel(df, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF, 255) & colorMask;
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* sp = s.src + static_cast<std::ptrdiff_t>(y) * s.srcPitch;
    uint8_t* dp = s.dest + static_cast<std::ptrdiff_t>(y) * s.destPitch;
    for (int x = 0; x < s.width; ++x) {
      uint32_t p = LoadPixel(sp + static_cast<std::ptrdiff_t>(x) * r.sb, r.sb);
      if (r.sb == 4) p |= ~colorMask;
      // For X8R8G8B8 into A8R8G8B8 with key 0xFF00FF, 0x00123456 becomes 0xFF123456, while
      // 0x00FF00FF keeps its colour and ends with alpha 0.
      p = (p & colorMask) == key ? p & ~df->alphaMask : p | df->alphaMask;
      int column = r.mirror ? s.width - 1 - x : x;
      StorePixel(dp + static_cast<std::ptrdiff_t>(column) * r.db, r.db, p);
    }
  }
}

// 7. Fixed layouts.
bool TakesFixedLayout(const BlitRequest& r) {
  // The fixed loops implement none of these switches. Passing the test is not enough, as
  // ConvertFixedLayout may still refuse the pair of formats.
  return r.ditherMode == kDitherNone && !r.keySkip && !r.colorOff && !r.alphaFromRed && !r.mirror &&
         r.alphaPixels == nullptr;
}

// The transparent colour's channels and the key the general path compares.
void SetTransparentKey(GeneralSetup& g, const BlitRequest& r) {
  const uint32_t color = r.transparentColor;
  uint32_t packed = PackColorFormatPixel(r.sf, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF, 255);
  // For a palette source the transparent colour becomes that of the entry picked, so later
  // comparisons use a colour the palette really holds. g.src and g.sourceChannelMask must be set
  // before this call.
  uint32_t value = r.sb == 1 ? PaletteEntryValue(r.sf->palette[packed & 0xFF]) : packed;
  for (int c = 0; c < 3; ++c) g.transparent[c] = ChannelValue(value, g.src[c].mask, g.src[c].shift, g.src[c].width);
  // The two switches read the colour differently. For transparentToAlpha it is 0xRRGGBB and is
  // packed first; for keySkip alone it is already a raw pixel or index, so 0xF81F is used as it
  // stands for a 16-bit source.
  if (r.transparentToAlpha) {
    g.key = r.sb == 1 ? packed : packed & g.sourceChannelMask;
  } else {
    uint32_t key = color;
    if (r.sb == 1) key &= 0xFF;
    if (r.sb == 2) key &= 0xFFFF;
    if (r.sb == 3) key &= 0xFFFFFF;
    if (r.sb != 1) key &= g.sourceChannelMask;
    g.key = key;
  }
}

// 8. Pixel by pixel.
void ConvertPixelByPixel(const Span& s, const BlitRequest& r) {
  const ColorFormat* sf = r.sf;
  const ColorFormat* df = r.df;
  GeneralSetup g;
  g.transparent[0] = g.transparent[1] = g.transparent[2] = 0;
  g.key = 0;
  g.sf = sf;
  g.df = df;
  g.af = r.alphaFromPlane ? r.af : nullptr;
  for (int c = 0; c < 4; ++c) {
    g.src[c] = ChannelOf(sf, c);
    g.dst[c] = ChannelOf(df, c);
    g.destMax[c] = g.dst[c].width == 0 ? 0 : static_cast<uint32_t>((1ull << g.dst[c].width) - 1);
  }
  g.alphaSourceWidth = r.alphaFromPlane ? r.af->redWidth : sf->alphaWidth;
  for (int c = 0; c < 3; ++c) g.rescaleColor[c].Build(g.src[c].width, g.dst[c].width);
  g.rescaleAlpha.Build(g.alphaSourceWidth, g.dst[3].width);
  // A source without alpha counts as width 0, so copying into a format with alpha sets this even
  // when all colour widths agree.
  g.rescale = sf->redWidth != df->redWidth || sf->greenWidth != df->greenWidth || sf->blueWidth != df->blueWidth ||
              g.alphaSourceWidth != df->alphaWidth;
  g.destAlpha = r.destAlpha;
  g.sourceAlpha = r.sourceAlpha;
  g.alphaFromPlane = r.alphaFromPlane;
  g.alphaFromRed = r.alphaFromRed != 0;
  g.transparentToAlpha = r.transparentToAlpha != 0;
  g.keySkip = r.keySkip != 0;
  g.colorOff = r.colorOff != 0;
  g.dither = r.ditherMode;
  g.sourceChannelMask = sf->redMask | sf->greenMask | sf->blueMask | sf->alphaMask;
  if (r.transparentToAlpha || r.keySkip) SetTransparentKey(g, r);
  const uint8_t* alphaRow0 = nullptr;
  if (r.alphaFromPlane) {
    // The plane is addressed with the source rectangle's top and left, so it must line up with the
    // source image as a whole, not with the rectangle.
    alphaRow0 = static_cast<const uint8_t*>(r.alphaPixels) +
                static_cast<std::ptrdiff_t>(r.srcRect->top) * r.alphaPitch +
                static_cast<std::ptrdiff_t>(r.srcRect->left) * r.af->bytesPerPixel;
  }
  ConvertGeneral(s, g, alphaRow0, r.alphaPitch, r.mirror);
}

}  // namespace

// Resolves the switches into a BlitRequest, then tries the paths from most specific to most
// general; the first that accepts does the whole rectangle, so their order decides which switches
// win. Returns -1 for an empty rectangle, the highest index for a plain index copy and 0
// otherwise, including for formats it refuses to draw. Nothing is clipped: the caller must keep
// the rectangle and destination position inside their buffers.
int BlitColorConvert(void* destPixels, int32_t destPitch, const ColorFormat* destFormat, const void* srcPixels,
                     int32_t srcPitch, const ColorFormat* srcFormat, const void* alphaPixels, int32_t alphaPitch,
                     const ColorFormat* alphaFormat, int destX, int destY, const ImageRect* srcRect, int mirror,
                     int transparentToAlpha, uint32_t transparentColor, int ditherMode, int colorOff, int alphaFromRed,
                     int keySkip, int paletteRemap) {
  // Subtracting in 64 bits keeps extreme coordinates from overflowing before the test for an empty
  // rectangle.
  const int64_t width64 = static_cast<int64_t>(srcRect->right) - srcRect->left;
  const int64_t height64 = static_cast<int64_t>(srcRect->bottom) - srcRect->top;
  if (width64 <= 0 || height64 <= 0) return -1;
  const ColorFormat* df = destFormat;
  const ColorFormat* sf = srcFormat;
  BlitRequest r{};
  r.df = df;
  r.sf = sf;
  r.af = alphaFormat;
  r.alphaPixels = alphaFormat ? alphaPixels : nullptr;
  r.alphaPitch = alphaPitch;
  r.srcRect = srcRect;
  r.destAlpha = df->alphaMask != 0;
  r.sourceAlpha = sf->alphaMask != 0;
  r.alphaFromSource = r.destAlpha && (r.alphaPixels != nullptr || r.sourceAlpha);
  // The source's own alpha takes precedence over a separate plane.
  r.alphaFromPlane = r.destAlpha && r.alphaPixels != nullptr && !r.sourceAlpha;
  // Making a colour transparent applies only when the destination has alpha and nothing else
  // supplies it.
  r.transparentToAlpha = r.alphaFromSource || !r.destAlpha || alphaFromRed ? 0 : transparentToAlpha;
  r.keySkip = mirror ? 0 : keySkip;
  r.mirror = mirror;
  r.transparentColor = transparentColor;
  r.ditherMode = ditherMode;
  r.colorOff = colorOff;
  r.alphaFromRed = alphaFromRed;
  r.paletteRemap = paletteRemap;
  if (!IsPlainDepth(df) || !IsPlainDepth(sf)) return 0;
  if (r.alphaFromPlane && !IsPlainDepth(alphaFormat)) return 0;
  r.sb = sf->bytesPerPixel;
  r.db = df->bytesPerPixel;
  r.sameColorMasks = sf->bitsPerPixel == df->bitsPerPixel && sf->redMask == df->redMask &&
                     sf->greenMask == df->greenMask && sf->blueMask == df->blueMask;

  Span s;
  s.width = static_cast<int>(width64);
  s.height = static_cast<int>(height64);
  s.srcPitch = srcPitch;
  s.destPitch = destPitch;
  s.src = static_cast<const uint8_t*>(srcPixels) + static_cast<std::ptrdiff_t>(srcRect->top) * srcPitch +
          static_cast<std::ptrdiff_t>(srcRect->left) * r.sb;
  s.dest = static_cast<uint8_t*>(destPixels) + static_cast<std::ptrdiff_t>(destY) * destPitch +
           static_cast<std::ptrdiff_t>(destX) * r.db;

  if (TakesPaletteRemap(r)) {
    RemapPalette(s, r);
    return 0;
  }
  if (r.db == 1 && r.sb != 1 && !alphaFromRed && !mirror) {
    ToNearestPaletteEntries(s, r);
    return 0;
  }
  // Only 8-bit sources get this far under these conditions, since deeper ones were handled just
  // above. Their palettes are equal here, or no remap was asked for.
  if (r.db == 1 && !colorOff && !r.keySkip && !alphaFromRed && !mirror) return CopyIndices(s);
  if (TakesSameLayout(r)) {
    CopySameLayout(s, r.sb, mirror, r.keySkip, transparentColor);
    return 0;
  }
  if (TakesKeySkipIntoArgb(r)) {
    KeySkipIntoArgb(s, transparentColor);
    return 0;
  }
  if (TakesKeyToAlphaSameLayout(r)) {
    KeyToAlphaSameLayout(s, r);
    return 0;
  }
  // A refusal has written nothing, so the pixel-by-pixel path can take over the rectangle from the
  // start.
  if (TakesFixedLayout(r) && ConvertFixedLayout(s, df, sf, r.transparentToAlpha, transparentColor, r.alphaFromSource))
    return 0;
  ConvertPixelByPixel(s, r);
  return 0;
}

}  // namespace zt
