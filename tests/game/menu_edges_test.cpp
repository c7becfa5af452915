// The small rules of the notice, the title and the menu pages, each seen
// one frame after its key: a case is a list of steps, a step waits until
// the game is ready for it, presses a key and checks the next frame (the
// effects heard through the sound knobs).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game/base/base_core.h"
#include "game/menus/car_select.h"
#include "game/menus/course_select.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/mode_select.h"
#include "game/menus/title_scene.h"
#include "game/race/race_core.h"
#include "platform/dsound/knobs.h"
#include "platform/window/window.h"
#include "tests/game/game_harness.h"

namespace game {
namespace {

using harness::GameRun;
// Zero marks a step that presses nothing: OnPresent skips the Press call but still waits one frame
// and runs the check.
constexpr plat::WPARAM kConfirmKey = 'X', kCancelKey = 'Z', kViewKey = 'A', kNoKey = 0;

// Sums the play counts of all sound buffers, so the number means nothing by itself; Script takes
// the difference of two readings. A start of any buffer counts, music as well as effects.
int TotalPlays() {
  int plays = 0;
  for (const auto& b : plat::knobs::GetSoundBufferStates()) plays += b.plays;
  return plays;
}

// One entry of a script. Script calls both functions without testing them for empty, so a step
// with nothing to wait for or to check still needs a lambda that returns true or does nothing.
struct Step {
  std::string name;
  // Polled once a frame until it returns true; the key goes down in that same frame.
  std::function<bool()> ready;
  plat::WPARAM key;
  // Called at the next frame with the effect sounds started by it.
  std::function<void(int sounds)> check;
};

// Runs the steps in order, one key at a time with a frame between keys.
class Script {
 public:
  explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {}
  // A small state machine driven by the presented frames. If a step is ready at frame n, its key
  // is pressed at n, its check runs at n+1, n+2 is let pass, and the next step is first polled at
  // n+3. Conditions in the cases have to allow for that spacing of three frames.
  void OnPresent(GameRun& r) {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    // This comes before the end-of-list test and the polling, so a pressed step is checked exactly
    // one frame later whatever the game shows by then.
    if (pending_) {
      // Adds the step's name to a failure inside its check. Without it, steps built by one helper
      // lambda would all report the same source line.
      SCOPED_TRACE(steps_[next_].name);
      steps_[next_].check(TotalPlays() - playsBefore_);
      pending_ = false;
      // Moves on only after the check, since the trace and the check both index the current step.
      ++next_;
      skip_ = 1;
      return;
    }
    // Reached after the last step's check and its pause frame. It also keeps the indexing below
    // within the vector, an empty script included.
    if (next_ == steps_.size()) {
      r.Close();
      return;
    }
    // Nothing changes while a step waits, and there is no limit on the wait here. A step that does
    // not become ready shows up in RunScript as too low a Done().
    if (!steps_[next_].ready()) return;
    // Read before the key goes down, so that whatever starts from here to the next frame's check
    // is counted for this step.
    playsBefore_ = TotalPlays();
    if (steps_[next_].key != kNoKey) r.Press(steps_[next_].key);
    pending_ = true;
  }
  // The number of steps whose check has run; a step that was pressed but not yet checked is not
  // included.
  size_t Done() const { return next_; }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  int skip_ = 0;
  // True between a step's press and its check; only then does playsBefore_ hold a reading that
  // belongs to the current step.
  bool pending_ = false;
  int playsBefore_ = 0;
};

// A frame width other than zero is taken as the sign that the menus are up.
bool InMenus() { return MenusCore().frame.width != 0; }
// The last term keeps the menus from counting as the title, whatever the notice and title fields
// still hold by then.
bool OnTitle() { return MenusCore().notice.step == 5 && MenusCore().title.width != 0 && !InMenus(); }
// True on either notice page. The level rises by 5 a frame from 10 on a page's first frame, so 10
// and 15 are the two frames that ignore confirm and 20 is the first that takes it.
bool NoticeSkippable() {
  return (MenusCore().notice.step == 1 || MenusCore().notice.step == 3) && MenusCore().notice.level >= 20;
}

// The steps from the start to the mode page, slid in.
std::vector<Step> ToModePage() {
  // The checks are empty, so a wrong turn on the way shows only as a later step that does not
  // become ready. The last step presses nothing and waits for slide 0, which lets the steps joined
  // after it start at once with a condition of plain true.
  return {
      {"first notice page", NoticeSkippable, kConfirmKey, [](int) {}},
      {"second notice page", [] { return MenusCore().notice.step == 3 && MenusCore().notice.level >= 20; }, kConfirmKey,
       [](int) {}},
      {"title",
       [] { return OnTitle() && MenusCore().title.state == TitleState::kPressEnter && MenusCore().title.idle >= 3; },
       kConfirmKey, [](int) {}},
      {"game start", [] { return MenusCore().title.state == TitleState::kChoiceOpen && MenusCore().title.slide == 0; },
       kConfirmKey, [](int) {}},
      {"mode page",
       [] { return InMenus() && MenusCore().frame.page == MenuPage::kMode && MenusCore().modePage.slide == 0; }, kNoKey,
       [](int) {}},
  };
}

void RunScript(std::vector<Step> steps) {
  // Taken before the move below, after which the vector's size can no longer be relied on.
  size_t count = steps.size();
  Script script(std::move(steps));
  GameRun run;
  // The checks read game state and sound counters, not pixels, so the run can do without pictures.
  run.capturePictures = false;
  run.drawFrames = false;
  run.onPresent = [&](GameRun& r, size_t) { script.OnPresent(r); };
  EXPECT_EQ(run.Run(), 0);
  // Without this a run that ended early would pass, as the checks of the remaining steps would
  // simply not have run.
  EXPECT_EQ(script.Done(), count) << "the script stopped early";
}

std::vector<Step> Join(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MenuEdges, InputCountsHeldFramesAndTheStickPrefersRightAndUp) {
  GameRun run;
  run.capturePictures = false;
  run.drawFrames = false;
  std::vector<int> view, stickX, stickY;
  int frame = 0;
  // On the first page once the clock runs (the very first frames share one
  // millisecond, in which the engine samples the keys once).
  run.onPresent = [&](GameRun& r, size_t) {
    // The level is tested only while frame is 0. Once the keys are down, sampling goes on each
    // frame although the level has moved past 30.
    if (frame == 0 && !(MenusCore().notice.step == 1 && MenusCore().notice.level == 30)) return;
    // The keys are only pressed in this frame; their effect is read from the next one on, which
    // gives the four samples of frames 1 to 4.
    if (frame == 0) {
      for (plat::WPARAM key : {plat::WPARAM{kViewKey}, plat::WPARAM{plat::VK_LEFT}, plat::WPARAM{plat::VK_RIGHT},
                               plat::WPARAM{plat::VK_UP}, plat::WPARAM{plat::VK_DOWN}})
        r.Hold(key);
    } else {
      view.push_back(BaseCore().input.counters[7]);
      stickX.push_back(BaseCore().input.stickX);
      stickY.push_back(BaseCore().input.stickY);
    }
    // Released after the third sample, so the counter reads 1, 2, 3 and then 0. The arrow keys
    // stay down, which keeps the stick the same in all four samples.
    if (frame == 3) r.Release(kViewKey);
    if (frame == 4) r.Close();
    ++frame;
  };
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(view, (std::vector<int>{1, 2, 3, 0}));
  // Left and right are held together, as are up and down. Opposite keys do not cancel to 0: right
  // gives 1000 and up gives -1000.
  EXPECT_EQ(stickX, (std::vector<int>(4, 1000)));
  EXPECT_EQ(stickY, (std::vector<int>(4, -1000)));
}

TEST(MenuEdges, NoticeIgnoresConfirmInItsFirstTwoFrames) {
  // The first step needs the level to be exactly 10 at a polled frame. The middle one presses
  // nothing and waits until level 40, which shows that the early press is not merely acted on
  // late. The last proves that confirm does work on this page.
  RunScript({
      // Pressed after the page's first frame: its second frame (level 15)
      // sees the press and ignores it.
      {"press in the first frames", [] { return MenusCore().notice.step == 1 && MenusCore().notice.level == 10; },
       kConfirmKey,
       [](int) {
         EXPECT_EQ(MenusCore().notice.level, 15);
         EXPECT_EQ(MenusCore().notice.step, 1);
       }},
      {"still shown", [] { return MenusCore().notice.step == 1 && MenusCore().notice.level == 40; }, kNoKey,
       [](int) { EXPECT_EQ(MenusCore().notice.step, 1); }},
      {"a later press", [] { return MenusCore().notice.step == 1; }, kConfirmKey,
       [](int) { EXPECT_EQ(MenusCore().notice.step, 2); }},
  });
}

TEST(MenuEdges, TitleChoiceWindowSoundsAndCancel) {
  // ToModePage does not fit here, because its step on game start confirms the choice and leaves
  // the title.
  RunScript({
      // clang-format off
          {"first notice page", NoticeSkippable, kConfirmKey, [](int) {}},
          {"second notice page", [] { return MenusCore().notice.step == 3 && MenusCore().notice.level >= 20; }, kConfirmKey,
           [](int) {}},
          {"open the window", [] { return OnTitle() && MenusCore().title.state == TitleState::kPressEnter && MenusCore().title.idle >= 3; }, kConfirmKey,
           [](int sounds) {
             EXPECT_EQ(MenusCore().title.state, TitleState::kChoiceOpen);
             EXPECT_EQ(sounds, 1);  // OK
           }},
          {"left on game start", [] { return MenusCore().title.state == TitleState::kChoiceOpen && MenusCore().title.slide == 0; }, plat::VK_LEFT,
           [](int sounds) {
             EXPECT_EQ(MenusCore().title.cursor, 0);
             EXPECT_EQ(MenusCore().title.choice, TitleChoice::kGameStart);
             EXPECT_EQ(sounds, 1) << "the select sound plays though the cursor cannot move";
           }},
          {"right to game end", [] { return true; }, plat::VK_RIGHT,
           [](int sounds) {
             EXPECT_EQ(MenusCore().title.cursor, 220);
             EXPECT_EQ(MenusCore().title.choice, TitleChoice::kGameEnd);
             EXPECT_EQ(sounds, 1);
           }},
          {"cancel", [] { return true; }, kCancelKey,
           [](int sounds) {
             EXPECT_EQ(MenusCore().title.state, TitleState::kPressEnter);
             // 50 is the slide of the closed window. Opening it again takes 5 off in the first
             // frame, hence the 45 in the next step.
             EXPECT_EQ(MenusCore().title.slide, 50);
             EXPECT_EQ(sounds, 1);  // cancel
           }},
          {"open again", [] { return true; }, kConfirmKey,
           [](int) {
             EXPECT_EQ(MenusCore().title.state, TitleState::kChoiceOpen);
             EXPECT_EQ(MenusCore().title.slide, 45) << "the window opens from its sliver again";
           }},
      // clang-format on
  });
}

TEST(MenuEdges, ModePageSoundsOnlyWhenTheChoiceMoves) {
  // Unlike the title's window, this page is silent when the key cannot move the choice. Both ends
  // are tried, with the one real move between them.
  RunScript(Join(ToModePage(), {
                                   {"left on the Grand Prix", [] { return true; }, plat::VK_LEFT,
                                    [](int sounds) {
                                      EXPECT_EQ(RaceCore().selection.gameMode, GameMode::kGrandPrix);
                                      EXPECT_EQ(sounds, 0);
                                    }},
                                   {"right to Time Attack", [] { return true; }, plat::VK_RIGHT,
                                    [](int sounds) {
                                      EXPECT_EQ(RaceCore().selection.gameMode, GameMode::kTimeAttack);
                                      EXPECT_EQ(sounds, 1);
                                    }},
                                   {"right on Time Attack", [] { return true; }, plat::VK_RIGHT,
                                    [](int sounds) {
                                      EXPECT_EQ(RaceCore().selection.gameMode, GameMode::kTimeAttack);
                                      EXPECT_EQ(sounds, 0);
                                    }},
                               }));
}

// The page number alone is not enough, because it changes as soon as confirm is taken, while the
// page may still be sliding in.
bool CarPageReady() { return MenusCore().frame.page == MenuPage::kCar && MenusCore().carPage.slide == 0; }

TEST(MenuEdges, CarPageWalksBothPagesAndChangesLapsInTheGrandPrix) {
  // Builds a press of right with the car, page counter and number of sounds expected one frame
  // later. The check captures by value because it runs long after this call has returned.
  auto right = [](const char* name, int car, int counter, int sounds) {
    return Step{name, [] { return true; }, plat::VK_RIGHT,
                [=](int heard) {
                  EXPECT_EQ(RaceCore().selection.car, car);
                  EXPECT_EQ(MenusCore().carPage.pageCounter, counter);
                  EXPECT_EQ(heard, sounds);
                }};
  };
  // The way back is shorter than the way out. From car 2 it takes three silent presses of right,
  // counter 1, 2, 3, to reach car 3, but one press of left returns to car 2 and sets the counter
  // to 0, so the next walk needs all three again.
  auto left = [](const char* name, int car, int counter, int sounds) {
    return Step{name, [] { return true; }, plat::VK_LEFT,
                [=](int heard) {
                  EXPECT_EQ(RaceCore().selection.car, car);
                  EXPECT_EQ(MenusCore().carPage.pageCounter, counter);
                  EXPECT_EQ(heard, sounds);
                }};
  };
  // clang-format off
  RunScript(Join(ToModePage(),
                 {
                     {"Grand Prix", [] { return true; }, kConfirmKey, [](int) {}},
                     {"car page", CarPageReady, plat::VK_UP,
                      [](int) {
                        // LONG: entry car + 5 of the Grand Prix table,
                        // 36000003 + 100 * 6 ms for the GT-R.
                        EXPECT_EQ(RaceCore().selection.lapSetting, kLapLong);
                        // The four parts are hours, minutes, seconds and milliseconds: 36000003 +
                        // 600 = 36000603 ms, which is 10 h 0 min 0 s and 603 ms.
                        EXPECT_EQ(MenusCore().carPage.bestTime[1][0], 10);
                        EXPECT_EQ(MenusCore().carPage.bestTime[1][1], 0);
                        EXPECT_EQ(MenusCore().carPage.bestTime[1][2], 0);
                        EXPECT_EQ(MenusCore().carPage.bestTime[1][3], 603);
                      }},
                     right("to car 2", 2, 0, 1),
                     right("first silent press", 2, 1, 0),
                     right("second silent press", 2, 2, 0),
                     right("second page", 3, 3, 0),
                     left("back to the first page", 2, 0, 0),
                     right("again: first silent press", 2, 1, 0),
                     right("again: second silent press", 2, 2, 0),
                     right("again: second page", 3, 3, 0),
                     right("to car 4", 4, 3, 1),
                     right("right on car 4", 4, 3, 0),
                     left("to car 3", 3, 3, 1),
                     left("back to car 2", 2, 0, 0),
                     left("to car 1", 1, 0, 1),
                     left("to car 0", 0, 0, 1),
                     left("left on car 0", 0, 0, 0),
                     {"cancel to the mode page", [] { return true; }, kCancelKey,
                      [](int) {
                        EXPECT_EQ(MenusCore().frame.page, MenuPage::kMode);
                        // The walk ended on car 0, so a 1 here means that the car choice is back
                        // at its starting value and not kept.
                        EXPECT_EQ(RaceCore().selection.car, 1);
                      }},
                 }));
  // clang-format on
}

// Here the lap setting belongs to the course page. It is raised to LONG there and then tried with
// down on the car page, where a key that still worked would lower it.
TEST(MenuEdges, TimeAttackCoursePageAndCarPage) {
  // clang-format off
  RunScript(Join(ToModePage(),
                 {
                     {"Time Attack", [] { return true; }, plat::VK_RIGHT, [](int) {}},
                     {"course page", [] { return true; }, kConfirmKey,
                      [](int) { EXPECT_EQ(MenusCore().frame.page, MenuPage::kCourse); }},
                     {"left on Beginner", [] { return MenusCore().frame.page == MenuPage::kCourse && MenusCore().coursePage.slide == 0 &&
                                                      MenusCore().coursePage.cycle.timer >= 5; },
                      plat::VK_LEFT,
                      [](int sounds) {
                        EXPECT_EQ(RaceCore().selection.course, 0);
                        EXPECT_EQ(sounds, 0);
                        // The step waited for a timer of at least 5, so a restart would show as a
                        // small value, like the one checked after the move to Advanced.
                        EXPECT_GT(MenusCore().coursePage.cycle.timer, 5) << "the picture cycle was not restarted";
                      }},
                     {"lap setting up", [] { return true; }, plat::VK_UP,
                      [](int) {
                        EXPECT_EQ(RaceCore().selection.lapSetting, kLapLong);
                        EXPECT_EQ(MenusCore().coursePage.shownLaps[0], 7) << "the counts change in the next frame";
                      }},
                     {"next frame", [] { return true; }, kNoKey,
                      [](int) {
                        // By the script's spacing this reads three frames after the check before
                        // it, so it shows that the counts have changed by then.
                        EXPECT_EQ(MenusCore().coursePage.shownLaps[0], 20);
                        EXPECT_EQ(MenusCore().coursePage.shownLaps[1], 10);
                        EXPECT_EQ(MenusCore().coursePage.shownLaps[2], 5);
                      }},
                     {"to Advanced", [] { return true; }, plat::VK_RIGHT,
                      [](int sounds) {
                        EXPECT_EQ(RaceCore().selection.course, 1);
                        EXPECT_EQ(sounds, 1);
                        EXPECT_LE(MenusCore().coursePage.cycle.timer, 1) << "the picture cycle starts again";
                        EXPECT_EQ(MenusCore().coursePage.cycle.logoPhase, LogoPhase::kGrowingIn);
                      }},
                     {"car page", [] { return true; }, kConfirmKey,
                      [](int) { EXPECT_EQ(MenusCore().frame.page, MenuPage::kCar); }},
                     {"lap setting fixed here", CarPageReady, plat::VK_DOWN,
                      [](int) { EXPECT_EQ(RaceCore().selection.lapSetting, kLapLong); }},
                     {"cancel to the course page", [] { return true; }, kCancelKey,
                      [](int) {
                        EXPECT_EQ(MenusCore().frame.page, MenuPage::kCourse);
                        EXPECT_EQ(RaceCore().selection.course, 1) << "the course choice is kept";
                      }},
                 }));
  // clang-format on
}

}  // namespace
}  // namespace game
