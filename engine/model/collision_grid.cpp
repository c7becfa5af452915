#include "engine/model/collision_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/model/model_api.h"
#include "engine/model/model_system.h"

namespace zt {

namespace {

constexpr int kDefaultCellsX = 32, kDefaultCellsY = 8, kDefaultCellsZ = 32;

uint64_t AlignGridBytes(uint64_t bytes) { return (bytes + 15) / 16 * 16; }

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
  uint64_t head = AlignGridBytes(sizeof(CollisionGrid));
  uint64_t table = AlignGridBytes((cells + 1) * sizeof(uint32_t));
  uint64_t cursors = AlignGridBytes(cells * sizeof(uint32_t));
  uint64_t total = head + table + cursors + uint64_t(polygons) * sizeof(uint32_t);
  if (total > kModelMaxAllocation) return nullptr;
  auto* block = static_cast<unsigned char*>(MemCalloc(static_cast<uint32_t>(total), __FILE__, __LINE__));
  if (!block) return nullptr;
  auto* grid = reinterpret_cast<CollisionGrid*>(block);
  grid->cellsX = cellsX;
  grid->cellsY = cellsY;
  grid->cellsZ = cellsZ;
  grid->cellNodes = reinterpret_cast<uint32_t*>(block + head);
  grid->cellCursors = reinterpret_cast<uint32_t*>(block + head + table);
  grid->visitMarks = reinterpret_cast<uint32_t*>(block + head + table + cursors);
  grid->markCount = polygons;
  return grid;
}

// Gives the grid a store for at least this many nodes, entries and
// triangles; the old one stays when no new one can be had. 0 or -1.
int ReserveStore(CollisionGrid* grid, uint64_t nodes, uint64_t entries, uint64_t triangles) {
  if (grid->store && nodes <= grid->nodeCapacity && entries <= grid->entryCapacity &&
      triangles <= grid->triangleCapacity)
    return 0;
  uint64_t nodeBytes = nodes * sizeof(CollisionGridNode), entryBytes = entries * sizeof(CollisionGridEntry);
  uint64_t total = nodeBytes + entryBytes + triangles * sizeof(CollisionGridTriangle);
  if (total > kModelMaxAllocation) return -1;
  auto* store = static_cast<unsigned char*>(MemAlloc(total ? static_cast<uint32_t>(total) : 16, __FILE__, __LINE__));
  if (!store) return -1;
  MemFree(grid->store);
  grid->store = store;
  grid->nodeCapacity = static_cast<uint32_t>(nodes);
  grid->entryCapacity = static_cast<uint32_t>(entries);
  grid->triangleCapacity = static_cast<uint32_t>(triangles);
  grid->nodes = reinterpret_cast<CollisionGridNode*>(store);
  grid->entries = reinterpret_cast<CollisionGridEntry*>(store + nodeBytes);
  grid->triangles = reinterpret_cast<CollisionGridTriangle*>(store + nodeBytes + entryBytes);
  return 0;
}

// Nodes a cell's tree of n entries may take: leaves hold at least 3 entries
// (or all of a smaller cell), so there are at most n / 3 + 1 of them.
uint64_t NodeBound(uint64_t entries, uint64_t cells) {
  return entries / 3 * 2 + (cells < entries ? cells : entries) * 2 + 1;
}

bool HasBox(const CollisionPolygon& p) { return !std::isnan(p.boxMin.x); }

// Spreads the low 10 bits of v to every third bit.
uint32_t Spread10(uint32_t v) {
  v &= 0x3FF;
  v = (v | (v << 16)) & 0x030000FF;
  v = (v | (v << 8)) & 0x0300F00F;
  v = (v | (v << 4)) & 0x030C30C3;
  v = (v | (v << 2)) & 0x09249249;
  return v;
}

// The Morton code of the polygon's box centre on a lattice of 1024 steps a
// side over the cell: polygons near each other get near codes.
uint32_t SpatialKey(const CollisionPolygon& p, const float cellLow[3], const float cellSize[3]) {
  const float centre[3] = {(p.boxMin.x + p.boxMax.x) * 0.5f, (p.boxMin.y + p.boxMax.y) * 0.5f,
                           (p.boxMin.z + p.boxMax.z) * 0.5f};
  uint32_t key = 0;
  for (int a = 0; a < 3; ++a) {
    float at = (centre[a] - cellLow[a]) / cellSize[a] * 1024.0f;
    uint32_t step = at > 0.0f ? (at < 1023.0f ? static_cast<uint32_t>(at) : 1023u) : 0u;  // also NaN
    key |= Spread10(step) << a;
  }
  return key;
}

template <class Visit>
void ForEachCell(const CollisionGrid* grid, const int low[3], const int high[3], Visit&& visit) {
  uint32_t layer = uint32_t(grid->cellsX) * uint32_t(grid->cellsY);
  for (int z = low[2]; z <= high[2]; ++z)
    for (int y = low[1]; y <= high[1]; ++y)
      for (int x = low[0]; x <= high[0]; ++x) visit(z, y, x, z * layer + y * uint32_t(grid->cellsX) + x);
}

int FillFailed() {
  WriteLog("コリジョン追加情報を格納するメモリ領域の確保に失敗しました\n");
  return -1;
}

void Widen(CollisionGridNode* node, const Vector3& low, const Vector3& high) {
  node->boxMin = {std::fmin(node->boxMin.x, low.x), std::fmin(node->boxMin.y, low.y), std::fmin(node->boxMin.z, low.z)};
  node->boxMax = {std::fmax(node->boxMax.x, high.x), std::fmax(node->boxMax.y, high.y),
                  std::fmax(node->boxMax.z, high.z)};
}

constexpr uint32_t kLeafEntries = 8;

// Builds the tree over entries first .. first + count (ordered by key) at
// node index *next on; returns the node's index. A node splits where the
// highest bit in which its first and last keys differ turns on, kept
// within the middle half of the run so that the tree stays balanced.
uint32_t BuildNode(CollisionGrid* grid, uint32_t first, uint32_t count, uint32_t* next) {
  uint32_t index = (*next)++;
  CollisionGridNode* node = &grid->nodes[index];
  const CollisionGridEntry* e = grid->entries;
  if (count <= kLeafEntries) {
    *node = {e[first].boxMin, first, e[first].boxMax, count};
    for (uint32_t k = 1; k < count; ++k) Widen(node, e[first + k].boxMin, e[first + k].boxMax);
    return index;
  }
  uint32_t lowKey = e[first].key, highKey = e[first + count - 1].key;
  uint32_t split = count / 2;
  if (lowKey != highKey) {
    uint32_t bit = 1u << (31 - __builtin_clz(lowKey ^ highKey));
    split = static_cast<uint32_t>(std::partition_point(e + first, e + first + count,
                                                       [bit](const CollisionGridEntry& x) { return !(x.key & bit); }) -
                                  (e + first));
  }
  uint32_t quarter = (count + 3) / 4;
  split = std::clamp(split, quarter, count - quarter);
  uint32_t left = BuildNode(grid, first, split, next);
  uint32_t right = BuildNode(grid, first + split, count - split, next);
  node = &grid->nodes[index];
  *node = grid->nodes[left];
  Widen(node, grid->nodes[right].boxMin, grid->nodes[right].boxMax);
  node->first = *next;  // the node after this subtree
  node->count = 0;
  return index;
}

// Lists every polygon of the set with a box in the cells its box touches.
int FillCells(CollisionGrid* grid, const CollisionPolygonSet* set) {
  if (set->polygonCount > grid->markCount) return FillFailed();
  grid->boxMin = set->boxMin;
  grid->boxMax = set->boxMax;
  grid->size = {set->boxMax.x - set->boxMin.x, set->boxMax.y - set->boxMin.y, set->boxMax.z - set->boxMin.z};
  const int counts[3] = {grid->cellsX, grid->cellsY, grid->cellsZ};
  const float size[3] = {grid->size.x, grid->size.y, grid->size.z};
  float cell[3], inverse[3];
  for (int a = 0; a < 3; ++a) {
    cell[a] = size[a] / static_cast<float>(counts[a]);
    if (cell[a] < 1e-5f) cell[a] = 1.0f;
    inverse[a] = 1.0f / cell[a];
  }
  grid->cellSize = {cell[0], cell[1], cell[2]};
  grid->inverseCellSize = {inverse[0], inverse[1], inverse[2]};

  // Count each cell's entries.
  uint32_t cells = uint32_t(counts[0]) * uint32_t(counts[1]) * uint32_t(counts[2]);
  uint32_t* cursor = grid->cellCursors;
  std::memset(cursor, 0, cells * sizeof(uint32_t));
  uint64_t entries = 0;
  for (int i = 0; i < set->polygonCount; ++i) {
    const CollisionPolygon& p = set->polygons[i];
    if (!HasBox(p)) continue;
    int low[3], high[3];
    GetGridCellRange(grid, p.boxMin, p.boxMax, 0, low, high);
    entries += uint64_t(high[0] - low[0] + 1) * uint64_t(high[1] - low[1] + 1) * uint64_t(high[2] - low[2] + 1);
    if (entries > kModelMaxAllocation / sizeof(CollisionGridEntry)) return FillFailed();
    ForEachCell(grid, low, high, [cursor](int, int, int, uint32_t c) { ++cursor[c]; });
  }
  if (ReserveStore(grid, NodeBound(entries, cells), entries, uint32_t(set->polygonCount)) == -1) return FillFailed();
  for (int i = 0; i < set->polygonCount; ++i) {
    const CollisionPolygon& p = set->polygons[i];
    for (int k = 0; k < 3; ++k) grid->triangles[i].corners[k] = set->vertices[p.vertices[k]].position;
  }

  // Each cell's run, then the entries, each with its place in the cell.
  uint32_t at = 0;
  for (uint32_t c = 0; c < cells; ++c) {
    uint32_t n = cursor[c];
    cursor[c] = at;
    at += n;
  }
  for (int i = 0; i < set->polygonCount; ++i) {
    const CollisionPolygon& p = set->polygons[i];
    int low[3], high[3];
    GetGridCellRange(grid, p.boxMin, p.boxMax, 0, low, high);
    for (int a = 0; a < 3; ++a) grid->triangles[i].lowCell[a] = low[a];
    if (!HasBox(p)) continue;
    ForEachCell(grid, low, high, [&](int z, int y, int x, uint32_t c) {
      const float cellLow[3] = {grid->boxMin.x + cell[0] * static_cast<float>(x),
                                grid->boxMin.y + cell[1] * static_cast<float>(y),
                                grid->boxMin.z + cell[2] * static_cast<float>(z)};
      grid->entries[cursor[c]++] = {p.boxMin, static_cast<uint32_t>(i), p.boxMax, SpatialKey(p, cellLow, cell)};
    });
  }
  // From here on each cursor is its cell's end. Each run is put in the
  // order of its polygons' places and given a tree whose boxes are tight.
  uint32_t next = 0;
  for (uint32_t c = 0; c < cells; ++c) {
    uint32_t first, n;
    GetGridCellEntries(grid, c, &first, &n);
    grid->cellNodes[c] = next;
    if (n == 0) continue;
    std::sort(grid->entries + first, grid->entries + first + n,
              [](const CollisionGridEntry& a, const CollisionGridEntry& b) {
                return a.key != b.key ? a.key < b.key : a.polygon < b.polygon;
              });
    BuildNode(grid, first, n, &next);
  }
  grid->cellNodes[cells] = next;
  return 0;
}

}  // namespace

