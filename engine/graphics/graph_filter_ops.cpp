/*
 * Computes the filters and blends on the CPU over images of four bytes a pixel. Settings are first
 * turned into integers or lookup tables: luminance and its thresholds are scaled by 4096, ratios,
 * hue, saturation and brightness by 256, blur weights by 65536. The per-pixel filters hand a small
 * function to ForEachPixel, while the two blends walk three images side by side. The blur goes
 * through a work image, rows first and columns second, with weights from a cache that the shader
 * path also reads.
 */
#include "engine/graphics/graph_filter_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/graphics/graphics_core.h"

namespace zt {

namespace {

// Pixel channels in memory order.
enum { kB = 0, kG = 1, kR = 2, kA = 3 };

// clang-format off
const uint8_t* Row(const BASEIMAGE* image, int y) { return static_cast<const uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch; }
// pitch counts bytes, not pixels; y is widened before the multiply so that the offset of a large
// image cannot overflow int.
uint8_t* Row(BASEIMAGE* image, int y) { return static_cast<uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch; }
// clang-format on

int Clamp255(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }
float ClampF(float value, float low, float high) { return value < low ? low : value > high ? high : value; }
int ColorByte(float value) { return Clamp255(static_cast<int>(value * 255.0f)); }

// Division rounding toward minus infinity (the blends' fixed-point mix can
// go below zero before the shift).
int64_t FloorDiv(int64_t value, int64_t divisor) {
  // C++ division cuts toward zero, so a remainder with differing signs needs one less: -1 / 65536
  // gives q = 0 and becomes -1.
  int64_t q = value / divisor;
  return (value % divisor != 0 && ((value < 0) != (divisor < 0))) ? q - 1 : q;
}

// Runs op(srcPixel, destPixel) over the area; the per-pixel filters read a
// pixel fully before writing it, so src may be dest.
template <typename Op>
void ForEachPixel(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, Op op) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = Row(src, y);
    uint8_t* d = Row(dest, y);
    for (int x = 0; x < width; ++x, s += 4, d += 4) op(s, d);
  }
}

}  // namespace

// pixelWidth must already be snapped to 8, 16 or 32, since w holds 16 entries, and strength must
// be above zero, since it divides. The pointer leads into the shared cache, so a later call with
// other settings overwrites what it shows.
const float* GaussWeights(int pixelWidth, float strength) {
  GaussWeightCache& cache = GraphicsCore().gaussWeights;
  if (std::fabs(cache.Strength - strength) > 0.0002f || cache.PixelWidth != pixelWidth) {
    int n = pixelWidth / 2;
    double w[16];
    double total = 0.0;
    for (int k = 0; k < n; ++k) {
      w[k] = std::exp(-static_cast<double>(k) * k / (2.0 * strength));
      // The centre counts once and the other weights stand for both sides. With width 8 and
      // strength 0.5 the terms are 1, 0.368, 0.018 and 0.0001, so total is about 1.773 and
      // Weights[0] about 0.564.
      total += k == 0 ? w[k] : 2.0 * w[k];
    }
    for (int k = 0; k < 16; ++k) cache.Weights[k] = k < n ? static_cast<float>(w[k] / total) : 0.0f;
    cache.PixelWidth = pixelWidth;
    cache.Strength = strength;
  }
  return cache.Weights;
}

namespace {

// One blur direction: count samples of `stride` bytes apart starting at in,
// edges repeating the first and last sample.
void GaussLine(const uint8_t* in, int inStride, uint8_t* out, int outStride, int count, const int* W, int n) {
  // Neighbours are read after earlier results have been written, so in and out must not overlap.
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < 4; ++c) {
      auto at = [&](int index) {
        return static_cast<int64_t>(in[static_cast<ptrdiff_t>(std::clamp(index, 0, count - 1)) * inStride + c]);
      };
      int64_t pairs = 0;
      for (int k = 1; k < n; ++k) {
        // Weight k covers two pixels on each side, at distances 2k - 1 and 2k: for k = 1 these are
        // i - 2, i - 1, i + 1 and i + 2. With n = 4 the blur reaches 6 pixels out.
        int64_t four = at(i - (2 * k - 1)) + at(i - 2 * k) + at(i + 2 * k - 1) + at(i + 2 * k);
        pairs += four * W[k];
      }
      // Four samples were added per weight, but the normalised weights count it twice, hence the
      // halving. The shift by 16 then removes the 65536 scale.
      int64_t total = (pairs >> 1) + at(i) * W[0];
      out[static_cast<ptrdiff_t>(i) * outStride + c] = static_cast<uint8_t>(Clamp255(static_cast<int>(total >> 16)));
    }
  }
}

