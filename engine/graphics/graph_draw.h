// The drawing functions' own state. The functions themselves are public
// (graphics_api.h).
#pragma once

#include <cstdint>

#include "engine/device/vertex_batch.h"

namespace zt {

// The scratch memory of the drawing functions, kept in GraphicsCore() so that
// graphics end finds it.
struct GraphDrawScratch {
  // The copy of DrawVertices2D's vertices whose colours were scaled: it only
  // grows, and graphics end frees it.
  void* vertices = nullptr;
  uint32_t vertexBytes = 0;  // bytes the copy can hold
  // The 8 x 8 grid of a quad that is no parallelogram; reused by every such draw.
  static constexpr int kQuadGridSide = 8;
  BatchVertex2DTex quadGrid[kQuadGridSide * kQuadGridSide];
};

// Frees the scratch copy of DrawVertices2D (graphics end).
void FreeDrawVerticesScratch();

}  // namespace zt
