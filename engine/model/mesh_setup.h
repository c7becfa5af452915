// The working vertices of triangle lists, built from their meshes' vertex,
// position and normal records, and the second (outline) index lists.
#pragma once

#include "engine/model/model_records.h"

namespace zt {

// Fills the list's vertex data in the layout of its skinning type; 0.
int MV1SetupTriangleListVertices(ModelTriangleList* list);
// The same into an instance's own copy of a shape mesh's list; 0.
int MV1SetupInstanceListVertices(ModelListState* list);
// Bytes of one of the list's working vertices (32, 48, 64, or the free-weight
// stride).
int MV1ListVertexBytes(const ModelTriangleList* list);
// Keeps the triangles whose three vertices have outline weight >= 0.0001.
void MV1FilterTriangleList(ModelTriangleList* list);

}  // namespace zt
