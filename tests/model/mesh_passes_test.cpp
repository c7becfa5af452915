// The load-time mesh passes: normals recomputed on solids whose normals have
// closed forms, tangents on planes and cylinders whose UVs follow the axes,
// and the vertex merge against meshoptimizer's remap of the same records.
#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/model/mesh_passes.h"
#include "engine/model/model_system.h"
#include "tests/image/image_test_util.h"
#include "tests/model/model_fixture.h"

namespace zt::test {
namespace {

using modeldesc::FrameDesc;
using modeldesc::MeshDesc;
using modeldesc::ModelDescription;
using modeldesc::VertexDesc;

constexpr float kPi = 3.14159265f;
constexpr float kSmoothing = 1.5620697f;  // 89.5 degrees

class MeshPassesTest : public ModelSystemTest {
 protected:
  void TearDown() override {
    for (int h : handles_) MV1DeleteModelBaseHandle(h);
    ModelSystemTest::TearDown();
  }
  ModelBaseRecord* Build(const ModelDescription& d) {
    int h = modeldesc::BuildModelBase(d);
    EXPECT_GE(h, 0);
    handles_.push_back(h);
    return GetModelBaseRecord(h);
  }
  std::vector<int> handles_;
};

const ModelMeshVertex* VertexOf(const ModelBaseMesh& m, int v) {
  return reinterpret_cast<const ModelMeshVertex*>(static_cast<const uint8_t*>(m.vertices) + v * m.vertexStride);
}
Vector3 NormalAt(const ModelBaseFrame& f, const ModelBaseMesh& m, int face, int corner) {
  return f.normals[VertexOf(m, static_cast<int>(m.faces[face].vertices[corner]))->normalIndex].normal;
}
Vector3 PositionAt(const ModelBaseFrame& f, const ModelBaseMesh& m, int face, int corner) {
  Vector3 p;
  int index = VertexOf(m, static_cast<int>(m.faces[face].vertices[corner]))->positionIndex;
  std::memcpy(&p, static_cast<const uint8_t*>(f.positions) + index * f.positionStride, sizeof p);
  return p;
}
float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Degrees(Vector3 a, Vector3 b) {
  float d = Dot(a, b) / std::sqrt(Dot(a, a) * Dot(b, b));
  return std::acos(std::fmin(1.0f, std::fmax(-1.0f, d))) * 180.0f / kPi;
}

// One mesh of triangles over positions, one vertex per position, one normal.
FrameDesc Solid(const std::vector<modeldesc::Vec3>& positions, const std::vector<int>& triangles,
                const std::vector<std::pair<float, float>>& uvs = {}) {
  FrameDesc f;
  f.name = "solid";
  f.normals = {{0, 1, 0}};
  MeshDesc m;
  for (size_t i = 0; i < positions.size(); ++i) {
    f.positions.push_back({positions[i], {}});
    VertexDesc v;
    v.position = static_cast<int>(i);
    if (i < uvs.size()) {
      v.u = uvs[i].first;
      v.v = uvs[i].second;
    }
    m.vertices.push_back(v);
  }
  modeldesc::TriangleListDesc list;
  list.triangles = triangles;
  m.lists.push_back(list);
  f.meshes.push_back(m);
  return f;
}

// A cylinder of radius 1 from y = 0 to 2, ring positions shared round the
// seam, caps fanned from their centres, wound outwards.
FrameDesc Cylinder(int segments) {
  std::vector<modeldesc::Vec3> p;
  std::vector<int> t;
  std::vector<std::pair<float, float>> uv;
  for (int ring = 0; ring < 2; ++ring)
    for (int i = 0; i < segments; ++i) {
      float a = 2 * kPi * static_cast<float>(i) / static_cast<float>(segments);
      p.push_back({std::cos(a), 2.0f * static_cast<float>(ring), std::sin(a)});
      uv.push_back({a, 2.0f * static_cast<float>(ring)});
    }
  int bottom = static_cast<int>(p.size()), top = bottom + 1;
  p.push_back({0, 0, 0});
  p.push_back({0, 2, 0});
  for (int i = 0; i < segments; ++i) {
    int j = (i + 1) % segments;
    t.insert(t.end(), {i, segments + i, j, j, segments + i, segments + j});
    t.insert(t.end(), {bottom, i, j, top, segments + j, segments + i});
  }
  return Solid(p, t, uv);
}

TEST_F(MeshPassesTest, ACubeKeepsItsEdgesUnderNinetyDegreesAndSmoothsPastThem) {
  for (float angle : {kSmoothing, kPi}) {
    ModelDescription d;
    d.frames.resize(1);
    modeldesc::AddBoxMesh(&d.frames[0], {-1, -1, -1}, {1, 1, 1});
    ModelBaseRecord* b = Build(d);
    ModelBaseFrame& f = b->frames[0];
    ASSERT_EQ(MV1RecalcNormals(&f, angle), 1);
    EXPECT_EQ(f.smoothingAngle, angle);
    EXPECT_EQ(f.rebuildNormals, 1);
    const ModelBaseMesh& m = f.meshes[0];
    if (angle < kPi) {
      // Three groups at every corner: 24 normals, each its face's.
      EXPECT_EQ(f.normalCount, 24);
      EXPECT_EQ(m.vertexCount, 24);
      for (int face = 0; face < m.faceCount; ++face) {
        Vector3 e1 = PositionAt(f, m, face, 1), e2 = PositionAt(f, m, face, 2), p0 = PositionAt(f, m, face, 0);
        Vector3 n = MakeCrossVector(MakeVectorDifference(e1, p0), MakeVectorDifference(e2, p0));
        for (int c = 0; c < 3; ++c) EXPECT_LT(Degrees(NormalAt(f, m, face, c), n), 1e-3f);
      }
    } else {
      EXPECT_EQ(f.normalCount, 8);
      EXPECT_EQ(m.vertexCount, 8);
      for (int face = 0; face < m.faceCount; ++face)
        for (int c = 0; c < 3; ++c) EXPECT_LT(Degrees(NormalAt(f, m, face, c), PositionAt(f, m, face, c)), 35.0f);
    }
    EXPECT_EQ(b->fill.normalCount, f.normalCount);
    EXPECT_EQ(m.lists[0].vertexCount, m.vertexCount);
  }
}

// A shape mesh whose vertices the recalculation splits: the instances' copies
// of its lists are sized from the base's shape counters, which must follow
// the shape mesh's lists and only them.
TEST_F(MeshPassesTest, SplitVerticesOfAShapeMeshAreCountedForTheInstancesCopies) {
  // A box with a shape (8 vertices become 24) and, in a frame of its own, a
  // tetrahedron without one (4 become 12).
  ModelDescription d;
  d.frames.resize(1);
  modeldesc::AddBoxMesh(&d.frames[0], {-1, -1, -1}, {1, 1, 1});
  d.frames[0].shapes.push_back({"swell", {{0, {{0, {0, 1, 0}, {0, 0, 0}}}}}});
  d.frames.push_back(Solid({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}));
  ModelBaseRecord* b = Build(d);
  int shapeVertices = 0, allVertices = 0;
  for (int i = 0; i < b->frameCount; ++i) {
    ModelBaseFrame& f = b->frames[i];
    ASSERT_EQ(MV1RecalcNormals(&f, kSmoothing), 1);
    for (int m = 0; m < f.meshCount; ++m)
      for (int l = 0; l < f.meshes[m].listCount; ++l) {
        ASSERT_EQ(f.meshes[m].lists[l].skinningType, kSkinRigid);
        allVertices += f.meshes[m].lists[l].vertexCount;
        if (f.meshes[m].shapeMesh) shapeVertices += f.meshes[m].lists[l].vertexCount;
      }
  }
  EXPECT_EQ(shapeVertices, 24);
  EXPECT_EQ(allVertices, 36);
  EXPECT_EQ(b->shapeWork.rigidVertices, shapeVertices);
  EXPECT_EQ(b->fill.rigidVertices, allVertices);
}

TEST_F(MeshPassesTest, CylinderSidesTurnRadiallyAcrossTheSeamAndCapsStayFlat) {
  ModelDescription d;
  d.frames.push_back(Cylinder(64));
  ModelBaseRecord* b = Build(d);
  ModelBaseFrame& f = b->frames[0];
  ASSERT_EQ(MV1RecalcNormals(&f, kSmoothing), 1);
  const ModelBaseMesh& m = f.meshes[0];
  for (int face = 0; face < m.faceCount; ++face) {
    for (int c = 0; c < 3; ++c) {
      Vector3 p = PositionAt(f, m, face, c), n = NormalAt(f, m, face, c);
      if (face % 4 >= 2) {  // a cap: straight down or up
        EXPECT_NEAR(std::fabs(n.y), 1.0f, 1e-6f);
        EXPECT_NEAR(n.x, 0.0f, 1e-6f);
      } else {
        EXPECT_LT(Degrees(n, {p.x, 0, p.z}), 1.5f) << face;
      }
    }
  }
  // 64 ring positions on each rim, each with a side and a cap normal, and
  // the two cap centres.
  EXPECT_EQ(f.normalCount, 64 * 4 + 2);
}

TEST_F(MeshPassesTest, SphereNormalsFollowTheRadius) {
  const int rings = 24, segments = 48;
  std::vector<modeldesc::Vec3> p = {{0, 1, 0}};
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      float theta = kPi * static_cast<float>(r) / rings, phi = 2 * kPi * static_cast<float>(s) / segments;
      p.push_back({std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)});
    }
  p.push_back({0, -1, 0});
  auto at = [&](int r, int s) { return 1 + (r - 1) * segments + s % segments; };
  std::vector<int> t;
  for (int s = 0; s < segments; ++s) {
    t.insert(t.end(), {0, at(1, s + 1), at(1, s)});
    t.insert(t.end(), {static_cast<int>(p.size()) - 1, at(rings - 1, s), at(rings - 1, s + 1)});
    for (int r = 1; r < rings - 1; ++r) {
      t.insert(t.end(), {at(r, s), at(r, s + 1), at(r + 1, s)});
      t.insert(t.end(), {at(r + 1, s), at(r, s + 1), at(r + 1, s + 1)});
    }
  }
  ModelDescription d;
  d.frames.push_back(Solid(p, t));
  ModelBaseRecord* b = Build(d);
  ModelBaseFrame& f = b->frames[0];
  ASSERT_EQ(MV1RecalcNormals(&f, kSmoothing), 1);
  EXPECT_EQ(f.normalCount, static_cast<int>(p.size()));
  const ModelBaseMesh& m = f.meshes[0];
  for (int face = 0; face < m.faceCount; ++face)
    for (int c = 0; c < 3; ++c) EXPECT_LT(Degrees(NormalAt(f, m, face, c), PositionAt(f, m, face, c)), 2.0f);
}

