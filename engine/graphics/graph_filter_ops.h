// What each graph filter and blend computes on the CPU, over A8R8G8B8
// images (4 bytes a pixel: blue, green, red, alpha). These are the
// reference the device's pixel shaders follow, and the path taken when no
// programmable shaders are in use.
#pragma once

#include "engine/graphics/graphics_api.h"
#include "engine/image/base_image.h"

namespace zt {

constexpr int kFilterTypeCount = kFilterPremultipliedAlpha + 1;
constexpr int kBlendTypeCount = kBlendMultipleAOnly + 1;

// Luminance at 4096 times the 0..255 scale.
int SoftLuminance(int red, int green, int blue);

// Each kernel reads width x height pixels of src from (0, 0) and writes dest
// from (0, 0); the images must be at least that large. src and dest may be
// the same image for the per-pixel kernels (all but Gauss and DownScale).
void SoftFilterMono(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, float cbPrime, float crPrime);
// Both directions; dest must not be src. -1 when the work image cannot be made.
int SoftFilterGauss(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, int pixelWidth, float strength);
// The divisor is snapped to 2, 4 or 8; dest gets (width / d) x (height / d).
void SoftFilterDownScale(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, int divisor);
int SnapDownScaleDivisor(int divisor);
int SnapGaussWidth(int pixelWidth);
// The blur's 16 weights for a snapped width and a strength (zero past the
// width's taps), kept until either changes: the game blurs with the same
// width and strength every frame.
struct GaussWeightCache {
  float Weights[16];
  int PixelWidth = 0;
  float Strength = -1.0f;  // none cached yet
};
const float* GaussWeights(int pixelWidth, float strength);
// comparison 2 clips the darker pixels, 5 the brighter; fill: r, g, b, a in
// 0..1. Clipped pixels keep dest's own value when fill is null.
int SoftFilterBrightClip(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, int comparison, float threshold,
                         const float* fill);
void SoftFilterHsb(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, int kind, float hue,
                   float saturationPrime, float brightnessPrime);
void SoftFilterInvert(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height);
void SoftFilterLevel(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, float minimum, float maximum,
                     float gamma, float outMinimum, float outMaximum);
void SoftFilterTwoColor(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, float threshold,
                        const float* dark, const float* bright);
// gradient: its first row is the map, left end for black.
void SoftFilterGradientMap(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height, const BASEIMAGE* gradient,
                           int reverse);
void SoftFilterPremultipliedAlpha(const BASEIMAGE* src, BASEIMAGE* dest, int width, int height);
// Blend types 0 and 2..16; ratio 0..1. -1 for another type.
int SoftBlend(const BASEIMAGE* src, const BASEIMAGE* blend, BASEIMAGE* dest, int width, int height, int type,
              float ratio);
// selectors: red, green, blue, alpha, each a kRgbaMix selector (src's
// channels are the source ones, blend's the blend ones); any other value
// leaves its channel as dest has it.
void SoftBlendRgbaMix(const BASEIMAGE* src, const BASEIMAGE* blend, BASEIMAGE* dest, int width, int height,
                      const int* selectors);

}  // namespace zt
