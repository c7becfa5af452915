// The state of the end of a race, which the result screen steps through and
// the race reads: while it shows, the race records no input and the brake
// lamps ignore the keys that step through it.
#pragma once

#include "game/race/race_timing.h"

namespace game {

// Steps of the end of a race.
enum class ResultStep {
  kCredits = -1,
  kNone = 0,  // no result screen runs
  kPanel = 1,
  kGameOver = 2,
  kTotals = 3,
  kFinished = 5,
};

struct ResultScreen {
  ResultStep step;
  int screenWidth;  // copied from SystemData at the race start
  int screenHeight;
  int titleOffset;     // the title slides in from above while this falls to 0
  int panelOffset;     // the lines rise from this many pixels lower
  int panelOffset2;    // follows panelOffset
  int grandPrixTotal;  // ms, the sum of the three stage times
  int gameOverFrames;  // frames the game-over picture has been shown
  int creditsFrames;
  int finishShown;       // 1 once the finish word has been drawn
  int retireShown;       // 1 once the retire word has been drawn
  int panelAdvanced;     // 1 when the throttle advanced a result panel
  TimeParts resultTime;  // the race's total time, taken when the panel opens
};

}  // namespace game
