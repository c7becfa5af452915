// Bullet's form of the engine's sphere and capsule queries: the BVH lists
// the triangles under the query box (btBvhTriangleMeshShape's
// processAllTriangles), and each goes through the engine's exact distance
// test, kept (with its nearest point, for a sphere) in a list the caller
// reuses, as a program asking Bullet for the triangles within a distance
// keeps them. Both sides then give the same triangles, and a peer row
// compares the searches; a contact query (contactTest) builds manifolds and
// sets up its algorithm on every call, work the engine's query does not do.
#pragma once

#include <btBulletCollisionCommon.h>

#include <vector>

#include "engine/math/math_api.h"
#include "engine/model/hit_tests.h"

namespace bench {

inline zt::Vector3 ZtVector(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

struct BulletTriangleHit {
  int triangle;
  zt::Vector3 position;
};

struct BulletSphereTriangles : btTriangleCallback {
  zt::Vector3 centre = {};
  float radiusSq = 0;
  std::vector<BulletTriangleHit>* hits = nullptr;
  void processTriangle(btVector3* t, int, int triangleIndex) override {
    const zt::Vector3 q = zt::MakeClosestPointOnTriangle(centre, ZtVector(t[0]), ZtVector(t[1]), ZtVector(t[2]));
    const float dx = centre.x - q.x, dy = centre.y - q.y, dz = centre.z - q.z;
    if (dx * dx + dy * dy + dz * dz <= radiusSq) hits->push_back({triangleIndex, q});
  }
};

struct BulletCapsuleTriangles : btTriangleCallback {
  zt::Vector3 a = {}, b = {};
  float radiusSq = 0;
  std::vector<int>* hits = nullptr;
  void processTriangle(btVector3* t, int, int triangleIndex) override {
    if (zt::GetSegmentTriangleDistanceSq(a, b, ZtVector(t[0]), ZtVector(t[1]), ZtVector(t[2])) <= radiusSq)
      hits->push_back(triangleIndex);
  }
};

// The triangles of `shape` within `radius` of point p: how many.
inline int BulletSphereHits(btBvhTriangleMeshShape* shape, const zt::Vector3& p, float radius,
                            std::vector<BulletTriangleHit>* hits) {
  BulletSphereTriangles callback;
  callback.centre = p;
  callback.radiusSq = radius * radius;
  callback.hits = hits;
  hits->clear();
  const btVector3 centre(p.x, p.y, p.z), reach(radius, radius, radius);
  shape->processAllTriangles(&callback, centre - reach, centre + reach);
  return static_cast<int>(hits->size());
}

// The triangles of `shape` within `radius` of the segment a..b: how many.
inline int BulletCapsuleHits(btBvhTriangleMeshShape* shape, const zt::Vector3& a, const zt::Vector3& b, float radius,
                             std::vector<int>* hits) {
  BulletCapsuleTriangles callback;
  callback.a = a;
  callback.b = b;
  callback.radiusSq = radius * radius;
  callback.hits = hits;
  hits->clear();
  btVector3 low(a.x, a.y, a.z), high = low;
  low.setMin(btVector3(b.x, b.y, b.z));
  high.setMax(btVector3(b.x, b.y, b.z));
  const btVector3 reach(radius, radius, radius);
  shape->processAllTriangles(&callback, low - reach, high + reach);
  return static_cast<int>(hits->size());
}

}  // namespace bench