TEST_F(MeshPassesTest, FacesWoundAgainstTheirNeighbourAndZeroAreaFacesStayApart) {
  // Two triangles folded by 45 degrees over the edge 0-1, both running 0 to 1.
  FrameDesc same = Solid({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 1}}, {0, 1, 2, 0, 1, 3});
  // The same pair wound consistently, plus a zero-area face.
  FrameDesc good =
      Solid({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 1}, {0, 2, 0}, {0, 3, 0}}, {0, 1, 2, 1, 0, 3, 2, 4, 5});
  ModelDescription d;
  d.frames = {same, good};
  ModelBaseRecord* b = Build(d);
  ASSERT_EQ(MV1RecalcNormals(&b->frames[0], kSmoothing), 1);
  EXPECT_EQ(b->frames[0].normalCount, 6);
  ASSERT_EQ(MV1RecalcNormals(&b->frames[1], kSmoothing), 1);
  const ModelBaseFrame& f = b->frames[1];
  for (int i = 0; i < f.normalCount; ++i) {
    EXPECT_TRUE(std::isfinite(f.normals[i].normal.x) && std::isfinite(f.normals[i].normal.y) &&
                std::isfinite(f.normals[i].normal.z));
  }
  // The shared corners of the two good faces: one normal between them.
  const ModelBaseMesh& m = f.meshes[0];
  EXPECT_EQ(VertexOf(m, m.faces[0].vertices[0])->normalIndex, VertexOf(m, m.faces[1].vertices[1])->normalIndex);
  Vector3 n = NormalAt(f, m, 0, 0);
  EXPECT_NEAR(std::sqrt(Dot(n, n)), 1.0f, 1e-6f);
}

