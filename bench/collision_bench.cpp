// The collision queries of a model next to Bullet on the same generated
// 100,000-triangle course: ground probes (short lines straight down) and
// camera lines across the road against btBvhTriangleMeshShape ray tests,
// sphere and capsule queries against the same answer from Bullet (the BVH's
// triangles under the query box, processAllTriangles, each through the
// same exact distance test; the program stops when the two lists differ),
// on the game's 8 x 8 x 8 grid and on the default 32 x 8 x 32 one;
// and the grid fill next to the BVH build. Then lines between random points
// of the box around a bunny-sized closed surface (69,480 triangles; most
// cross it, long and slanting) on the default grid and on 64 x 64 x 64,
// against Bullet's ray tests on the same triangles. The ratios (engine CPU
// time / Bullet CPU time) are printed at the end; the goals are lines at
// most 1, spheres and capsules at most 1, and the fill below 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bullet_triangles.h"
#include "bench/ratio_reporter.h"
#include "engine/model/collision_grid.h"
#include "engine/model/model_api.h"
#include "engine/model/model_system.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"
#include "platform/kernel/kernel.h"
#include "tests/model/bullet_oracle.h"
#include "tests/model/collision_meshes.h"
#include "tests/model_desc/model_base_builder.h"

namespace {

using namespace zt;

constexpr int kSegments = 2500, kAcross = 18;  // 2500 x (18 + 2) quads: 100,000 triangles
// Every query list below holds exactly this many entries, because the items processed and the hits
// per query are computed from this constant and not from a list's size.
constexpr int kQueries = 1024;

struct Line {
  Vector3 start, end;
};
// The axis only: the radius is kCapsuleRadius for every capsule, on both sides.
struct Capsule {
  Vector3 a, b;
};

// The road mesh, the queries made from points on it, and the same triangles given to the engine
// twice and to Bullet once. The constructor makes models, so the model system must be running
// before the first Course is built.
struct Course {
  test::TriMesh mesh;
  std::vector<Line> probes, cameraLines;
  std::vector<Vector3> centres;
  std::vector<Capsule> capsules;
  int gameGrid = -1, defaultGrid = -1;  // two instances, one grid each
  // Held by pointer because it can only be made once the constructor has filled the mesh.
  std::unique_ptr<test::BulletMesh> bullet;

