#include "game/race/lap_judge.h"

#include <optional>

#include "engine/ZtLib.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/guide_chain.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"

namespace game {

namespace {

constexpr float kLapProbeDepth = 200.0f;  // the lap line lies deeper under a crest
constexpr float kLineProbeDepth = 100.0f;
constexpr double kPitBrake = 0.7;  // speed lost per frame above the lane's speed

// Waypoints of the game's pit models where the pit driver changes its mind.
constexpr int kPitSlowWaypoint = 4;
constexpr int kPitBoxWaypoint = 6;
constexpr int kPitLaneAgainWaypoint = 8;
constexpr int kPitExitWaypoint = 11;
constexpr int kPitLastWaypoint = 13;

bool HitsBelow(int frame, zt::Vector3 p, float depth) {
  const zt::Vector3 below{p.x, p.y - depth, p.z};
  return zt::MV1HitTestLine(RaceCore().courseModels.course, frame, p, below).hit != 0;
}

// The extension once per approach to a line: standing on it adds nothing more.
void GrantExtension() {
  RaceTiming& t = RaceCore().timing;
  if (t.extensionGranted == 0) {
    t.timeLimit += t.timeExtension;
    t.extensionGranted = 1;
  }
}

// The first half of a line arms it; over it again from the far side is a
// backward crossing that a forward one must undo first.
void CrossFirstHalf(CarState& car) {
  if (car.lapLineState == LineCrossing::kAway) {
    car.lapLineState = LineCrossing::kOverFirst;
  } else if (car.lapLineState == LineCrossing::kOverSecond) {
    car.reverseCount += 1;
    car.lapLineState = LineCrossing::kOverFirst;
  }
}

// The second half after the first is a forward crossing (true); the other
// cases only move the state.
bool CrossSecondHalf(CarState& car) {
  if (car.lapLineState == LineCrossing::kOverFirst && car.reverseCount == 0) {
    car.lapLineState = LineCrossing::kOverSecond;
    return true;
  }
  if (car.lapLineState == LineCrossing::kOverFirst) {
    car.reverseCount -= 1;
    car.lapLineState = LineCrossing::kOverSecond;
  } else if (car.lapLineState == LineCrossing::kAway) {
    car.lapLineState = LineCrossing::kOverSecond;
  }
  return false;
}

// Speed toward the lane's limit in km/h with the gear's straight gain.
void HoldPitSpeed(CarState& car, double limit) {
  if (car.displaySpeed < limit) {
    car.speed += car.gearGain[car.gear];
  } else {
    car.speed -= kPitBrake;
  }
}

}  // namespace

void JudgeLap() {
  CarState& car = RaceCore().car;
  const bool reversed = RaceCore().settings.courseVariant == 1;
  const int lapFirst = reversed ? kLapLineSecondFrame : kLapLineFirstFrame;
  const int lapSecond = reversed ? kLapLineFirstFrame : kLapLineSecondFrame;
  const int checkFirst = reversed ? kCheckLineSecondFrame : kCheckLineFirstFrame;
  const int checkSecond = reversed ? kCheckLineFirstFrame : kCheckLineSecondFrame;

  const zt::Vector3 p = car.position;
  const bool lapA = HitsBelow(lapFirst, p, kLapProbeDepth);
  const bool lapB = HitsBelow(lapSecond, p, kLapProbeDepth);
  const bool checkA = HitsBelow(checkFirst, p, kLineProbeDepth);
  const bool checkB = HitsBelow(checkSecond, p, kLineProbeDepth);
  const bool pitA = HitsBelow(kPitEntryFirstFrame, p, kLineProbeDepth);
  const bool pitB = HitsBelow(kPitEntrySecondFrame, p, kLineProbeDepth);

  if (RaceCore().endKind != EndKind::kNone) return;

  if (!lapA && !lapB && !checkA && !checkB) {
    car.lapLineState = LineCrossing::kAway;
    RaceCore().timing.extensionGranted = 0;
  }
  if (lapB && CrossSecondHalf(car)) {
    car.lap += 1;
    // The first forward pass at the start only begins lap 1.
    if (car.lap > 1) {
      GrantExtension();
      car.checkpointLogo = 1;
      car.lapCrossed = 1;
    }
  }
  if (lapA) CrossFirstHalf(car);

  if (car.lap >= RaceCore().lapCount + 1) FinishRace();

  // The checkpoint shares the lap line's state and reverse count, and grants
  // the extension on the same once-per-approach rule, on the first lap too.
  if (checkB && CrossSecondHalf(car)) {
    car.checkpointLogo = 1;
    car.lapCrossed = 0;
    GrantExtension();
  }
  if (checkA) CrossFirstHalf(car);

  if (!pitA && !pitB) {
    car.pitEntryState = LineCrossing::kAway;
    return;
  }
  if (pitB) {
    if (car.pitEntryState == LineCrossing::kOverFirst && car.pitState == PitState::kOff)
      car.pitState = PitState::kSearching;
    car.pitEntryState = LineCrossing::kOverSecond;
  }
  if (pitA && car.pitEntryState == LineCrossing::kAway) car.pitEntryState = LineCrossing::kOverFirst;
}

void DrivePitLane() {
  CarState& car = RaceCore().car;
  const int pit = RaceCore().courseModels.pit;
  if (car.pitState == PitState::kSearching) {
    if (SearchGuideChain(pit, car).has_value()) {
      car.waypoint = 2;
      car.pitState = PitState::kLane;
    }
  } else if (car.pitState >= PitState::kLane && FollowGuideChain(car, pit, ChainSide::kWay, std::nullopt)) {
    switch (car.waypoint) {
      case kPitSlowWaypoint: car.pitState = PitState::kSlowLane; break;
      case kPitBoxWaypoint:
        // The box stop is taken once per visit: after it the count stays set.
        if (car.pitStopFrames == 0) car.pitState = PitState::kStopping;
        break;
      case kPitLaneAgainWaypoint: car.pitState = PitState::kLane; break;
      case kPitExitWaypoint: car.pitState = PitState::kExit; break;
      default: break;
    }
    if (car.waypoint > kPitLastWaypoint) {
      car.pitState = PitState::kOff;
      car.pitStopFrames = 0;
    }
  }

  if (car.pitState == PitState::kOff) return;
  car.driftLeft = DriftState::kNone;
  car.driftRight = DriftState::kNone;
  switch (car.pitState) {
    case PitState::kSearching:
    case PitState::kLane: HoldPitSpeed(car, 100); break;
    case PitState::kSlowLane: HoldPitSpeed(car, 50); break;
    case PitState::kExit: HoldPitSpeed(car, 300); break;
    case PitState::kStopping:
      if (car.displaySpeed > 0) {
        car.speed -= kPitBrake;
      } else {
        car.speed = 0;
        car.pitStopFrames += 1;
        if (car.pitStopFrames >= kPitStopFrames) car.pitState = PitState::kSlowLane;
      }
      break;
    case PitState::kOff: break;
  }
  ShiftForDriver();
  car.steerLeft = 0;
  car.steerRight = 0;
}

void ShiftForDriver() {
  CarState& car = RaceCore().car;
  const int topGear = RaceCore().carSpec.sixSpeed ? 6 : 5;
  bool shifted = false;
  if (car.displaySpeed >= car.gearTop[car.gear] - 20 && car.shiftLock == 0 && car.gear < topGear) {
    car.gear += 1;
    shifted = true;
  } else if (car.gear > 1 && car.shiftLock == 0 && car.displaySpeed < car.gearTop[car.gear - 1] - 50) {
    car.gear -= 1;
    shifted = true;
  }
  if (shifted) {
    car.shiftLock = 1;
    car.shiftSound = 1;
    car.shiftSquatState = SquatState::kShifted;
  }
}

}  // namespace game
