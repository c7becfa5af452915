// GLSL for the fixed-function stages, generated from the state that shapes
// the program, and the wrappers around the engine's own shaders. Both kinds
// share one stage interface: zt_Diffuse, zt_Specular, zt_TexCoord[8], zt_Fog.
#pragma once

#include <cstdint>
#include <string>

#include "platform/d3d9/d3d9.h"

namespace plat::d3d {

constexpr int kFixedStages = 8;
constexpr int kMaxLights = 8;

// Keys of the fixed-function stages. Everything in them is a byte, so that a
// key is compared and hashed as its bytes; fields that do not shape the
// program stay 0.
struct VertexKey {
  uint8_t flat;
  uint8_t pretransformed;
  uint8_t hasNormal, hasDiffuse, hasSpecular;
  uint8_t texComponents[8];
  uint8_t lighting;
  uint8_t lightCount;
  uint8_t lightTypes[kMaxLights];
  uint8_t diffuseSource, ambientSource, specularSource, emissiveSource;  // 0 material, 1 diffuse, 2 specular
  uint8_t specular;
  uint8_t localViewer;
  uint8_t normalize;
  uint8_t fogMode;
  uint8_t rangeFog;
  uint8_t coordSet[kFixedStages];
  uint8_t coordMode[kFixedStages];  // 0 pass-through, 1 normal, 2 position, 3 reflection
  uint8_t transformCount[kFixedStages];
  uint8_t projected[kFixedStages];
  uint8_t inputs[3];  // bit per vertex input slot the layout fills
};

struct StageKey {
  uint8_t colorOp, colorArg0, colorArg1, colorArg2;
  uint8_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
  uint8_t result;   // 0 current, 1 temp
  uint8_t texture;  // 0 none, 1 2-D, 2 volume
  uint8_t coordSet;
};

struct PixelKey {
  uint8_t flat;
  uint8_t specularAdd;
  uint8_t alphaTest;  // the alpha test can reject pixels
  uint8_t fogBlend;   // fog is blended after the stages
  uint8_t stageCount;
  StageKey stages[kFixedStages];
};

std::string FixedVertexShader(const VertexKey& key);
std::string FixedPixelShader(const PixelKey& key);
// The engine's shaders in the shared interface. `inputs`: the vertex input
// slots the source reads; `variant`: the entry's four variant values, built
// in as constants (null: read from a uniform); `alphaTest`: whether the alpha
// test can reject pixels; `fogBlend`: whether fog is blended after the
// shader. The test's function and reference and the fog colour follow
// uniforms, so that the text depends on the source, the shading mode, the
// variant and those two flags only.
std::string WrapVertexShader(const std::string& body, bool flat, uint32_t inputs, const int32_t* variant);
std::string WrapPixelShader(const std::string& body, bool flat, const int32_t* variant, bool alphaTest, bool fogBlend);

}  // namespace plat::d3d
