/*
 * Fills the shared race state in RaceCore() in two stages. InitRaceState turns the menu selection,
 * or random picks for the demo, into the settings of one race and runs once per load.
 * InitStartGrid reads those settings to place the car and reset the clock, so it must come second,
 * and it runs again for each restart. The tables are indexed by course, some also by lap setting.
 */
#include "game/race/race_settings.h"

#include <numbers>

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/race/car_catalogue.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_timing.h"
#include "game/race/race_vectors.h"

namespace game {

const int kCourseLaps[3][3] = {{7, 20, 100}, {4, 10, 40}, {2, 5, 20}};
const RaceMusic kRaceMusic[5] = {
    {"♪00 NO BGM", 100, 100, 100, nullptr},
    {"♪01 Blue Sky / Lumenfall", 100, 100, 255, "GameData\\Sound\\BGM\\BlueSky.ogg"},
    {"♪02 幻桜 / Tessaline", 100, 255, 100, "GameData\\Sound\\BGM\\Gen-ou.ogg"},
    {"♪03 lost shrine / Ombrewick", 255, 100, 100, "GameData\\Sound\\BGM\\lost_shrine.ogg"},
    {"♪04 スクランブル / Plinthaway", 255, 255, 255, "GameData\\Sound\\BGM\\scramble.ogg"},
};

const int kDemoLaps[kCourseCount] = {2, 1, 1};
const int kTimeLimitSeconds[kCourseCount][3] = {{70, 140, 800}, {75, 120, 700}, {80, 100, 680}};
const int kTimeExtensionSeconds[kCourseCount] = {17, 13, 15};
const int kOpeningCameraFrames[kCourseCount] = {720, 300, 300};
const int kGuideWaypoints[kCourseCount] = {44, 86, 114};
const zt::Vector3 kStartPositions[kCourseCount] = {
    {-4229.0f, 1445.0f, 2388.0f}, {-19546.0f, -90.0f, -6509.0f}, {-33627.0f, 42.0f, -8314.0f}};
// Course 0's direction is used as it stands (length about 0.92): the car's
// first steps normalise it.
const zt::Vector3 kStartDirections[kCourseCount] = {{0.6f, 0.0f, -0.7f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}};

const std::array<int32_t, 12> kRaceKeys = {0, 1, 2, 3, 5, 4, 3, 0, 7, 10, 8, 9};

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr int kSideStartOffset = 180;  // units to the right of the start line

// Grand Prix stages 1, 2, 3 run the courses in order; a later stage keeps
// the selection's course.
int GrandPrixCourse(int stage, int selected) { return stage >= 1 && stage <= 3 ? stage - 1 : selected; }

// Rivals by course variant, were the race not solo.
int RivalCount(int variant) {
  switch (variant) {
    case 0: return 5;
    case 1: return 3;
    case 2: return 2;
    default: return 0;
  }
}

}  // namespace

void InitRaceState(int demo) {
  RaceSettings& s = RaceCore().settings;
  const GameSelection& sel = RaceCore().selection;
  s.screenWidth = BaseCore().systemData.screenWidth;
  s.screenHeight = BaseCore().systemData.screenHeight;
  s.watchOnly = 0;
  s.demo = demo;
  ClearInputRecord();

  if (s.demo != 1) {
    s.solo = 1;
    s.lapSetting = sel.lapSetting;
    s.gameMode = sel.gameMode;
    if (s.gameMode == GameMode::kTimeAttack) {
      s.grandPrixStage = 0;
      s.course = sel.course;
    } else {
      // Counts on from the stage the previous race left. The race loop zeroes it on entry, so
      // successive loads give stages 1, 2, 3 and courses 0, 1, 2.
      s.grandPrixStage += 1;
      s.course = GrandPrixCourse(s.grandPrixStage, sel.course);
    }
    s.courseVariant = 0;
    s.car = sel.car;
    s.colour = 0;
    RaceCore().car.gearbox = sel.gearbox;
    s.sideStart = 0;
    s.inputSet = 0;
    s.rivalCount = 0;
  } else {
    s.solo = 1;
    s.lapSetting = 0;
    s.gameMode = GameMode::kTimeAttack;
    s.grandPrixStage = 0;
    s.course = zt::GetRandomUpTo(2);
    s.courseVariant = 0;
    s.car = zt::GetRandomUpTo(2);
    s.colour = 0;
    RaceCore().car.gearbox = Gearbox::kAutomatic;
    s.sideStart = 0;
    s.inputSet = 0;
    s.rivalCount = s.solo == 0 ? RivalCount(s.courseVariant) : 0;
  }

  if (s.demo == 1) {
    s.bgm = s.course + 1;
  } else {
    // A Grand Prix stage, 1 to 3, doubles as the track index; Time Attack has stage 0 and takes
    // the track picked in the menu.
    s.bgm = s.grandPrixStage < 1 ? sel.bgm : s.grandPrixStage;
  }

  s.musicVolume = 255;
  s.effectVolume = 255;
  s.raceKeys = kRaceKeys;
  s.retireEnabled = 0;
  s.bloomEnabled = 0;
  s.lightMode = 2;
  // Clears the kNextStage that brought a later stage here; left in place, it would make the race
  // loop skip the race just loaded.
  RaceCore().loopState = RaceLoopState::kRacing;
  RaceCore().resultCode = ResultCode::kNone;
  // Zeroed here but not in InitStartGrid, so the count runs on through restarts of the same loaded
  // race.
  RaceCore().timing.raceFrames = 0;
}

void InitStartGrid() {
  const RaceSettings& s = RaceCore().settings;
  CarState& car = RaceCore().car;
  // An unknown course keeps the previous position and heading instead of reading past the tables.
  if (s.course >= 0 && s.course < kCourseCount) {
    car.position = kStartPositions[s.course];
    car.direction = kStartDirections[s.course];
  }

  car.leftQuarterTurn = zt::MakeRotationYMatrix(-kPi / 2);
  car.rightQuarterTurn = zt::MakeRotationYMatrix(kPi / 2);
  car.leftVector = zt::MakeTransformedVector(car.direction, car.leftQuarterTurn);
  car.rightVector = zt::MakeTransformedVector(car.direction, car.rightQuarterTurn);
  car.bodyDirection = car.direction;

  if (s.sideStart == 1) car.position = PointAlong(car.position, car.rightVector, kSideStartOffset);

  RaceTiming& t = RaceCore().timing;
  if (s.course >= 0 && s.course < kCourseCount) {
    // An unknown lap setting counts as NORMAL: course 0 then gets 70 s, against 140 s for LONG.
    int lapSetting = s.lapSetting >= 0 && s.lapSetting < 3 ? s.lapSetting : 0;
    t.timeLimit = kTimeLimitSeconds[s.course][lapSetting];
    t.timeExtension = kTimeExtensionSeconds[s.course];
  }
  t.extensionGranted = 0;
  t.lapStartTick = 0;
  t.totalTime = 0;
  t.lapTimes.fill(0);
  // A value of about 2 h 46 min, so that the first completed lap comes in below it and becomes the
  // best.
  t.bestLap = kNoBestLap;
  t.bestLapNumber = 0;
  // Stage times must outlive a stage, as the final adds up all three; each Grand Prix stage
  // overwrites its own slot.
  if (s.grandPrixStage == 0) t.stageTimes.fill(0);
  t.resultFrames = 0;
  t.endFrames = 0;
  RaceCore().recordSave = RecordSave::kNone;

  if (s.demo != 1) ClearInputRecord();
}

}  // namespace game
