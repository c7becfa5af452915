// Collision polygon sets, the collision grid and the hit tests of model
// instances: the worked edge cases, the faults mended, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <string>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/model/collision_grid.h"
#include "engine/model/collision_polygons.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/hit_tests.h"
#include "engine/model/model_instance.h"
#include "platform/kernel/knobs.h"
#include "tests/model/collision_meshes.h"
#include "tests/model/model_fixture.h"
#include "tests/test_util.h"

using namespace zt;
using test::ModelSystemTest;
using test::TriMesh;

namespace {

// The log while it lives, written in a scratch folder.
class LogCapture {
 public:
  LogCapture() {
    LoadEarlyLibraries();
    g_log.disabled = 0;
    SetLogDirectory(folder_.windows().c_str());
    SetLogFileOutput(1);
    OpenLogFile();
    plat::knobs::SetDebugOutputSink(&LogCapture::Sink, this);
  }
  ~LogCapture() {
    plat::knobs::SetDebugOutputSink(nullptr, nullptr);
    SetLogDirectory("");
  }
  // The log writes line ends as CRLF.
  bool Has(const char* text) const { return text_.find(text) != std::string::npos; }

 private:
  static void Sink(const char* text, void* user) { static_cast<LogCapture*>(user)->text_ += text; }
  std::string text_;
  test::TempFolder folder_;
};

// Every allocation fails after the given number of successes while it lives.
struct HeapFailure {
  explicit HeapFailure(long successes) { plat::knobs::SetHeapFailAfter(successes); }
  ~HeapFailure() { plat::knobs::SetHeapFailAfter(-1); }
};

int BuildMesh(const TriMesh& mesh) { return modeldesc::BuildModel(test::MeshModel(mesh)); }

TriMesh OneTriangle(modeldesc::Vec3 a, modeldesc::Vec3 b, modeldesc::Vec3 c) {
  TriMesh m;
  m.vertices = {a, b, c};
  m.triangles = {0, 1, 2};
  return m;
}

void Append(TriMesh* to, const TriMesh& from) {
  int first = static_cast<int>(to->vertices.size());
  to->vertices.insert(to->vertices.end(), from.vertices.begin(), from.vertices.end());
  for (int i : from.triangles) to->triangles.push_back(first + i);
}

ModelHitPolygonList Sphere(int model, int frame, Vector3 centre, float radius) {
  return MV1HitTestSphere(model, frame, centre, radius);
}

std::multiset<int> PolygonsOf(const ModelHitPolygonList& list) {
  std::multiset<int> polygons;
  for (int i = 0; i < list.count; ++i) polygons.insert(list.polygons[i].polygon);
  return polygons;
}

const CollisionGrid* GridOf(int model, int frame = -1) { return *GetCollisionSlot(GetModelRecord(model), frame).grid; }

const CollisionPolygonSet* SetOf(int model, int frame = -1, int transformed = 1) {
  CollisionSlot slot = GetCollisionSlot(GetModelRecord(model), frame);
  return transformed ? *slot.transformed : *slot.local;
}

// How many times each cell lists the polygon.
std::vector<int> CellsListing(const CollisionGrid* g, uint32_t polygon) {
  std::vector<int> cells;
  uint32_t count = uint32_t(g->cellsX) * g->cellsY * g->cellsZ;
  for (uint32_t c = 0; c < count; ++c) {
    uint32_t first, n;
    GetGridCellEntries(g, c, &first, &n);
    for (uint32_t k = 0; k < n; ++k)
      if (g->entries[first + k].polygon == polygon) cells.push_back(static_cast<int>(c));
  }
  return cells;
}

// ---------------------------------------------------------------- polygon sets

TEST_F(ModelSystemTest, PolygonSetsHoldTheTrianglesOfTheModelAndOfEachFrame) {
  modeldesc::ModelDescription d = test::SmallTree();
  for (auto& v : d.frames[2].meshes[0].vertices) {
    v.diffuse = 0x80402010u;
    v.u = 0.25f;
  }
  int model = modeldesc::BuildModel(d);
  ASSERT_EQ(MV1CreateCollisionPolygons(model, -1, 1), 0);
  ASSERT_EQ(MV1CreateCollisionPolygons(model, -1, 0), 0);
  ASSERT_EQ(MV1CreateCollisionPolygons(model, 2, 1), 0);
  const CollisionPolygonSet* world = SetOf(model);
  const CollisionPolygonSet* local = SetOf(model, -1, 0);
  const CollisionPolygonSet* hand = SetOf(model, 2);
  ASSERT_TRUE(world && local && hand);
  EXPECT_EQ(world->polygonCount, 48);
  EXPECT_EQ(world->vertexCount, 32);
  EXPECT_EQ(hand->polygonCount, 12);
  EXPECT_EQ(hand->vertexCount, 8);
  for (int i = 0; i < 48; ++i) {
    EXPECT_EQ(world->polygons[i].frame, i / 12);
    EXPECT_EQ(world->polygons[i].material, 0);
    EXPECT_EQ(world->polygons[i].singleFrame, 0u);
  }
  EXPECT_EQ(hand->polygons[0].frame, 2);
  EXPECT_EQ(hand->polygons[0].singleFrame, 1u);
  for (int v = 0; v < hand->vertexCount; ++v) {
    EXPECT_EQ(hand->vertices[v].diffuse, 0x80402010u);
    EXPECT_EQ(hand->vertices[v].specular, 0u);
    EXPECT_EQ(hand->vertices[v].uv[0][0], 0.25f);
    EXPECT_EQ(hand->vertices[v].uv[1][0], 0.0f);  // the mesh has one set
    EXPECT_EQ(hand->vertices[v].uv[1][1], 0.0f);
  }

  // The world set spans the model's box; the local one the stored boxes.
  Vector3 high, low;
  ASSERT_EQ(MV1GetModelBoundingBox(model, &high, &low, 0), 0);
  EXPECT_FLOAT_EQ(world->boxMax.y, high.y);
  EXPECT_FLOAT_EQ(world->boxMin.y, low.y);
  EXPECT_FLOAT_EQ(world->boxMax.x, high.x);
  EXPECT_FLOAT_EQ(world->boxMin.y, -2.0f);  // the leg is scaled by 2 in y
  EXPECT_EQ(local->boxMax.y, 1.0f);
  EXPECT_EQ(local->boxMin.y, -1.0f);
  // The arm sits 2 up: its triangles too.
  for (int i = 12; i < 24; ++i) {
    EXPECT_GE(world->polygons[i].boxMin.y, 1.0f);
    EXPECT_LE(world->polygons[i].boxMax.y, 3.0f);
  }
  EXPECT_EQ(world->polygons[12].boxMin.y, 1.0f);  // the first two lie in the bottom face
  MV1ReleaseModel(model);
}

// A frame turned by a quarter turn about Y turns its normals with it: +X
// goes to -Z.
TEST_F(ModelSystemTest, PolygonSetNormalsTurnWithTheirFrame) {
  modeldesc::ModelDescription d = test::MeshModel(OneTriangle({0, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  d.frames[0].normals = {{1, 0, 0}};
  d.frames[0].rotation = {0, 1.5707964f, 0};
  d.frames[0].translation = {5, 0, 0};
  int model = modeldesc::BuildModel(d);
  ASSERT_EQ(MV1CreateCollisionPolygons(model, -1, 1), 0);
  const CollisionVertex& v = SetOf(model)->vertices[2];  // (0, 0, 1) turns to (1, 0, 0), then moves by 5
  EXPECT_NEAR(v.position.x, 6.0f, 1e-6f);
  EXPECT_NEAR(v.position.z, 0.0f, 1e-6f);
  EXPECT_NEAR(v.normal.x, 0.0f, 1e-6f);
  EXPECT_NEAR(v.normal.z, -1.0f, 1e-6f);
  MV1ReleaseModel(model);
}

// Skinned lists land where their bones blend them: bones at (10, 0, 0) and
// (0, 20, 0) over identity offsets.
TEST_F(ModelSystemTest, PolygonSetsBlendSkinnedVertices) {
  struct Case {
    int type;
    std::vector<modeldesc::BoneWeight> weights;
    Vector3 shift;
  } cases[] = {
      {modeldesc::kFourBones, {{0, 0.5f}, {1, 0.5f}}, {5, 10, 0}},
      {modeldesc::kFourBones, {{1, 1.0f}, {0, 0.5f}}, {0, 20, 0}},  // a first weight of 1 takes that bone alone
      {modeldesc::kEightBones, {{0, 0.25f}, {1, 0.75f}}, {2.5f, 15, 0}},
      {modeldesc::kFreeWeights, {{0, 0.5f}, {1, 0.5f}}, {5, 10, 0}},
      {modeldesc::kFreeWeights, {{1, 1.0f}}, {0, 20, 0}},
  };
  for (const Case& c : cases) {
    modeldesc::ModelDescription d;
    d.frames.resize(3);
    d.frames[1].parent = d.frames[2].parent = 0;
    d.frames[1].translation = {10, 0, 0};
    d.frames[2].translation = {0, 20, 0};
    d.skinBones = {{1}, {2}};
    modeldesc::FrameDesc& f = d.frames[0];
    f.usedBones = {0, 1};
    f.maxWeights = 2;
    for (int i = 0; i < 3; ++i)
      f.positions.push_back({{static_cast<float>(i), 0, static_cast<float>(i % 2)}, c.weights});
    f.normals.push_back({0, 1, 0});
    modeldesc::MeshDesc mesh;
    for (int i = 0; i < 3; ++i) mesh.vertices.push_back({i, 0});
    modeldesc::TriangleListDesc list;
    list.skinningType = c.type;
    list.bones = {0, 1};
    list.maxWeights = 2;
    list.triangles = {0, 1, 2};
    mesh.lists.push_back(list);
    f.meshes.push_back(mesh);
    int model = modeldesc::BuildModel(d);
    ASSERT_NE(model, -1);
    ASSERT_EQ(MV1CreateCollisionPolygons(model, -1, 1), 0);
    const CollisionPolygonSet* set = SetOf(model);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(set->vertices[i].position.x, i + c.shift.x) << c.type;
      EXPECT_FLOAT_EQ(set->vertices[i].position.y, c.shift.y) << c.type;
      EXPECT_FLOAT_EQ(set->vertices[i].normal.y, 1.0f) << c.type;
    }
    MV1ReleaseModel(model);
  }
}

TEST_F(ModelSystemTest, TransformedSetsFollowTheModelOnlyWhenRefreshed) {
  int model = modeldesc::BuildModel(test::SmallTree());
  ASSERT_EQ(MV1CreateCollisionPolygons(model, -1, 1), 0);
  float y = SetOf(model)->vertices[0].position.y;
  ASSERT_EQ(MV1SetModelPosition(model, {0, 100, 0}), 0);
  EXPECT_EQ(SetOf(model)->vertices[0].position.y, y);  // not until asked
  ASSERT_EQ(MV1RefreshCollisionPolygons(model, -1, 1), 0);
  EXPECT_EQ(SetOf(model)->vertices[0].position.y, y + 100);
  EXPECT_EQ(SetOf(model)->boxMin.y, -2.0f + 100);

  // A set made again after its deletion gets the positions of now, whatever
  // the earlier set left in its current flag.
  ASSERT_EQ(MV1DeleteCollisionPolygons(model, -1, 1), 0);
  ASSERT_EQ(MV1CreateCollisionPolygons(model, -1, 1), 0);
  EXPECT_EQ(SetOf(model)->vertices[0].position.y, y + 100);
  ASSERT_EQ(MV1DeleteCollisionPolygons(model, 1, 1), 0);
  ASSERT_EQ(MV1CreateCollisionPolygons(model, 1, 1), 0);
  ASSERT_EQ(MV1DeleteCollisionPolygons(model, 1, 1), 0);
  ASSERT_EQ(MV1CreateCollisionPolygons(model, 1, 1), 0);
  EXPECT_EQ(SetOf(model, 1)->boxMin.y, 101.0f);
  MV1ReleaseModel(model);
}

TEST_F(ModelSystemTest, PolygonSetAllocationFailureIsLogged) {
  int model = modeldesc::BuildModel(test::SmallTree());
  LogCapture log;
  {
    HeapFailure fail(0);
    EXPECT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, 8, 8), -1);
    EXPECT_EQ(MV1HitTestSphere(model, kWholeModelFrame, {0, 0, 0}, 5).count, 0);
  }
  EXPECT_TRUE(log.Has("参照用ポリゴンを格納するメモリ領域の確保に失敗しました"));
  EXPECT_EQ(SetOf(model), nullptr);
  EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {0, 5, 0}, {0, -5, 0}).hit, 1);  // memory is back
  MV1ReleaseModel(model);
}

