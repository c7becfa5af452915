// The autopilot: drives the player car along the course's guide chain (the
// demo, the Beginner course's roll before the start, and after the finish).
#pragma once

namespace game {

// In place of the player's steering while the autopilot drives.
void DriveAutopilot();

}  // namespace game
