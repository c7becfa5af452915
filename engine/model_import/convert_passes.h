// The geometry passes the converter runs on each mesh of an intermediate
// model before packing it: polygons into triangles, the merge of duplicate
// positions, and smoothed normals built fan by fan around each position;
// and the rotation comparison that recognises Euler orders.
#pragma once

#include "engine/model/model_records.h"
#include "engine/model_import/read_model.h"

namespace zt {

// Each polygon of more than three corners becomes a zig-zag of triangles;
// the first triangle of every face keeps the face's place, the further ones
// follow all of them. true, or false after its log line.
bool TriangulateReadModel(ReadModel* model, ReadModelMesh* mesh);
// Positions equal within 1e-5 with the same skin influences become one.
bool OptimizeReadModelVertices(ReadModelMesh* mesh);
// Normals of a triangulated mesh: the corners around a position that are
// joined across shared edges without turning more than the frame's
// smoothing angle share one normal.
bool GenerateReadModelNormals(ReadModel* model, ReadModelMesh* mesh);
// Skin bone entries of one bone frame with byte-equal offset matrices become
// one with all their users; the entries are sorted by bone frame, and every
// frame gets its run of entries. true, or false after its log line (the
// base is then unchanged).
bool OptimizeSkinningMesh(ModelBaseRecord* base);
// The nine rotation elements of a and b agree within tolerance.
bool IsRotationPartNear(const Matrix4x4* a, const Matrix4x4* b, float tolerance);

}  // namespace zt
