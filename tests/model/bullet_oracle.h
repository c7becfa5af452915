// Bullet as the oracle of the collision tests: distances from its GJK
// between a point, a segment and a triangle (all with zero margin), and ray
// tests against a BVH triangle mesh.
#pragma once

#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <btBulletCollisionCommon.h>

#include <memory>
#include <vector>

#include "engine/math/math_api.h"
#include "tests/model/collision_meshes.h"

namespace zt::test {

inline btVector3 Bt(const Vector3& v) { return btVector3(v.x, v.y, v.z); }
inline btVector3 Bt(const modeldesc::Vec3& v) { return btVector3(v.x, v.y, v.z); }

// GJK distance between two point sets' hulls (one, two or three points)
// and, when asked, the point of the second hull nearest to the first.
inline float GjkDistance(const std::vector<Vector3>& a, const std::vector<Vector3>& b, Vector3* onB = nullptr) {
  auto shapeOf = [](const std::vector<Vector3>& points) -> std::unique_ptr<btConvexShape> {
    if (points.size() == 3) {
      auto t = std::make_unique<btTriangleShape>(Bt(points[0]), Bt(points[1]), Bt(points[2]));
      t->setMargin(0.0f);
      return t;
    }
    auto hull = std::make_unique<btConvexHullShape>();
    for (const Vector3& p : points) hull->addPoint(Bt(p), false);
    hull->recalcLocalAabb();
    hull->setMargin(0.0f);
    return hull;
  };
  std::unique_ptr<btConvexShape> sa = shapeOf(a), sb = shapeOf(b);
  btVoronoiSimplexSolver simplex;
  btGjkPairDetector gjk(sa.get(), sb.get(), &simplex, nullptr);
  btDiscreteCollisionDetectorInterface::ClosestPointInput input;
  input.m_transformA.setIdentity();
  input.m_transformB.setIdentity();
  btPointCollector output;
  gjk.getClosestPoints(input, output, nullptr);
  // Without a penetration solver, touching hulls give no result.
  if (!output.m_hasResult || output.m_distance < 0.0f) {
    if (onB) *onB = a[0];
    return 0.0f;
  }
  if (onB) {
    const btVector3& p = output.m_pointInWorld;
    *onB = {p.x(), p.y(), p.z()};
  }
  return output.m_distance;
}

// A BVH triangle mesh in a collision world of its own, for ray tests.
class BulletMesh {
 public:
  explicit BulletMesh(const TriMesh& mesh) : vertices_(mesh.vertices.size() * 3), indices_(mesh.triangles) {
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
      vertices_[i * 3] = mesh.vertices[i].x;
      vertices_[i * 3 + 1] = mesh.vertices[i].y;
      vertices_[i * 3 + 2] = mesh.vertices[i].z;
    }
    array_ = std::make_unique<btTriangleIndexVertexArray>(mesh.TriangleCount(), indices_.data(), 3 * sizeof(int),
                                                          static_cast<int>(mesh.vertices.size()), vertices_.data(),
                                                          3 * sizeof(float));
    shape_ = std::make_unique<btBvhTriangleMeshShape>(array_.get(), true);
    object_.setCollisionShape(shape_.get());
    broadphase_ = std::make_unique<btDbvtBroadphase>();
    dispatcher_ = std::make_unique<btCollisionDispatcher>(&configuration_);
    world_ = std::make_unique<btCollisionWorld>(dispatcher_.get(), broadphase_.get(), &configuration_);
    world_->addCollisionObject(&object_);
    world_->updateAabbs();
  }
  ~BulletMesh() { world_->removeCollisionObject(&object_); }

  struct Hit {
    int triangle;
    float fraction;
  };
  // Every hit along the segment, nearest first.
  std::vector<Hit> RayHits(const Vector3& from, const Vector3& to) const {
    struct All : btCollisionWorld::RayResultCallback {
      std::vector<Hit> hits;
      btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool) override {
        hits.push_back({r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1, r.m_hitFraction});
        return m_closestHitFraction;
      }
    } all;
    world_->rayTest(Bt(from), Bt(to), all);
    std::sort(all.hits.begin(), all.hits.end(), [](const Hit& a, const Hit& b) { return a.fraction < b.fraction; });
    return all.hits;
  }
  btCollisionWorld* world() const { return world_.get(); }
  btCollisionObject* object() { return &object_; }

 private:
  std::vector<float> vertices_;
  std::vector<int> indices_;
  std::unique_ptr<btTriangleIndexVertexArray> array_;
  std::unique_ptr<btBvhTriangleMeshShape> shape_;
  btCollisionObject object_;
  btDefaultCollisionConfiguration configuration_;
  std::unique_ptr<btDbvtBroadphase> broadphase_;
  std::unique_ptr<btCollisionDispatcher> dispatcher_;
  std::unique_ptr<btCollisionWorld> world_;
};

}  // namespace zt::test
