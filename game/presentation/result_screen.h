// The end of a race: the finish and retire words, the result panel, the
// Grand Prix totals, the game-over picture and the credits roll, and the
// hand-back to the race loop with the record save request. Everything is
// drawn in 2D over the last race scene by the race overlay.
#pragma once

#include "game/presentation/hud_digits.h"
#include "game/race/race_frame.h"
#include "game/race/race_result.h"
#include "game/race/race_settings.h"

namespace game {

// Graph handles of the result pictures.
struct ResultImages {
  int title;           // "RESULT.png"
  int totalTimeLabel;  // "totaltime.png"
  int bestLapLabel;    // "bestlap.png"
  int gameOver;        // "GAMEOVER.png"
  int nextStage;       // "GAMEOVER2.png"
  int credits;         // "Congratulations.png"
  int stageLabel[3];   // "Stage1.png" .. "Stage3.png"
};

// Once per loaded race, at the end of the HUD pictures' loading; -1 when a
// picture is missing.
int LoadResultImages();
// After each race.
int DeleteResultImages();
// Before each race, at the end of InitHud: the screen size, the announcement
// logos reset and the start values.
void InitResult();

// Every frame from the overlay while no end kind is set; result is the
// race's result code.
void RunResultSequence(GameMode mode, ResultCode result);
// Every frame from the overlay: the time-over and retire path.
void RunGameOverSequence(EndKind endKind, GameMode mode);

// One line of the credits roll: the credits frames it shows in, its y from
// the screen's middle, its text (cp932) and whether it is a heading (yellow).
struct CreditLine {
  int first, last;
  int dy;
  const char* text;
  int heading;
};
constexpr int kCreditLineCount = 9;
extern const CreditLine kCreditLines[kCreditLineCount];
// The lines shown at a credits frame count, top to bottom; their count.
int CreditLinesShown(int creditsFrames, const CreditLine* out[kCreditLineCount]);

void DrawResultPanel(GameMode mode, int gameOver);
void DrawGrandPrixTotals();
void DrawGameOver();
void DrawCredits();

}  // namespace game
