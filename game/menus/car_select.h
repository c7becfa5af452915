// The car page: one of five cars (three to a page), the gearbox and, in the
// Grand Prix, the lap setting; with each car's top speed and the selected
// car's stored best time.
#pragma once

#include "game/menus/course_select.h"

namespace game {

struct CarEntry {
  const char* name;
  const char* picture1;
  const char* picture2;
  const char* logo;
  int topSpeed;
};
extern const CarEntry kCars[5];

struct CarSelectPage {
  int slide;
  int pageCounter;  // P: the first page while <= 2, the second at 3
  int selector;
  PictureCycle cycle;
  int alpha[5][2];
  int bestTime[5][4];  // hours, minutes, seconds, milliseconds
  int pictures1[5], pictures2[5], logos[5];
  int frames[3];  // "Beginner.png", "Advanced.png", "Expert.png"
  int heading, gearAt, gearMt;
};

void InitCarSelect();
void EndCarSelect();
void CarSelect(int w, int h);
// Fills the best-time table for the current mode, course, lap setting and
// record variant.
void UpdateBestTimeTable();
void DrawCarPictures(int car, int w, int h);
void UpdateCarPictures(int car, int w, int h);
void ResetCarPictures();

}  // namespace game
