// The software toon lighting: when a toon triangle list is drawn without
// shaders, its vertex colours and toon gradient coordinates are computed on
// the CPU from the lights the device has enabled and written into the
// list's software copy.
#pragma once

#include "engine/math/math_api.h"
#include "engine/model/model_records.h"

namespace zt {

// Byte offsets in a software-copy vertex.
constexpr int kSoftNormalOffset = 12;
constexpr int kSoftDiffuseOffset = 24;
constexpr int kSoftSpecularOffset = 28;
constexpr int kSoftCoordinateOffset = 32;  // four floats a set

// transform: the world matrix positions and normals are taken through, or
// null (skinned copies are in world space already). renormalise: normals are
// made unit length afterwards.
void MV1LightToonVerticesSoft(ModelTriangleList* list, int renormalise, const Matrix4x4* transform);
// The colour scaled so that its brightest channel is 1; (1, 1, 1) for a
// colour near black or near grey.
void MV1NormalizeLightColor(float r, float g, float b, float* outR, float* outG, float* outB);

}  // namespace zt