void CopyArea(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height) {
  for (int y = 0; y < height; ++y) std::memmove(Row(dest, y), Row(src, y), static_cast<size_t>(width) * 4);
}

// The blend's colour f of one channel, before the mix by ratio and alpha.
int BlendColor(int type, int s, int b) {
  switch (type) {
    case kBlendNormal: return b;
    case kBlendMultiple: return (s * b) >> 8;
    case kBlendDifference: return std::max(s - b, 0);
    case kBlendAdd: return std::min(s + b, 255);
    case kBlendScreen: return 255 - (((255 - b) * (255 - s)) >> 8);
    // Overlay picks its formula by the source channel, HardLight by the blend channel; the two
    // formulas are the same. They nearly meet in the middle: with b = 100, s = 127 gives 99 and s
    // = 128 gives 101.
    case kBlendOverlay: return s < 128 ? (2 * s * b) >> 8 : std::min(((2 * ((256 - s) * b + 256 * s)) >> 8) - 255, 255);
    case kBlendDodge: return b == 255 ? 255 : std::min((s << 8) / (255 - b), 255);
    // The + 1 keeps the divisor above zero: s = 200, b = 127 gives -14080 / 128 + 255 = 145.
    case kBlendBurn: return std::max(((s - 255) * 256) / (b + 1) + 255, 0);
    case kBlendDarken: return std::min(s, b);
    case kBlendLighten: return std::max(s, b);
    case kBlendSoftLight: {
      float e = b < 128 ? 2.0f * (1.0f - b / 255.0f) : 0.5f / (b / 255.0f);
      return Clamp255(static_cast<int>(255.0f * std::pow(s / 255.0f, e)));
    }
    case kBlendHardLight:
      return b < 128 ? (2 * s * b) >> 8 : std::min(((2 * ((256 - s) * b + 256 * s)) >> 8) - 255, 255);
    case kBlendExclusion: return std::min((2 * ((128 - s) * b + 128 * s)) >> 8, 255);
    default: return s;
  }
}

}  // namespace

// The weights are about 0.299, 0.587 and 0.114 times 4096 and add up to 4094, so white gives
// 1043970, which is 254 after a shift by 12.
int SoftLuminance(int red, int green, int blue) { return 1224 * red + 2404 * green + 466 * blue; }

// Both snaps go up to the next size and stop at the largest: width 9 becomes 16, divisor 5 becomes
// 8.
int SnapGaussWidth(int pixelWidth) { return pixelWidth <= 8 ? 8 : pixelWidth <= 16 ? 16 : 32; }
int SnapDownScaleDivisor(int divisor) { return divisor < 3 ? 2 : divisor <= 4 ? 4 : 8; }

void SoftFilterMono(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, float cbPrime, float crPrime) {
  float cb = ClampF(cbPrime / 200.0f, -0.5f, 0.5f);
  float cr = ClampF(crPrime / 200.0f, -0.5f, 0.5f);
  // The offsets share the luminance's 4096 scale so they can be added before the shift. crPrime
  // 100 gives cr = 0.5 and lifts red by about 178 levels.
  int offR = static_cast<int>(1.402f * cr * 255.0f * 4096.0f);
  int offG = static_cast<int>((-0.34414f * cb - 0.71414f * cr) * 255.0f * 4096.0f);
  int offB = static_cast<int>(1.772f * cb * 255.0f * 4096.0f);
  ForEachPixel(src, dest, width, height, [&](const uint8_t* s, uint8_t* d) {
    int l = SoftLuminance(s[kR], s[kG], s[kB]);
    uint8_t a = s[kA];
    d[kR] = static_cast<uint8_t>(Clamp255((l + offR) >> 12));
    d[kG] = static_cast<uint8_t>(Clamp255((l + offG) >> 12));
    d[kB] = static_cast<uint8_t>(Clamp255((l + offB) >> 12));
    d[kA] = a;
  });
}