// ---------------------------------------------------------------- the grid

// A flat course: the y cell size is 1.0 and every polygon is in layer 0.
TEST_F(ModelSystemTest, FlatCourseFallsIntoLayerZero) {
  int model = BuildMesh(test::StackedFloors(1, 16, 100, 0));
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, 8, 8), 0);
  const CollisionGrid* g = GridOf(model);
  EXPECT_EQ(g->cellSize.y, 1.0f);
  EXPECT_EQ(g->cellSize.x, 25.0f);
  for (int y = 1; y < 8; ++y)
    for (int z = 0; z < 8; ++z)
      for (int x = 0; x < 8; ++x) {
        int c = z * 64 + y * 8 + x;
        EXPECT_EQ(g->cellNodes[c], g->cellNodes[c + 1]) << "cell " << c;
      }
  EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {3, 1, 3}, {3, -1, 3}).hit, 1);
  MV1ReleaseModel(model);

  // Floors at 10 and 18 (the model placed 10 up): 8 layers of 1.
  model = BuildMesh(test::StackedFloors(2, 4, 100, 8));
  ASSERT_EQ(MV1SetModelPosition(model, {0, 10, 0}), 0);
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, 8, 8), 0);
  EXPECT_EQ(GridOf(model)->size.y, 8.0f);
  EXPECT_EQ(GridOf(model)->cellSize.y, 1.0f);
  EXPECT_EQ(GridOf(model)->inverseCellSize.x, 1.0f / 25);
  MV1ReleaseModel(model);
}

