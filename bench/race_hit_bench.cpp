// The hit tests of one race frame on the game's own courses, made by the
// game-data course builder and loaded through the MQO reader as the race
// loads them (scale 30, 8 x 8 x 8 grid), next to Bullet on the same
// triangles: per frame the ground probe (frame 0), the six judge lines
// (frames 2-7), the body capsule against the walls (frame 1), the guide
// sphere on the waypoint ahead and the pit search sphere. Bullet answers the
// lines with btBvhTriangleMeshShape ray tests and the capsule and spheres
// with the triangles its BVH lists under the query box, each through the
// same exact distance test (the same answer as the engine's), one mesh per
// frame as the race queries them. The
// first frame, which fills the per-frame collision grids, is timed apart.
// The ratios (engine CPU time / Bullet CPU time) are printed at the end; the
// goals are at most 1 for the whole frame and at most 2 for the guide sphere.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bullet_triangles.h"
#include "bench/ratio_reporter.h"
#include "engine/model/model_api.h"
#include "engine/model/model_load.h"
#include "engine/model/model_system.h"
#include "engine/model_import/mqo_reader.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"
#include "platform/kernel/kernel.h"
#include "tests/model/bullet_oracle.h"
#include "tests/test_util.h"
#include "tools/gamedata/course.h"