  Course() {
    mesh = test::CourseRibbon(kSegments, kAcross, 4000, 600, 150, 100);
    // A fixed seed, so every run of the program asks the same queries.
    std::mt19937 random(3);
    // Both bounds are inclusive. Lane runs from 1 to 17, which keeps the chosen points off the two
    // edge columns 0 and 18 that point() also serves.
    std::uniform_int_distribution<int> segment(0, kSegments - 1), lane(1, kAcross - 1);
    // 20 quads across need 21 vertices, hence kAcross + 3. The 1 added in point() skips the
    // outermost vertex of the row, so point(2, 5) is vertex 2 * 21 + 1 + 5 = 48. This must keep to
    // the vertex order CourseRibbon produces.
    const int row = kAcross + 3;
    auto point = [&](int s, int k) {
      const modeldesc::Vec3& v = mesh.vertices[s * row + 1 + k];
      return Vector3{v.x, v.y, v.z};
    };
    for (int i = 0; i < kQueries; ++i) {
      int s = segment(random), k = lane(random);
      Vector3 p = point(s, k);
      // Three segments on, wrapping at the end of the course: from segment 2498 the index is 2501
      // % 2500 = 1.
      Vector3 left = point(s, 0), right = point(s, kAcross), ahead = point((s + 3) % kSegments, k);
      // The height difference is left out, so the camera line made from this stays level even
      // where the road banks. The direction below keeps its height, so that a capsule follows the
      // slope.
      Vector3 side = MakeUnitVector(right.x - left.x, 0, right.z - left.z);
      Vector3 dir = MakeUnitVector(ahead.x - p.x, ahead.y - p.y, ahead.z - p.z);
      // 200 units straight down, from 50 above a mesh vertex to 150 below it, so each probe passes
      // through a corner shared by several triangles.
      probes.push_back({{p.x, p.y + 50, p.z}, {p.x, p.y - 150, p.z}});
      cameraLines.push_back(
          {{p.x - side.x * 600, p.y + 35, p.z - side.z * 600}, {p.x + side.x * 600, p.y + 35, p.z + side.z * 600}});
      // 30 above the vertex, which is less than the sphere radius of 60, so the triangles meeting
      // at that vertex are within reach.
      centres.push_back({p.x, p.y + 30, p.z});
      // The axis is 200 long, and its middle lies 40 above the vertex, inside the capsule radius
      // of 50.
      capsules.push_back({{p.x - dir.x * 100, p.y + 40 - dir.y * 100, p.z - dir.z * 100},
                          {p.x + dir.x * 100, p.y + 40 + dir.y * 100, p.z + dir.z * 100}});
    }
    modeldesc::ModelDescription d = test::MeshModel(mesh);
    gameGrid = modeldesc::BuildModel(d);
    defaultGrid = modeldesc::BuildModel(d);
    MV1BuildCollisionGrid(gameGrid, kWholeModelFrame, 8, 8, 8);
    MV1BuildCollisionGrid(defaultGrid, kWholeModelFrame, 32, 8, 32);
    // Made from the same mesh as the models, so Bullet's triangle indices can be compared directly
    // with the engine's polygon numbers.
    bullet = std::make_unique<test::BulletMesh>(mesh);
  }
};

// Built on the first call and shared from then on. main makes that call after the model system is
// up and before the benchmarks run, which keeps the construction out of the timings.
Course& TheCourse() {
  static Course course;
  return course;
}

// The bunny-sized surface with its random lines, and two instances: the
// default grid (made by the first query) and 64 x 64 x 64.
struct Bunny {
  test::TriMesh mesh = test::Blob(180, 194, 50);
  std::vector<Line> lines;
  int defaultGrid = -1, fineGrid = -1;
  std::unique_ptr<test::BulletMesh> bullet;

  Bunny() {
    std::mt19937 random(11);
    // A box 150 x 120 x 150 centred on the origin. Both ends of a line are drawn from it
    // independently, so lengths and slants vary widely.
    std::uniform_real_distribution<float> x(-75, 75), y(-60, 60), z(-75, 75);
    // The values in a braced list are evaluated left to right, so the seed fixes which draw
    // becomes which coordinate. Ordinary function arguments would leave that order to the
    // compiler.
    for (int i = 0; i < kQueries; ++i)
      lines.push_back({{x(random), y(random), z(random)}, {x(random), y(random), z(random)}});
    modeldesc::ModelDescription d = test::MeshModel(mesh);
    defaultGrid = modeldesc::BuildModel(d);
    fineGrid = modeldesc::BuildModel(d);
    // Filled here, so that no timed query pays for it.
    MV1FillCollisionGrid(defaultGrid, -1);
    MV1BuildCollisionGrid(fineGrid, kWholeModelFrame, 64, 64, 64);
    bullet = std::make_unique<test::BulletMesh>(mesh);
  }
};

Bunny& TheBunny() {
  static Bunny bunny;
  return bunny;
}

// Used by both sides, which must search the same distance. Over flat ground a sphere centred 30 up
// touches a disc of radius sqrt(60 * 60 - 30 * 30), about 52, and a capsule axis 40 up reaches 30
// to either side.
constexpr float kSphereRadius = 60, kCapsuleRadius = 50;

// The benchmark argument names the grid: 8 picks the 8 x 8 x 8 instance, and any other value, 32
// in the registrations here, the default one.
int Model(const benchmark::State& state) {
  return state.range(0) == 8 ? TheCourse().gameGrid : TheCourse().defaultGrid;
}

void BM_ProbeLines(benchmark::State& state) {
  Course& c = TheCourse();
  int model = Model(state), hits = 0;
  for (auto _ : state)
    for (const Line& l : c.probes) hits += MV1HitTestLine(model, kWholeModelFrame, l.start, l.end).hit;
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kQueries);
}
// The argument becomes part of the reported name, as in "BM_ProbeLines/8". The table in main looks
// results up by these names, so a change here must be made there too.
BENCHMARK(BM_ProbeLines)->Arg(8)->Arg(32);