TEST_F(ModelSystemTest, GridCellsOfPolygons) {
  // A big triangle across the whole box, small ones in corners, one on the
  // grid's maximum in x.
  TriMesh m = OneTriangle({0, 0, 0}, {80, 0, 0}, {0, 0, 80});
  Append(&m, OneTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 1}));
  Append(&m, OneTriangle({79, 0, 0}, {80, 0, 0}, {80, 8, 1}));
  int model = BuildMesh(m);
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, 8, 8), 0);
  const CollisionGrid* g = GridOf(model);
  // x and z from 0 to 80, y from 0 to 8: cells of 10 x 1 x 10.
  EXPECT_EQ(g->cellSize.x, 10.0f);
  EXPECT_EQ(g->cellSize.y, 1.0f);
  // The big triangle's box covers layer 0 of every column.
  EXPECT_EQ(CellsListing(g, 0).size(), 64u);
  EXPECT_EQ(CellsListing(g, 1), (std::vector<int>{0, 8}));  // y 0 to 1: layers 0 and 1
  // On the maximum: the last column in x (x = 80 is cell 7), all layers.
  std::vector<int> last = CellsListing(g, 2);
  EXPECT_EQ(last.size(), 8u);
  for (int c : last) EXPECT_EQ(c % 8, 7);
  // The walk meets cell 0 first, and in it the polygon added last first.
  ModelHitPolygonList corner = Sphere(model, -1, {0.5f, 0.5f, 0.5f}, 0.6f);
  ASSERT_EQ(corner.count, 2);
  EXPECT_EQ(corner.polygons[0].polygon, 1);
  EXPECT_EQ(corner.polygons[1].polygon, 0);
  MV1FreeHitPolygonList(corner);

  // A triangle in many cells is reported once.
  ModelHitPolygonList list = Sphere(model, -1, {40, 0, 20}, 100);
  EXPECT_EQ(PolygonsOf(list), (std::multiset<int>{0, 1, 2}));
  MV1FreeHitPolygonList(list);
  list = MV1HitTestCapsule(model, kWholeModelFrame, {-5, 0.5f, 40}, {85, 0.5f, 40}, 1);
  EXPECT_EQ(PolygonsOf(list), (std::multiset<int>{0}));
  MV1FreeHitPolygonList(list);
  MV1ReleaseModel(model);
}

// The game builds its grids right after loading; the queries then use them
// as they are.
TEST_F(ModelSystemTest, GridBuiltAfterLoadingNeedsNoFurtherFill) {
  int model = BuildMesh(test::HeightField(12, 50, 2, 10, 1));
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, 8, 8), 0);
  const CollisionGrid* g = GridOf(model);
  const void* store = g->store;
  EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {1, 20, 1}, {1, -20, 1}).hit, 1);
  MV1FreeHitPolygonList(Sphere(model, -1, {0, 0, 0}, 10));
  EXPECT_EQ(GridOf(model), g);
  EXPECT_EQ(g->store, store);
  EXPECT_EQ(g->cellsX, 8);
  // Building with the same counts keeps the grid.
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, 8, 8), 0);
  EXPECT_EQ(GridOf(model), g);
  MV1ReleaseModel(model);
}

TEST_F(ModelSystemTest, QueriesWithoutAGridMakeTheDefaultOne) {
  int model = BuildMesh(test::HeightField(12, 50, 2, 10, 1));
  EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {1, 20, 1}, {1, -20, 1}).hit, 1);
  const CollisionGrid* g = GridOf(model);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->cellsX, 32);
  EXPECT_EQ(g->cellsY, 8);
  EXPECT_EQ(g->cellsZ, 32);
  MV1ReleaseModel(model);
}

// Other cell counts get a cell table of their own and a refill; queries
// answer the same through every grid.
TEST_F(ModelSystemTest, GridBuiltAgainWithOtherCounts) {
  TriMesh mesh = test::HeightField(20, 50, 3, 10, 2);
  int model = BuildMesh(mesh);
  const int counts[][3] = {{2, 2, 2}, {40, 8, 40}, {3, 1, 5}, {64, 64, 64}, {1, 1, 1}};
  ModelHitPolygon first = {};
  for (const auto& c : counts) {
    ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, c[0], c[1], c[2]), 0);
    const CollisionGrid* g = GridOf(model);
    EXPECT_EQ(g->cellsX, c[0]);
    EXPECT_EQ(g->cellsZ, c[2]);
    ModelHitPolygon h = MV1HitTestLine(model, kWholeModelFrame, {7, 30, -11}, {7.5f, -30, -11});
    ASSERT_EQ(h.hit, 1);
    if (first.hit) {
      EXPECT_EQ(h.polygon, first.polygon);
    }
    first = h;
    ModelHitPolygonList list = Sphere(model, -1, {10, 0, 10}, 12);
    EXPECT_GT(list.count, 20);
    MV1FreeHitPolygonList(list);
  }
  MV1ReleaseModel(model);
}

TEST_F(ModelSystemTest, GridCountsAreChecked) {
  int model = modeldesc::BuildModel(test::SmallTree());
  LogCapture log;
  EXPECT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 0, 8, 8), -1);
  EXPECT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, -1, 8), -1);
  EXPECT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 65536, 65536, 2), -1);  // the product does not fit
  EXPECT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 40000, 40000, 1), -1);  // nor its cell table in memory
  EXPECT_TRUE(log.Has("コリジョン情報を格納するメモリ領域の確保に失敗しました"));
  EXPECT_EQ(GridOf(model), nullptr);
  EXPECT_EQ(MV1BuildCollisionGrid(model, 4, 8, 8, 8), -1);  // no frame 4
  EXPECT_EQ(MV1BuildCollisionGrid(model, -2, 8, 8, 8), -1);
  EXPECT_EQ(MV1FillCollisionGrid(model, 4), -1);
  EXPECT_EQ(MV1CreateCollisionPolygons(model, 4, 1), -1);
  EXPECT_EQ(MV1RefreshCollisionPolygons(model, 4, 1), -1);
  EXPECT_EQ(MV1RefreshCollisionPolygons(-1, -1, 0), -1);
  EXPECT_EQ(MV1BuildCollisionGrid(model, 3, 8, 8, 8), 0);
  MV1ReleaseModel(model);
}

// Corners that are not finite give a polygon no box: the grid leaves it out
// and the set's box is that of the others.
TEST_F(ModelSystemTest, PolygonsWithoutFiniteCornersAreLeftOut) {
  TriMesh m = test::StackedFloors(1, 4, 10, 0);
  Append(&m, OneTriangle({0, 1, 0}, {INFINITY, 1, 0}, {0, 1, 1}));
  Append(&m, OneTriangle({0, 2, 0}, {1, NAN, 0}, {0, 2, 1}));
  Append(&m, OneTriangle({0, 3, 0}, {1e6f, 3, 0}, {0, 3, 1e6f}));  // far out, but finite
  int model = BuildMesh(m);
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, 8, 8), 0);
  const CollisionPolygonSet* set = SetOf(model);
  int n = set->polygonCount;
  EXPECT_EQ(set->boxMax.y, 3.0f);
  EXPECT_EQ(set->boxMax.x, 1e6f);
  EXPECT_TRUE(CellsListing(GridOf(model), n - 3).empty());
  EXPECT_TRUE(CellsListing(GridOf(model), n - 2).empty());
  EXPECT_FALSE(CellsListing(GridOf(model), n - 1).empty());
  ModelHitPolygon h = MV1HitTestLine(model, kWholeModelFrame, {0.25f, 10, 0.25f}, {0.25f, -1, 0.25f});
  EXPECT_EQ(h.hit, 1);
  EXPECT_EQ(h.polygon, n - 1);
  h = MV1HitTestLine(model, kWholeModelFrame, {0.25f, 2.5f, 0.25f}, {0.25f, -1, 0.25f});
  EXPECT_EQ(h.hit, 1);
  EXPECT_NEAR(h.position.y, 0.0f, 1e-6f);
  MV1ReleaseModel(model);
}

