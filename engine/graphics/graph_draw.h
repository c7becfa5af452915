// The drawing functions' own state. The functions themselves are public
// (graphics_api.h).
#pragma once

namespace zt {

// Frees the scratch copy of DrawVertices2D (graphics end).
void FreeDrawVerticesScratch();

}  // namespace zt
