// Graph filters and blends as pixel-shader passes: the shaders of the
// embedded shader archive, the work textures passes render into, the draw
// state saved around the passes, the pass quad and the final copy into the
// destination graph.
#pragma once

#include "engine/graphics/graph_filter.h"

namespace zt {

// 1 when filters run on the device: Direct3D with programmable shaders.
int FilterShadersUsable();

// The device path of the dispatcher for a validated, clipped job. 0 when
// every pass ran; -1 on failure (the draw state is restored either way);
// kFilterNeedsCpu when the job's graphs cannot be sampled as one texture
// each (a graph made of several texture pieces): the caller runs the CPU
// pass instead.
constexpr int kFilterNeedsCpu = -2;
int RunShaderFilter(FilterJob* job, const int* params);

// Graphics start: the work textures, shader handles and the gamma table of
// an earlier start are gone, and their handle values may name new objects.
void ForgetFilterResources();

}  // namespace zt
