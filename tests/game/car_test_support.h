// The player car on synthetic states: a chosen car set up as a start would
// set it, running, with this frame's inputs written into the input record.
#pragma once

#include <gtest/gtest.h>

#include "game/base/frame_pacing.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"

namespace game::test {

struct Pad {
  bool throttle = false, brake = false, shiftUp = false, shiftDown = false;
  int left = 0, right = 0;  // stick amounts; a keyboard press is 1000
};

// The pad of this frame in input set `index` (the first by default).
inline void SetPad(const Pad& pad, int index = 0) {
  InputRecordSet& set = g_InputRecord.sets[index];
  set.throttle[0] = pad.throttle;
  set.brake[0] = pad.brake;
  set.shiftUp[0] = pad.shiftUp;
  set.shiftDown[0] = pad.shiftDown;
  set.steerLeft[0] = static_cast<uint16_t>(pad.left);
  set.steerRight[0] = static_cast<uint16_t>(pad.right);
}

// The car ready to run on no course (every hit test finds nothing), facing +z.
inline void StartCar(int car, int gearbox = 0) {
  g_RaceSettings = {};
  g_RaceSettings.car = car;
  g_RaceSettings.course = 1;
  g_RaceSettings.solo = 1;
  g_RaceTiming = {};
  g_CourseModels = {-1, -1, -1, -1, -1, -1, {-1, -1, -1}};
  g_CarState = {};
  g_CarState.gearbox = static_cast<Gearbox>(gearbox);
  g_CarState.direction = {0, 0, 1};
  InitStartGrid();
  g_CarState.position = {0, 20, 0};
  ApplyCarSpec();
  InitCarState();
  ClearInputRecord();
  g_InputRecord.index = 0;
  g_RunState = RunState::kRunning;
  g_RacePhase = RacePhase::kRacing;
  g_EndKind = EndKind::kNone;
  g_ResultCode = ResultCode::kNone;
}

// The speed for a shown km/h value.
inline void SetShownSpeed(double kmh) {
  g_CarState.speed = kmh / 4;
  g_CarState.displaySpeed = kmh;
}

}  // namespace game::test
