// Small courses built in the test and loaded through the engine's MQO
// reader, with the race's records reset around each case: a straight with
// its judge lines, guide and pit chains laid out along it, and the
// generator's own course builder for a round course.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/math/math_api.h"
#include "tests/test_util.h"
#include "tools/gamedata/course.h"
#include "tools/gamedata/mqo.h"

namespace game::test {

// The straight: ground from z -1000 to 21000 (x -1000..1000) at y 0, walls
// at x -1000 and 1000, the lap line's halves at z 1000-1300 and 1300-1600,
// the checkpoint's at 10000-10300 and 10300-10600, the pit entry's at
// 5000-5300 and 5300-5600 on x 400..1000.
constexpr float kLapFirstZ = 1150, kLapSecondZ = 1450;
constexpr float kCheckFirstZ = 10150, kCheckSecondZ = 10450;
constexpr float kPitFirstZ = 5150, kPitSecondZ = 5450, kPitX = 700;
constexpr float kAwayZ = 3000;
constexpr float kCarY = 20;  // the car stands this high above the ground

zt::gamedata::MqoModel StraightCourse();
// One small flat triangle per frame, frame k around points[k].
zt::gamedata::MqoModel WaypointChain(const std::vector<zt::gamedata::Vec3>& points);

class CourseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes the model beside the test and loads it; the handle.
  int Load(const zt::gamedata::MqoModel& model, const std::string& name);
  // Writes the model at the relative path (folders made as needed).
  void Write(const zt::gamedata::MqoModel& model, const std::string& relative);
  // The car on the straight at (x, kCarY, z).
  static void PlaceCar(float x, float z);

 private:
  zt::test::ScratchCurrentDir here_{"zt_course"};
  std::vector<int> models_;
  int savedHardware_ = 0;
};

}  // namespace game::test
