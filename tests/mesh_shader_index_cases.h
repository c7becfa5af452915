// The shader pack index keys of a mesh, one table for both sides: the model
// drawing that builds an index from a mesh's settings, and the pack programs
// that take the index apart. Each case gives the settings, the keys they add
// to the device layer's lighting parts, and what the programs read back.
#pragma once

namespace meshshader {

struct IndexCase {
  const char* name;
  // Settings.
  bool materialSpecular, vertexSpecular, vertexDiffuse, lightingOff, normalMap, sphereMap;
  int toonKind;               // 0, 1, 2
  int diffuseGradientBlend;   // toon 1: 2 multiplies
  int specularGradientBlend;  // toon 1: 1 adds (with specular on)
  int skinning;               // 0 rigid, 1 four bones, 2 eight bones
  // Keys added to the lighting parts.
  int vertexKeys, pixelKeys;
};

inline constexpr IndexCase kIndexCases[] = {
    {"plain", false, false, false, false, false, false, 0, 0, 0, 0, 0, 0},
    {"material specular", true, false, false, false, false, false, 0, 0, 0, 0, 1, 1},
    {"vertex colours", false, true, true, false, false, false, 0, 0, 0, 0, 1 + 2 + 4, 1 + 2 + 4},
    {"lighting off", false, false, false, true, false, false, 0, 0, 0, 0, 2 + 4, 2 + 4},
    {"normal map", false, false, false, false, true, false, 0, 0, 0, 0, 0x800, 0xD8},
    {"sphere map", false, false, false, false, false, true, 0, 0, 0, 0, 0, 0x360},
    {"four bones", false, false, false, false, false, false, 0, 0, 0, 1, 0x2000, 0},
    {"eight bones", true, false, false, false, false, false, 0, 0, 0, 2, 0x4000 + 1, 1},
    {"toon 1 blends", false, false, false, false, false, false, 1, 0, 0, 0, 0, 0x3600},
    {"toon 1 multiplies", false, false, false, false, false, false, 1, 2, 0, 0, 0, 0x3600 + 0x1B00},
    {"toon 1 adds specular", true, false, false, false, false, false, 1, 0, 1, 0, 1, 1 + 0x3600 + 0xD80},
    {"toon 1 adds without specular", false, false, false, false, false, false, 1, 0, 1, 0, 0, 0x3600},
    {"toon 2", false, false, false, false, false, false, 2, 2, 1, 0, 0, 0x6C00},
};

}  // namespace meshshader
