// The menus' whole state in one record, reached through MenusCore(): the
// opening notice and the title (title_scene.h), the menu frame (menu_frame.h)
// and its pages (mode_select.h, course_select.h, car_select.h). The choices
// the menus leave for the race are the race settings', not kept here. Main
// thread only.
#pragma once

#include "game/menus/car_select.h"
#include "game/menus/course_select.h"
#include "game/menus/menu_frame.h"
#include "game/menus/mode_select.h"
#include "game/menus/title_scene.h"

namespace game {

struct MenusCoreState {
  NoticeState notice;
  TitleScene title;
  MenuState frame;
  ModeSelectPage modePage;
  CourseSelectPage coursePage;
  CarSelectPage carPage;
};

MenusCoreState& MenusCore();

}  // namespace game
