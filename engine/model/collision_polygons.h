// Collision polygon sets: a flat copy of the triangles of a model instance,
// or of one frame's own meshes, that the collision grid and the hit tests
// read. The transformed set holds world positions and normals and follows
// the instance's matrices; the local set holds them as the model base stores
// them. Sets are made on first use and kept with the instance.
#pragma once

#include <cstdint>

#include "engine/model/model_records.h"

namespace zt {

struct CollisionPolygon {
  uint16_t frame;        // whose mesh holds the triangle
  uint16_t material;     // in the base's material array; kNoCollisionMaterial for none
  uint32_t singleFrame;  // 1 in a frame's set, 0 in the whole model's
  uint32_t vertices[3];  // into the set's vertex array
  Vector3 boxMin, boxMax;
};

constexpr uint16_t kNoCollisionMaterial = 0xFFFF;

struct CollisionVertex {
  Vector3 position;
  Vector3 normal;
  float uv[2][2];  // the first two texture coordinate pairs
  uint32_t diffuse, specular;
};

// One allocation: this head, the polygons, the vertices, sized for the
// base's counts.
struct CollisionPolygonSet {
  int32_t polygonCount;
  int32_t vertexCount;
  Vector3 boxMin, boxMax;  // of the polygons with finite boxes
  CollisionPolygon* polygons;
  CollisionVertex* vertices;
};

// The collision fields of the whole model (frame -1) or of one frame.
struct CollisionSlot {
  CollisionPolygonSet** transformed;
  CollisionPolygonSet** local;
  uint8_t* transformedCurrent;
  uint8_t* localCurrent;
  uint8_t* gridFilled;
  CollisionGrid** grid;
};
CollisionSlot GetCollisionSlot(ModelRecord* model, int frameIndex);

// The record of a model handle whose collision data may be used: valid, not
// pending, with a frame index of -1 or one of its frames; else null.
ModelRecord* GetCollisionModel(int modelHandle, int frameIndex);

// Makes the requested set when it is missing, then brings it up to date. 0,
// or -1 for a bad handle or frame, or when the set cannot be allocated.
int MV1CreateCollisionPolygons(int modelHandle, int frameIndex, int transformed);
// Brings the set up to date (making it when missing): the transformed set is
// transformed again after the model's matrices changed, which also marks its
// grid as no longer filled. 0 or -1.
int MV1RefreshCollisionPolygons(int modelHandle, int frameIndex, int transformed);
// The same for a checked model record.
int RefreshModelCollisionPolygons(ModelRecord* model, int frameIndex, int transformed);
// Appends one frame's triangles and vertices; with transformed 0 the stored
// positions and normals are copied too (else the refresh writes them). 0.
int MV1AddFramePolygons(ModelBaseRecord* base, ModelFrameState* frame, CollisionPolygonSet* set, uint32_t singleFrame,
                        int transformed);
// Writes world positions and normals of one frame's vertices from the set's
// vertex count on, in the order MV1AddFramePolygons laid them out. 0.
int MV1TransformFramePolygons(CollisionPolygonSet* set, ModelFrameState* frame);
// Recomputes the polygon boxes and the set's box. Polygons whose box is not
// finite leave the set's box alone.
void MV1UpdatePolygonSetBounds(CollisionPolygonSet* set);

}  // namespace zt