// The same loop as the probes, on lines six times as long (1200 units against 200).
void BM_CameraLines(benchmark::State& state) {
  Course& c = TheCourse();
  int model = Model(state), hits = 0;
  for (auto _ : state)
    for (const Line& l : c.cameraLines) hits += MV1HitTestLine(model, kWholeModelFrame, l.start, l.end).hit;
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_CameraLines)->Arg(8)->Arg(32);

void BM_Spheres(benchmark::State& state) {
  Course& c = TheCourse();
  int model = Model(state);
  long hits = 0;
  for (auto _ : state)
    for (const Vector3& p : c.centres) {
      // Each query hands back a list that the caller must free. The free is timed with the query,
      // as part of what an answer costs.
      ModelHitPolygonList list = MV1HitTestSphere(model, kWholeModelFrame, p, kSphereRadius);
      hits += list.count;
      MV1FreeHitPolygonList(list);
    }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kQueries);
  // Divided by all the queries made, so the figure doesn't depend on how many iterations the
  // library chose.
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations() * kQueries);
}
BENCHMARK(BM_Spheres)->Arg(8)->Arg(32);

void BM_Capsules(benchmark::State& state) {
  Course& c = TheCourse();
  int model = Model(state);
  long hits = 0;
  for (auto _ : state)
    for (const Capsule& k : c.capsules) {
      ModelHitPolygonList list = MV1HitTestCapsule(model, kWholeModelFrame, k.a, k.b, kCapsuleRadius);
      hits += list.count;
      MV1FreeHitPolygonList(list);
    }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kQueries);
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations() * kQueries);
}
BENCHMARK(BM_Capsules)->Arg(8)->Arg(32);

// Tests against the course's world whatever lines it is given, so they must be course lines, and
// kQueries of them.
void BulletRays(benchmark::State& state, const std::vector<Line>& lines) {
  btCollisionWorld* world = TheCourse().bullet->world();
  int hits = 0;
  for (auto _ : state)
    for (const Line& l : lines) {
      // A new callback for each ray: it keeps the closest hit fraction found so far, and one used
      // again would cut the next ray short at the previous hit.
      btCollisionWorld::ClosestRayResultCallback closest(test::Bt(l.start), test::Bt(l.end));
      world->rayTest(test::Bt(l.start), test::Bt(l.end), closest);
      hits += closest.hasHit();
    }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_BunnyLines(benchmark::State& state) {
  Bunny& b = TheBunny();
  // The test here is for 64, the fine grid; the registered 32 stands for the default grid.
  int model = state.range(0) == 64 ? b.fineGrid : b.defaultGrid, hits = 0;
  for (auto _ : state)
    for (const Line& l : b.lines) hits += MV1HitTestLine(model, kWholeModelFrame, l.start, l.end).hit;
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_BunnyLines)->Arg(32)->Arg(64);

void BM_BulletBunnyLines(benchmark::State& state) {
  Bunny& b = TheBunny();
  int hits = 0;
  for (auto _ : state)
    for (const Line& l : b.lines) {
      btCollisionWorld::ClosestRayResultCallback closest(test::Bt(l.start), test::Bt(l.end));
      b.bullet->world()->rayTest(test::Bt(l.start), test::Bt(l.end), closest);
      hits += closest.hasHit();
    }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_BulletBunnyLines);

void BM_BulletProbeLines(benchmark::State& state) { BulletRays(state, TheCourse().probes); }
BENCHMARK(BM_BulletProbeLines);

void BM_BulletCameraLines(benchmark::State& state) { BulletRays(state, TheCourse().cameraLines); }
BENCHMARK(BM_BulletCameraLines);

// The cast is unchecked: it relies on BulletMesh giving its object a BVH triangle shape.
btBvhTriangleMeshShape* CourseShape() {
  return static_cast<btBvhTriangleMeshShape*>(TheCourse().bullet->object()->getCollisionShape());
}

void BM_BulletSpheres(benchmark::State& state) {
  Course& c = TheCourse();
  // Kept outside the loop: the query clears it but the vector keeps its capacity, so after the
  // first few queries it seldom has to allocate.
  std::vector<bench::BulletTriangleHit> list;
  long hits = 0;
  for (auto _ : state)
    for (const Vector3& p : c.centres) hits += bench::BulletSphereHits(CourseShape(), p, kSphereRadius, &list);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kQueries);
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations() * kQueries);
}
BENCHMARK(BM_BulletSpheres);

