// The game's records put back as a fresh program has them: the harness does
// so before every run of the game, and cases that set up a race of their own
// start from the race's part.
#pragma once

namespace game::harness {

// Zeroes every game record, as a fresh program starts.
void ResetGameRecords();
// The race's run as a fresh program has it before its first race: no
// settings; the car, the race clock and the result screen cleared; the
// shared race values at their first codes.
void ResetRaceRun();

}  // namespace game::harness
