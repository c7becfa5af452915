// Vertex input: FVF codes and vertex declarations turned into one layout of
// OpenGL attributes at fixed locations, shared by the fixed-function stage and
// the engine's vertex shaders.
#pragma once

#include "platform/d3d9/gl_calls.h"

#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace plat::d3d {

// Input slots by Direct3D usage. The slots a layout fills get OpenGL
// attribute locations 0, 1, ... in slot order (at most 16, as Direct3D's
// vertex shaders have 16 inputs).
enum AttributeLocation : int {
  kAttrPosition = 0,  // POSITION0 or POSITIONT0
  kAttrNormal = 1,
  kAttrColor0 = 2,
  kAttrColor1 = 3,
  kAttrTexCoord0 = 4,  // TEXCOORD0..7 at 4..11
  kAttrBlendWeight0 = 12,
  kAttrBlendIndices0 = 13,
  kAttrTangent = 14,
  kAttrBinormal = 15,
  kAttrBlendWeight1 = 16,
  kAttrBlendIndices1 = 17,
  kAttrPosition1 = 18,
  kAttrPointSize = 19,
  kAttributeCount = 20
};
constexpr int kMaxVertexInputs = 16;

struct AttributeFormat {
  GLint size;  // components, or GL_BGRA for D3DCOLOR
  GLenum type;
  GLboolean normalized;
  UINT bytes;
};

struct LayoutElement {
  int location;
  UINT stream;
  UINT offset;
  AttributeFormat format;
  UINT components;  // as the data gives them (D3DCOLOR: 4)
};

struct VertexLayout {
  std::vector<LayoutElement> elements;
  bool pretransformed = false;
  UINT fvfStride = 0;    // for FVF layouts: the size of one vertex
  unsigned present = 0;  // bit per location
  bool Has(int location) const { return (present >> location) & 1u; }
  // Components of texture-coordinate set i in the data (0: absent).
  UINT TexCoordComponents(int set) const;
};

// Name of a slot as shader source reads it (`zt_in_` + name) and the value
// a slot the vertex layout does not fill reads as.
const char* AttributeName(int slot);
const float* AttributeDefault(int slot);
// Slots whose `zt_in_` names the source mentions.
uint32_t InputsReadBy(const std::string& source);

// False for a code the stand-in cannot decode.
bool LayoutFromFVF(DWORD fvf, VertexLayout* layout);
bool LayoutFromDeclaration(const std::vector<D3DVERTEXELEMENT9>& elements, VertexLayout* layout);

}  // namespace plat::d3d
