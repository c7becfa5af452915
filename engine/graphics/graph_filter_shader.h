// Graph filters and blends as pixel-shader passes: the shaders of the
// embedded shader archive, the work textures passes render into, the draw
// state saved around the passes, the pass quad and the final copy into the
// destination graph.
#pragma once

#include "engine/device/shader_pack_layout.h"
#include "engine/graphics/graph_filter.h"

namespace zt {

// The work textures passes render into: two per power-of-two side, -1 until
// made.
struct FilterWorkTextures {
  static constexpr int kSides = 16;  // sides 1 .. 32768
  int Graphs[kSides][2];
};

// One handle per shader file of the archive, and one per entry of the
// RGBA-mix pack; -1 until loaded, and loaded again when lost.
struct NamedShader {
  char Name[32];
  int Handle;
};
struct FilterShaderHandles {
  NamedShader Named[64];
  int NamedCount;
  int Pack[kRgbaMixPackEntries];
};

// The Level pass's gamma table: a 256 x 1 graph, with the gamma it holds.
struct LevelTable {
  int Graph = -1;
  float Gamma = -1.0f;
};

constexpr FilterWorkTextures NoWorkTextures() {
  FilterWorkTextures t{};
  for (auto& side : t.Graphs) side[0] = side[1] = -1;
  return t;
}
constexpr FilterShaderHandles NoFilterShaders() {
  FilterShaderHandles s{};
  for (int& h : s.Pack) h = -1;
  return s;
}

// The passes' device resources, kept in GraphicsCore() for the run.
struct FilterShaderState {
  FilterWorkTextures workTextures = NoWorkTextures();
  FilterShaderHandles shaders = NoFilterShaders();
  LevelTable levelTable;
};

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