// Four faces on the edge from v (0, 0, 0) to w (0, 0, 1): f0 reaches to +x
// and faces +y; a, b and c, wound the other way along the edge, reach 120,
// 160 and 200 degrees round from it. Every fold is within the smoothing
// angle, but the walk from f0 goes on into the face it meets first turning
// toward the side its normal faces: a. At v and w, f0 and a share the mean of
// their normals; b and c, whose first faces that way are wound as they are,
// keep their own. Every order of a, b and c gives the same.
TEST_F(MeshPassesTest, ANonManifoldEdgeSmoothsIntoTheFaceOnTheSideTheNormalFaces) {
  const float degrees[3] = {120, 160, 200};
  std::vector<int> order = {0, 1, 2};
  do {
    std::vector<modeldesc::Vec3> p = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
    std::vector<int> t = {0, 1, 2};
    for (int i : order) {
      const float r = degrees[i] * kPi / 180;
      t.insert(t.end(), {1, 0, static_cast<int>(p.size())});
      p.push_back({std::cos(r), std::sin(r), 0});
    }
    ModelDescription d;
    d.frames = {Solid(p, t)};
    ModelBaseRecord* b = Build(d);
    ASSERT_EQ(MV1RecalcNormals(&b->frames[0], 1.1f), 1);  // 63 degrees
    const ModelBaseFrame& f = b->frames[0];
    const ModelBaseMesh& m = f.meshes[0];
    auto face = [&](int i) {  // the face of a, b or c
      for (int k = 0; k < 3; ++k)
        if (order[k] == i) return 1 + k;
      return -1;
    };
    auto own = [&](int i) {
      const float r = degrees[i] * kPi / 180;
      return Vector3{std::sin(r), -std::cos(r), 0};
    };
    const Vector3 a = own(0), n0 = {0, 1, 0};
    const float l = std::sqrt(Dot({a.x, a.y + 1, 0}, {a.x, a.y + 1, 0}));
    const Vector3 mean = {a.x / l, (a.y + 1) / l, 0};
    struct Corner {
      int face, corner;
      Vector3 normal;
    };
    const std::vector<Corner> corners = {{0, 0, mean},         {0, 1, mean},         {0, 2, n0},
                                         {face(0), 0, mean},   {face(0), 1, mean},   {face(0), 2, own(0)},
                                         {face(1), 0, own(1)}, {face(1), 1, own(1)}, {face(1), 2, own(1)},
                                         {face(2), 0, own(2)}, {face(2), 1, own(2)}, {face(2), 2, own(2)}};
    for (const Corner& c : corners) {
      const Vector3 n = NormalAt(f, m, c.face, c.corner);
      EXPECT_LT(Degrees(n, c.normal), 0.01f)
          << "order " << order[0] << order[1] << order[2] << ", face " << c.face << " corner " << c.corner;
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(MeshPassesTest, AFrameWithoutMeshesIsLeftAlone) {
  ModelDescription d = SmallTree();
  d.frames.push_back({});
  d.frames.back().name = "empty";
  ModelBaseRecord* b = Build(d);
  EXPECT_EQ(MV1RecalcNormals(&b->frames[4], kSmoothing), 0);
  EXPECT_EQ(b->frames[4].rebuildNormals, 0);
  EXPECT_EQ(MV1RecalcBaseNormals(handles_.back(), kSmoothing, 0), 0);
  EXPECT_EQ(MV1OptimizeBaseVertices(handles_.back()), 0);
  EXPECT_EQ(MV1RecalcBaseNormals(handles_.back() + 1, kSmoothing, 0), -1);
  EXPECT_EQ(MV1OptimizeBaseVertices(-1), -1);
}

TEST_F(MeshPassesTest, AListThatWouldOutgrowItsIndicesLeavesTheFrameAsItWas) {
  // Four lists of distinct triangles, whose faces all claim the first list.
  ModelDescription d;
  d.frames.resize(1);
  FrameDesc& f = d.frames[0];
  f.normals = {{0, 1, 0}};
  MeshDesc m;
  for (int l = 0; l < 4; ++l) {
    modeldesc::TriangleListDesc list;
    for (int i = 0; i < 18000 * 3; ++i) {
      int v = static_cast<int>(f.positions.size());
      f.positions.push_back({{static_cast<float>(v), static_cast<float>(i % 3), 0}, {}});
      VertexDesc vd;
      vd.position = v;
      m.vertices.push_back(vd);
      list.triangles.push_back(v);
    }
    m.lists.push_back(list);
  }
  f.meshes.push_back(m);
  ModelBaseRecord* b = Build(d);
  ModelBaseFrame& frame = b->frames[0];
  ModelBaseMesh& mesh = frame.meshes[0];
  for (int i = 0; i < mesh.faceCount; ++i) mesh.faces[i].listIndex = 0;
  std::vector<uint8_t> vertices(static_cast<const uint8_t*>(mesh.vertices),
                                static_cast<const uint8_t*>(mesh.vertices) + mesh.vertexCount * mesh.vertexStride);
  LogCapture log;
  EXPECT_EQ(MV1RecalcNormals(&frame, kSmoothing), -1);
  EXPECT_NE(log.text().find("トライアングルリストのメッシュ頂点インデックス格納用メモリの確保に失敗しました"),
            std::string::npos);
  EXPECT_EQ(frame.normalCount, 1);
  EXPECT_EQ(mesh.vertexCount, 4 * 18000 * 3);
  EXPECT_EQ(std::memcmp(mesh.vertices, vertices.data(), vertices.size()), 0);
  EXPECT_EQ(mesh.lists[0].vertexCount, 18000 * 3);
}

TEST_F(MeshPassesTest, TangentsFollowTheUvAxes) {
  // A plane with u along x and v along y, a triangle whose UVs lie on one
  // line (a texture-space term of 0 to divide by), and a cylinder with u
  // round it.
  FrameDesc plane =
      Solid({{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {2, 3, 0}}, {0, 2, 1, 1, 2, 3}, {{0, 0}, {2, 0}, {0, 3}, {2, 3}});
  FrameDesc flat = Solid({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {{0, 0}, {1, 0}, {2, 0}});
  ModelDescription d;
  d.frames = {plane, flat, Cylinder(32)};
  ModelBaseRecord* b = Build(d);
  const ModelNormal& p = b->frames[0].normals[0];
  EXPECT_FLOAT_EQ(p.tangent.x, 1.0f);
  EXPECT_FLOAT_EQ(p.tangent.y, 0.0f);
  EXPECT_FLOAT_EQ(p.binormal.y, 1.0f);
  EXPECT_FLOAT_EQ(p.binormal.x, 0.0f);
  // Each axis failed: tangent (1, 1, 1) normalised, no binormal at all.
  const ModelNormal& q = b->frames[1].normals[0];
  const float r = 1.0f / std::sqrt(3.0f);
  EXPECT_FLOAT_EQ(q.tangent.x, r);
  EXPECT_FLOAT_EQ(q.tangent.z, r);
  EXPECT_EQ(q.binormal.x, 0.0f);
  EXPECT_EQ(q.binormal.y, 0.0f);
  EXPECT_EQ(q.binormal.z, 0.0f);
  // The cylinder: give each position its own normal, then the tangents turn
  // round the axis and the binormals point up.
  ModelBaseFrame& c = b->frames[2];
  ASSERT_EQ(MV1RecalcNormals(&c, kSmoothing), 1);
  const ModelBaseMesh& m = c.meshes[0];
  // The sides of segments away from the seam, where u wraps.
  for (int face = 4; face < m.faceCount - 8; ++face) {
    if (face % 4 >= 2) continue;
    for (int corner = 0; corner < 3; ++corner) {
      const ModelNormal& n = c.normals[VertexOf(m, m.faces[face].vertices[corner])->normalIndex];
      Vector3 pos = PositionAt(c, m, face, corner);
      EXPECT_LT(Degrees(n.tangent, {-pos.z, 0, pos.x}), 6.0f) << face;
      EXPECT_LT(Degrees(n.binormal, {0, 1, 0}), 1e-2f) << face;
    }
  }
}

// Positions and vertices repeated: every triangle of a grid with its own
// three vertices, some of them with a different colour.
ModelDescription Unshared() {
  ModelDescription d;
  d.frames.resize(1);
  FrameDesc& f = d.frames[0];
  f.maxWeights = 2;
  f.usedBones = {0, 1};
  d.skinBones = {{0}, {0}};
  f.normals = {{0, 1, 0}, {1, 0, 0}};
  MeshDesc m;
  modeldesc::TriangleListDesc list;
  list.skinningType = modeldesc::kFreeWeights;
  list.maxWeights = 2;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c : {0, 1, 6, 1, 7, 6}) {
        int gx = x + c % 6, gy = y + c / 6;
        modeldesc::PositionDesc p{{static_cast<float>(gx), static_cast<float>(gy), 0}, {{0, 0.5f}, {1, 0.5f}}};
        if (gx == 3 && gy == 3) p.weights = {{1, 1.0f}};
        f.positions.push_back(p);
        VertexDesc v;
        v.position = static_cast<int>(f.positions.size()) - 1;
        v.normal = (gx + gy) % 2;
        v.diffuse = gx == 2 ? 0xFF00FF00u : 0xFFFFFFFFu;
        v.u = static_cast<float>(gx);
        v.v = static_cast<float>((x + y) % 2);
        list.triangles.push_back(static_cast<int>(m.vertices.size()));
        m.vertices.push_back(v);
      }
  m.lists.push_back(list);
  f.meshes.push_back(m);
  return d;
}

TEST_F(MeshPassesTest, MergedNumberingIsMeshoptimizersRemap) {
  ModelBaseRecord* b = Build(Unshared());
  ModelBaseFrame& f = b->frames[0];
  ModelBaseMesh& m = f.meshes[0];
  const int positions = f.positionCount, vertices = m.vertexCount;
  std::vector<uint8_t> positionRecords(static_cast<const uint8_t*>(f.positions),
                                       static_cast<const uint8_t*>(f.positions) + positions * f.positionStride);
  std::vector<uint8_t> vertexRecords(static_cast<const uint8_t*>(m.vertices),
                                     static_cast<const uint8_t*>(m.vertices) + vertices * m.vertexStride);
  std::vector<uint32_t> oldFaces;
  for (int i = 0; i < m.faceCount; ++i)
    for (uint32_t v : m.faces[i].vertices) oldFaces.push_back(v);

  std::vector<unsigned> positionRemap(positions), vertexRemap(vertices);
  size_t uniquePositions = meshopt_generateVertexRemap(positionRemap.data(), nullptr, positions, positionRecords.data(),
                                                       positions, f.positionStride);
  // The mesh vertices as they read once their positions are renumbered.
  for (int v = 0; v < vertices; ++v) {
    auto* mv = reinterpret_cast<ModelMeshVertex*>(vertexRecords.data() + v * m.vertexStride);
    mv->positionIndex = static_cast<int32_t>(positionRemap[mv->positionIndex]);
  }
  size_t uniqueVertices = meshopt_generateVertexRemap(vertexRemap.data(), nullptr, vertices, vertexRecords.data(),
                                                      vertices, m.vertexStride);
  ASSERT_LT(uniquePositions, static_cast<size_t>(positions));
  ASSERT_LT(uniqueVertices, static_cast<size_t>(vertices));
  // Pairs after a position's end marker take no part in the comparison.
  for (int i = 0; i < positions; ++i) {
    auto* pairs = reinterpret_cast<BoneWeightPair*>(static_cast<uint8_t*>(f.positions) + i * f.positionStride + 12);
    if (pairs[1].bone == -1 && i % 2) pairs[1].weight = 0.25f;
  }

  ASSERT_EQ(MV1OptimizeVertices(&f), 0);
  EXPECT_EQ(f.positionCount, static_cast<int>(uniquePositions));
  EXPECT_EQ(m.vertexCount, static_cast<int>(uniqueVertices));
  EXPECT_EQ(b->fill.positionBytes, static_cast<int>(uniquePositions) * f.positionStride);
  for (int i = 0; i < m.faceCount; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m.faces[i].vertices[c], vertexRemap[oldFaces[3 * i + c]]);
  for (size_t v = 0; v < uniqueVertices; ++v) {
    const ModelMeshVertex* mv = VertexOf(m, static_cast<int>(v));
    EXPECT_LT(mv->positionIndex, f.positionCount);
  }
  // The list keeps one vertex per mesh vertex, its triangles unchanged.
  const ModelTriangleList& l = m.lists[0];
  EXPECT_EQ(l.vertexCount, m.vertexCount);
  EXPECT_EQ(b->fill.freeWeightBytes, l.vertexCount * l.vertexStride);
  for (int i = 0; i < l.indexCount; ++i) EXPECT_EQ(l.vertexIndices[l.indices[i]], vertexRemap[oldFaces[i]]);

  // Nothing more to merge: nothing changes.
  std::vector<uint8_t> after(static_cast<const uint8_t*>(m.vertices),
                             static_cast<const uint8_t*>(m.vertices) + m.vertexCount * m.vertexStride);
  ASSERT_EQ(MV1OptimizeVertices(&f), 0);
  EXPECT_EQ(m.vertexCount, static_cast<int>(uniqueVertices));
  EXPECT_EQ(std::memcmp(after.data(), m.vertices, after.size()), 0);
}

TEST_F(MeshPassesTest, RecordNumberingKeepsTheEarliestAndTheOrder) {
  const uint32_t records[] = {5, 7, 5, 9, 7, 7, 1};
  uint32_t remap[7];
  ASSERT_EQ(MV1NumberUniqueRecords(records, 7, 4, 4, remap), 4);
  const uint32_t expected[] = {0, 1, 0, 2, 1, 1, 3};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(remap[i], expected[i]);
}

}  // namespace
}  // namespace zt::test
