// The collision grid: uniform cells over the box of a transformed polygon
// set, each listing the polygons whose box touches it.
//
// A cell keeps the polygons whose box touches it in one run of entries,
// each with its polygon's box, ordered by the polygon's place in the cell (a
// Morton code of its box's centre), and a small tree over the run: each
// node holds the box around its entries, so that a query skips whole
// subtrees its box misses. Cell c's nodes are cellNodes[c] up to
// cellNodes[c + 1], in depth-first order.
//
// The queries answer as a walk over the cells under the query box (z
// outermost, then y, then x, each ascending) that meets each cell's
// polygons from the one added last would: the line test breaks ties and the
// sphere and capsule tests order their lists by that walk (collision_query).
//
// The grid also keeps the queries' visit marks, one per polygon: a query
// takes the next stamp and marks the polygons it has tested with it, so that
// a polygon listed in many cells is tested once and a query allocates
// nothing but its result list.
#pragma once

#include <cstdint>

#include "engine/model/collision_polygons.h"

namespace zt {

struct alignas(16) CollisionGridEntry {
  Vector3 boxMin;
  uint32_t polygon;  // in the set
  Vector3 boxMax;
  uint32_t key;  // the place the cell's run is ordered by
};

// A tree node: a leaf (count > 0) covers entries first .. first + count; an
// inner node (count 0) is followed by its two subtrees, and first is the
// index of the node after them.
struct alignas(16) CollisionGridNode {
  Vector3 boxMin;
  uint32_t first;
  Vector3 boxMax;
  uint32_t count;
};

// A polygon's corners, copied from the set at each fill so that a query
// reads them in one place, and the low corner of the cells its box touches,
// which orders a sphere's or capsule's hits (a walk meets the polygon first
// in that corner, or where the query's cells begin).
struct CollisionGridTriangle {
  Vector3 corners[3];
  int32_t lowCell[3];  // x, y, z: GetGridCellRange's low corner of the polygon's box
};

// The head block holds this record, the cell table, the fill's per-cell
// cursors (after a fill, the end of each cell's run) and the visit marks;
// nodes, entries and triangles live in the store, a second allocation that
// a fill replaces when it needs more room.
struct CollisionGrid {
  int32_t cellsX, cellsY, cellsZ;
  Vector3 boxMin, boxMax;  // copied from the set at each fill
  Vector3 size;
  Vector3 cellSize;  // size / count; 1.0 on an axis where that is below 1e-5
  Vector3 inverseCellSize;
  uint32_t* cellNodes;    // cell count + 1
  uint32_t* cellCursors;  // cell count
  uint32_t* visitMarks;   // markCount
  int32_t markCount;
  uint32_t visitStamp;
  void* store;
  uint32_t nodeCapacity;
  uint32_t entryCapacity;
  uint32_t triangleCapacity;
  CollisionGridNode* nodes;
  CollisionGridEntry* entries;
  CollisionGridTriangle* triangles;  // one per polygon of the set
};

// Makes the set and the grid when missing, gives the grid the cell counts
// (a grid of other counts is made anew) and fills it. 0, or -1 for a bad
// handle or frame, counts below 1 or too many cells, or no memory.
// MV1BuildCollisionGrid itself is public (model_api.h).
int BuildModelCollisionGrid(ModelRecord* model, int frameIndex, int cellsX, int cellsY, int cellsZ);
// Makes a 32 x 8 x 32 grid when none exists, brings the transformed set up
// to date and fills the grid unless it is filled. A fill that fails leaves
// the grid unfilled, so that the next query fills it again. 0 or -1.
int MV1FillCollisionGrid(int modelHandle, int frameIndex);
int FillModelCollisionGrid(ModelRecord* model, int frameIndex);

// The cells a box covers on each axis, clamped into the grid (a NaN offset
// counts as cell 0); highExtra widens the upper end before the clamp.
void GetGridCellRange(const CollisionGrid* grid, const Vector3& boxMin, const Vector3& boxMax, int highExtra,
                      int low[3], int high[3]);
// The run of entries of a cell, in list order.
void GetGridCellEntries(const CollisionGrid* grid, uint32_t cell, uint32_t* first, uint32_t* count);
// The stamp of a new query; the marks are cleared when the stamps wrap.
uint32_t NextGridVisitStamp(CollisionGrid* grid);

void FreeCollisionGrid(CollisionGrid* grid);
// Frees both sets and the grid of the model and of every frame: what the
// instance's destruction runs.
void FreeModelCollision(ModelRecord* model);

}  // namespace zt