int SoftFilterGauss(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, int pixelWidth, float strength) {
  // A strength this small would make GaussWeights divide by zero or nearly so; the area is copied
  // unchanged instead.
  if (strength < 1e-7f) {
    CopyArea(src, dest, width, height);
    return 0;
  }
  pixelWidth = SnapGaussWidth(pixelWidth);
  const float* w = GaussWeights(pixelWidth, strength);
  int n = pixelWidth / 2;
  int W[16];
  for (int k = 0; k < n; ++k) W[k] = static_cast<int>(w[k] * 65536.0f);
  BASEIMAGE work{};
  // The column step needs the blurred rows beside the source. If the image cannot be made, dest is
  // left untouched.
  if (AllocBaseImageARGB8(width, height, &work) < 0) return -1;
  for (int y = 0; y < height; ++y) GaussLine(Row(src, y), 4, Row(&work, y), 4, width, W, n);
  for (int x = 0; x < width; ++x)
    GaussLine(Row(&work, 0) + x * 4, work.pitch, Row(dest, 0) + x * 4, dest->pitch, height, W, n);
  FreeBaseImage(&work);
  return 0;
}

void SoftFilterDownScale(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, int divisor) {
  divisor = SnapDownScaleDivisor(divisor);
  // A block holds 4, 16 or 64 pixels, so the shift gives its average. Pixels that do not fill a
  // block are dropped: width 10 with divisor 4 gives 2 pixels.
  int shift = divisor == 2 ? 2 : divisor == 4 ? 4 : 6;
  for (int oy = 0; oy < height / divisor; ++oy) {
    uint8_t* d = Row(dest, oy);
    for (int ox = 0; ox < width / divisor; ++ox, d += 4) {
      int sum[4] = {0, 0, 0, 0};
      for (int y = 0; y < divisor; ++y) {
        const uint8_t* s = Row(src, oy * divisor + y) + static_cast<ptrdiff_t>(ox) * divisor * 4;
        for (int x = 0; x < divisor; ++x, s += 4)
          for (int c = 0; c < 4; ++c) sum[c] += s[c];
      }
      for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>(sum[c] >> shift);
    }
  }
}

int SoftFilterBrightClip(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, int comparison, float threshold,
                         const float* fill) {
  if (comparison != kBrightClipDarker && comparison != kBrightClipBrighter) return -1;
  float t = ClampF(threshold / 255.0f, 0.0f, 1.0f);
  int T = static_cast<int>(t * 255.0f * 4096.0f);
  uint8_t color[4] = {0, 0, 0, 0};
  if (fill) {
    color[kR] = static_cast<uint8_t>(ColorByte(fill[0]));
    color[kG] = static_cast<uint8_t>(ColorByte(fill[1]));
    color[kB] = static_cast<uint8_t>(ColorByte(fill[2]));
    color[kA] = static_cast<uint8_t>(ColorByte(fill[3]));
  }
  ForEachPixel(src, dest, width, height, [&](const uint8_t* s, uint8_t* d) {
    int l = SoftLuminance(s[kR], s[kG], s[kB]);
    // A luminance equal to the threshold is kept in both modes. The copy below is a memmove
    // because d may be s.
    bool keep = comparison == kBrightClipBrighter ? l <= T : l >= T;
    if (keep)
      std::memmove(d, s, 4);
    else if (fill)
      std::memcpy(d, color, 4);
  });
  return 0;
}

