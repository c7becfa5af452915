// The collision grid: uniform cells over the box of a transformed polygon
// set, each listing the polygons whose box touches it.
//
// A cell keeps its polygons in one run of entries, the polygon added last
// first (the queries' results and their ties follow that order). Each entry
// carries its polygon's box, and the run is cut into blocks of up to 16
// entries with the box around them, so that a query skips whole blocks that
// its box misses. Cell c's blocks are cellBlocks[c] up to cellBlocks[c + 1].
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
  uint32_t reserved;
};

struct alignas(16) CollisionGridBlock {
  Vector3 boxMin;
  uint32_t first;  // entry index
  Vector3 boxMax;
  uint32_t count;
};

constexpr int kGridBlockEntries = 16;

// The head block holds this record, the cell table, the fill's per-cell
// cursors and the visit marks; blocks and entries live in the store, a
// second allocation that a fill replaces when it needs more room.
struct CollisionGrid {
  int32_t cellsX, cellsY, cellsZ;
  Vector3 boxMin, boxMax;  // copied from the set at each fill
  Vector3 size;
  Vector3 cellSize;  // size / count; 1.0 on an axis where that is below 1e-5
  Vector3 inverseCellSize;
  uint32_t* cellBlocks;   // cell count + 1
  uint32_t* cellCursors;  // cell count
  uint32_t* visitMarks;   // markCount
  int32_t markCount;
  uint32_t visitStamp;
  void* store;
  uint32_t blockCapacity;
  uint32_t entryCapacity;
  CollisionGridBlock* blocks;
  CollisionGridEntry* entries;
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
// The stamp of a new query; the marks are cleared when the stamps wrap.
uint32_t NextGridVisitStamp(CollisionGrid* grid);

void FreeCollisionGrid(CollisionGrid* grid);
// Frees both sets and the grid of the model and of every frame: what the
// instance's destruction runs.
void FreeModelCollision(ModelRecord* model);

}  // namespace zt
