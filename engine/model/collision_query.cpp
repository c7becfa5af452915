#include "engine/model/collision_query.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/model/collision_grid.h"
#include "engine/model/hit_tests.h"
#include "engine/model/model_system.h"

namespace zt {

namespace {

constexpr int kFirstListCapacity = 1000;

Vector3 Difference(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float LengthSq(const Vector3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

struct QueryTarget {
  const CollisionPolygonSet* set;
  CollisionGrid* grid;
};

// The set and filled grid a query reads, made or filled when missing (a fill
// that failed earlier is tried again); false when the query has no answer.
bool PrepareQuery(int modelHandle, int frameIndex, QueryTarget* target) {
  ModelRecord* model = GetCollisionModel(modelHandle, frameIndex);
  if (!model) return false;
  CollisionSlot slot = GetCollisionSlot(model, frameIndex);
  if ((!*slot.grid || !*slot.gridFilled) && FillModelCollisionGrid(model, frameIndex) == -1) return false;
  target->set = *slot.transformed;
  target->grid = *slot.grid;
  return true;
}

bool MeetsGrid(const CollisionGrid* g, const Vector3& low, const Vector3& high) {
  return low.x <= g->boxMax.x && g->boxMin.x <= high.x && low.y <= g->boxMax.y && g->boxMin.y <= high.y &&
         low.z <= g->boxMax.z && g->boxMin.z <= high.z;
}

// Inclusive box overlap on x, y and z; the fourth lanes are not compared.
inline bool BoxesMeet(__m128 queryLow, __m128 queryHigh, __m128 low, __m128 high) {
  __m128 meets = _mm_and_ps(_mm_cmple_ps(queryLow, high), _mm_cmple_ps(low, queryHigh));
  return (_mm_movemask_ps(meets) & 7) == 7;
}

// A node's or entry's box as two vectors (its fourth lanes hold its index
// and count): the record's two halves, copied as bytes of the record.
template <class Record>
inline void LoadBox(const Record& r, __m128* low, __m128* high) {
  static_assert(sizeof(Record) == 2 * sizeof(__m128) && offsetof(Record, boxMin) == 0 &&
                offsetof(Record, boxMax) == sizeof(__m128));
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  std::memcpy(low, bytes, sizeof(__m128));
  std::memcpy(high, bytes + sizeof(__m128), sizeof(__m128));
}

// The cell, in walk order, in which the walk over the query's cells (from
// on) meets the polygon first: the lowest corner shared by the polygon's
// cells and the query's.
uint32_t FirstWalkCell(const CollisionGrid* grid, uint32_t polygon, const int from[3]) {
  const int32_t* cell = grid->triangles[polygon].lowCell;
  int low[3];
  for (int a = 0; a < 3; ++a) low[a] = std::max(cell[a], from[a]);
  return (uint32_t(low[2]) * uint32_t(grid->cellsY) + uint32_t(low[1])) * uint32_t(grid->cellsX) + uint32_t(low[0]);
}

// Whether the walk meets polygon a (first in cell cellA) before polygon b:
// in an earlier cell, or in the same cell as the one added later.
bool WalkedBefore(uint32_t cellA, uint32_t a, uint32_t cellB, uint32_t b) {
  return cellA != cellB ? cellA < cellB : a > b;
}

// Goes through a cell's tree: a node whose box fails the test is skipped
// with its subtree; each entry of a leaf that passes goes to the test and,
// when it passes too, to visit.
template <class BoxTest, class Visit>
inline void WalkCell(const CollisionGrid* grid, uint32_t cell, BoxTest&& passes, Visit&& visit) {
  const CollisionGridNode* nodes = grid->nodes;
  for (uint32_t i = grid->cellNodes[cell], end = grid->cellNodes[cell + 1]; i < end;) {
    const CollisionGridNode& node = nodes[i];
    if (!passes(node)) {
      i = node.count ? i + 1 : node.first;
      continue;
    }
    ++i;
    // The polygons' corners and visit marks lie wherever the polygons fall
    // in the set: asked for together before the first is read, their cache
    // misses overlap instead of following one another.
    for (uint32_t k = node.first; k < node.first + node.count; ++k)
      if (passes(grid->entries[k])) {
        _mm_prefetch(reinterpret_cast<const char*>(&grid->triangles[grid->entries[k].polygon]), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(&grid->visitMarks[grid->entries[k].polygon]), _MM_HINT_T0);
      }
    for (uint32_t k = node.first; k < node.first + node.count; ++k)
      if (passes(grid->entries[k])) visit(grid->entries[k]);
  }
}

// Visits the cells from .. to, and in each the polygons whose box meets the
// query box, each polygon once.
template <class Test>
void WalkGrid(CollisionGrid* grid, const int from[3], const int to[3], const Vector3& low, const Vector3& high,
              Test&& test) {
  uint32_t stamp = NextGridVisitStamp(grid);
  uint32_t* marks = grid->visitMarks;
  __m128 queryLow = _mm_setr_ps(low.x, low.y, low.z, 0.0f);
  __m128 queryHigh = _mm_setr_ps(high.x, high.y, high.z, 0.0f);
  auto meets = [&](const auto& record) {
    __m128 boxLow, boxHigh;
    LoadBox(record, &boxLow, &boxHigh);
    return BoxesMeet(queryLow, queryHigh, boxLow, boxHigh);
  };
  auto visit = [&](const CollisionGridEntry& e) {
    if (marks[e.polygon] == stamp) return;
    marks[e.polygon] = stamp;
    test(e.polygon);
  };
  uint32_t row = uint32_t(grid->cellsX), layer = row * uint32_t(grid->cellsY);
  for (int z = from[2]; z <= to[2]; ++z)
    for (int y = from[1]; y <= to[1]; ++y)
      for (int x = from[0]; x <= to[0]; ++x) WalkCell(grid, z * layer + y * row + x, meets, visit);
}

float Axis(const Vector3& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

// Visits every polygon of the set whose box meets the query box, in set
// order.
template <class Test>
void WalkPolygons(const CollisionPolygonSet* set, const Vector3& low, const Vector3& high, Test&& test) {
  __m128 queryLow = _mm_setr_ps(low.x, low.y, low.z, 0.0f);
  __m128 queryHigh = _mm_setr_ps(high.x, high.y, high.z, 0.0f);
  for (int32_t i = 0; i < set->polygonCount; ++i) {
    const CollisionPolygon& p = set->polygons[i];
    __m128 boxLow = _mm_setr_ps(p.boxMin.x, p.boxMin.y, p.boxMin.z, 0.0f);
    __m128 boxHigh = _mm_setr_ps(p.boxMax.x, p.boxMax.y, p.boxMax.z, 0.0f);
    if (BoxesMeet(queryLow, queryHigh, boxLow, boxHigh)) test(static_cast<uint32_t>(i));
  }
}

// The line test's walk. Of the polygons under the query box only those
// whose box the segment itself passes through can be hit, so it goes along
// the segment: layer by layer in z, row by row in y, cell by cell in x, each
// in the segment's direction of travel, each cell the segment (widened by a
// little slack) passes through once, and stops at cells the segment enters
// beyond the nearest hit found so far. Within a cell, nodes and entries the
// segment misses are skipped. Equally near hits go to the polygon that the
// full walk over the query box (cells z, y, x ascending, each listing its
// polygons from the last added) would have found first: FoundBefore tells.
class LineWalk {
 public:
  LineWalk(CollisionGrid* grid, const Vector3& start, const Vector3& end, const Vector3& low, const Vector3& high)
      : grid_(grid) {
    GetGridCellRange(grid, low, high, 0, from_, to_);
    const float s[3] = {start.x, start.y, start.z};
    const float d[3] = {end.x - start.x, end.y - start.y, end.z - start.z};
    float inverse[3];
    for (int a = 0; a < 3; ++a) {
      // An inverse too large for a float (a direction of a denormal size)
      // stays finite, so that a start on a plane gives 0, not a NaN.
      inverse[a] = d[a] != 0.0f ? 1.0f / d[a] : 0.0f;
      if (!(inverse[a] < 1e30f && inverse[a] > -1e30f)) inverse[a] = d[a] < 0.0f ? -1e30f : 1e30f;
      start3_[a] = s[a];
      direction3_[a] = d[a];
      inverse3_[a] = inverse[a];
    }
    start_ = _mm_setr_ps(s[0], s[1], s[2], 0.0f);
    inverse_ = _mm_setr_ps(inverse[0], inverse[1], inverse[2], 0.0f);
    still_ = _mm_cmpeq_ps(_mm_setr_ps(d[0], d[1], d[2], 1.0f), _mm_setzero_ps());
    low_ = _mm_setr_ps(low.x, low.y, low.z, 0.0f);
    high_ = _mm_setr_ps(high.x, high.y, high.z, 0.0f);
    length_ = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }

  // The squared distance from the start of the nearest hit so far: cells
  // the segment enters beyond it are not visited.
  void SetReach(float distanceSq) { reach_ = length_ > 0.0f ? std::sqrt(distanceSq) / length_ + kReachSlack : 2.0f; }

  template <class Test>
  void Run(Test&& test) {
    CollisionGrid* g = grid_;
    uint32_t stamp = NextGridVisitStamp(g);
    uint32_t* marks = g->visitMarks;
    auto passes = [this](const auto& record) {
      __m128 boxLow, boxHigh;
      LoadBox(record, &boxLow, &boxHigh);
      return BoxesMeet(low_, high_, boxLow, boxHigh) && Crosses(boxLow, boxHigh);
    };
    auto visit = [&](const CollisionGridEntry& e) {
      if (marks[e.polygon] == stamp) return;
      marks[e.polygon] = stamp;
      test(e.polygon);
    };
    const uint32_t row = uint32_t(g->cellsX), layer = row * uint32_t(g->cellsY);
    int step[3];
    float enter[3], leave[3];
    for (int a = 0; a < 3; ++a) step[a] = direction3_[a] < 0.0f ? -1 : 1;
    // Layers, then rows, then cells, each in the direction of travel; each
    // within the span of the segment that the one around it leaves.
    for (int z = step[2] > 0 ? from_[2] : to_[2]; z >= from_[2] && z <= to_[2]; z += step[2]) {
      if (!Span(2, z, 0.0f, 1.0f, &enter[2], &leave[2])) continue;
      if (enter[2] > reach_) break;
      int rowFrom, rowTo;
      Cells(1, enter[2], leave[2], &rowFrom, &rowTo);
      for (int y = step[1] > 0 ? rowFrom : rowTo; y >= rowFrom && y <= rowTo; y += step[1]) {
        if (!Span(1, y, enter[2], leave[2], &enter[1], &leave[1])) continue;
        if (enter[1] > reach_) break;
        int cellFrom, cellTo;
        Cells(0, enter[1], leave[1], &cellFrom, &cellTo);
        for (int x = step[0] > 0 ? cellFrom : cellTo; x >= cellFrom && x <= cellTo; x += step[0]) {
          if (!Span(0, x, enter[1], leave[1], &enter[0], &leave[0])) continue;
          if (enter[0] > reach_) break;
          // The cell's box, a little wider than the cells a point is put
          // in, open beyond the grid's outer cells: the same test decides
          // which cells count, whatever order they come in.
          if (!Crosses(CellEdge(x, y, z, false), CellEdge(x, y, z, true))) continue;
          WalkCell(g, z * layer + y * row + x, passes, visit);
        }
      }
    }
  }

  // Whether the walk over the query box's cells meets polygon a before b.
  bool FoundBefore(uint32_t a, uint32_t b) const {
    return WalkedBefore(FirstWalkCell(grid_, a, from_), a, FirstWalkCell(grid_, b, from_), b);
  }

 private:
  // Slack on the segment's parameter (0 at the start, 1 at the end) when
  // cells are chosen: wide enough that rounding loses no cell the widened
  // cell test accepts, and no cell that holds a hit as near as the nearest.
  static constexpr float kReachSlack = 1e-4f;
  static constexpr float kSpanSlack = 1e-4f;

  // The low (or high) corner of cell (x, y, z) widened by a thousandth of a
  // cell, open beyond the grid's outer cells.
  __m128 CellEdge(int x, int y, int z, bool high) const {
    const int at[3] = {x, y, z};
    const int counts[3] = {grid_->cellsX, grid_->cellsY, grid_->cellsZ};
    float edge[3];
    for (int a = 0; a < 3; ++a) {
      const float size = Axis(grid_->cellSize, a), origin = Axis(grid_->boxMin, a);
      const float margin = size * 1e-3f;
      if (!high)
        edge[a] = at[a] == 0 ? -INFINITY : origin + size * static_cast<float>(at[a]) - margin;
      else
        edge[a] = at[a] == counts[a] - 1 ? INFINITY : origin + size * static_cast<float>(at[a] + 1) + margin;
    }
    return _mm_setr_ps(edge[0], edge[1], edge[2], 0.0f);
  }

  // The part of the parameter range within..until in which the segment lies
  // in slab `index` of axis a (widened as the cells are, and by slack):
  // false when there is none.
  bool Span(int a, int index, float within, float until, float* enter, float* leave) const {
    const int count = a == 0 ? grid_->cellsX : a == 1 ? grid_->cellsY : grid_->cellsZ;
    const float size = Axis(grid_->cellSize, a), origin = Axis(grid_->boxMin, a);
    const float margin = size * 2e-3f;
    const float low = index == 0 ? -INFINITY : origin + size * static_cast<float>(index) - margin;
    const float high = index == count - 1 ? INFINITY : origin + size * static_cast<float>(index + 1) + margin;
    float t0, t1;
    if (direction3_[a] == 0.0f) {
      if (!(start3_[a] >= low && start3_[a] <= high)) return false;
      t0 = -INFINITY;
      t1 = INFINITY;
    } else {
      t0 = (low - start3_[a]) * inverse3_[a];
      t1 = (high - start3_[a]) * inverse3_[a];
      if (t0 > t1) std::swap(t0, t1);
      t0 -= kSpanSlack;
      t1 += kSpanSlack;
    }
    *enter = std::max(t0, within);
    *leave = std::min(t1, until);
    return *enter <= *leave;
  }

  // The cells of axis a (within the query's range) that the segment passes
  // over between the two parameters, widened as the cells are.
  void Cells(int a, float enter, float leave, int* first, int* last) const {
    if (direction3_[a] == 0.0f) enter = leave = 0.0f;
    const float p0 = start3_[a] + direction3_[a] * std::max(enter, -kSpanSlack);
    const float p1 = start3_[a] + direction3_[a] * std::min(leave, 1.0f + kSpanSlack);
    const float size = Axis(grid_->cellSize, a), origin = Axis(grid_->boxMin, a);
    const float inverse = Axis(grid_->inverseCellSize, a);
    const float margin = size * 2e-3f;
    const float lowAt = (std::min(p0, p1) - margin - origin) * inverse;
    const float highAt = (std::max(p0, p1) + margin - origin) * inverse;
    // Floors, clamped into the query's cells (NaN gives the whole range).
    *first = lowAt > static_cast<float>(from_[a]) ? std::min(static_cast<int>(lowAt), to_[a]) : from_[a];
    *last = highAt < static_cast<float>(to_[a]) ? std::max(static_cast<int>(highAt), from_[a]) : to_[a];
  }

  // Whether the segment passes through the box: the parameters at which it
  // enters and leaves the three slabs overlap within 0 .. 1. The slack
  // keeps rounding from losing a segment that touches a face, edge or
  // corner of the box.
  bool Crosses(__m128 boxLow, __m128 boxHigh) const {
    __m128 t1 = _mm_mul_ps(_mm_sub_ps(boxLow, start_), inverse_);
    __m128 t2 = _mm_mul_ps(_mm_sub_ps(boxHigh, start_), inverse_);
    __m128 enter = _mm_min_ps(t1, t2), leave = _mm_max_ps(t1, t2);
    // Along an axis the segment does not move on, it is inside the slab for
    // all of its length or for none of it.
    __m128 inside = _mm_and_ps(_mm_cmple_ps(boxLow, start_), _mm_cmple_ps(start_, boxHigh));
    const __m128 always = _mm_set1_ps(-INFINITY), never = _mm_set1_ps(INFINITY);
    __m128 stillEnter = _mm_or_ps(_mm_and_ps(inside, always), _mm_andnot_ps(inside, never));
    __m128 stillLeave = _mm_or_ps(_mm_and_ps(inside, never), _mm_andnot_ps(inside, always));
    enter = _mm_or_ps(_mm_and_ps(still_, stillEnter), _mm_andnot_ps(still_, enter));
    leave = _mm_or_ps(_mm_and_ps(still_, stillLeave), _mm_andnot_ps(still_, leave));
    float in = std::max({_mm_cvtss_f32(enter), _mm_cvtss_f32(_mm_shuffle_ps(enter, enter, 1)),
                         _mm_cvtss_f32(_mm_shuffle_ps(enter, enter, 2)), 0.0f});
    float out = std::min({_mm_cvtss_f32(leave), _mm_cvtss_f32(_mm_shuffle_ps(leave, leave, 1)),
                          _mm_cvtss_f32(_mm_shuffle_ps(leave, leave, 2)), 1.0f});
    return in <= out + 1e-5f;
  }

  CollisionGrid* grid_;
  int from_[3], to_[3];
  float start3_[3], direction3_[3], inverse3_[3];
  float length_ = 0.0f;
  float reach_ = 2.0f;  // no hit yet: the whole segment
  __m128 start_, inverse_, still_, low_, high_;
};

struct Corners {
  Vector3 v[3];
};

Corners CornersOf(const CollisionGrid* grid, uint32_t polygon) {
  const Vector3* c = grid->triangles[polygon].corners;
  return {{c[0], c[1], c[2]}};
}

// MakeHitPolygon for a polygon of a filled grid: the grid's copy of the
// corners (the same values as the set's, read where the test just read
// them) instead of the set's vertices.
ModelHitPolygon ListEntry(const CollisionPolygonSet* set, const CollisionGrid* grid, uint32_t polygon,
                          Vector3 position) {
  const CollisionPolygon& p = set->polygons[polygon];
  ModelHitPolygon h = {};
  h.hit = 1;
  h.position = position;
  h.frame = p.frame;
  h.polygon = static_cast<int>(polygon);
  h.material = p.material == kNoCollisionMaterial ? -1 : p.material;
  for (int k = 0; k < 3; ++k) h.corners[k] = grid->triangles[polygon].corners[k];
  Vector3 n = MakeCrossVector(Difference(h.corners[1], h.corners[0]), Difference(h.corners[2], h.corners[0]));
  h.normal = MakeUnitVector(n.x, n.y, n.z);
  return h;
}

// A hit while the list is collected: the cell in which the walk meets its
// polygon first, the polygon, and the point the test gave. The list's
// entries are made from these once they are in walk order, so that the
// sort moves a fifth of the bytes and the entries are written once.
struct ListedHit {
  uint32_t cell;
  uint32_t polygon;
  Vector3 position;
};
static_assert(sizeof(ListedHit) <= sizeof(ModelHitPolygon) && alignof(ListedHit) <= alignof(ModelHitPolygon));

// Sphere and capsule: every polygon the test accepts, in an array of 1000
// entries that doubles when full, in the order of the walk over the query
// box's cells. The cells are read in their own order; the list is then put
// in walk order. While it is collected, the array holds ListedHit records
// packed at its start, each in less room than the entry it becomes.
template <class Test>
ModelHitPolygonList ListQuery(int modelHandle, int frameIndex, const Vector3& low, const Vector3& high, Test&& test) {
  ModelHitPolygonList list = {0, nullptr};
  QueryTarget target;
  if (!PrepareQuery(modelHandle, frameIndex, &target) || !MeetsGrid(target.grid, low, high)) return list;
  list.polygons =
      static_cast<ModelHitPolygon*>(MemAlloc(kFirstListCapacity * sizeof(ModelHitPolygon), __FILE__, __LINE__));
  if (!list.polygons) return list;
  uint64_t capacity = kFirstListCapacity;
  bool full = false;  // the array could not grow: it keeps the hits the walk meets first
  auto* listed = reinterpret_cast<ListedHit*>(list.polygons);
  const CollisionPolygonSet* set = target.set;
  CollisionGrid* grid = target.grid;
  int from[3], to[3];
  GetGridCellRange(grid, low, high, 1, from, to);
  auto before = [](const ListedHit& a, const ListedHit& b) {
    return WalkedBefore(a.cell, a.polygon, b.cell, b.polygon);
  };
  auto collect = [&](uint32_t polygon) {
    Corners c = CornersOf(grid, polygon);
    Vector3 position;
    if (!test(c, &position)) return;
    const ListedHit hit = {FirstWalkCell(grid, polygon, from), polygon, position};
    if (uint64_t(list.count) == capacity && !full) {
      uint64_t bytes = capacity * 2 * sizeof(ModelHitPolygon);
      void* grown = bytes <= kModelMaxAllocation
                        ? MemRealloc(list.polygons, static_cast<uint32_t>(bytes), __FILE__, __LINE__)
                        : nullptr;
      if (grown) {
        list.polygons = static_cast<ModelHitPolygon*>(grown);
        listed = reinterpret_cast<ListedHit*>(list.polygons);
        capacity *= 2;
      } else {
        WriteLog("メモリ不足の為当たったポリゴンすべてを保存することができませんでした\n");
        full = true;
      }
    }
    if (!full || uint64_t(list.count) < capacity) {
      listed[list.count++] = hit;
      return;
    }
    ListedHit* last = std::max_element(listed, listed + list.count, before);
    if (before(hit, *last)) *last = hit;
  };
  // A query box over more cells than the set has polygons (a big sphere on
  // a small frame) goes through the polygons themselves: those whose box
  // meets the query box are the ones the cells would list, and the sort
  // below puts them in walk order all the same.
  const uint64_t cells = uint64_t(to[0] - from[0] + 1) * uint64_t(to[1] - from[1] + 1) * uint64_t(to[2] - from[2] + 1);
  if (cells > uint64_t(set->polygonCount))
    WalkPolygons(set, low, high, collect);
  else
    WalkGrid(grid, from, to, low, high, collect);
  std::sort(listed, listed + list.count, before);
  // From the last to the first: entry i begins at or beyond the end of
  // record i for i > 0, and record i is read before entry i is written.
  for (int i = list.count - 1; i >= 0; --i) {
    const ListedHit hit = listed[i];
    list.polygons[i] = ListEntry(set, grid, hit.polygon, hit.position);
  }
  return list;
}

}  // namespace

ModelHitPolygon MakeHitPolygon(const CollisionPolygonSet* set, int polygon, Vector3 position) {
  const CollisionPolygon& p = set->polygons[polygon];
  ModelHitPolygon h = {};
  h.hit = 1;
  h.position = position;
  h.frame = p.frame;
  h.polygon = polygon;
  h.material = p.material == kNoCollisionMaterial ? -1 : p.material;
  for (int k = 0; k < 3; ++k) h.corners[k] = set->vertices[p.vertices[k]].position;
  Vector3 n = MakeCrossVector(Difference(h.corners[1], h.corners[0]), Difference(h.corners[2], h.corners[0]));
  h.normal = MakeUnitVector(n.x, n.y, n.z);
  return h;
}

ModelHitPolygon MV1HitTestLine(int modelHandle, int frameIndex, Vector3 start, Vector3 end) {
  ModelHitPolygon result = {};
  QueryTarget target;
  if (!PrepareQuery(modelHandle, frameIndex, &target)) return result;
  Vector3 low = {start.x < end.x ? start.x : end.x, start.y < end.y ? start.y : end.y,
                 start.z < end.z ? start.z : end.z};
  Vector3 high = {start.x < end.x ? end.x : start.x, start.y < end.y ? end.y : start.y,
                  start.z < end.z ? end.z : start.z};
  CollisionGrid* grid = target.grid;
  if (!MeetsGrid(grid, low, high)) return result;

  const CollisionPolygonSet* set = target.set;
  int best = -1;
  float bestSq = 0.0f;
  Vector3 bestPosition = {};
  LineWalk walk(grid, start, end, low, high);
  walk.Run([&](uint32_t polygon) {
    Corners c = CornersOf(grid, polygon);
    SegmentHit hit = HitTestSegmentTriangle(start, end, c.v[0], c.v[1], c.v[2]);
    if (!hit.hit) return;
    float sq = LengthSq(Difference(hit.position, start));
    if (best >= 0 && (sq > bestSq || (sq == bestSq && !walk.FoundBefore(polygon, uint32_t(best))))) return;
    // Slivers with an edge shorter than about 3e-4 are never reported.
    if (LengthSq(Difference(c.v[1], c.v[0])) > 1e-7f && LengthSq(Difference(c.v[2], c.v[0])) > 1e-7f &&
        LengthSq(Difference(c.v[2], c.v[1])) > 1e-7f) {
      best = static_cast<int>(polygon);
      bestSq = sq;
      bestPosition = hit.position;
      walk.SetReach(sq);
    }
  });
  if (best >= 0) result = MakeHitPolygon(set, best, bestPosition);
  return result;
}

ModelHitPolygonList MV1HitTestSphere(int modelHandle, int frameIndex, Vector3 center, float radius) {
  Vector3 low = {center.x - radius, center.y - radius, center.z - radius};
  Vector3 high = {center.x + radius, center.y + radius, center.z + radius};
  float radiusSq = radius * radius;
  return ListQuery(modelHandle, frameIndex, low, high, [&](const Corners& c, Vector3* position) {
    Vector3 q = MakeClosestPointOnTriangle(center, c.v[0], c.v[1], c.v[2]);
    *position = q;
    return LengthSq(Difference(center, q)) <= radiusSq;
  });
}

ModelHitPolygonList MV1HitTestCapsule(int modelHandle, int frameIndex, Vector3 end1, Vector3 end2, float radius) {
  Vector3 low = {(end1.x < end2.x ? end1.x : end2.x) - radius, (end1.y < end2.y ? end1.y : end2.y) - radius,
                 (end1.z < end2.z ? end1.z : end2.z) - radius};
  Vector3 high = {(end1.x < end2.x ? end2.x : end1.x) + radius, (end1.y < end2.y ? end2.y : end1.y) + radius,
                  (end1.z < end2.z ? end2.z : end1.z) + radius};
  float radiusSq = radius * radius;
  return ListQuery(modelHandle, frameIndex, low, high, [&](const Corners& c, Vector3* position) {
    *position = {0.0f, 0.0f, 0.0f};
    return GetSegmentTriangleDistanceSq(end1, end2, c.v[0], c.v[1], c.v[2]) <= radiusSq;
  });
}

ModelHitPolygon MV1GetHitPolygon(ModelHitPolygonList list, int index) {
  if (index < 0 || index >= list.count || !list.polygons) return {};
  return list.polygons[index];
}

int MV1FreeHitPolygonList(ModelHitPolygonList list) {
  if (list.polygons) MemFree(list.polygons);
  return 0;
}

}  // namespace zt