// A fill that cannot have its memory leaves the grid unfilled; the next
// query fills it and answers from all of it.
TEST_F(ModelSystemTest, FailedFillIsDoneAgainByTheNextQuery) {
  int model = BuildMesh(test::HeightField(10, 50, 2, 10, 3));
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 1, 1, 1), 0);
  LogCapture log;
  {
    // A fine grid needs more entries than the first store holds: its head
    // is allocated, the bigger store is not.
    HeapFailure fail(1);
    EXPECT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 64, 8, 64), -1);
  }
  EXPECT_TRUE(log.Has("コリジョン追加情報を格納するメモリ領域の確保に失敗しました"));
  ModelRecord* record = GetModelRecord(model);
  EXPECT_EQ(record->collisionGridFilled, 0);
  ModelHitPolygon h = MV1HitTestLine(model, kWholeModelFrame, {-33, 20, 41}, {-33, -20, 41});
  EXPECT_EQ(h.hit, 1);
  EXPECT_EQ(record->collisionGridFilled, 1);
  EXPECT_EQ(GridOf(model)->cellsX, 64);
  MV1ReleaseModel(model);
}

// Triangles whose boxes cover every cell of a fine grid need a store bigger
// than one allocation may be: the fill fails and logs, and the grid keeps
// the store it had instead of writing its entries past it.
TEST_F(ModelSystemTest, FillNeedingAnOversizedStoreFails) {
  TriMesh m;
  for (int i = 0; i < 100; ++i) Append(&m, OneTriangle({0, 0, 0}, {1, 1, 0}, {0, 1, 1}));
  int model = BuildMesh(m);
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 1, 1, 1), 0);
  const void* store = GridOf(model)->store;
  uint32_t entries = GridOf(model)->entryCapacity;
  LogCapture log;
  // 100 polygons in each of 2^20 cells: 104,857,600 entries stay under the
  // entry limit, but with their nodes they need more than 4 GiB.
  EXPECT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 128, 64, 128), -1);
  EXPECT_TRUE(log.Has("コリジョン追加情報を格納するメモリ領域の確保に失敗しました"));
  EXPECT_EQ(GetModelRecord(model)->collisionGridFilled, 0);
  EXPECT_EQ(GridOf(model)->store, store);
  EXPECT_EQ(GridOf(model)->entryCapacity, entries);
  MV1ReleaseModel(model);
}

// The fill's cursors end where the visit marks begin when the cell count is
// a multiple of four. A fill that wrote past the last cursor would leave the
// entry count in polygon 0's mark, and the query whose stamp reaches it
// would pass polygon 0 by.
TEST_F(ModelSystemTest, FillLeavesTheVisitMarksClear) {
  // Polygon 0 lies in cell (0, 0) above the floor, polygon 1 is the floor
  // under all 4 cells.
  TriMesh m = OneTriangle({0, 1, 0}, {0, 1, 1}, {1, 1, 0});
  Append(&m, OneTriangle({0, 0, 0}, {0, 0, 8}, {8, 0, 0}));
  int model = BuildMesh(m);
  for (int before = 0; before < 8; ++before) {
    SCOPED_TRACE(before);
    // Other counts and back: a new cell table, its marks clear, filled anew.
    ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 1, 1, 1), 0);
    ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 2, 1, 2), 0);
    EXPECT_EQ(GridOf(model)->visitMarks[0], 0u);
    // Queries that meet only the floor, then one through polygon 0.
    for (int k = 0; k < before; ++k)
      EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {5, 5, 0.5f}, {5, -5, 0.5f}).polygon, 1);
    ModelHitPolygon h = MV1HitTestLine(model, kWholeModelFrame, {0.2f, 5, 0.2f}, {0.2f, -5, 0.2f});
    EXPECT_EQ(h.hit, 1);
    EXPECT_EQ(h.polygon, 0);
  }
  MV1ReleaseModel(model);
}

// ---------------------------------------------------------------- queries

TEST_F(ModelSystemTest, LineFindsTheCrossingNearestToItsStart) {
  int model = BuildMesh(test::StackedFloors(3, 4, 10, 5));
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, 8, 8), 0);
  struct Case {
    const char* name;
    Vector3 start, end;
    int hit;
    float y;
  } cases[] = {
      {"down through all floors", {1, 12, 2}, {1, -1, 2}, 1, 10},
      {"up through all floors", {1, -1, 2}, {1, 12, 2}, 1, 0},
      {"ending on the middle floor", {1, 7, 2}, {1, 5, 2}, 1, 5},
      {"between floors", {1, 7, 2}, {1, 6, 2}, 0, 0},
      {"beside the floors", {11, 12, 2}, {11, -1, 2}, 0, 0},
  };
  for (const Case& c : cases) {
    ModelHitPolygon h = MV1HitTestLine(model, kWholeModelFrame, c.start, c.end);
    EXPECT_EQ(h.hit, c.hit) << c.name;
    EXPECT_NEAR(h.position.y, c.y, 1e-6f) << c.name;
    if (!h.hit) continue;
    EXPECT_EQ(h.frame, 0);
    EXPECT_NEAR(std::fabs(h.normal.y), 1.0f, 1e-6f) << c.name;
    EXPECT_EQ(h.material, 0);
    EXPECT_EQ(h.corners[0].y, c.y) << c.name;
  }
  MV1ReleaseModel(model);
}

// A hit names the material of its triangle's mesh, and -1 for a mesh that
// has none.
TEST_F(ModelSystemTest, HitsNameTheirMaterialOrNone) {
  TriMesh m = OneTriangle({0, 0, 0}, {0, 0, 4}, {4, 0, 0});
  Append(&m, OneTriangle({10, 0, 0}, {10, 0, 4}, {14, 0, 0}));
  Append(&m, OneTriangle({20, 0, 0}, {20, 0, 4}, {24, 0, 0}));
  modeldesc::ModelDescription d = test::MeshModel(m, 1);  // a mesh per triangle
  ASSERT_EQ(d.frames[0].meshes.size(), 3u);
  d.frames[0].meshes[0].material = -1;
  d.frames[0].meshes[1].material = 1;
  d.frames[0].meshes[2].material = 0;
  int model = modeldesc::BuildModel(d);
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 4, 1, 4), 0);
  const struct {
    float x;
    int material;
  } cases[] = {{1, -1}, {11, 1}, {21, 0}};
  for (const auto& c : cases) {
    ModelHitPolygon h = MV1HitTestLine(model, kWholeModelFrame, {c.x, 1, 1}, {c.x, -1, 1});
    ASSERT_EQ(h.hit, 1) << c.x;
    EXPECT_EQ(h.material, c.material) << c.x;
    ModelHitPolygonList list = Sphere(model, -1, {c.x, 0, 1}, 0.5f);
    ASSERT_EQ(list.count, 1) << c.x;
    EXPECT_EQ(list.polygons[0].material, c.material) << c.x;
    MV1FreeHitPolygonList(list);
  }
  MV1ReleaseModel(model);
}