namespace {

using namespace zt;

constexpr int kFramesPerLap = 1024;  // car positions sampled along a lap
constexpr float kCourseScale = 30;
constexpr float kBodyRadius = 47, kNoseReach = 62, kTailReach = -69;  // the first car's capsule
constexpr float kGuideRadius = 20000, kPitRadius = 2000;
constexpr int kJudgeFrames = 6;  // frames 2..7

struct CarPlace {
  Vector3 position, direction;
  int waypoint;  // guide frame ahead
};

test::TriMesh MeshOf(const gamedata::MqoModel& model, int frame) {
  test::TriMesh mesh;
  for (const gamedata::Triangle& t : gamedata::Triangles(model, frame)) {
    const int base = static_cast<int>(mesh.vertices.size());
    for (const gamedata::Vec3& p : t.p)
      mesh.vertices.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
    mesh.triangles.insert(mesh.triangles.end(), {base, base + 1, base + 2});
  }
  return mesh;
}

struct RaceCourse {
  gamedata::Course course;
  int model = -1, guide = -1, pit = -1;
  std::vector<CarPlace> places;
  std::vector<std::unique_ptr<test::BulletMesh>> bulletFrames;  // course frames 0..7
  std::vector<std::unique_ptr<test::BulletMesh>> bulletGuide;   // one per waypoint
  std::unique_ptr<test::BulletMesh> bulletPit;
  double firstFrameMs = 0;
};

int LoadModel(const gamedata::MqoModel& m, const std::string& name) {
  std::ofstream(name, std::ios::binary) << gamedata::WriteMqo(m);
  const int handle = MV1LoadModel(name.c_str());
  MV1SetModelScale(handle, Vector3{kCourseScale, kCourseScale, kCourseScale});
  MV1BuildCollisionGrid(handle, kWholeModelFrame, 8, 8, 8);
  return handle;
}

std::vector<RaceCourse>& Courses() {
  static std::vector<RaceCourse> courses;
  return courses;
}

// Which queries of the frame run.
enum QueryKind { kLines = 1, kCapsule = 2, kGuideSphere = 4, kPitSphere = 8, kAllQueries = 15 };

// One race frame's queries at a place; the number of hits (kept alive).
int EngineFrame(const RaceCourse& c, const CarPlace& p, int kinds = kAllQueries) {
  int hits = 0;
  const Vector3 x = p.position;
  if (kinds & kLines) {
    hits += MV1HitTestLine(c.model, 0, {x.x, x.y + 100, x.z}, {x.x, x.y - 100, x.z}).hit;
    for (int k = 0; k < kJudgeFrames; ++k) {
      const float depth = k < 2 ? 200.0f : 100.0f;
      hits += MV1HitTestLine(c.model, 2 + k, x, {x.x, x.y - depth, x.z}).hit;
    }
  }
  if (kinds & kCapsule) {
    const Vector3 nose{x.x + p.direction.x * kNoseReach, x.y, x.z + p.direction.z * kNoseReach};
    const Vector3 tail{x.x + p.direction.x * kTailReach, x.y, x.z + p.direction.z * kTailReach};
    ModelHitPolygonList walls = MV1HitTestCapsule(c.model, 1, nose, tail, kBodyRadius);
    hits += walls.count;
    MV1FreeHitPolygonList(walls);
  }
  if (kinds & kGuideSphere) {
    ModelHitPolygonList guide = MV1HitTestSphere(c.guide, p.waypoint, x, kGuideRadius);
    hits += guide.count;
    MV1FreeHitPolygonList(guide);
  }
  if (kinds & kPitSphere) {
    ModelHitPolygonList pit = MV1HitTestSphere(c.pit, kWholeModelFrame, x, kPitRadius);
    hits += pit.count;
    MV1FreeHitPolygonList(pit);
  }
  return hits;
}

int BulletRay(const test::BulletMesh& mesh, Vector3 from, Vector3 to) {
  btCollisionWorld::ClosestRayResultCallback closest(test::Bt(from), test::Bt(to));
  mesh.world()->rayTest(test::Bt(from), test::Bt(to), closest);
  return closest.hasHit() ? 1 : 0;
}

btBvhTriangleMeshShape* ShapeOf(test::BulletMesh& mesh) {
  return static_cast<btBvhTriangleMeshShape*>(mesh.object()->getCollisionShape());
}

// The lists Bullet's sphere and capsule queries fill, kept from query to
// query.
struct BulletLists {
  std::vector<bench::BulletTriangleHit> sphere;
  std::vector<int> capsule;
};

// The same queries through Bullet: rays for the lines, and for the capsule
// and spheres the BVH's triangles under the query box through the same
// exact distance test (bench/bullet_triangles.h).
int BulletFrame(const RaceCourse& c, const CarPlace& p, BulletLists* lists, int kinds = kAllQueries) {
  int hits = 0;
  const Vector3 x = p.position;
  if (kinds & kLines) {
    hits += BulletRay(*c.bulletFrames[0], {x.x, x.y + 100, x.z}, {x.x, x.y - 100, x.z});
    for (int k = 0; k < kJudgeFrames; ++k) {
      const float depth = k < 2 ? 200.0f : 100.0f;
      hits += BulletRay(*c.bulletFrames[2 + k], x, {x.x, x.y - depth, x.z});
    }
  }
  if (kinds & kCapsule) {
    const Vector3 nose{x.x + p.direction.x * kNoseReach, x.y, x.z + p.direction.z * kNoseReach};
    const Vector3 tail{x.x + p.direction.x * kTailReach, x.y, x.z + p.direction.z * kTailReach};
    hits += bench::BulletCapsuleHits(ShapeOf(*c.bulletFrames[1]), nose, tail, kBodyRadius, &lists->capsule);
  }
  if (kinds & kGuideSphere)
    hits += bench::BulletSphereHits(ShapeOf(*c.bulletGuide[p.waypoint]), x, kGuideRadius, &lists->sphere);
  if (kinds & kPitSphere) hits += bench::BulletSphereHits(ShapeOf(*c.bulletPit), x, kPitRadius, &lists->sphere);
  return hits;
}

void BM_RaceFrameHits(benchmark::State& state) {
  const RaceCourse& c = Courses()[state.range(0)];
  int hits = 0;
  const int kinds = static_cast<int>(state.range(1));
  for (auto _ : state)
    for (const CarPlace& p : c.places) hits += EngineFrame(c, p, kinds);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kFramesPerLap);
}
// Course 0..2, then the queries: all of the frame, lines, capsule, guide sphere, pit sphere.
BENCHMARK(BM_RaceFrameHits)->ArgsProduct({{0, 1, 2}, {kAllQueries, kLines, kCapsule, kGuideSphere, kPitSphere}});

void BM_BulletRaceFrameHits(benchmark::State& state) {
  const RaceCourse& c = Courses()[state.range(0)];
  BulletLists lists;
  int hits = 0;
  const int kinds = static_cast<int>(state.range(1));
  for (auto _ : state)
    for (const CarPlace& p : c.places) hits += BulletFrame(c, p, &lists, kinds);
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations() * kFramesPerLap);
}
BENCHMARK(BM_BulletRaceFrameHits)->ArgsProduct({{0, 1, 2}, {kAllQueries, kLines, kCapsule, kGuideSphere, kPitSphere}});

