// The drawing functions' own state and their entries in the device layer's
// hooks. The functions themselves are public (graphics_api.h).
#pragma once

namespace zt {

// Frees the scratch copy of DrawVertices2D (graphics end).
void FreeDrawVerticesScratch();
// The clear of the draw target and the scratch buffer's release in the
// device layer's hooks.
void InstallGraphDrawing();

}  // namespace zt
