// The opening notice (two pages that fade in and out) and the title screen
// with its blinking press-enter picture, the start/end choice window and
// the attract demo after 1,200 idle frames.
#pragma once

namespace game {

enum NoticeStepId { kNoticeNotBegun = 0, kNoticeFirstDone = 5 };

struct NoticeState {
  int step;  // 0 not begun, 1/2 first page in/out, 3/4 second page in/out, 5 done
  int level;
  int pageStart;
  int font;
  int width, height;
};

enum class TitleState { kPressEnter = 0, kChoiceOpen = 1, kDecided = 2 };
enum class TitleChoice { kNone = 0, kGameStart = 1, kGameEnd = 2 };

struct TitleScene {
  TitleState state;
  TitleChoice choice;
  int demoRequest;  // 1 once the title sat idle for kTitleIdleFrames
  int idle;
  int blink, blinkFalling;
  int slide;   // choice window: 50 when it opens, to 0
  int cursor;  // 0 game start, 220 game end
  int font;
  int width, height;
  int selectorImage, pressEnterImage, titleImage;
};
constexpr int kTitleIdleFrames = 1200;

void RunTitle();
void InitTitle();
void DrawNotice();
void TitleFrame();
void DrawMenuWindow(int x1, int y1, int x2, int y2);

}  // namespace game
