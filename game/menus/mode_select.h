// The first menu page: Grand Prix (all three courses under a time limit) or
// Time Attack (one chosen course). It has no way back to the title.
#pragma once

namespace game {

struct ModeSelectPage {
  int slide;     // -1500 on entry, +100 a frame to 0
  int selector;  // 0 Grand Prix, steps of 50 to -400 for Time Attack
  double grandPrixScale, timeAttackScale;
  int headingImage, grandPrixImage, timeAttackImage;
};

void InitModeSelect();
void LoadModeSelectImages();
void DeleteModeSelectImages();
void ModeSelect();

// One step of at most `step` from position towards target.
int StepTowards(int position, int target, int step);

}  // namespace game
