// Test drivers of a race: a bot that steers the player car round the guide
// chain, closed loop on the car state, and a replay of a text file of pad
// masks applied open-loop. Both press keys through the window family's
// knob (GameRun::Hold and Release), the same road a player's keys take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "tests/game/game_harness.h"

namespace game::harness {

// Pad mask bits: the keys held for the next frame.
enum PadBit : uint32_t { kPadLeft = 1, kPadRight = 2, kPadThrottle = 4, kPadBrake = 8 };

// Holds exactly the keys of a mask, releasing the others.
class PadKeys {
 public:
  void Apply(GameRun& run, uint32_t mask);

 private:
  uint32_t held_ = 0;
};

// The guide chain's waypoints: the centre of each frame's first polygon.
std::vector<zt::Vector3> GuideWaypoints();

// Follows the guide chain, read as a polyline: pure pursuit of the point a
// speed-dependent distance ahead along it, turned into the steering amount
// that curvature needs and keys pressed until the car's amount reaches it.
// The speed it holds is the corner speed of the tightest turn ahead within
// braking distance; it never brakes and steers and then opens the throttle
// inside the drift window, so it never starts a drift.
class Bot {
 public:
  uint32_t Decide();

 private:
  zt::Vector3 Point(int k) const;
  // The chain point `distance` ahead of the car's projection on segment_.
  zt::Vector3 Ahead(double along, double distance) const;
  std::vector<zt::Vector3> waypoints_;
  int segment_ = -1;          // the chain segment from waypoint segment_ to the next
  int sinceBrakeSteer_ = 99;  // frames since the brake was held while steering
};

// The way from the opening notice to a race, one present at a time: the
// notice skipped, and the title, mode page (Grand Prix) and car page
// confirmed as soon as each takes a key. `stage` starts at 0 and is 3 once
// the car page was confirmed: stage 1 of a Grand Prix on the Beginner course
// loads.
bool InNotice();
bool ConfirmUp();  // the confirm key is up: a press now counts
bool OnTitle();    // the title waits for a key, no choice window open
void SkipNotice(GameRun& run);
void ToGrandPrix(GameRun& run, int* stage);

// One line per race frame: the mask as a decimal number.
std::string MasksToText(const std::vector<uint32_t>& masks);
std::vector<uint32_t> TextToMasks(const std::string& text);

// The bytes of the car state that the simulation carries from frame to
// frame (placement, speed, gearbox, steering, drift, wear, progress).
std::vector<uint8_t> CarStateBytes();

}  // namespace game::harness
