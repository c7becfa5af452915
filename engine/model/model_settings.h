// The instance settings: each public setter (declared in model_api.h) stores
// a value and marks what must be recomputed; nothing is recomputed here.
#pragma once

#include "engine/model/model_api.h"
#include "engine/model/model_records.h"

namespace zt {

// The emissive colour-scale rule. A scale other than (1, 1, 1, 1) switches
// the scale on; (1, 1, 1, 1) switches it off only when the other three
// scales are all 1 too. Marks the reference (when given) on a change and
// reports whether there was one.
bool MV1SetColorScaleEmissive(ModelColorScale* scale, const FloatColor& value, const MV1ChangeRef* ref);
// Opacity: stores and marks on a change; scale-active is not touched.
bool MV1SetColorScaleOpacity(ModelColorScale* scale, float opacity, const MV1ChangeRef* ref);

}  // namespace zt