void BM_BulletCapsules(benchmark::State& state) {
  Course& c = TheCourse();
  std::vector<int> list;
  long hits = 0;
  for (auto _ : state)
    for (const Capsule& k : c.capsules)
      hits += bench::BulletCapsuleHits(CourseShape(), k.a, k.b, kCapsuleRadius, &list);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kQueries);
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations() * kQueries);
}
BENCHMARK(BM_BulletCapsules);

// Whether both sides list the same triangles for every sphere and capsule
// (the engine's polygons are the mesh's triangles in order); prints the hits
// per query of each.
bool SameAnswers() {
  Course& c = TheCourse();
  // Index 0 counts sphere hits, index 1 capsule hits.
  long engine[2] = {0, 0}, bullet[2] = {0, 0};
  bool same = true;
  std::vector<bench::BulletTriangleHit> sphereList;
  std::vector<int> capsuleList;
  // The two searches meet triangles in different orders, so both lists are sorted before they are
  // compared. Repeats are kept: a triangle listed twice by one side only counts as a difference.
  // The second list is taken by value, which leaves the caller's unsorted.
  auto sameSet = [](const ModelHitPolygonList& list, std::vector<int> theirs) {
    std::vector<int> ours;
    for (int i = 0; i < list.count; ++i) ours.push_back(list.polygons[i].polygon);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    return ours == theirs;
  };
  // Bullet is asked again for each grid, so both totals cover the same 2 x 1024 = 2048 queries and
  // share one divisor below.
  for (int model : {c.gameGrid, c.defaultGrid}) {
    for (int i = 0; i < kQueries; ++i) {
      ModelHitPolygonList list = MV1HitTestSphere(model, kWholeModelFrame, c.centres[i], kSphereRadius);
      bench::BulletSphereHits(CourseShape(), c.centres[i], kSphereRadius, &sphereList);
      std::vector<int> theirs;
      for (const bench::BulletTriangleHit& h : sphereList) theirs.push_back(h.triangle);
      // After the first difference the comparison is skipped, but the counting goes on, so the
      // printed averages still cover every query.
      same = same && sameSet(list, theirs);
      engine[0] += list.count;
      bullet[0] += static_cast<long>(theirs.size());
      // Freed before the variable takes the capsule list, or the sphere list would be lost.
      MV1FreeHitPolygonList(list);
      list = MV1HitTestCapsule(model, kWholeModelFrame, c.capsules[i].a, c.capsules[i].b, kCapsuleRadius);
      bench::BulletCapsuleHits(CourseShape(), c.capsules[i].a, c.capsules[i].b, kCapsuleRadius, &capsuleList);
      same = same && sameSet(list, capsuleList);
      engine[1] += list.count;
      bullet[1] += static_cast<long>(capsuleList.size());
      MV1FreeHitPolygonList(list);
    }
  }
  const double queries = 2.0 * kQueries;
  std::printf("hits per query: spheres engine %.3f, Bullet %.3f; capsules engine %.3f, Bullet %.3f; %s\n",
              engine[0] / queries, bullet[0] / queries, engine[1] / queries, bullet[1] / queries,
              same ? "the same triangles" : "DIFFERENT TRIANGLES");
  return same;
}