void SoftFilterHsb(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, int kind, float hue,
                   float saturationPrime, float brightnessPrime) {
  // Hue runs over 1536 steps, six sectors of 256, so 120 degrees is 512. A shift is limited to
  // half a turn either way, a set hue to one full turn.
  float h = kind == kHsbShiftHue ? ClampF(hue / 360.0f, -0.5f, 0.5f) : ClampF(hue / 360.0f, 0.0f, 1.0f);
  float s = ClampF(saturationPrime / 100.0f, -1.0f, 1.0f);
  // Raising is stretched five times: 100 gives S = 1280 and a factor of 6, while -100 gives a
  // factor of 0, which is grey.
  if (s > 0.0f) s *= 5.0f;
  float b = brightnessPrime / 100.0f;
  int H6 = static_cast<int>(6.0f * h * 256.0f);
  int S = static_cast<int>(s * 256.0f);
  int B = static_cast<int>(b * 256.0f);
  ForEachPixel(src, dest, width, height, [&](const uint8_t* px, uint8_t* d) {
    int v[3] = {px[kR], px[kG], px[kB]};
    uint8_t alpha = px[kA];
    for (int& c : v) c = B < 1 ? (c * (B + 256)) >> 8 : c + (((255 - c) * B) >> 8);
    int mx = std::max({v[0], v[1], v[2]});
    int mn = std::min({v[0], v[1], v[2]});
    int L = (mx + mn) >> 1;
    int hueValue = 0, sat = 0;
    if (mx != mn) {
      // mx differs from mn here, so neither divisor can be zero.
      sat = (mx - mn) * 256 / (L > 128 ? 512 - mx - mn : mx + mn);
      // r, g and bl measure how far a channel lies below the maximum, from 0 to 256. The hue can
      // go below zero just when red is the maximum, and then wraps round the circle.
      int r = (mx - v[0]) * 256 / (mx - mn);
      int g = (mx - v[1]) * 256 / (mx - mn);
      int bl = (mx - v[2]) * 256 / (mx - mn);
      if (v[0] == mx)
        hueValue = bl - g;
      else if (v[1] == mx)
        hueValue = (r - bl) + 512;
      else
        hueValue = (g - r) + 1024;
      if (hueValue < 0) hueValue += 1536;
    }
    if (kind == kHsbShiftHue) {
      hueValue = ((hueValue + H6) % 1536 + 1536) % 1536;
    } else {
      // A full turn must become 0, because sector 6 would fall into the default case and come out
      // magenta.
      hueValue = H6 >= 1536 ? H6 - 1536 : H6;
    }
    sat = std::min(((S + 256) * sat) >> 8, 256);
    int f = hueValue & 255;
    int rgb[3];
    switch (hueValue >> 8) {
      case 0: rgb[0] = 255, rgb[1] = f, rgb[2] = 0; break;
      case 1: rgb[0] = 255 - f, rgb[1] = 255, rgb[2] = 0; break;
      case 2: rgb[0] = 0, rgb[1] = 255, rgb[2] = f; break;
      case 3: rgb[0] = 0, rgb[1] = 255 - f, rgb[2] = 255; break;
      case 4: rgb[0] = f, rgb[1] = 0, rgb[2] = 255; break;
      default: rgb[0] = 255, rgb[1] = 0, rgb[2] = 255 - f; break;
    }
    for (int& c : rgb) {
      // Low saturation pulls the hue toward 128, then L darkens or lightens it. A grey pixel has
      // sat 0 and stays grey whatever hue is set: L = 100 gives 2 * 100 * 128 >> 8 = 100.
      c = c + (((128 - c) * (256 - sat)) >> 8);
      c = L <= 128 ? (2 * L * c) >> 8 : c + (((255 - c) * (L - 128) * 2) >> 8);
    }
    d[kR] = static_cast<uint8_t>(Clamp255(rgb[0]));
    d[kG] = static_cast<uint8_t>(Clamp255(rgb[1]));
    d[kB] = static_cast<uint8_t>(Clamp255(rgb[2]));
    d[kA] = alpha;
  });
}

void SoftFilterInvert(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height) {
  ForEachPixel(src, dest, width, height, [](const uint8_t* s, uint8_t* d) {
    uint8_t a = s[kA];
    d[kR] = static_cast<uint8_t>(255 - s[kR]);
    d[kG] = static_cast<uint8_t>(255 - s[kG]);
    d[kB] = static_cast<uint8_t>(255 - s[kB]);
    d[kA] = a;
  });
}

