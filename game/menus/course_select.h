// The course page (Time Attack only): course, lap setting and race music,
// with the course pictures cycling and the course logo zooming in.
#pragma once

#include "game/race/race_settings.h"

namespace game {

extern const char* const kLapSettingNames[3];

// The logo's zoom and the cross-fading pictures, shared in shape with the car page.
enum class LogoPhase { kGrowingIn = 0, kGrowingOut = 1, kDone = 2 };
struct PictureCycle {
  LogoPhase logoPhase;
  int logoAlpha;
  float logoScale;
  int timer;
};
void ResetLogo(PictureCycle* cycle);
void StepLogo(PictureCycle* cycle);

struct CourseSelectPage {
  int slide;
  int selector;
  int shownLaps[3];
  PictureCycle cycle;
  int alpha[3][3];  // [course][map, first thumbnail, second thumbnail]
  int bars[3], maps[3], thumbs1[3], thumbs2[3], logos[3], heading;
};

void InitCourseSelect();
void EndCourseSelect();
void CourseSelect(int w, int h);
void DrawLapAndBgmChoice(int w, int h);
void DrawCoursePictures(int w, int h);
void UpdateCoursePictures(int w, int h);
void ResetCoursePictures();

}  // namespace game
