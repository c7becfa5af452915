// The rotated and scaled blit: the turned corners in single precision, then
// either the mirrored quad or the walk over the clipped bounding rectangle
// with its source positions in 14.18 fixed point. Source rows are addressed
// through the pitch, so images of any height are walked without row tables.
#include <algorithm>
#include <cmath>

#include "engine/base/numbers.h"
#include "engine/raster/call.h"
#include "engine/raster/shapes.h"

namespace zt {

using raster::ImageInfo;
using raster::Job;

namespace {

constexpr float kOne = 262144.0f;  // 1.0 in 14.18

uint32_t Trunc(float v) { return static_cast<uint32_t>(TruncFloatToInt(v)); }

// The source position of target pixel (x, y) along one axis: the wrapped
// 32-bit numerator divided by the scale, rounded to single precision, then
// toward zero, plus the source's half size.
uint32_t SourceAt(uint32_t numerator, float scale, int32_t size) {
  const float q = static_cast<float>(static_cast<int32_t>(numerator) / static_cast<double>(scale));
  return Trunc(q) + (static_cast<uint32_t>(size >> 1) << 18);
}

}  // namespace

void RotateBlitMemImgWith(const RasterDrawSettings& settings, MEMIMG* target, const MEMIMG* source, int centerX,
                          int centerY, float angle, float scale, int transparent, int turn, const MEMIMG* blendImage) {
  ImageInfo d, s, b{};
  if (!raster::CheckPair(target, source, &d, &s)) return;
  // A scale of 0 has no steps, and angles or scales that are not numbers
  // have no corners.
  if (!std::isfinite(angle) || !std::isfinite(scale) || scale == 0.0f) return;

  float sine, cosine;
  GetSinCos(angle, &sine, &cosine);
  const int32_t sn = TruncFloatToInt(sine * kOne), cs = TruncFloatToInt(cosine * kOne);
  const float hw = static_cast<float>(s.width) * scale * 0.5f, hh = static_cast<float>(s.height) * scale * 0.5f;
  const float hc = hw * static_cast<float>(cs), hs = hw * static_cast<float>(sn);
  const float vc = hh * static_cast<float>(cs), vs = hh * static_cast<float>(sn);
  const uint32_t cx = static_cast<uint32_t>(centerX) << 18, cy = static_cast<uint32_t>(centerY) << 18;
  // Top-left, bottom-left, bottom-right, top-right.
  const int32_t px[4] = {static_cast<int32_t>(cx + Trunc(vs - hc)), static_cast<int32_t>(cx + Trunc(-hc - vs)),
                         static_cast<int32_t>(cx + Trunc(hc - vs)), static_cast<int32_t>(cx + Trunc(hc + vs))};
  const int32_t py[4] = {static_cast<int32_t>(cy + Trunc(-hs - vc)), static_cast<int32_t>(cy + Trunc(vc - hs)),
                         static_cast<int32_t>(cy + Trunc(hs + vc)), static_cast<int32_t>(cy + Trunc(hs - vc))};

  if (turn) {
    // The source's left edge on the turned image's right edge.
    const int32_t corners[8] = {px[3] / (1 << 18), py[3] / (1 << 18), px[0] / (1 << 18), py[0] / (1 << 18),
                                px[2] / (1 << 18), py[2] / (1 << 18), px[1] / (1 << 18), py[1] / (1 << 18)};
    MapQuadMemImgWith(settings, target, source, corners, transparent, blendImage);
    return;
  }

  const bool bi = blendImage != nullptr;
  if (bi && !raster::DescribeBlend(blendImage, s.width, s.height, &b)) return;
  const uint32_t du = Trunc(static_cast<float>(cs) / scale), dv = Trunc(-static_cast<float>(sn) / scale);
  plat::RECT r = {*std::min_element(px, px + 4) / (1 << 18) - 2, *std::min_element(py, py + 4) / (1 << 18) - 2,
                  *std::max_element(px, px + 4) / (1 << 18) + 4, *std::max_element(py, py + 4) / (1 << 18) + 4};
  r = raster::ClipToTarget(r, settings, d);
  const int32_t cols = r.right - r.left, rows = r.bottom - r.top;
  if (cols <= 0 || rows <= 0) return;

  raster::PaletteCopy pal;
  Job j{};
  raster::LoopFn loop = raster::PickSourceLoop(settings, 0, s, raster::kRotate, bi, transparent, &pal, &j);
  if (!loop) return;

  const uint32_t rx = static_cast<uint32_t>(r.left) - static_cast<uint32_t>(centerX);
  const uint32_t top = static_cast<uint32_t>(r.top) - static_cast<uint32_t>(centerY);
  const uint32_t bottom = static_cast<uint32_t>(r.bottom) - static_cast<uint32_t>(centerY);
  const uint32_t ucs = static_cast<uint32_t>(cs), usn = static_cast<uint32_t>(sn);
  const uint32_t u0 = SourceAt(rx * ucs + top * usn, scale, s.width);
  const uint32_t v0 = SourceAt(top * ucs - rx * usn, scale, s.height);
  const uint32_t u1 = SourceAt(rx * ucs + bottom * usn, scale, s.width);
  const uint32_t v1 = SourceAt(bottom * ucs - rx * usn, scale, s.height);
  // clang-format off
  j.rot = {u0, v0, du, dv, static_cast<uint32_t>(static_cast<int32_t>(u1 - u0) / rows),
           static_cast<uint32_t>(static_cast<int32_t>(v1 - v0) / rows)};
  // clang-format on

  j.dst = d.pixels + r.top * d.pitch + static_cast<ptrdiff_t>(r.left) * d.bpp;
  j.dstPitch = d.pitch;
  j.w = cols;
  j.h = rows;
  raster::SetShapeSource(s, bi ? &b : nullptr, &j);
  loop(j);
}

void RotateBlitMemImg(MEMIMG* target, const MEMIMG* source, int centerX, int centerY, float angle, float scale,
                      int transparent, int turn, const MEMIMG* blendImage) {
  RotateBlitMemImgWith(GetRasterDrawSettings(), target, source, centerX, centerY, angle, scale, transparent, turn,
                       blendImage);
}

}  // namespace zt