void SoftFilterLevel(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, float minimum, float maximum,
                     float gamma, float outMinimum, float outMaximum) {
  float mn = ClampF(minimum / 255.0f, 0.0f, 1.0f), mx = ClampF(maximum / 255.0f, 0.0f, 1.0f);
  float omn = ClampF(outMinimum / 255.0f, 0.0f, 1.0f), omx = ClampF(outMaximum / 255.0f, 0.0f, 1.0f);
  // Keeps 1 / gamma finite. Gamma 2 gives the exponent 0.5, so table[64] is 127.
  if (gamma < 0.001f) gamma = 0.001f;
  if (mn > mx) mn = mx;
  if (omn > omx) omn = omx;
  int table[256];
  for (int i = 0; i < 256; ++i) table[i] = std::min(static_cast<int>(std::pow(i / 255.0f, 1.0f / gamma) * 255.0f), 255);
  int iMin = static_cast<int>(mn * 255.0f), iMax = static_cast<int>(mx * 255.0f);
  int oMin = static_cast<int>(omn * 255.0f), oMax = static_cast<int>(omx * 255.0f);
  ForEachPixel(src, dest, width, height, [&](const uint8_t* s, uint8_t* d) {
    uint8_t a = s[kA];
    for (int c : {kR, kG, kB}) {
      int v = s[c];
      int t;
      if (iMax == iMin) {
        // An empty input range is a step at the minimum rather than a
        // division by zero.
        t = v < iMin ? table[0] : table[255];
      } else {
        // With an input range of 50..150 the value 100 gives x = 128. The maximum itself gives
        // 256, one past the table, so it takes the last entry.
        int x = (v - iMin) * 256 / (iMax - iMin);
        t = x < 0 ? table[0] : x >= 256 ? table[255] : table[x];
      }
      d[c] = static_cast<uint8_t>(Clamp255((t * (oMax - oMin) + oMin * 256) >> 8));
    }
    d[kA] = a;
  });
}

void SoftFilterTwoColor(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, float threshold,
                        const float* dark, const float* bright) {
  // The threshold is on the 0..255 scale, and a luminance equal to it counts as bright. At 128 T
  // is 524288: grey 128 has luminance 524032 and is dark, grey 129 has 528126 and is bright.
  int T = static_cast<int>(threshold * 4096.0f);
  uint8_t colors[2][4];
  for (int i = 0; i < 2; ++i) {
    const float* c = i == 0 ? dark : bright;
    colors[i][kR] = static_cast<uint8_t>(ColorByte(c[0]));
    colors[i][kG] = static_cast<uint8_t>(ColorByte(c[1]));
    colors[i][kB] = static_cast<uint8_t>(ColorByte(c[2]));
    colors[i][kA] = static_cast<uint8_t>(ColorByte(c[3]));
  }
  ForEachPixel(src, dest, width, height, [&](const uint8_t* s, uint8_t* d) {
    int l = SoftLuminance(s[kR], s[kG], s[kB]);
    std::memcpy(d, colors[l < T ? 0 : 1], 4);
  });
}

void SoftFilterGradientMap(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, const BASEIMAGE* gradient,
                           int reverse) {
  uint8_t table[256][4];
  const uint8_t* first = Row(gradient, 0);
  // The row is resampled to 256 entries: a width of 512 takes every second pixel, a width of 2
  // splits the table in halves. Alpha comes from the gradient too.
  for (int i = 0; i < 256; ++i) std::memcpy(table[reverse ? 255 - i : i], first + ((i * gradient->width) >> 8) * 4, 4);
  ForEachPixel(src, dest, width, height, [&](const uint8_t* s, uint8_t* d) {
    int l = SoftLuminance(s[kR], s[kG], s[kB]);
    std::memcpy(d, table[std::min(l >> 12, 255)], 4);
  });
}

void SoftFilterPremultipliedAlpha(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height) {
  ForEachPixel(src, dest, width, height, [](const uint8_t* s, uint8_t* d) {
    int a = s[kA];
    for (int c : {kR, kG, kB}) d[c] = static_cast<uint8_t>((s[c] * a) >> 8);
    d[kA] = static_cast<uint8_t>(a);
  });
}