// The polygons of a cell in the order of its list: the one added last first.
std::vector<uint32_t> CellList(const CollisionGrid* g, uint32_t cell) {
  uint32_t first, n;
  GetGridCellEntries(g, cell, &first, &n);
  std::vector<uint32_t> polygons;
  for (uint32_t k = 0; k < n; ++k) polygons.push_back(g->entries[first + k].polygon);
  std::sort(polygons.rbegin(), polygons.rend());
  return polygons;
}

// The polygons a plain walk meets: the cells under the query box, z
// outermost, each cell's list in order, each polygon once when its box meets
// the query box.
std::vector<uint32_t> Walk(int model, Vector3 low, Vector3 high, int highExtra) {
  const CollisionGrid* g = GridOf(model);
  const CollisionPolygonSet* set = SetOf(model);
  auto meets = [&](const Vector3& a, const Vector3& b) {
    return low.x <= b.x && a.x <= high.x && low.y <= b.y && a.y <= high.y && low.z <= b.z && a.z <= high.z;
  };
  std::vector<uint32_t> met;
  if (!meets(g->boxMin, g->boxMax)) return met;
  int from[3], to[3];
  GetGridCellRange(g, low, high, highExtra, from, to);
  std::vector<bool> visited(set->polygonCount);
  for (int z = from[2]; z <= to[2]; ++z)
    for (int y = from[1]; y <= to[1]; ++y)
      for (int x = from[0]; x <= to[0]; ++x)
        for (uint32_t p : CellList(g, (z * g->cellsY + y) * g->cellsX + x)) {
          if (visited[p]) continue;
          visited[p] = true;
          if (meets(set->polygons[p].boxMin, set->polygons[p].boxMax)) met.push_back(p);
        }
  return met;
}

Vector3 Corner(int model, uint32_t polygon, int k) {
  const CollisionPolygonSet* set = SetOf(model);
  return set->vertices[set->polygons[polygon].vertices[k]].position;
}

// The line test's answer as the plain walk finds it: the nearest hit wins,
// the first met of equally near ones.
ModelHitPolygon WalkedLine(int model, Vector3 s, Vector3 e) {
  Vector3 low = {std::min(s.x, e.x), std::min(s.y, e.y), std::min(s.z, e.z)};
  Vector3 high = {std::max(s.x, e.x), std::max(s.y, e.y), std::max(s.z, e.z)};
  int best = -1;
  float bestSq = 0;
  Vector3 bestAt = {};
  for (uint32_t p : Walk(model, low, high, 0)) {
    SegmentHit h = HitTestSegmentTriangle(s, e, Corner(model, p, 0), Corner(model, p, 1), Corner(model, p, 2));
    if (!h.hit) continue;
    float sq = (h.position.x - s.x) * (h.position.x - s.x) + (h.position.y - s.y) * (h.position.y - s.y) +
               (h.position.z - s.z) * (h.position.z - s.z);
    if (best < 0 || sq < bestSq) {
      best = static_cast<int>(p);
      bestSq = sq;
      bestAt = h.position;
    }
  }
  if (best < 0) return {};
  ModelHitPolygon r = {};
  r.hit = 1;
  r.polygon = best;
  r.position = bestAt;
  return r;
}

// Sphere and capsule lists come in the order of the plain walk.
TEST_F(ModelSystemTest, SphereAndCapsuleListsFollowTheWalk) {
  int model = BuildMesh(test::HeightField(16, 40, 4, 10, 6));
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> coordinate(-45, 45), radius(1, 25);
  for (int cells : {8, 5, 1, 40}) {  // 40: more cells than polygons
    ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, cells, cells, cells), 0);
    for (int i = 0; i < 200; ++i) {
      Vector3 a = {coordinate(rng), coordinate(rng) / 4, coordinate(rng)};
      Vector3 b = {coordinate(rng), coordinate(rng) / 4, coordinate(rng)};
      float r = radius(rng);
      bool capsule = i % 2;
      if (!capsule) b = a;
      Vector3 low = {std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, std::min(a.z, b.z) - r};
      Vector3 high = {std::max(a.x, b.x) + r, std::max(a.y, b.y) + r, std::max(a.z, b.z) + r};
      std::vector<int> expected;
      for (uint32_t p : Walk(model, low, high, 1)) {
        Vector3 v0 = Corner(model, p, 0), v1 = Corner(model, p, 1), v2 = Corner(model, p, 2);
        Vector3 q = MakeClosestPointOnTriangle(a, v0, v1, v2);
        float sq = capsule ? GetSegmentTriangleDistanceSq(a, b, v0, v1, v2)
                           : (q.x - a.x) * (q.x - a.x) + (q.y - a.y) * (q.y - a.y) + (q.z - a.z) * (q.z - a.z);
        if (sq <= r * r) expected.push_back(static_cast<int>(p));
      }
      ModelHitPolygonList list =
          capsule ? MV1HitTestCapsule(model, kWholeModelFrame, a, b, r) : Sphere(model, -1, a, r);
      std::vector<int> got;
      for (int k = 0; k < list.count; ++k) {
        got.push_back(list.polygons[k].polygon);
        EXPECT_EQ(list.polygons[k].hit, 1);
      }
      EXPECT_EQ(got, expected) << cells << " cells, query " << i;
      MV1FreeHitPolygonList(list);
    }
  }
  MV1ReleaseModel(model);
}

// Segments between points of a whole-number lattice over floors whose
// corners lie on it cross many triangles exactly at shared edges and
// corners: equally near hits, which the walk order decides.
TEST_F(ModelSystemTest, LineTiesGoToThePolygonTheWalkFindsFirst) {
  int model = BuildMesh(test::StackedFloors(2, 8, 8, 4));
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coordinate(-9, 9);
  for (int cells : {8, 3, 1}) {
    ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, cells, cells, cells), 0);
    int ties = 0;
    for (int i = 0; i < 4000; ++i) {
      Vector3 s = {float(coordinate(rng)), float(coordinate(rng)), float(coordinate(rng))};
      Vector3 e = {float(coordinate(rng)), float(coordinate(rng)), float(coordinate(rng))};
      if (i % 3 == 0) e = {s.x, s.y - 9, s.z};
      ModelHitPolygon ours = MV1HitTestLine(model, kWholeModelFrame, s, e), walked = WalkedLine(model, s, e);
      ASSERT_EQ(ours.hit, walked.hit) << cells << " cells, segment " << i << " " << s.x << "," << s.y << "," << s.z
                                      << " to " << e.x << "," << e.y << "," << e.z << " at " << walked.position.x << ","
                                      << walked.position.y << "," << walked.position.z;
      ASSERT_EQ(ours.polygon, walked.polygon) << cells << " cells, segment " << i;
      ASSERT_EQ(ours.position.y, walked.position.y) << cells << " cells, segment " << i;
      // How often another triangle was hit at the same point.
      ModelHitPolygonList near = MV1HitTestCapsule(model, kWholeModelFrame, walked.position, walked.position, 0);
      if (walked.hit && near.count > 1) ++ties;
      MV1FreeHitPolygonList(near);
    }
    EXPECT_GT(ties, 500) << cells << " cells";
  }
  MV1ReleaseModel(model);
}