void SetUpCourse(RaceCourse& c, const gamedata::CourseSpec& spec, int index) {
  std::string error;
  gamedata::CourseSpec bare = spec;
  bare.scenery = false;
  c.course = gamedata::BuildCourse(bare, &error);
  if (!error.empty()) std::fprintf(stderr, "course %d: %s\n", index, error.c_str());
  const std::string tag = std::to_string(index);
  c.model = LoadModel(c.course.model, "course" + tag + ".mqo");
  c.guide = LoadModel(c.course.guide, "guide" + tag + ".mqo");
  c.pit = LoadModel(c.course.pit, "pit" + tag + ".mqo");
  const int waypoints = static_cast<int>(c.course.guidePoints.size());
  for (int i = 0; i < kFramesPerLap; ++i) {
    const double s = c.course.length * i / kFramesPerLap;
    const gamedata::Vec3 at = c.course.At(s, 0, gamedata::kCarHeight);
    const gamedata::Vec2 h = c.course.Heading(s);
    // The waypoint ahead: the first guide point more than 300 units on.
    int ahead = 0;
    double best = 1e30;
    for (int k = 0; k < waypoints; ++k) {
      const gamedata::Vec3 g = c.course.guidePoints[k];
      const double along = (g.x - at.x) * h.x + (g.z - at.z) * h.y;
      const double d = std::hypot(g.x - at.x, g.z - at.z);
      if (along > 300 && d < best) best = d, ahead = k;
    }
    c.places.push_back({Vector3{static_cast<float>(at.x), static_cast<float>(at.y), static_cast<float>(at.z)},
                        Vector3{static_cast<float>(h.x), 0, static_cast<float>(h.y)}, ahead});
  }
  // The first race frame fills a grid for every frame it queries.
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(EngineFrame(c, c.places[0]));
  c.firstFrameMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (int f = 0; f < 8; ++f) c.bulletFrames.push_back(std::make_unique<test::BulletMesh>(MeshOf(c.course.model, f)));
  for (int k = 0; k < waypoints; ++k)
    c.bulletGuide.push_back(std::make_unique<test::BulletMesh>(MeshOf(c.course.guide, k)));
  c.bulletPit = std::make_unique<test::BulletMesh>(MeshOf(c.course.pit, -1));
}

}  // namespace

int main(int argc, char** argv) {
  plat::RegisterKernelFamily();
  WindowCore().screenMode.HardwareRendering = 1;
  InitializeModelSystem();
  static const ModelReader kImporters[] = {&LoadMqoModel};
  SetModelImporters(kImporters, 1);
  test::ScratchCurrentDir here("zt_race_hit_bench");
  const std::vector<gamedata::CourseSpec> specs = gamedata::GameCourses();
  Courses().resize(specs.size());
  for (size_t i = 0; i < specs.size(); ++i) SetUpCourse(Courses()[i], specs[i], static_cast<int>(i));

  // The two sides must see the same triangles: the hits of a lap agree.
  BulletLists lists;
  for (size_t i = 0; i < Courses().size(); ++i) {
    const RaceCourse& c = Courses()[i];
    long engine = 0, bullet = 0;
    for (const CarPlace& p : c.places) {
      engine += EngineFrame(c, p);
      bullet += BulletFrame(c, p, &lists);
    }
    std::printf("course %zu: first frame (grid fill) %.2f ms; hits over a lap: engine %ld, Bullet %ld\n", i,
                c.firstFrameMs, engine, bullet);
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The reporter keeps each time in the benchmark's unit, nanoseconds here.
  // clang-format off
  const std::pair<int, const char*> kinds[] = {{kAllQueries, "whole frame"}, {kLines, "7 lines"},
                                               {kCapsule, "wall capsule"}, {kGuideSphere, "guide sphere"},
                                               {kPitSphere, "pit sphere"}};
  // clang-format on
  for (int i = 0; i < 3; ++i)
    for (const auto& [mask, name] : kinds) {
      const std::string args = "/" + std::to_string(i) + "/" + std::to_string(mask);
      const double ea = reporter.cpu["BM_RaceFrameHits" + args], eb = reporter.cpu["BM_BulletRaceFrameHits" + args];
      if (ea > 0 && eb > 0)
        std::printf("course %d %-13s %8.2f us per frame, Bullet %8.2f us, ratio %6.2f%s\n", i, name,
                    ea / kFramesPerLap / 1000, eb / kFramesPerLap / 1000, ea / eb,
                    mask == kAllQueries    ? " (goal at most 1)"
                    : mask == kGuideSphere ? " (goal at most 2)"
                                           : "");
    }
  Courses().clear();
  TerminateModelSystem();
  benchmark::Shutdown();
  return 0;
}