// The fill alone: the set stays as it is, the grid is marked unfilled.
void BM_GridFill(benchmark::State& state) {
  int model = Model(state);
  ModelRecord* record = GetModelRecord(model);
  for (auto _ : state) {
    // Cleared on every pass so that each one times a full fill. A pass ends with the fill, which
    // leaves the grid ready for later queries.
    record->collisionGridFilled = 0;
    MV1FillCollisionGrid(model, -1);
  }
}
BENCHMARK(BM_GridFill)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_BulletBvhBuild(benchmark::State& state) {
  const test::TriMesh& mesh = TheCourse().mesh;
  std::vector<float> vertices;
  for (const modeldesc::Vec3& v : mesh.vertices) vertices.insert(vertices.end(), {v.x, v.y, v.z});
  // Bullet's vertex array keeps pointers to the index and vertex data and copies neither, so both
  // vectors must outlive every shape built below. Each triangle and each vertex takes 12 bytes,
  // the two strides passed.
  std::vector<int> indices = mesh.triangles;
  btTriangleIndexVertexArray array(mesh.TriangleCount(), indices.data(), 3 * sizeof(int),
                                   static_cast<int>(mesh.vertices.size()), vertices.data(), 3 * sizeof(float));
  for (auto _ : state) {
    // The constructor builds the tree, with quantised boxes as the second argument asks. The
    // shape's destruction at the end of the pass is timed too.
    btBvhTriangleMeshShape shape(&array, true);
    benchmark::DoNotOptimize(shape.getOptimizedBvh());
  }
}
BENCHMARK(BM_BulletBvhBuild)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  plat::RegisterKernelFamily();
  WindowCore().screenMode.HardwareRendering = 1;
  InitializeModelSystem();
  TheCourse();
  TheBunny();
  // Checked before any timing: a speed ratio means nothing if the two sides give different
  // answers.
  if (!SameAnswers()) return 1;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Engine benchmark, Bullet benchmark, goal. The goal is only printed; the exit code doesn't
  // depend on it.
  const char* pairs[][3] = {
      // clang-format off
      {"BM_ProbeLines/8", "BM_BulletProbeLines", "1"},      {"BM_ProbeLines/32", "BM_BulletProbeLines", "1"},
      {"BM_CameraLines/8", "BM_BulletCameraLines", "1"},    {"BM_CameraLines/32", "BM_BulletCameraLines", "1"},
      {"BM_BunnyLines/32", "BM_BulletBunnyLines", "1"},     {"BM_BunnyLines/64", "BM_BulletBunnyLines", "1"},
      {"BM_Spheres/8", "BM_BulletSpheres", "1"},            {"BM_Spheres/32", "BM_BulletSpheres", "1"},
      {"BM_Capsules/8", "BM_BulletCapsules", "1"},          {"BM_Capsules/32", "BM_BulletCapsules", "1"},
      {"BM_GridFill/8", "BM_BulletBvhBuild", "below 1"},    {"BM_GridFill/32", "BM_BulletBvhBuild", "below 1"},
      // clang-format on
  };
  std::printf("CPU time ratios (engine / Bullet):\n");
  for (const auto& p : pairs) {
    // Both sides of a row do the same work per iteration, so their times divide directly. A row is
    // printed only when both have a time, which a benchmark filter may prevent.
    double a = reporter.cpu[p[0]], b = reporter.cpu[p[1]];
    if (a > 0 && b > 0) std::printf("%-18s / %-22s %6.2f (goal %s)\n", p[0], p[1], a / b, p[2]);
  }
  Bunny& bunny = TheBunny();
  long hits = 0;
  // Run once outside the timings, and before the model system is shut down, since it still queries
  // a model.
  for (const Line& l : bunny.lines) hits += MV1HitTestLine(bunny.defaultGrid, kWholeModelFrame, l.start, l.end).hit;
  std::printf("bunny-sized surface: %d triangles, %ld of %d lines hit it\n", bunny.mesh.TriangleCount(), hits,
              kQueries);
  TerminateModelSystem();
  benchmark::Shutdown();
  return 0;
}
