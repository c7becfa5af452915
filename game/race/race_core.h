// The race's whole state in one record, reached through RaceCore(): the
// menus' choices and the settings of the race being run (race_settings.h),
// the player car (car_catalogue.h, car_placement.h), the course's models and
// lap count (course.h), the race clock (race_timing.h), the rivals
// (rival_cars.h), the result screen (race_result.h) and the small values the
// race's modules hand to each other (race_frame.h). Main thread only.
#pragma once

#include <array>

#include "game/race/car_catalogue.h"
#include "game/race/car_placement.h"
#include "game/race/course.h"
#include "game/race/race_frame.h"
#include "game/race/race_result.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "game/race/rival_cars.h"

namespace game {

struct RaceCoreState {
  GameSelection selection = {};
  RaceSettings settings = {};

  CarSpec carSpec = {};
  CarState car = {};
  CarModels carModels = {-1, -1, -1, -1, -1, -1, -1, {-1, -1, -1, -1}, -1, {-1, -1}};
  DriftTrail driftTrail = {};
  TrailColour trailColour = {255, 255};
  ExhaustFlame exhaustFlame = {0, 0, 10.0f};
  // The race-light switch: body material 2 glows dim while it is 0 and full
  // while it is 1. The race-light set-up leaves it at 0.
  int lampSwitch = 0;

  CourseModels courseModels = {-1, -1, -1, -1, -1, -1, {-1, -1, -1}};
  // Set by InitRaceScene: the laps of the race (the race is complete when the
  // car's lap reaches it + 1) and the guide chain's number of waypoints.
  int lapCount = 0;
  int guideChainLength = 0;

  RaceTiming timing = {};
  int rivalCount = 0;  // rivals updated and drawn
  std::array<RivalCar, kMaxRivals> rivals = {};
  ResultScreen resultScreen = {};

  RacePhase phase = RacePhase::kNone;
  RunState runState = RunState::kBeforeStart;
  EndKind endKind = EndKind::kNone;
  ResultCode resultCode = ResultCode::kNone;
  RecordSave recordSave = RecordSave::kNone;
  // Frames the car has run (0..kInputRecordFrames).
  int runningFrames = 0;
  RaceLoopState loopState = RaceLoopState::kRacing;
  // 1 when the car hit a wall in this frame with the hit sound due (the race
  // sounds play it unless it still plays, and clear the request).
  int hitSoundRequest = 0;
};

RaceCoreState& RaceCore();

}  // namespace game
