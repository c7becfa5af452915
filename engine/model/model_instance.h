// Model instances: one placed, coloured and drawable copy of a model base,
// with its per-instance states in one block allocated at creation.
#pragma once

#include "engine/model/model_records.h"

namespace zt {

constexpr int kShapeVertexStateBytes = 24;

// Builds the instance of a model handle from a base. With the asynchronous
// flag the model handle may be owned by a loading job (the job itself calls).
int MV1CreateModelFromBase(int modelHandle, int baseHandle, int async);
// The model manager's delete callback.
int MV1DestroyModel(ModelRecord* model);
int MV1DetachAnimation(int modelHandle, int slot);
// Frame -1 names the model as a whole.
int MV1DeleteCollisionGrid(int modelHandle, int frameIndex);
int MV1DeleteCollisionPolygons(int modelHandle, int frameIndex, int transformed);

}  // namespace zt
