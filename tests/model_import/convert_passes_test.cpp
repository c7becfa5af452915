// The mesh passes of the conversion: triangulation order, the merge of
// duplicate positions, and smoothed normals on shapes whose normals are
// known (flat grids, cubes, cones).
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/model_import/convert_passes.h"
#include "platform/kernel/knobs.h"
#include "tests/model_import/import_fixture.h"

namespace zt::test {
namespace {

class PassesTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    InitReadModel(&model_);
    frame_ = AddReadModelFrame(&model_, "f", nullptr);
    mesh_ = AddReadModelMesh(&model_, frame_);
  }
  void TearDown() override {
    TermReadModel(&model_);
    ImportTest::TearDown();
  }
  void SetPositions(const std::vector<Vector3>& p) {
    mesh_->positionCount = static_cast<int32_t>(p.size());
    mesh_->positions = static_cast<Vector3*>(AllocReadModelMemory(&model_, p.size() * 12 + 1));
    for (size_t i = 0; i < p.size(); ++i) mesh_->positions[i] = p[i];
  }
  // Faces given by position indices; every other index array numbers the
  // corners from 100 on, so that the pass's copies can be told apart.
  void SetFaces(const std::vector<std::vector<int>>& faces) {
    int k = 3;
    for (const auto& f : faces) k = std::max<int>(k, static_cast<int>(f.size()));
    ASSERT_EQ(SetupReadModelMeshFaces(&model_, mesh_, static_cast<int>(faces.size()), k), 0);
    for (size_t i = 0; i < faces.size(); ++i) {
      ReadModelFace& face = mesh_->faces[i];
      face.cornerCount = static_cast<int32_t>(faces[i].size());
      face.materialIndex = static_cast<int32_t>(i);
      for (size_t c = 0; c < faces[i].size(); ++c) {
        face.positionIndices[c] = faces[i][c];
        face.uvIndices[0][c] = 100 + static_cast<int>(c);
      }
    }
  }
  std::vector<int> Corners(int face) const {
    const ReadModelFace& f = mesh_->faces[face];
    return {f.uvIndices[0][0] - 100, f.uvIndices[0][1] - 100, f.uvIndices[0][2] - 100};
  }
  Vector3 NormalAt(int face, int corner) const { return mesh_->normals[mesh_->faces[face].normalIndices[corner]]; }

  // A flat 3 x 3 grid of positions in the z = 0 plane, two triangles a cell.
  void SetFlatGrid() {
    std::vector<Vector3> p;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) p.push_back({static_cast<float>(x), static_cast<float>(y), 0});
    std::vector<std::vector<int>> faces;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        int a = y * 3 + x;
        faces.push_back({a, a + 1, a + 4});
        faces.push_back({a, a + 4, a + 3});
      }
    SetPositions(p);
    SetFaces(faces);
  }

  ReadModel model_;
  ReadModelFrame* frame_ = nullptr;
  ReadModelMesh* mesh_ = nullptr;
};

TEST_F(PassesTest, TrianglesAreLeftUntouched) {
  SetPositions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  SetFaces({{0, 1, 2}, {2, 1, 0}});
  ReadModelFace* before = mesh_->faces;
  ASSERT_TRUE(TriangulateReadModel(&model_, mesh_));
  EXPECT_EQ(mesh_->faces, before);
}

TEST_F(PassesTest, PolygonsBecomeZigZagsAfterEveryFirstTriangle) {
  SetPositions(std::vector<Vector3>(6, Vector3{0, 0, 0}));
  SetFaces({{0, 1, 2, 3}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}});
  ASSERT_TRUE(TriangulateReadModel(&model_, mesh_));
  ASSERT_EQ(mesh_->faceCount, 2 + 3 + 4);
  EXPECT_EQ(mesh_->cornersPerFace, 3);
  const std::vector<std::vector<int>> expected = {
      {0, 1, 2}, {0, 1, 2}, {0, 1, 2},  // the first triangle of every face
      {0, 2, 3},                        // quadrangle
      {0, 2, 4}, {4, 2, 3},             // pentagon
      {0, 2, 5}, {5, 2, 3}, {5, 3, 4},  // hexagon
  };
  const int material[] = {0, 1, 2, 0, 1, 1, 2, 2, 2};
  for (int i = 0; i < mesh_->faceCount; ++i) {
    EXPECT_EQ(Corners(i), expected[i]) << i;
    EXPECT_EQ(mesh_->faces[i].materialIndex, material[i]) << i;
    EXPECT_EQ(mesh_->faces[i].cornerCount, 3);
  }
}

