/*
 * Builds small courses as MQO models in memory, writes them into a scratch directory and loads
 * them back through the engine's own reader. SetUp starts the model system, registers the MQO
 * importer and resets the global race records, so it has to run before Load. Handles from Load
 * gather in models_, and TearDown releases them while the model system is still up.
 */
#include "tests/game/course_fixture.h"

#include <filesystem>
#include <fstream>

#include "engine/model/model_api.h"
#include "engine/model/model_load.h"
#include "engine/model/model_system.h"
#include "engine/model_import/mqo_reader.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"

namespace game::test {

using zt::gamedata::MqoModel;
using zt::gamedata::MqoObject;
using zt::gamedata::Vec3;

namespace {

// A flat quad facing up over x0..x1, z0..z1 at height y.
void FlatQuad(MqoObject& o, double x0, double x1, double z0, double z1, double y) {
  o.AddQuadFacing(Vec3{0, 1, 0}, Vec3{x0, y, z0}, Vec3{x1, y, z0}, Vec3{x1, y, z1}, Vec3{x0, y, z1}, 0);
}

}  // namespace

MqoModel StraightCourse() {
  MqoModel m;
  m.AddMaterial({});
  FlatQuad(m.AddObject("ground"), -1000, 1000, -1000, 21000, 0);
  MqoObject& walls = m.AddObject("walls");
  // The normal is (-x, 0, 0), so the wall at x -1000 faces +x and the one at 1000 faces -x, both
  // towards the road.
  for (double x : {-1000.0, 1000.0})
    walls.AddQuadFacing(Vec3{-x, 0, 0}, Vec3{x, 0, -1000}, Vec3{x, 0, 21000}, Vec3{x, 300, 21000}, Vec3{x, 300, -1000},
                        0);
  FlatQuad(m.AddObject("lapA"), -1000, 1000, 1000, 1300, 0);
  FlatQuad(m.AddObject("lapB"), -1000, 1000, 1300, 1600, 0);
  FlatQuad(m.AddObject("checkA"), -1000, 1000, 10000, 10300, 0);
  FlatQuad(m.AddObject("checkB"), -1000, 1000, 10300, 10600, 0);
  // The pit halves cover x 400 to 1000, so a car at x 0 passes z 5000 to 5600 without entering the
  // pit.
  FlatQuad(m.AddObject("pitA"), 400, 1000, 5000, 5300, 0);
  FlatQuad(m.AddObject("pitB"), 400, 1000, 5300, 5600, 0);
  return m;
}

// Object k becomes frame k, so the order of the points is the order of the chain. A point at z
// 1000 gives a triangle from z 980 to 1020.
MqoModel WaypointChain(const std::vector<Vec3>& points) {
  MqoModel m;
  m.AddMaterial({});
  for (size_t k = 0; k < points.size(); ++k) {
    const Vec3 p = points[k];
    m.AddObject("w" + std::to_string(k))
        .AddTriangleFacing(Vec3{0, 1, 0}, Vec3{p.x - 20, p.y, p.z - 20}, Vec3{p.x + 20, p.y, p.z - 20},
                           Vec3{p.x, p.y, p.z + 20}, 0);
  }
  return m;
}

void CourseTest::SetUp() {
  ASSERT_TRUE(here_.entered());
  savedHardware_ = zt::WindowCore().screenMode.HardwareRendering;
  zt::WindowCore().screenMode.HardwareRendering = 1;
  ASSERT_EQ(zt::InitializeModelSystem(), 0);
  // Static, so the table's address stays valid after SetUp returns.
  static const zt::ModelReader kImporters[] = {&zt::LoadMqoModel};
  zt::SetModelImporters(kImporters, 1);
  RaceCore().car = {};
  RaceCore().carSpec = {};
  RaceCore().settings = {};
  RaceCore().settings.solo = 1;
  RaceCore().timing = {};
  RaceCore().timing.bestLap = kNoBestLap;
  // -1 means no model.
  RaceCore().courseModels = {-1, -1, -1, -1, -1, -1, {-1, -1, -1}};
  RaceCore().runState = RunState::kBeforeStart;
  RaceCore().endKind = EndKind::kNone;
  RaceCore().resultCode = ResultCode::kNone;
  RaceCore().lapCount = 7;
  RaceCore().guideChainLength = 0;
  // One degree is 0.0174533 radians. These follow the car's reset, which would wipe them.
  RaceCore().car.leftDegree = zt::MakeRotationYMatrix(-0.0174533f);
  RaceCore().car.rightDegree = zt::MakeRotationYMatrix(0.0174533f);
}

void CourseTest::TearDown() {
  for (int model : models_) zt::MV1ReleaseModel(model);
  zt::SetModelImporters(nullptr, 0);
  zt::TerminateModelSystem();
  zt::WindowCore().screenMode.HardwareRendering = savedHardware_;
}

int CourseTest::Load(const MqoModel& model, const std::string& name) {
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded.
  std::ofstream(here_.host() + "/" + name, std::ios::binary) << zt::gamedata::WriteMqo(model);
  const int handle = zt::MV1LoadModel(name.c_str());
  // A failed load is reported, but the case goes on and gets -1 back.
  EXPECT_NE(handle, -1) << name;
  models_.push_back(handle);
  return handle;
}

void CourseTest::Write(const MqoModel& model, const std::string& relative) {
  const std::filesystem::path path = std::filesystem::path(here_.host()) / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << zt::gamedata::WriteMqo(model);
}

void CourseTest::PlaceCar(float x, float z) { RaceCore().car.position = zt::Vector3{x, kCarY, z}; }

}  // namespace game::test
