/*
 * Drives the player car without its driver, working on the shared car state in RaceCore(). A
 * successful guide chain search only sets the waypoint and state, so following begins on the next
 * call. In both states steering and drift are cleared, then speed is held near the course's cruise
 * value and the gear chosen.
 */
#include "game/race/autopilot.h"

#include <optional>

#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/guide_chain.h"
#include "game/race/lap_judge.h"
#include "game/race/race_core.h"
#include "game/race/race_settings.h"

namespace game {

namespace {

// Holds the course's cruising speed: fast on the open Beginner course,
// slower and braking harder on the tight Expert course.
void HoldCruiseSpeed(CarState& car) {
  const int course = RaceCore().settings.course;
  const double cruise = course == 0 ? 200 : 150;
  if (car.displaySpeed < cruise) {
    car.speed += car.gearGain[car.gear];
  } else {
    car.speed -= course == 2 ? 2 * car.brakeDrag : car.brakeDrag;
  }
}

}  // namespace

void DriveAutopilot() {
  CarState& car = RaceCore().car;
  const int guide = RaceCore().courseModels.guide;
  if (car.autopilot == AutopilotState::kSearching) {
    if (const std::optional<int> farthest = SearchGuideChain(guide, car)) {
      // Aims two links past the one found, wrapping on a closed chain: with length 50, link 49
      // gives 51, then 1. Length 0 skips the wrap.
      car.waypoint = *farthest + 2;
      if (RaceCore().guideChainLength > 0 && car.waypoint >= RaceCore().guideChainLength)
        car.waypoint -= RaceCore().guideChainLength;
      car.autopilot = AutopilotState::kFollowing;
    }
  } else if (car.autopilot == AutopilotState::kFollowing) {
    FollowGuideChain(car, guide, ChainSide::kUnitWay, RaceCore().guideChainLength);
  }

  if (car.autopilot == AutopilotState::kOff) return;
  car.steerLeft = 0;
  car.steerRight = 0;
  car.driftLeft = DriftState::kNone;
  car.driftRight = DriftState::kNone;
  HoldCruiseSpeed(car);
  ShiftForDriver();
}

}  // namespace game
