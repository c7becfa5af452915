// The public hit tests of a model instance (declared in model_api.h): a
// segment, a sphere and a capsule against the whole model or one frame,
// answered from the collision grid, and the lists they return.
#pragma once

#include "engine/model/collision_polygons.h"
#include "engine/model/model_api.h"

namespace zt {

// The record of one polygon of a set as a hit at the position.
ModelHitPolygon MakeHitPolygon(const CollisionPolygonSet* set, int polygon, Vector3 position);

}  // namespace zt
