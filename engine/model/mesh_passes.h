// The passes a model base goes through after it was filled: tangents and
// binormals, normals recomputed from the faces with a smoothing angle, and
// the merge of identical positions, mesh vertices and list vertices, with
// the two drivers that run the last two over every frame of a base.
#pragma once

#include "engine/model/model_records.h"

namespace zt {

// Tangents and binormals of the normals the mesh's vertices use, from the
// first UV set (0, 0 for a mesh without UVs). 0, or -1 without work memory.
int MV1CalcTangents(ModelBaseMesh* mesh);

// Normals of the frame recomputed from its faces: corners around a position
// that meet at most at the angle (radians) share one normal. 1 on success, 0
// for a frame without meshes, -1 on failure (nothing of the frame is
// replaced when a rebuilt list would need more than 65,536 vertices or work
// memory is missing).
int MV1RecalcNormals(ModelBaseFrame* frame, float smoothingAngle);

// Merges identical positions, then identical mesh vertices, then list
// vertices of one mesh vertex; the earliest of equal records stays and the
// order is kept. 0, or -1 without work memory.
int MV1OptimizeVertices(ModelBaseFrame* frame);

// The frame passes over every frame of a base that has meshes. 0, or -1 for
// a handle that is not a ready model base (or the system is not running) or
// when a frame fails.
int MV1RecalcBaseNormals(int baseHandle, float smoothingAngle, int async);
int MV1OptimizeBaseVertices(int baseHandle);

// The earliest-equal numbering of count records of `bytes` bytes each:
// remap[i] is the number of the first record equal to record i, counted
// among the records that are first of their kind. Returns that count, or -1
// without work memory. Records are compared byte for byte.
int64_t MV1NumberUniqueRecords(const void* records, uint32_t count, uint32_t bytes, uint32_t stride, uint32_t* remap);

}  // namespace zt
