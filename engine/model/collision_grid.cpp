#include "engine/model/collision_grid.h"

#include <cmath>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/model/model_api.h"
#include "engine/model/model_system.h"

namespace zt {

namespace {

constexpr int kDefaultCellsX = 32, kDefaultCellsY = 8, kDefaultCellsZ = 32;

uint64_t Align16(uint64_t bytes) { return (bytes + 15) / 16 * 16; }

int CellCoordinate(float offset, float inverse, int count) {
  float at = offset * inverse;
  if (!(at > 0.0f)) return 0;  // also NaN
  if (at >= static_cast<float>(count)) return count - 1;
  int cell = static_cast<int>(at);
  return cell < count ? cell : count - 1;
}

// A new head block for the counts, its marks cleared, without a store.
CollisionGrid* AllocateGridHead(int cellsX, int cellsY, int cellsZ, int polygons) {
  uint64_t cells = uint64_t(cellsX) * uint64_t(cellsY) * uint64_t(cellsZ);
  uint64_t head = Align16(sizeof(CollisionGrid));
  uint64_t table = Align16((cells + 1) * sizeof(uint32_t));
  uint64_t cursors = Align16(cells * sizeof(uint32_t));
  uint64_t total = head + table + cursors + uint64_t(polygons) * sizeof(uint32_t);
  if (total > kModelMaxAllocation) return nullptr;
  auto* block = static_cast<unsigned char*>(MemCalloc(static_cast<uint32_t>(total), __FILE__, __LINE__));
  if (!block) return nullptr;
  auto* grid = reinterpret_cast<CollisionGrid*>(block);
  grid->cellsX = cellsX;
  grid->cellsY = cellsY;
  grid->cellsZ = cellsZ;
  grid->cellBlocks = reinterpret_cast<uint32_t*>(block + head);
  grid->cellCursors = reinterpret_cast<uint32_t*>(block + head + table);
  grid->visitMarks = reinterpret_cast<uint32_t*>(block + head + table + cursors);
  grid->markCount = polygons;
  return grid;
}

// Gives the grid a store for at least this many blocks and entries; the old
// one stays when no new one can be had. 0 or -1.
int ReserveStore(CollisionGrid* grid, uint64_t blocks, uint64_t entries) {
  if (grid->store && blocks <= grid->blockCapacity && entries <= grid->entryCapacity) return 0;
  uint64_t blockBytes = blocks * sizeof(CollisionGridBlock);
  uint64_t total = blockBytes + entries * sizeof(CollisionGridEntry);
  if (total > kModelMaxAllocation) return -1;
  auto* store = static_cast<unsigned char*>(MemAlloc(total ? static_cast<uint32_t>(total) : 16, __FILE__, __LINE__));
  if (!store) return -1;
  MemFree(grid->store);
  grid->store = store;
  grid->blockCapacity = static_cast<uint32_t>(blocks);
  grid->entryCapacity = static_cast<uint32_t>(entries);
  grid->blocks = reinterpret_cast<CollisionGridBlock*>(store);
  grid->entries = reinterpret_cast<CollisionGridEntry*>(store + blockBytes);
  return 0;
}

bool HasBox(const CollisionPolygon& p) { return !std::isnan(p.boxMin.x); }

template <class Visit>
void ForEachCell(const CollisionGrid* grid, const int low[3], const int high[3], Visit&& visit) {
  uint32_t layer = uint32_t(grid->cellsX) * uint32_t(grid->cellsY);
  for (int z = low[2]; z <= high[2]; ++z)
    for (int y = low[1]; y <= high[1]; ++y)
      for (int x = low[0]; x <= high[0]; ++x) visit(z * layer + y * uint32_t(grid->cellsX) + x);
}

int FillFailed() {
  WriteLog("コリジョン追加情報を格納するメモリ領域の確保に失敗しました\n");
  return -1;
}

// Lists every polygon of the set with a box in the cells its box touches.
int FillCells(CollisionGrid* grid, const CollisionPolygonSet* set) {
  if (set->polygonCount > grid->markCount) return FillFailed();
  grid->boxMin = set->boxMin;
  grid->boxMax = set->boxMax;
  grid->size = {set->boxMax.x - set->boxMin.x, set->boxMax.y - set->boxMin.y, set->boxMax.z - set->boxMin.z};
  const int counts[3] = {grid->cellsX, grid->cellsY, grid->cellsZ};
  float* size = &grid->size.x;
  float* cell = &grid->cellSize.x;
  float* inverse = &grid->inverseCellSize.x;
  for (int a = 0; a < 3; ++a) {
    cell[a] = size[a] / static_cast<float>(counts[a]);
    if (cell[a] < 1e-5f) cell[a] = 1.0f;
    inverse[a] = 1.0f / cell[a];
  }

  // Count each cell's entries, then cut the runs into blocks.
  uint32_t cells = uint32_t(counts[0]) * uint32_t(counts[1]) * uint32_t(counts[2]);
  uint32_t* perCell = grid->cellCursors;
  std::memset(perCell, 0, cells * sizeof(uint32_t));
  uint64_t entries = 0;
  for (int i = 0; i < set->polygonCount; ++i) {
    const CollisionPolygon& p = set->polygons[i];
    if (!HasBox(p)) continue;
    int low[3], high[3];
    GetGridCellRange(grid, p.boxMin, p.boxMax, 0, low, high);
    entries += uint64_t(high[0] - low[0] + 1) * uint64_t(high[1] - low[1] + 1) * uint64_t(high[2] - low[2] + 1);
    if (entries > kModelMaxAllocation / sizeof(CollisionGridEntry)) return FillFailed();
    ForEachCell(grid, low, high, [perCell](uint32_t c) { ++perCell[c]; });
  }
  uint64_t blocks = 0;
  for (uint32_t c = 0; c < cells; ++c) blocks += (perCell[c] + kGridBlockEntries - 1) / kGridBlockEntries;
  if (ReserveStore(grid, blocks, entries) == -1) return FillFailed();

  uint32_t block = 0, entry = 0;
  for (uint32_t c = 0; c < cells; ++c) {
    uint32_t n = perCell[c];
    grid->cellBlocks[c] = block;
    for (uint32_t k = 0; k < n; k += kGridBlockEntries) {
      grid->blocks[block].first = entry + k;
      grid->blocks[block].count = n - k < kGridBlockEntries ? n - k : kGridBlockEntries;
      ++block;
    }
    perCell[c] = entry;  // from here on the cell's write cursor
    entry += n;
  }
  grid->cellBlocks[cells] = block;

  // Polygons from the last to the first, so that each cell lists the
  // polygon added last first.
  for (int i = set->polygonCount - 1; i >= 0; --i) {
    const CollisionPolygon& p = set->polygons[i];
    if (!HasBox(p)) continue;
    int low[3], high[3];
    GetGridCellRange(grid, p.boxMin, p.boxMax, 0, low, high);
    CollisionGridEntry e = {p.boxMin, static_cast<uint32_t>(i), p.boxMax, 0};
    ForEachCell(grid, low, high, [grid, perCell, &e](uint32_t c) { grid->entries[perCell[c]++] = e; });
  }
  for (uint32_t b = 0; b < block; ++b) {
    CollisionGridBlock& k = grid->blocks[b];
    const CollisionGridEntry* e = &grid->entries[k.first];
    k.boxMin = e[0].boxMin;
    k.boxMax = e[0].boxMax;
    for (uint32_t j = 1; j < k.count; ++j) {
      k.boxMin = {std::fmin(k.boxMin.x, e[j].boxMin.x), std::fmin(k.boxMin.y, e[j].boxMin.y),
                  std::fmin(k.boxMin.z, e[j].boxMin.z)};
      k.boxMax = {std::fmax(k.boxMax.x, e[j].boxMax.x), std::fmax(k.boxMax.y, e[j].boxMax.y),
                  std::fmax(k.boxMax.z, e[j].boxMax.z)};
    }
  }
  return 0;
}

}  // namespace

void GetGridCellRange(const CollisionGrid* grid, const Vector3& boxMin, const Vector3& boxMax, int highExtra,
                      int low[3], int high[3]) {
  const float mins[3] = {boxMin.x, boxMin.y, boxMin.z};
  const float maxs[3] = {boxMax.x, boxMax.y, boxMax.z};
  const float* origin = &grid->boxMin.x;
  const float* inverse = &grid->inverseCellSize.x;
  const int counts[3] = {grid->cellsX, grid->cellsY, grid->cellsZ};
  for (int a = 0; a < 3; ++a) {
    low[a] = CellCoordinate(mins[a] - origin[a], inverse[a], counts[a]);
    int h = CellCoordinate(maxs[a] - origin[a], inverse[a], counts[a]) + highExtra;
    high[a] = h < counts[a] ? h : counts[a] - 1;
  }
}

uint32_t NextGridVisitStamp(CollisionGrid* grid) {
  if (++grid->visitStamp == 0) {
    std::memset(grid->visitMarks, 0, uint64_t(grid->markCount) * sizeof(uint32_t));
    grid->visitStamp = 1;
  }
  return grid->visitStamp;
}

int BuildModelCollisionGrid(ModelRecord* model, int frameIndex, int cellsX, int cellsY, int cellsZ) {
  if (cellsX < 1 || cellsY < 1 || cellsZ < 1) return -1;
  if (uint64_t(cellsX) * uint64_t(cellsY) * uint64_t(cellsZ) >= INT32_MAX) return -1;
  CollisionSlot slot = GetCollisionSlot(model, frameIndex);
  if (!*slot.transformed && RefreshModelCollisionPolygons(model, frameIndex, 1) == -1) return -1;
  int polygons = (*slot.transformed)->polygonCount;

  CollisionGrid* grid = *slot.grid;
  if (!grid || grid->cellsX != cellsX || grid->cellsY != cellsY || grid->cellsZ != cellsZ) {
    // Other counts need another cell table: a new head, the store moves over.
    // A first store holds twice the polygons, which a model whose triangles
    // are small against the cells never outgrows.
    CollisionGrid* fresh = AllocateGridHead(cellsX, cellsY, cellsZ, polygons);
    uint64_t entries = uint64_t(polygons) * 2;
    uint64_t cells = uint64_t(cellsX) * uint64_t(cellsY) * uint64_t(cellsZ);
    uint64_t blocks = entries / kGridBlockEntries + (cells < entries ? cells : entries);
    bool stored = fresh && (grid || ReserveStore(fresh, blocks, entries) == 0);
    if (!stored) {
      if (fresh) FreeCollisionGrid(fresh);
      WriteLog("コリジョン情報を格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    if (grid) {
      fresh->store = grid->store;
      fresh->blockCapacity = grid->blockCapacity;
      fresh->entryCapacity = grid->entryCapacity;
      fresh->blocks = grid->blocks;
      fresh->entries = grid->entries;
      grid->store = nullptr;
      FreeCollisionGrid(grid);
    }
    *slot.grid = fresh;
    *slot.gridFilled = 0;
  }
  return FillModelCollisionGrid(model, frameIndex);
}

int FillModelCollisionGrid(ModelRecord* model, int frameIndex) {
  CollisionSlot slot = GetCollisionSlot(model, frameIndex);
  if (!*slot.grid) return BuildModelCollisionGrid(model, frameIndex, kDefaultCellsX, kDefaultCellsY, kDefaultCellsZ);
  if (RefreshModelCollisionPolygons(model, frameIndex, 1) == -1) return -1;
  if (*slot.gridFilled) return 0;
  if (FillCells(*slot.grid, *slot.transformed) == -1) return -1;
  *slot.gridFilled = 1;
  return 0;
}

int MV1BuildCollisionGrid(int modelHandle, int frameIndex, int cellsX, int cellsY, int cellsZ) {
  ModelRecord* model = GetCollisionModel(modelHandle, frameIndex);
  return model ? BuildModelCollisionGrid(model, frameIndex, cellsX, cellsY, cellsZ) : -1;
}

int MV1FillCollisionGrid(int modelHandle, int frameIndex) {
  ModelRecord* model = GetCollisionModel(modelHandle, frameIndex);
  return model ? FillModelCollisionGrid(model, frameIndex) : -1;
}

void FreeCollisionGrid(CollisionGrid* grid) {
  if (!grid) return;
  MemFree(grid->store);
  MemFree(grid);
}

void FreeModelCollision(ModelRecord* model) {
  auto freeSlot = [](CollisionSlot slot) {
    MemFree(*slot.local);
    MemFree(*slot.transformed);
    *slot.local = *slot.transformed = nullptr;
    CollisionGrid* grid = *slot.grid;
    *slot.grid = nullptr;
    FreeCollisionGrid(grid);
  };
  freeSlot(GetCollisionSlot(model, -1));
  for (int i = 0; i < model->base->frameCount; ++i) freeSlot(GetCollisionSlot(model, i));
}

}  // namespace zt
