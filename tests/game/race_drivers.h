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

// Steers toward the waypoint two ahead of the nearest, and holds a speed
// that falls with how far the chain six waypoints ahead turns from the
// heading: throttle below it, coasting just above, the brake well above.
class Bot {
 public:
  uint32_t Decide();

 private:
  std::vector<zt::Vector3> waypoints_;
  int nearest_ = -1;
};

// The way from the opening notice to a race, one present at a time: the
// notice skipped, and the title, mode page (Grand Prix) and car page
// confirmed as soon as each takes a key. `stage` starts at 0 and is 3 once
// the car page was confirmed: stage 1 of a Grand Prix on the Beginner course
// loads.
bool InNotice();
bool ConfirmUp();  // the confirm key is up: a press now counts
void SkipNotice(GameRun& run);
void ToGrandPrix(GameRun& run, int* stage);

// One line per race frame: the mask as a decimal number.
std::string MasksToText(const std::vector<uint32_t>& masks);
std::vector<uint32_t> TextToMasks(const std::string& text);

// The bytes of the car state that the simulation carries from frame to
// frame (placement, speed, gearbox, steering, drift, wear, progress).
std::vector<uint8_t> CarStateBytes();

}  // namespace game::harness
