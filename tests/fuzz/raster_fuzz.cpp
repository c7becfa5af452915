// The blits and the shapes with images, run tables, settings, rectangles,
// vertices, angles, scales and lines taken from the input (coordinates near
// the integer limits and floats of any bit pattern included). The
// destination is a view inside a larger store whose frame must stay as it
// was; pixel buffers end exactly at their last pixel.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/image/memimg.h"
#include "engine/raster/raster.h"
#include "engine/raster/shapes.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  int32_t Int(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(Byte() % static_cast<uint32_t>(hi - lo + 1)); }
  uint32_t Word() { return Byte() | Byte() << 8 | Byte() << 16 | static_cast<uint32_t>(Byte()) << 24; }
  // A coordinate: mostly near the images, sometimes any 32-bit value.
  int32_t Coord(int32_t lo, int32_t hi) { return (Byte() & 7) == 0 ? static_cast<int32_t>(Word()) : Int(lo, hi); }
  // A float: mostly a small value, sometimes any bit pattern (NaN, infinity).
  float Float() {
    if (Byte() & 1) return static_cast<float>(static_cast<int8_t>(Byte())) / 16.0f;
    uint32_t w = Word();
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool tables = (zt::InitMemImgTables(), true);
  (void)tables;
  Input in{data, size};
  const int ct = in.Byte() & 1;
  const int kind = in.Byte() % 3;
  const int sw = in.Int(1, 40), sh = in.Int(1, 6), dw = in.Int(1, 40), dh = in.Int(1, 6);
  const int bpp = zt::MemImgBytesPerPixel(ct, kind == 0, kind == 2);
  const int dbpp = ct == 1 ? 4 : 2;

  std::vector<uint8_t> srcPixels(static_cast<size_t>(sw) * bpp * sh);
  for (auto& b : srcPixels) b = in.Byte();
  zt::MEMIMG src{};
  if (zt::InitMemImg(&src, sw, sh, sw * bpp, in.Word(), ct, kind == 0, kind == 2, 1, srcPixels.data()) != 0) return 0;
  if (kind == 0) {
    for (int i = 0; i < 1024; ++i) src.base->palette[i] = in.Byte();
  }
  // Run table bytes straight from the input, flagged valid.
  const size_t tableBytes = static_cast<size_t>(sw + 5) * sh;
  for (size_t i = 0; i < tableBytes; ++i) src.base->runTable[i] = in.Byte();
  src.base->runTableFlag = in.Byte() & 1;
  src.base->paletteCount = static_cast<int32_t>(in.Word());

  const int fw = dw + 4, fh = dh + 4, pitch = fw * dbpp;
  std::vector<uint8_t> store(static_cast<size_t>(pitch) * fh);
  for (auto& b : store) b = in.Byte();
  const std::vector<uint8_t> before = store;
  zt::MEMIMG whole{}, dst{};
  zt::InitMemImg(&whole, fw, fh, pitch, 0, ct, 0, 0, 0, store.data());
  zt::DeriveMemImg(&dst, &whole, 2, 2, dw, dh);

  std::vector<uint8_t> blendPixels(static_cast<size_t>(sw) * sh);
  for (auto& b : blendPixels) b = in.Byte();
  zt::MEMIMG blend{};
  zt::InitMemImg(&blend, sw, sh, sw, 0, zt::kMemImgBlend8, 0, 0, 0, blendPixels.data());

  zt::RasterDrawSettings s{};
  s.drawArea = {in.Int(-8, 48), in.Int(-8, 16), in.Int(-8, 48), in.Int(-8, 16)};
  const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5};
  s.blendMode = modes[in.Byte() % 8];
  s.blendParam = in.Int(-2, 260);
  for (int i = 0; i < 4; ++i) s.brightness[i] = in.Byte();
  const int trans = in.Byte() % 3;
  const int mmx = in.Byte() & 1;
  const zt::MEMIMG* bi = (in.Byte() & 1) ? &blend : nullptr;

  zt::BlitMemImgWith(s, mmx, &dst, &src, in.Int(-45, 45), in.Int(-8, 8), trans, bi);
  int32_t corners[4];
  for (int i = 0; i < 4; ++i) corners[i] = (in.Byte() & 1) ? static_cast<int32_t>(in.Word()) : in.Int(-50, 50);
  zt::StretchBlitMemImgWith(s, mmx, &dst, &src, corners, trans, bi);

  int32_t v[12];
  for (int i = 0; i < 12; ++i) v[i] = in.Coord(-50, 50);
  zt::MapTriangleMemImgWith(s, &dst, (in.Byte() & 3) ? &src : nullptr, v, trans, bi, in.Word());
  int32_t q[8];
  for (int i = 0; i < 8; ++i) q[i] = in.Coord(-50, 50);
  zt::MapQuadMemImgWith(s, &dst, &src, q, trans, bi);
  const int cx = in.Coord(-50, 50), cy = in.Coord(-20, 20);
  const float angle = in.Float(), scale = in.Float();
  zt::RotateBlitMemImgWith(s, &dst, &src, cx, cy, angle, scale, trans, in.Byte() & 1, bi);
  int32_t rect[4];
  for (int i = 0; i < 4; ++i) rect[i] = in.Coord(-50, 50);
  zt::FillRectMemImgWith(s, &dst, (in.Byte() & 3) ? rect : nullptr, in.Word());
  zt::MemImgLine lines[3];
  for (zt::MemImgLine& l : lines)
    l = {in.Coord(-50, 50), in.Coord(-20, 20), in.Coord(-50, 50), in.Coord(-20, 20), in.Word(), 0};
  zt::PlotLineListMemImgWith(s, &dst, lines, in.Int(-1, 3));

  // The frame around the destination view is never written.
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < fw; ++x) {
      if (x >= 2 && x < 2 + dw && y >= 2 && y < 2 + dh) continue;
      if (std::memcmp(&store[y * pitch + x * dbpp], &before[y * pitch + x * dbpp], dbpp) != 0) std::abort();
    }
  zt::ReleaseMemImg(&dst);
  zt::ReleaseMemImg(&whole);
  zt::ReleaseMemImg(&blend);
  zt::ReleaseMemImg(&src);
  return 0;
}
