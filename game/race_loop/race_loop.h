// The race loop: loads a race behind the loading screen and runs its starts
// and frames until the loop state asks to leave.
#pragma once

namespace game {

// 0 racing, 1 restart, 2 next Grand Prix stage, 3 or more leave the loop.
extern int g_RaceLoopState;

// Not built yet: the race itself (loading, car, course, display, sounds) is
// still to come, so a start request or the attract demo comes straight
// back here and the program goes on with the opening notice.
void RunRaceLoop();

}  // namespace game