// The line test walks only the cells along its segment and stops past its
// nearest hit; it must answer as the plain walk over every cell under the
// segment's box does (the same polygon, the same point), and find what
// testing every polygon of the set finds. Long slanting segments, probes,
// segments along cell borders and from outside the grid, on a closed
// surface, a course-like ribbon, large bumpy quadrangles with walls and
// overlapping triangles wider than many cells, with grids of several shapes.
TEST_F(ModelSystemTest, LinesAlongTheirCellsAnswerAsThePlainWalk) {
  struct Mesh {
    const char* name;
    test::TriMesh mesh;
  } meshes[] = {{"blob", test::Blob(60, 40, 50)},
                {"ribbon", test::CourseRibbon(120, 6, 80, 12, 8, 4)},
                {"height field with walls", test::HeightField(12, 100, 30, 40, 11)},
                {"triangle soup", test::TriangleSoup(1500, 100, 30, 12)}};
  for (const Mesh& m : meshes) {
    int model = BuildMesh(m.mesh);
    const int triangles = m.mesh.TriangleCount();
    for (const std::array<int, 3>& cells :
         {std::array<int, 3>{8, 8, 8}, {32, 8, 32}, {64, 64, 64}, {1, 1, 1}, {3, 17, 5}}) {
      ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, cells[0], cells[1], cells[2]), 0);
      const CollisionGrid* g = GridOf(model);
      std::mt19937 rng(static_cast<uint32_t>(cells[0] * 7 + cells[1]));
      auto in = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(rng); };
      auto border = [&](int a) {
        const float* origin = a == 0 ? &g->boxMin.x : a == 1 ? &g->boxMin.y : &g->boxMin.z;
        const float size = a == 0 ? g->cellSize.x : a == 1 ? g->cellSize.y : g->cellSize.z;
        const int count = a == 0 ? g->cellsX : a == 1 ? g->cellsY : g->cellsZ;
        return *origin + size * static_cast<float>(rng() % (count + 1));
      };
      const Vector3 lo = {g->boxMin.x - 10, g->boxMin.y - 10, g->boxMin.z - 10};
      const Vector3 hi = {g->boxMax.x + 10, g->boxMax.y + 10, g->boxMax.z + 10};
      int hits = 0;
      for (int i = 0; i < 600; ++i) {
        Vector3 s = {in(lo.x, hi.x), in(lo.y, hi.y), in(lo.z, hi.z)};
        Vector3 e = {in(lo.x, hi.x), in(lo.y, hi.y), in(lo.z, hi.z)};
        switch (i % 5) {
          // clang-format off
          case 1: e = {s.x, s.y - in(1, 40), s.z}; break;              // a probe
          case 2: s.x = e.x = border(0); s.z = e.z = border(2); break;  // down a cell edge
          case 3: s.y = e.y = border(1); break;                         // in a layer's border plane
          // clang-format on
          case 4: e = {s.x + in(-2, 2), s.y + in(-2, 2), s.z + in(-2, 2)}; break;  // short
          default: {  // through a point of the surface and on
            const modeldesc::Vec3& v = m.mesh.vertices[rng() % m.mesh.vertices.size()];
            e = {s.x + (v.x + in(-1, 1) - s.x) * 1.5f, s.y + (v.y + in(-1, 1) - s.y) * 1.5f,
                 s.z + (v.z + in(-1, 1) - s.z) * 1.5f};
            break;
          }
        }
        ModelHitPolygon ours = MV1HitTestLine(model, kWholeModelFrame, s, e), walked = WalkedLine(model, s, e);
        ASSERT_EQ(ours.hit, walked.hit) << m.name << " " << cells[0] << "x" << cells[1] << "x" << cells[2] << " #" << i;
        if (!ours.hit) continue;
        ++hits;
        ASSERT_EQ(ours.polygon, walked.polygon) << m.name << " #" << i;
        ASSERT_EQ(ours.position.x, walked.position.x) << m.name << " #" << i;
        ASSERT_EQ(ours.position.y, walked.position.y) << m.name << " #" << i;
        ASSERT_EQ(ours.position.z, walked.position.z) << m.name << " #" << i;
        // Every polygon of the set, grid or no grid: none is nearer.
        float nearest = INFINITY;
        for (int p = 0; p < triangles; ++p) {
          SegmentHit h = HitTestSegmentTriangle(s, e, Corner(model, p, 0), Corner(model, p, 1), Corner(model, p, 2));
          if (h.hit)
            nearest = std::min(nearest, (h.position.x - s.x) * (h.position.x - s.x) +
                                            (h.position.y - s.y) * (h.position.y - s.y) +
                                            (h.position.z - s.z) * (h.position.z - s.z));
        }
        const float ourSq = (ours.position.x - s.x) * (ours.position.x - s.x) +
                            (ours.position.y - s.y) * (ours.position.y - s.y) +
                            (ours.position.z - s.z) * (ours.position.z - s.z);
        ASSERT_EQ(ourSq, nearest) << m.name << " #" << i;
      }
      EXPECT_GT(hits, 80) << m.name << " " << cells[0] << "x" << cells[1] << "x" << cells[2];
    }
    MV1ReleaseModel(model);
  }
}

// Triangles with an edge shorter than about 3e-4 are never reported by the
// line test; the sphere still finds them.
TEST_F(ModelSystemTest, LineSkipsTrianglesWithTinyEdges) {
  TriMesh m = OneTriangle({0, 0, 0}, {0.0002f, 0, 0}, {0, 0, 5});
  Append(&m, OneTriangle({0, 1, 0}, {0.001f, 1, 0}, {0, 1, 5}));
  int model = BuildMesh(m);
  EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {0.00005f, -1, 1}, {0.00005f, 0.5f, 1}).hit, 0);
  ModelHitPolygon h = MV1HitTestLine(model, kWholeModelFrame, {0.00005f, 0.5f, 1}, {0.00005f, 2, 1});
  EXPECT_EQ(h.hit, 1);
  EXPECT_EQ(h.polygon, 1);
  ModelHitPolygonList list = Sphere(model, -1, {0, -0.5f, 1}, 1);
  EXPECT_EQ(PolygonsOf(list), (std::multiset<int>{0}));
  MV1FreeHitPolygonList(list);
  MV1ReleaseModel(model);
}

TEST_F(ModelSystemTest, SphereIncludesTrianglesExactlyAtItsRadius) {
  // Two triangles split along x = z; the centre is 2 above the one with
  // z > x and 4.5 squared from the other.
  int model = BuildMesh(test::StackedFloors(1, 1, 10, 0));
  ModelHitPolygonList list = Sphere(model, -1, {2, 2, 3}, 2);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.polygons[0].hit, 1);
  EXPECT_NEAR(list.polygons[0].position.x, 2.0f, 1e-6f);
  EXPECT_EQ(list.polygons[0].position.y, 0.0f);
  EXPECT_NEAR(list.polygons[0].position.z, 3.0f, 1e-6f);
  MV1FreeHitPolygonList(list);
  list = Sphere(model, -1, {2, 2, 3}, 3);
  EXPECT_EQ(list.count, 2);
  MV1FreeHitPolygonList(list);
  list = Sphere(model, -1, {2, 2, 3}, 1.9999f);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.polygons, nullptr);  // its box misses the model's
  // Beside the corner (10, 0, 10), 2.83 away: the box meets the model's, the
  // sphere no triangle; the array comes back empty.
  list = Sphere(model, -1, {12, 0, 12}, 2.8f);
  EXPECT_EQ(list.count, 0);
  EXPECT_NE(list.polygons, nullptr);
  EXPECT_EQ(MV1FreeHitPolygonList(list), 0);
  list = Sphere(model, -1, {12, 0, 12}, 2.9f);
  EXPECT_EQ(list.count, 2);  // the corner is both triangles'
  MV1FreeHitPolygonList(list);
  MV1ReleaseModel(model);
}

