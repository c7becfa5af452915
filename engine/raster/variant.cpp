/*
 * Turns draw settings into a pixel loop in three steps. The blend mode and parameter give a
 * drawing mode, the mode and the call's flags give a Variant, and the Variant's key is searched
 * for in the table of its colour type and path. Each hit also bumps that loop's counter, which
 * ForEachLoopCount reads back.
 */
#include "engine/raster/variant.h"

#include "engine/raster/loops.h"
#include "engine/raster/raster_settings.h"

namespace zt::raster {

int DrawModeOf(int blendMode, int p, bool paletteSource) {
  switch (static_cast<RasterBlendMode>(blendMode)) {
    case RasterBlendMode::None: return kOpaque;
    case RasterBlendMode::Alpha:
      // At 255 the source fully replaces the target, so the cheaper opaque loop serves.
      if (p == 255) return kOpaque;
      return p == 0 ? -1 : kAlphaBlend;
    case RasterBlendMode::Add: return p == 0 ? -1 : kAdditive;
    case RasterBlendMode::Sub: return (p == 0 && !paletteSource) ? -1 : kSubtractive;
    case RasterBlendMode::Mul: return kMultiply;
    case RasterBlendMode::Invert: return kInvertedAlpha;
    case RasterBlendMode::MulFade: return kFadedMultiply;
    default: return -1;
  }
}

Variant SelectVariant(int ct, Path path, Kind kind, int mode, int p, bool bi, bool br, bool tr, bool mmx) {
  Variant v{};
  v.ct = static_cast<uint8_t>(ct);
  v.path = path;
  v.kind = kind;
  v.mode = static_cast<uint8_t>(mode);
  v.bi = bi;
  v.br = br;
  // IsReachable refuses a run walk without transparency, so the caller's flag is overridden.
  v.tr = path == kRuns ? true : tr;
  v.form = kGeneral;
  const bool plainColour = !bi && !br && kind != kAlphaSrc;
  if (path == kPlain && plainColour) {
    if (mode == kAlphaBlend) {
      // Tested before the colour type: a 16-bit blend takes kHalfSum at p = 128 but kLerp at p =
      // 100.
      if (p == 128) {
        v.form = kHalfSum;
      } else if (ct == kMemImgR5G6B5) {
        v.form = kLerp;
      }
    } else if ((mode == kAdditive || mode == kSubtractive) && p == 255) {
      v.form = ct == kMemImgX8R8G8B8 ? kWord : kPair;
    }
  } else if (path == kStretch && plainColour && ct == kMemImgX8R8G8B8 && mode == kSubtractive && p == 255) {
    v.form = kWord;
  }
  v.mmx = v.form == kWord && mmx;
  return v;
}

namespace {

LoopTable TableFor(int ct, int path) {
  using Make = LoopTable (*)();
  // Rows follow the colour type's value and columns the order of Path; a new path needs its entry
  // at the same place.
  static constexpr Make kTables[2][kPathCount] = {
      {LoopTablePlain16, LoopTableRuns16, LoopTableStretch16, LoopTableTriangle16, LoopTableRotate16, LoopTableFill16,
       LoopTableLine16},
      {LoopTablePlain32, LoopTableRuns32, LoopTableStretch32, LoopTableTriangle32, LoopTableRotate32, LoopTableFill32,
       LoopTableLine32},
  };
  return kTables[ct][path]();
}

}  // namespace

LoopFn FindLoop(const Variant& v) {
  if (!IsReachable(v)) return nullptr;
  LoopTable t = TableFor(v.ct, v.path);
  const uint32_t key = v.Key();
  // The binary search relies on variants in ascending key order.
  size_t lo = 0, hi = t.size;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    uint32_t k = t.variants[mid].Key();
    if (k == key) {
      // Relaxed is enough for a plain tally that orders no other memory.
      t.counts[mid].fetch_add(1, std::memory_order_relaxed);
      return t.loops[mid];
    }
    if (k < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

void ForEachLoopCount(void (*fn)(const Variant& v, uint32_t count, void* user), void* user) {
  for (int ct = 0; ct < 2; ++ct) {
    for (int path = 0; path < kPathCount; ++path) {
      LoopTable t = TableFor(ct, path);
      for (size_t i = 0; i < t.size; ++i) {
        fn(t.variants[i], t.counts[i].load(std::memory_order_relaxed), user);
      }
    }
  }
}

}  // namespace zt::raster