TEST_F(PassesTest, PositionsMergeWithinTheToleranceAndTheSameInfluences) {
  struct Case {
    float apart;
    float secondWeight;
    bool merged;
  } cases[] = {{0.00001f, 1.0f, true}, {0.00002f, 1.0f, false}, {0.00001f, 0.5f, false}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    SetPositions({{0, 1, 1}, {c.apart, 1, 1}, {0, 5, 0}});
    // The first face starts past position 0: a pass that read one face past
    // the last would take index words for a face there.
    SetFaces({{2, 1, 0}, {1, 2, 0}});
    ReadModelSkinWeight* w = AddReadModelSkinWeight(&model_);
    w->entryCount = 2;
    w->entries = static_cast<ReadModelSkinWeightEntry*>(AllocReadModelMemory(&model_, 16));
    w->entries[0] = {0, 1.0f};
    w->entries[1] = {1, c.secondWeight};
    mesh_->skinWeights[0] = w;
    mesh_->skinWeightCount = 1;
    ASSERT_TRUE(OptimizeReadModelVertices(mesh_));
    EXPECT_EQ(mesh_->positionCount, c.merged ? 2 : 3) << c.apart;
    if (c.merged) {
      EXPECT_EQ(mesh_->faces[0].positionIndices[1], 0);
      EXPECT_EQ(mesh_->faces[1].positionIndices[0], 0);
      EXPECT_EQ(mesh_->faces[0].positionIndices[0], 1) << "later positions move down";
      EXPECT_FLOAT_EQ(w->entries[1].weight, 0.0f);
    }
  }
}

TEST_F(PassesTest, AFlatGridSharesOneNormalPerPosition) {
  SetFlatGrid();
  ASSERT_TRUE(GenerateReadModelNormals(&model_, mesh_));
  EXPECT_EQ(mesh_->normalCount, 9);
  for (int i = 0; i < mesh_->normalCount; ++i) EXPECT_NEAR(mesh_->normals[i].z, 1.0f, 1e-6);
}

// Each of the pass's seven blocks (slots, flags, incidence heads and links,
// the fan, the compaction map, the normals) missing in turn: the pass fails,
// gives back its work memory and leaves the mesh pointing at none of it;
// with all of them there it succeeds.
TEST_F(PassesTest, NormalsFailCleanlyWhereverABlockIsMissing) {
  int failures = 0;
  for (long successes = 0; successes < 32; ++successes) {
    TearDown();
    SetUp();
    SetFlatGrid();
    const int before = GetAllocatedMemoryCount();
    plat::knobs::SetHeapFailOnce(successes);
    const bool built = GenerateReadModelNormals(&model_, mesh_);
    plat::knobs::SetHeapFailAfter(-1);
    EXPECT_EQ(mesh_->normalWorkFlags, nullptr) << successes;
    if (built) {
      EXPECT_EQ(mesh_->normalCount, 9);
      break;
    }
    ++failures;
    EXPECT_EQ(GetAllocatedMemoryCount(), before) << successes;
    EXPECT_EQ(mesh_->normals, nullptr) << successes;
  }
  EXPECT_EQ(failures, 7);
}

// A cube of quadrangles, outward winding.
void CubeFaces(std::vector<Vector3>* p, std::vector<std::vector<int>>* faces) {
  *p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  *faces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
}

TEST_F(PassesTest, ACubeBelowNinetyDegreesKeepsItsFaceNormals) {
  std::vector<Vector3> p;
  std::vector<std::vector<int>> faces;
  CubeFaces(&p, &faces);
  for (float angle : {1.5620697f, 1.58f}) {
    TearDown();
    SetUp();
    SetPositions(p);
    SetFaces(faces);
    frame_->smoothingAngle = angle;
    ASSERT_TRUE(TriangulateReadModel(&model_, mesh_));
    ASSERT_TRUE(GenerateReadModelNormals(&model_, mesh_));
    if (angle < 1.5707963f) {
      EXPECT_EQ(mesh_->normalCount, 24);  // three per corner of the cube
      for (int f = 0; f < mesh_->faceCount; ++f)
        for (int c = 0; c < 3; ++c) {
          Vector3 n = NormalAt(f, c), fn = mesh_->faces[f].faceNormal;
          EXPECT_NEAR(n.x, fn.x, 1e-6);
          EXPECT_NEAR(n.y, fn.y, 1e-6);
          EXPECT_NEAR(n.z, fn.z, 1e-6);
        }
    } else {
      // Above 90 degrees the three faces at a corner join.
      EXPECT_EQ(mesh_->normalCount, 8);
      Vector3 n = NormalAt(0, 0);  // corner (0, 0, 0)
      EXPECT_NEAR(n.x, -1 / std::sqrt(3.0f), 1e-5);
      EXPECT_NEAR(n.y, -1 / std::sqrt(3.0f), 1e-5);
      EXPECT_NEAR(n.z, -1 / std::sqrt(3.0f), 1e-5);
    }
  }
}

