/*
 * Runs the opening of the game: a two-page notice, then a title picture where confirm opens a
 * start/end window and long idling starts a demo race. RunTitle owns both frame loops; DrawNotice
 * and TitleFrame each draw one frame and then advance counters in the notice and title records of
 * MenusCore(). Fades and slides are therefore timed in calls, while a notice page's length is
 * timed in milliseconds. TitleFrame reports back through state and demoRequest, which RunTitle
 * tests after each frame.
 */
#include "game/menus/title_scene.h"

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/presentation/presentation_core.h"
#include "game/race/race_core.h"
#include "game/race_loop/race_loop.h"

namespace game {

namespace {

constexpr int kNoticeShowMs = 5000;

struct NoticePage {
  const char* lines[2];
  int left;  // x of the lines from the screen's centre
};
const NoticePage kNoticePages[2] = {
    {{"このゲームはフィクションです。", "実在の地名、団体等とは関係ありません。"}, -300},
    {{"実際にクルマを運転する時は", "安全運転を心がけましょう。"}, -220},
};

uint32_t White() { return zt::PackScreenColor(255, 255, 255); }

// Moves blink by 5 a call and turns round on overshoot, so each end is held for one extra call:
// 250, 255, 255, 250. The press-enter picture and the window's selector share the value.
void StepBlink() {
  TitleScene& t = MenusCore().title;
  t.blink += t.blinkFalling ? -5 : 5;
  if (t.blink < 0) {
    t.blink = 0;
    t.blinkFalling = 0;
  } else if (t.blink > 255) {
    t.blink = 255;
    t.blinkFalling = 1;
  }
}

// One page of the notice, for steps page*2+1 (fading in or shown) and
// page*2+2 (fading out). false when the page is finished and the next step
// should be drawn in the same call.
bool DrawNoticePage(int page, int now) {
  NoticeState& n = MenusCore().notice;
  int elapsed = TickDifference(now, n.pageStart);
  uint32_t colour = zt::PackScreenColor(n.level, n.level, n.level);
  const NoticePage& p = kNoticePages[page];
  zt::DrawFontStringFormat(n.width / 2 + p.left, n.height / 2 - 70, colour, n.font, "%s", p.lines[0]);
  zt::DrawFontStringFormat(n.width / 2 + p.left, n.height / 2 - 20, colour, n.font, "%s", p.lines[1]);
  // This also runs during a fade-out begun early with confirm, so below 255 the level then falls
  // by a net 5 a call instead of 10.
  if (elapsed < kNoticeShowMs && n.level < 255) n.level += 5;
  // A page starts at level 5, so its first two calls (10, 15) ignore the key and the third (20)
  // accepts it.
  if (n.level >= 20 && (elapsed > kNoticeShowMs || MenuKeyPressed(kMenuConfirm))) n.step = page * 2 + 2;
  if (n.step == page * 2 + 2) {
    if (n.level > 0) {
      n.level -= 10;
      if (n.level > 0) return true;
    }
    // Page 0 goes on to step 3 and page 1 to step 5, which ends RunTitle's notice loop. Start time
    // and level are reset first because DrawNotice draws page 1 in the same call.
    n.step = page * 2 + 3;
    n.pageStart = now;
    n.level = 5;
    return false;
  }
  return true;
}

}  // namespace

void DrawNotice() {
  NoticeState& n = MenusCore().notice;
  int now = zt::GetTickMilliseconds();
  if (n.step == 0) {
    n.pageStart = now;
    n.step = 1;
  }
  if ((n.step == 1 || n.step == 2) && DrawNoticePage(0, now)) return;
  if (n.step == 3 || n.step == 4) DrawNoticePage(1, now);
}

void InitTitle() {
  TitleScene& t = MenusCore().title;
  // LoadMenuSounds has to come after this call, or its handles would be deleted here.
  zt::DeleteAllSoundHandles();
  t.demoRequest = 0;
  t.idle = 0;
  t.state = TitleState::kPressEnter;
  t.blink = 0;
  t.blinkFalling = 0;
  t.cursor = 0;
  t.choice = TitleChoice::kNone;
  t.slide = 50;
  t.width = BaseCore().systemData.screenWidth;
  t.height = BaseCore().systemData.screenHeight;
  t.font = zt::CreateFontToHandle(nullptr, 16, zt::kFontDefault, zt::kFontTypeAntialiasEdge, zt::kFontDefault,
                                  zt::kFontDefault, 0, zt::kFontNewHandle);
  t.selectorImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\TITTLEselecter.png", 1);
  t.pressEnterImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\PRESSENTER.png", 1);
  t.titleImage = zt::LoadGraphFile("GameData\\Graph\\Menu\\Tittle\\Top2.png", 1);
}

// Lays the mask over the window, tinted from white (pulse 255) to red (pulse 0). The pulse moves
// by 3 on each call, so drawing two windows in one frame would double its speed.
void DrawMenuWindow(int x1, int y1, int x2, int y2) {
  BackdropState& b = PresentationCore().backdrop;
  int& p = b.windowPulse;
  zt::DrawGraphStretched(x1, y1, x2, y2, b.windowImage, 1);
  zt::SetBrightnessRGB(255, p, p);
  zt::DrawGraphStretched(x1, y1, x2, y2, b.maskImage, 1);
  zt::SetBrightnessRGB(255, 255, 255);
  if (!b.windowPulseRising) {
    p -= 3;
    if (p <= 0) {
      p = 0;
      b.windowPulseRising = 1;
    }
  } else {
    p += 3;
    if (p >= 255) {
      p = 255;
      b.windowPulseRising = 0;
    }
  }
}

void TitleFrame() {
  TitleScene& t = MenusCore().title;
  int w = t.width, h = t.height;
  const bool confirm = MenuKeyPressed(kMenuConfirm), cancel = MenuKeyPressed(kMenuCancel);
  // Arrow keys do not restart the idle count, and the demo can only be requested from the
  // press-enter state.
  if (confirm || cancel || t.state != TitleState::kPressEnter) {
    t.idle = 0;
  } else if (++t.idle == kTitleIdleFrames) {
    t.demoRequest = 1;
  }
  zt::DrawGraphStretched(0, 0, w, h, t.titleImage, 1);
  zt::DrawFontStringFormat(0, h - 20, White(), t.font, "Created by QUIVELDA");
  if (t.state == TitleState::kPressEnter) {
    zt::SetBrightnessRGB(t.blink, t.blink, t.blink);
    zt::DrawGraphRotated(w / 2, h / 2 + 170, 1.0, 0.0, t.pressEnterImage, 1, 0);
    StepBlink();
    zt::SetBrightnessRGB(255, 255, 255);
    if (confirm) {
      t.state = TitleState::kChoiceOpen;
      RequestMenuSound(kOkSound);
    }
  }
  // A confirm that has just opened the window comes through here in the same frame. It cannot also
  // decide, since slide is then 45 and the return below stops before the choice is handled.
  if (t.state != TitleState::kChoiceOpen) return;
  int& s = t.slide;
  if (s != 0) s -= 5;
  DrawMenuWindow(w / 2 - 220 + s, h / 2 + 130 + s, w / 2 + 220 - s, h / 2 + 190 - s);
  zt::SetBrightnessRGB(t.blink, t.blink, t.blink);
  zt::DrawGraphStretched(w / 2 + t.cursor - 220, h / 2 + 130, w / 2 + t.cursor, h / 2 + 190, t.selectorImage, 1);
  StepBlink();
  zt::SetBrightnessRGB(255, 255, 255);
  zt::DrawFontStringFormat(w / 2 - 170, h / 2 + 150, White(), t.font, "ゲームスタート");
  zt::DrawFontStringFormat(w / 2 + 65, h / 2 + 150, White(), t.font, "ゲーム終了");
  if (s != 0) return;
  int& k = t.cursor;
  if (MenuKeyPressed(kMenuLeft)) {
    k -= 220;
    RequestMenuSound(kSelectSound);
    if (k < 0) k = 0;
  }
  if (MenuKeyPressed(kMenuRight)) {
    k += 220;
    if (k > 220) k = 220;
    RequestMenuSound(kSelectSound);
  }
  // Set after the arrow keys and before confirm, so an arrow and confirm in one frame decide for
  // the new side.
  if (k == 0) t.choice = TitleChoice::kGameStart;
  if (k >= 200) t.choice = TitleChoice::kGameEnd;
  if (confirm) {
    t.state = TitleState::kDecided;
    if (t.choice == TitleChoice::kGameEnd)
      DeleteMenuSounds();
    else
      RequestMenuSound(kEngineStartSound);
  }
  if (cancel) {
    t.state = TitleState::kPressEnter;
    s = 50;
    RequestMenuSound(kCancelSound);
  }
}

void RunTitle() {
  if (zt::ProcessWindowMessages() != 0) return;
  // The demo leaves the state at kPressEnter, so the loop starts over with the notice; a decision
  // ends it.
  while (MenusCore().title.state == TitleState::kPressEnter) {
    NoticeState& n = MenusCore().notice;
    n.step = 0;
    n.level = 5;
    n.width = BaseCore().systemData.screenWidth;
    n.height = BaseCore().systemData.screenHeight;
    n.font = zt::CreateFontToHandle(nullptr, 30, 7, zt::kFontTypeEdge, zt::kFontDefault, zt::kFontDefault, 0,
                                    zt::kFontNewHandle);
    bool ended = false;
    while (n.step != kNoticeFirstDone) {
      if (zt::ProcessWindowMessages() != 0) {
        // The title loop is skipped but loading and clean-up still run. InitTitle clears
        // demoRequest, so no demo starts either.
        ended = true;
        break;
      }
      zt::SetDrawTarget(zt::kDrawTargetBack);
      zt::ClearDrawTarget(nullptr);
      UpdateInput();
      DrawNotice();
      zt::PresentFrame();
      WaitFrame();
    }
    // Both clear-outs must precede InitTitle, which creates the title's font and images.
    zt::DeleteAllGraphHandles();
    zt::ResetFontHandles();
    InitTitle();
    LoadBackdrop();
    LoadMenuSounds();
    if (!ended) {
      while (MenusCore().title.demoRequest == 0) {
        zt::SetDrawTarget(zt::kDrawTargetBack);
        zt::ClearDrawTarget(nullptr);
        UpdateInput();
        TitleFrame();
        PlayMenuSounds();
        if (MenusCore().title.demoRequest == 0) WaitFrame();
        zt::PresentFrame();
        if (MenusCore().title.state == TitleState::kDecided || zt::ProcessWindowMessages() != 0) break;
      }
    }
    zt::DeleteAllGraphHandles();
    zt::DeleteAllMaskHandles();
    zt::ResetFontHandles();
    RaceCore().loopState = RaceLoopState::kRacing;
    if (MenusCore().title.demoRequest == 1) RunRaceLoop(1);
    if (zt::ProcessWindowMessages() != 0) return;
  }
}

}  // namespace game