int SoftBlend(const BASEIMAGE* src, const BASEIMAGE* blend, BASEIMAGE* dest, int width, int height, int type,
              float ratio) {
  if (type < 0 || type >= kBlendTypeCount || type == kBlendRgbaMix) return -1;
  int r256 = static_cast<int>(ratio * 256.0f);
  for (int y = 0; y < height; ++y) {
    const uint8_t* sp = Row(src, y);
    const uint8_t* bp = Row(blend, y);
    uint8_t* dp = Row(dest, y);
    for (int x = 0; x < width; ++x, sp += 4, bp += 4, dp += 4) {
      int sa = sp[kA], ba = bp[kA];
      if (type == kBlendNormalAlphaCh || type == kBlendAddAlphaCh) {
        // a is the blend alpha after the ratio and D the combined alpha times 256. sa = 128, ba =
        // 128 and ratio 1 give a = 128 and D = 49152, an alpha of 192; the colours 200 and 100
        // then mix to 133.
        int a = (ba * r256) >> 8;
        int D = sa * (256 - a) + 256 * a;
        int out[3];
        if (type == kBlendNormalAlphaCh) {
          if (D <= 0) continue;  // nothing to show: the pixel stays as dest has it
          for (int c : {kR, kG, kB}) out[c] = (sp[c] * sa * (256 - a) + bp[c] * a * 256) / D;
          for (int c : {kR, kG, kB}) dp[c] = static_cast<uint8_t>(Clamp255(out[c]));
          dp[kA] = static_cast<uint8_t>(Clamp255(D >> 8));
        } else {
          int d = D >> 8;
          if (d <= 0) continue;
          for (int c : {kR, kG, kB}) out[c] = std::min((bp[c] * a + sp[c] * sa) / d, 255);
          for (int c : {kR, kG, kB}) dp[c] = static_cast<uint8_t>(out[c]);
          dp[kA] = static_cast<uint8_t>(Clamp255(d));
        }
        continue;
      }
      if (type == kBlendMultipleAOnly) {
        int64_t alpha = FloorDiv(
            static_cast<int64_t>(sa) * 65536 + static_cast<int64_t>(((ba * sa) >> 8) - sa) * r256 * 255, 65536);
        for (int c : {kR, kG, kB}) dp[c] = sp[c];
        dp[kA] = static_cast<uint8_t>(Clamp255(static_cast<int>(alpha)));
        continue;
      }
      // k is at most 255 * 256 = 65280 out of 65536, so even an opaque blend at ratio 1 keeps a
      // trace of the source: s = 0 and f = 255 give 254.
      int64_t k = static_cast<int64_t>(ba) * r256;
      int out[3];
      for (int c : {kR, kG, kB}) {
        int s = sp[c];
        int f = BlendColor(type, s, bp[c]);
        out[c] = Clamp255(static_cast<int>(FloorDiv(static_cast<int64_t>(s) * 65536 + (f - s) * k, 65536)));
      }
      for (int c : {kR, kG, kB}) dp[c] = static_cast<uint8_t>(out[c]);
      dp[kA] = static_cast<uint8_t>(sa);
    }
  }
  return 0;
}

void SoftBlendRgbaMix(const BASEIMAGE* src, const BASEIMAGE* blend, BASEIMAGE* dest, int width, int height,
                      const int* selectors) {
  // Output order red, green, blue, alpha, as the selectors of each graph.
  static const int kChannelOf[4] = {kR, kG, kB, kA};
  for (int y = 0; y < height; ++y) {
    const uint8_t* sp = Row(src, y);
    const uint8_t* bp = Row(blend, y);
    uint8_t* dp = Row(dest, y);
    for (int x = 0; x < width; ++x, sp += 4, bp += 4, dp += 4) {
      // Both pixels are read in full before the writes, so dest may be one of the inputs.
      uint8_t in[kRgbaMixBlendAlpha + 1];  // by selector
      for (int i = 0; i < 4; ++i)
        in[kRgbaMixSourceRed + i] = sp[kChannelOf[i]], in[kRgbaMixBlendRed + i] = bp[kChannelOf[i]];
      for (int o = 0; o < 4; ++o)
        if (selectors[o] >= kRgbaMixSourceRed && selectors[o] <= kRgbaMixBlendAlpha)
          dp[kChannelOf[o]] = in[selectors[o]];
    }
  }
}

}  // namespace zt