// 1500 triangles under one sphere: the list grows past its first 1000
// entries, every triangle once.
TEST_F(ModelSystemTest, SphereReturns1500HitsInOneList) {
  TriMesh m;
  for (int i = 0; i < 750; ++i) {
    float x = static_cast<float>(i % 30), z = static_cast<float>(i / 30);
    int first = static_cast<int>(m.vertices.size());
    m.vertices.insert(m.vertices.end(), {{x, 0, z}, {x, 0, z + 1}, {x + 1, 0, z + 1}, {x + 1, 0, z}});
    m.AddQuad(first, first + 1, first + 2, first + 3);
  }
  int model = BuildMesh(m);
  ModelHitPolygonList list = Sphere(model, -1, {15, 0, 12}, 50);
  EXPECT_EQ(list.count, 1500);
  std::multiset<int> polygons = PolygonsOf(list);
  EXPECT_EQ(std::set<int>(polygons.begin(), polygons.end()).size(), 1500u);
  EXPECT_EQ(MV1GetHitPolygon(list, 1499).hit, 1);
  EXPECT_EQ(MV1GetHitPolygon(list, 1500).hit, 0);
  EXPECT_EQ(MV1GetHitPolygon(list, -1).hit, 0);
  MV1FreeHitPolygonList(list);
  MV1ReleaseModel(model);

  // Records past the count are not the list's, whatever the array holds.
  ModelHitPolygon records[2] = {};
  records[0].hit = records[1].hit = 1;
  records[1].polygon = 7;
  EXPECT_EQ(MV1GetHitPolygon({1, records}, 0).hit, 1);
  EXPECT_EQ(MV1GetHitPolygon({1, records}, 1).hit, 0);
  EXPECT_EQ(MV1GetHitPolygon({1, records}, 1).polygon, 0);
  EXPECT_EQ(MV1GetHitPolygon({2, nullptr}, 1).hit, 0);
}

TEST_F(ModelSystemTest, CapsuleHitsHaveNoPositionAndTheirOwnNormals) {
  int model = BuildMesh(test::HeightField(8, 20, 3, 5, 4));
  ModelHitPolygonList list = MV1HitTestCapsule(model, kWholeModelFrame, {-4, 1, 0}, {6, 1, 2}, 4);
  ASSERT_GT(list.count, 4);
  for (int i = 0; i < list.count; ++i) {
    const ModelHitPolygon& h = list.polygons[i];
    EXPECT_EQ(h.position.x, 0.0f);
    EXPECT_EQ(h.position.y, 0.0f);
    EXPECT_EQ(h.position.z, 0.0f);
    Vector3 e1 = {h.corners[1].x - h.corners[0].x, h.corners[1].y - h.corners[0].y, h.corners[1].z - h.corners[0].z};
    Vector3 e2 = {h.corners[2].x - h.corners[0].x, h.corners[2].y - h.corners[0].y, h.corners[2].z - h.corners[0].z};
    Vector3 n = MakeCrossVector(e1, e2);
    float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    EXPECT_NEAR(h.normal.x, n.x / length, 1e-6f);
    EXPECT_NEAR(h.normal.y, n.y / length, 1e-6f);
    EXPECT_NEAR(h.normal.z, n.z / length, 1e-6f);
  }
  MV1FreeHitPolygonList(list);
  MV1ReleaseModel(model);
}

// A capsule whose ends meet is a sphere: it finds a triangle whose edge
// passes beside it, far from the edge's start.
TEST_F(ModelSystemTest, CapsuleWhoseEndsMeetFindsTheTriangleBesideIt) {
  int model = BuildMesh(OneTriangle({0, 0, 0}, {100, 0, 0}, {0, 100, 0}));
  ModelHitPolygonList list = MV1HitTestCapsule(model, kWholeModelFrame, {50, -1, 0}, {50, -1, 0}, 2);
  EXPECT_EQ(list.count, 1);
  MV1FreeHitPolygonList(list);
  list = MV1HitTestCapsule(model, kWholeModelFrame, {50, -3, 0}, {50, -3, 0}, 2);
  EXPECT_EQ(list.count, 0);
  MV1FreeHitPolygonList(list);
  MV1ReleaseModel(model);
}

TEST_F(ModelSystemTest, QueriesOutsideTheModelReturnNothing) {
  int model = BuildMesh(test::StackedFloors(1, 2, 10, 0));
  ModelHitPolygonList list = Sphere(model, -1, {0, 50, 0}, 5);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.polygons, nullptr);
  list = MV1HitTestCapsule(model, kWholeModelFrame, {20, 0, 0}, {30, 0, 0}, 5);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.polygons, nullptr);
  ModelHitPolygon h = MV1HitTestLine(model, kWholeModelFrame, {20, 1, 0}, {20, -1, 0});
  EXPECT_EQ(h.hit, 0);
  EXPECT_EQ(h.frame, 0);
  EXPECT_EQ(h.position.y, 0.0f);
  EXPECT_EQ(MV1GetHitPolygon(list, 0).hit, 0);
  EXPECT_EQ(MV1FreeHitPolygonList(list), 0);
  MV1ReleaseModel(model);
}

// Frame sets hold only their frame's triangles, numbered from 0; the whole
// model numbers them after the frames before.
TEST_F(ModelSystemTest, FrameQueriesSeeOnlyTheirFrame) {
  int model = modeldesc::BuildModel(test::SmallTree());
  ModelHitPolygonList arm = Sphere(model, 1, {0, 2, 0}, 1.5f);
  ModelHitPolygonList all = Sphere(model, -1, {0, 2, 0}, 1.5f);
  ASSERT_GT(arm.count, 0);
  EXPECT_GT(all.count, arm.count);  // the root's top reaches up to 1 as well
  for (int i = 0; i < arm.count; ++i) {
    EXPECT_EQ(arm.polygons[i].frame, 1);
    EXPECT_LT(arm.polygons[i].polygon, 12);
  }
  int fromArm = 0;
  for (int i = 0; i < all.count; ++i) {
    if (all.polygons[i].frame != 1) continue;
    ++fromArm;
    EXPECT_GE(all.polygons[i].polygon, 12);
    EXPECT_LT(all.polygons[i].polygon, 24);
  }
  EXPECT_EQ(fromArm, arm.count);
  MV1FreeHitPolygonList(arm);
  MV1FreeHitPolygonList(all);

  ModelHitPolygon h = MV1HitTestLine(model, 3, {0, 10, 0}, {0, -10, 0});  // the leg only
  EXPECT_EQ(h.frame, 3);
  EXPECT_NEAR(h.position.y, 2.0f, 1e-6f);
  h = MV1HitTestLine(model, kWholeModelFrame, {0, 10, 0}, {0, -10, 0});
  EXPECT_NEAR(h.position.y, 3.0f, 1e-6f);  // the top of the arm
  MV1ReleaseModel(model);
}