void GetGridCellRange(const CollisionGrid* grid, const Vector3& boxMin, const Vector3& boxMax, int highExtra,
                      int low[3], int high[3]) {
  const float mins[3] = {boxMin.x, boxMin.y, boxMin.z};
  const float maxs[3] = {boxMax.x, boxMax.y, boxMax.z};
  const float origin[3] = {grid->boxMin.x, grid->boxMin.y, grid->boxMin.z};
  const float inverse[3] = {grid->inverseCellSize.x, grid->inverseCellSize.y, grid->inverseCellSize.z};
  const int counts[3] = {grid->cellsX, grid->cellsY, grid->cellsZ};
  for (int a = 0; a < 3; ++a) {
    low[a] = CellCoordinate(mins[a] - origin[a], inverse[a], counts[a]);
    int h = CellCoordinate(maxs[a] - origin[a], inverse[a], counts[a]) + highExtra;
    high[a] = h < counts[a] ? h : counts[a] - 1;
  }
}

void GetGridCellEntries(const CollisionGrid* grid, uint32_t cell, uint32_t* first, uint32_t* count) {
  *first = cell ? grid->cellCursors[cell - 1] : 0;
  *count = grid->cellCursors[cell] - *first;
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
    bool stored = fresh && (grid || ReserveStore(fresh, NodeBound(entries, cells), entries, polygons) == 0);
    if (!stored) {
      if (fresh) FreeCollisionGrid(fresh);
      WriteLog("コリジョン情報を格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    if (grid) {
      fresh->store = grid->store;
      fresh->nodeCapacity = grid->nodeCapacity;
      fresh->entryCapacity = grid->entryCapacity;
      fresh->triangleCapacity = grid->triangleCapacity;
      fresh->nodes = grid->nodes;
      fresh->triangles = grid->triangles;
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