TEST_F(PassesTest, AClosedConeGivesItsTipOneNormal) {
  const int sides = 8;
  std::vector<Vector3> p = {{0, 0, 1}};
  for (int i = 0; i < sides; ++i) {
    float a = 2 * 3.14159265f * i / sides;
    p.push_back({std::cos(a), std::sin(a), 0});
  }
  std::vector<std::vector<int>> faces;
  for (int i = 0; i < sides; ++i) faces.push_back({0, 1 + i, 1 + (i + 1) % sides});
  SetPositions(p);
  SetFaces(faces);
  frame_->smoothingAngle = 1.5207964f;
  ASSERT_TRUE(GenerateReadModelNormals(&model_, mesh_));
  const int tip = mesh_->faces[0].normalIndices[0];
  for (int f = 0; f < sides; ++f) EXPECT_EQ(mesh_->faces[f].normalIndices[0], tip);
  Vector3 n = mesh_->normals[tip];
  EXPECT_NEAR(n.x, 0.0f, 1e-5);
  EXPECT_NEAR(n.y, 0.0f, 1e-5);
  EXPECT_NEAR(n.z, 1.0f, 1e-5);
}

// Three faces on one edge from v (0, 0, 0) to w (0, 0, 1): f0 reaches to +x,
// the others, wound the other way along the edge, reach 150 and 210 degrees
// round from it. The surface goes on into the face met first turning from f0
// toward the side its normal faces (150 degrees when f0 faces +y, 210 when it
// is wound the other way round and faces -y, and so crosses the edge on its
// backward walk): at v and w the two share the mean of their face normals.
// The third face keeps its own, though every fold here is within the
// smoothing angle: the face it meets first is wound as it is. Both orders
// of the faces give the same.
TEST_F(PassesTest, ANonManifoldEdgeSmoothsIntoTheFaceOnTheSideTheNormalFaces) {
  const float c = std::cos(3.14159265f / 6);
  const float r = 1 / std::sqrt(2 + 2 * c);
  for (bool reversed : {false, true})
    for (bool fartherFirst : {false, true}) {
      SCOPED_TRACE(std::string(reversed ? "facing -y" : "facing +y") + (fartherFirst ? ", the other face first" : ""));
      TearDown();
      SetUp();
      // Positions 3 and 4 lie 150 and 210 degrees round, or the other way
      // for the reversed fin, so that the face smoothed with f0 is always 3.
      const float y = reversed ? -0.5f : 0.5f, s = reversed ? -1.0f : 1.0f;
      SetPositions({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {-c, y, 0}, {-c, -y, 0}});
      const std::vector<int> near = reversed ? std::vector<int>{0, 1, 3} : std::vector<int>{1, 0, 3};
      const std::vector<int> far = reversed ? std::vector<int>{0, 1, 4} : std::vector<int>{1, 0, 4};
      const std::vector<int> first = reversed ? std::vector<int>{0, 2, 1} : std::vector<int>{0, 1, 2};
      SetFaces({first, fartherFirst ? far : near, fartherFirst ? near : far});
      frame_->smoothingAngle = 1.1f;  // 63 degrees: the 30 and 60 degree folds smooth
      ASSERT_TRUE(GenerateReadModelNormals(&model_, mesh_));
      const Vector3 n0 = {0, s, 0}, nNear = {0.5f, c * s, 0}, nFar = {-0.5f, c * s, 0};
      const Vector3 mean = {0.5f * r, (1 + c) * r * s, 0};
      // Per face, its corners in order: v and w take the mean, third
      // corners and the far face their own.
      struct Corner {
        int face, corner;
        Vector3 normal;
      };
      const int atNear = fartherFirst ? 2 : 1, atFar = fartherFirst ? 1 : 2;
      const int t0 = reversed ? 1 : 2;
      std::vector<Corner> corners = {{0, t0, n0}, {atNear, 2, nNear}};
      for (int k = 0; k < 3; ++k) {
        if (k != t0) corners.push_back({0, k, mean});
        if (k != 2) corners.push_back({atNear, k, mean});
        corners.push_back({atFar, k, nFar});
      }
      for (const Corner& e : corners) {
        const Vector3 n = NormalAt(e.face, e.corner);
        EXPECT_NEAR(n.x, e.normal.x, 1e-5) << e.face << " " << e.corner;
        EXPECT_NEAR(n.y, e.normal.y, 1e-5) << e.face << " " << e.corner;
        EXPECT_NEAR(n.z, e.normal.z, 1e-5) << e.face << " " << e.corner;
      }
    }
}

TEST_F(PassesTest, AZeroAngleMeansAlmostNinetyDegreesAndAZeroFaceGivesAZeroNormal) {
  SetPositions({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  SetFaces({{0, 1, 2}});
  frame_->smoothingAngle = 0.0f;
  ASSERT_TRUE(GenerateReadModelNormals(&model_, mesh_));
  Vector3 n = NormalAt(0, 0);
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_EQ(n.z, 0.0f);
}

TEST_F(PassesTest, RotationPartsAreComparedElementByElement) {
  Matrix4x4 a = MakeRotationYMatrix(0.5f), b = a;
  b.m[12] = 100.0f;  // translation is not compared
  EXPECT_TRUE(IsRotationPartNear(&a, &b, 1e-5f));
  b.m[9] += 2e-5f;
  EXPECT_FALSE(IsRotationPartNear(&a, &b, 1e-5f));
}

}  // namespace
}  // namespace zt::test