TEST_F(ModelSystemTest, QueriesWithBadHandlesOrFramesAreEmpty) {
  modeldesc::ModelDescription d = test::SmallTree();
  d.frames.push_back({});  // a frame without meshes
  d.frames.back().name = "empty";
  int model = modeldesc::BuildModel(d);
  int base = GetModelRecord(model)->baseHandle;
  for (int frame : {-2, 5}) {
    EXPECT_EQ(MV1HitTestLine(model, frame, {0, 10, 0}, {0, -10, 0}).hit, 0);
    EXPECT_EQ(Sphere(model, frame, {0, 0, 0}, 5).polygons, nullptr);
    EXPECT_EQ(MV1HitTestCapsule(model, frame, {0, 0, 0}, {1, 1, 1}, 5).polygons, nullptr);
  }
  EXPECT_EQ(MV1HitTestLine(base, kWholeModelFrame, {0, 10, 0}, {0, -10, 0}).hit, 0);
  // A frame without triangles has a set without a box: nothing is found.
  EXPECT_EQ(MV1BuildCollisionGrid(model, 4, 8, 8, 8), 0);
  EXPECT_EQ(SetOf(model, 4)->polygonCount, 0);
  EXPECT_EQ(MV1HitTestLine(model, 4, {0, 10, 0}, {0, -10, 0}).hit, 0);
  ModelHitPolygonList list = Sphere(model, 4, {0, 0, 0}, 5);
  EXPECT_EQ(list.count, 0);
  MV1FreeHitPolygonList(list);

  ModelRecord* record = GetModelRecord(model);
  SetPendingLoads(&record->header, 1);
  EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {0, 10, 0}, {0, -10, 0}).hit, 0);
  EXPECT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, 8, 8), -1);
  SetPendingLoads(&record->header, 0);
  MV1ReleaseModel(model);
  EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {0, 10, 0}, {0, -10, 0}).hit, 0);
}

// Query boxes far beyond the grid, or not finite, are clamped into it.
TEST_F(ModelSystemTest, HugeAndNonFiniteQueries) {
  int model = BuildMesh(test::StackedFloors(1, 4, 10, 0));
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, 8, 8), 0);
  ModelHitPolygon h = MV1HitTestLine(model, kWholeModelFrame, {1, 1e12f, 1}, {1, -1e12f, 1});
  EXPECT_EQ(h.hit, 1);
  EXPECT_EQ(h.frame, 0);
  h = MV1HitTestLine(model, kWholeModelFrame, {-1e20f, 0.5f, -1e20f}, {1e20f, -0.5f, 1e20f});
  EXPECT_FALSE(std::isnan(h.position.x));
  EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {NAN, 1, 1}, {1, -1, 1}).hit, 0);
  EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {1, INFINITY, 1}, {1, -1, 1}).frame, 0);
  ModelHitPolygonList list = Sphere(model, -1, {0, 0, 0}, INFINITY);
  MV1FreeHitPolygonList(list);
  list = Sphere(model, -1, {0, 0, 0}, NAN);
  EXPECT_EQ(list.count, 0);
  MV1FreeHitPolygonList(list);
  list = Sphere(model, -1, {0, 0, 0}, 3e38f);
  EXPECT_EQ(list.count, 32);
  MV1FreeHitPolygonList(list);
  MV1ReleaseModel(model);
}

TEST_F(ModelSystemTest, ResultListsUnderMemoryFailure) {
  TriMesh m;
  for (int i = 0; i < 1100; ++i) Append(&m, OneTriangle({0, 0, float(i) * 0.01f}, {1, 0, 0}, {0, 1, 0}));
  int model = BuildMesh(m);
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 4, 4, 4), 0);
  LogCapture log;
  {
    HeapFailure fail(0);
    ModelHitPolygonList list = Sphere(model, -1, {0, 0, 0}, 20);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.polygons, nullptr);
  }
  EXPECT_FALSE(log.Has("メモリ不足"));  // nothing said when the first array fails
  ModelHitPolygonList all = Sphere(model, -1, {0, 0, 0}, 20);
  ASSERT_EQ(all.count, 1100);
  {
    HeapFailure fail(1);
    ModelHitPolygonList list = Sphere(model, -1, {0, 0, 0}, 20);
    // What the walk met before the growth failed.
    ASSERT_EQ(list.count, 1000);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(list.polygons[i].polygon, all.polygons[i].polygon) << i;
    EXPECT_EQ(MV1GetHitPolygon(list, 999).hit, 1);
    MV1FreeHitPolygonList(list);
  }
  MV1FreeHitPolygonList(all);
  EXPECT_TRUE(log.Has("メモリ不足の為当たったポリゴンすべてを保存することができませんでした"));
  // A query allocates nothing but its list: the line test needs nothing.
  {
    HeapFailure fail(0);
    EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {0.2f, 0.2f, 5}, {0.2f, 0.2f, -1}).hit, 1);
  }
  MV1ReleaseModel(model);
}

// A grid keeps the positions of its fill: a model that moved is found where
// it was until the grid is built again.
TEST_F(ModelSystemTest, GridKeepsItsPositionsUntilBuiltAgain) {
  int model = BuildMesh(test::StackedFloors(1, 2, 10, 0));
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, 8, 8), 0);
  ASSERT_EQ(MV1SetModelPosition(model, {0, 50, 0}), 0);
  EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {1, 1, 1}, {1, -1, 1}).hit, 1);
  EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {1, 51, 1}, {1, 49, 1}).hit, 0);
  ASSERT_EQ(MV1BuildCollisionGrid(model, kWholeModelFrame, 8, 8, 8), 0);
  EXPECT_EQ(MV1HitTestLine(model, kWholeModelFrame, {1, 1, 1}, {1, -1, 1}).hit, 0);
  ModelHitPolygon h = MV1HitTestLine(model, kWholeModelFrame, {1, 51, 1}, {1, 49, 1});
  EXPECT_EQ(h.hit, 1);
  EXPECT_NEAR(h.position.y, 50.0f, 1e-5f);
  MV1ReleaseModel(model);
}

// Destroying a model frees its sets, grids and their stores (the fixture
// counts the blocks left).
TEST_F(ModelSystemTest, CollisionDataGoesWithTheModel) {
  int model = modeldesc::BuildModel(test::SmallTree());
  for (int frame = -1; frame < 4; ++frame) {
    ASSERT_EQ(MV1BuildCollisionGrid(model, frame, 3, 3, 3), 0);
    ASSERT_EQ(MV1CreateCollisionPolygons(model, frame, 0), 0);
  }
  EXPECT_EQ(MV1DeleteCollisionGrid(model, 2), 0);
  EXPECT_EQ(GridOf(model, 2), nullptr);
  EXPECT_EQ(MV1HitTestLine(model, 2, {1, 10, 0}, {1, -10, 0}).hit, 1);  // made again
  MV1ReleaseModel(model);
}

}  // namespace
