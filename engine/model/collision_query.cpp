#include "engine/model/collision_query.h"

#include <xmmintrin.h>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/model/collision_grid.h"
#include "engine/model/hit_tests.h"
#include "engine/model/model_system.h"

namespace zt {

namespace {

constexpr int kFirstListCapacity = 1000;

Vector3 Sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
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
inline bool BoxesMeet(__m128 queryLow, __m128 queryHigh, const Vector3& boxMin, const Vector3& boxMax) {
  __m128 low = _mm_load_ps(&boxMin.x), high = _mm_load_ps(&boxMax.x);
  __m128 meets = _mm_and_ps(_mm_cmple_ps(queryLow, high), _mm_cmple_ps(low, queryHigh));
  return (_mm_movemask_ps(meets) & 7) == 7;
}

// Visits the cells under the query box, z outermost, then y, then x, each
// ascending, and in each cell its polygons from the last added to the
// first; each polygon whose box meets the query box goes to the test once.
// The test returns false to end the walk.
template <class Test>
void WalkGrid(CollisionGrid* grid, const Vector3& low, const Vector3& high, int highExtra, Test&& test) {
  int from[3], to[3];
  GetGridCellRange(grid, low, high, highExtra, from, to);
  uint32_t stamp = NextGridVisitStamp(grid);
  uint32_t* marks = grid->visitMarks;
  __m128 queryLow = _mm_setr_ps(low.x, low.y, low.z, 0.0f);
  __m128 queryHigh = _mm_setr_ps(high.x, high.y, high.z, 0.0f);
  uint32_t row = uint32_t(grid->cellsX), layer = row * uint32_t(grid->cellsY);
  for (int z = from[2]; z <= to[2]; ++z) {
    for (int y = from[1]; y <= to[1]; ++y) {
      for (int x = from[0]; x <= to[0]; ++x) {
        uint32_t cell = z * layer + y * row + x;
        for (uint32_t b = grid->cellBlocks[cell]; b < grid->cellBlocks[cell + 1]; ++b) {
          const CollisionGridBlock& block = grid->blocks[b];
          if (!BoxesMeet(queryLow, queryHigh, block.boxMin, block.boxMax)) continue;
          const CollisionGridEntry* entry = grid->entries + block.first;
          for (uint32_t k = 0; k < block.count; ++k) {
            const CollisionGridEntry& e = entry[k];
            if (!BoxesMeet(queryLow, queryHigh, e.boxMin, e.boxMax) || marks[e.polygon] == stamp) continue;
            marks[e.polygon] = stamp;
            if (!test(e.polygon)) return;
          }
        }
      }
    }
  }
}

struct Corners {
  Vector3 v[3];
};

Corners CornersOf(const CollisionPolygonSet* set, uint32_t polygon) {
  const CollisionPolygon& p = set->polygons[polygon];
  return {{set->vertices[p.vertices[0]].position, set->vertices[p.vertices[1]].position,
           set->vertices[p.vertices[2]].position}};
}

// Sphere and capsule: every polygon the test accepts, in walk order, in an
// array of 1000 entries that doubles when full.
template <class Test>
ModelHitPolygonList ListQuery(int modelHandle, int frameIndex, const Vector3& low, const Vector3& high, Test&& test) {
  ModelHitPolygonList list = {0, nullptr};
  QueryTarget target;
  if (!PrepareQuery(modelHandle, frameIndex, &target) || !MeetsGrid(target.grid, low, high)) return list;
  list.polygons = static_cast<ModelHitPolygon*>(
      MemAlloc(kFirstListCapacity * sizeof(ModelHitPolygon), __FILE__, __LINE__));
  if (!list.polygons) return list;
  uint64_t capacity = kFirstListCapacity;
  const CollisionPolygonSet* set = target.set;
  WalkGrid(target.grid, low, high, 1, [&](uint32_t polygon) {
    Corners c = CornersOf(set, polygon);
    Vector3 position;
    if (!test(c, &position)) return true;
    if (uint64_t(list.count) == capacity) {
      uint64_t bytes = capacity * 2 * sizeof(ModelHitPolygon);
      void* grown = bytes <= kModelMaxAllocation
                        ? MemRealloc(list.polygons, static_cast<uint32_t>(bytes), __FILE__, __LINE__)
                        : nullptr;
      if (!grown) {
        WriteLog("メモリ不足の為当たったポリゴンすべてを保存することができませんでした\n");
        return false;
      }
      list.polygons = static_cast<ModelHitPolygon*>(grown);
      capacity *= 2;
    }
    list.polygons[list.count++] = MakeHitPolygon(set, static_cast<int>(polygon), position);
    return true;
  });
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
  Vector3 n = MakeCrossVector(Sub(h.corners[1], h.corners[0]), Sub(h.corners[2], h.corners[0]));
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
  if (!MeetsGrid(target.grid, low, high)) return result;

  const CollisionPolygonSet* set = target.set;
  int best = -1;
  float bestSq = 0.0f;
  Vector3 bestPosition = {};
  WalkGrid(target.grid, low, high, 0, [&](uint32_t polygon) {
    Corners c = CornersOf(set, polygon);
    SegmentHit hit = HitTestSegmentTriangle(start, end, c.v[0], c.v[1], c.v[2]);
    if (!hit.hit) return true;
    float sq = LengthSq(Sub(hit.position, start));
    if (best >= 0 && !(sq < bestSq)) return true;
    // Slivers with an edge shorter than about 3e-4 are never reported.
    if (LengthSq(Sub(c.v[1], c.v[0])) > 1e-7f && LengthSq(Sub(c.v[2], c.v[0])) > 1e-7f &&
        LengthSq(Sub(c.v[2], c.v[1])) > 1e-7f) {
      best = static_cast<int>(polygon);
      bestSq = sq;
      bestPosition = hit.position;
    }
    return true;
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
    return LengthSq(Sub(center, q)) <= radiusSq;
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
