// The player car on synthetic states: a chosen car set up as a start would
// set it, running, with this frame's inputs written into the input record.
#pragma once

#include <gtest/gtest.h>

#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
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
  InputRecordSet& set = BaseCore().inputRecord.sets[index];
  set.throttle[0] = pad.throttle;
  set.brake[0] = pad.brake;
  set.shiftUp[0] = pad.shiftUp;
  set.shiftDown[0] = pad.shiftDown;
  set.steerLeft[0] = static_cast<uint16_t>(pad.left);
  set.steerRight[0] = static_cast<uint16_t>(pad.right);
}

// The car ready to run on no course (every hit test finds nothing), facing +z.
inline void StartCar(int car, int gearbox = 0) {
  RaceCore().settings = {};
  RaceCore().settings.car = car;
  RaceCore().settings.course = 1;
  RaceCore().settings.solo = 1;
  RaceCore().timing = {};
  RaceCore().courseModels = {-1, -1, -1, -1, -1, -1, {-1, -1, -1}};
  RaceCore().car = {};
  RaceCore().car.gearbox = static_cast<Gearbox>(gearbox);
  RaceCore().car.direction = {0, 0, 1};
  InitStartGrid();
  RaceCore().car.position = {0, 20, 0};
  ApplyCarSpec();
  InitCarState();
  ClearInputRecord();
  BaseCore().inputRecord.index = 0;
  RaceCore().runState = RunState::kRunning;
  RaceCore().phase = RacePhase::kRacing;
  RaceCore().endKind = EndKind::kNone;
  RaceCore().resultCode = ResultCode::kNone;
}

// The speed for a shown km/h value.
inline void SetShownSpeed(double kmh) {
  RaceCore().car.speed = kmh / 4;
  RaceCore().car.displaySpeed = kmh;
}

}  // namespace game::test
