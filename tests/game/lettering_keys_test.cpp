// The words the generated pictures put before the player name keys that do
// what the pictures ask: the key named on the title's blinking prompt opens
// the choice window, and the key named on the attract demo's banner ends the
// demo. The game itself is the judge: the named key is pressed in the whole
// program (tests/game/game_harness.h) and the title or the demo must answer.
#include <gtest/gtest.h>

#include <string>

#include "game/base/base_core.h"
#include "game/menus/menus_core.h"
#include "game/menus/title_scene.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "platform/window/window.h"
#include "tests/game/game_harness.h"
#include "tools/gamedata/pictures.h"

namespace game {
namespace {

using harness::GameRun;

// The virtual key of the key a lettering names after "PRESS " (a letter, a
// digit, or a named key); 0 when it names no key of the keyboard.
plat::WPARAM NamedKey(const std::string& lettering) {
  const std::string press = "PRESS ";
  const size_t at = lettering.find(press);
  if (at == std::string::npos) return 0;
  const size_t from = at + press.size();
  const std::string key = lettering.substr(from, lettering.find(' ', from) - from);
  if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9'))) return key[0];
  struct Named {
    const char* name;
    plat::WPARAM key;
  } const named[] = {{"ENTER", plat::VK_RETURN},
                     {"RETURN", plat::VK_RETURN},
                     {"SPACE", plat::VK_SPACE},
                     {"ESC", plat::VK_ESCAPE},
                     {"ESCAPE", plat::VK_ESCAPE}};
  for (const Named& n : named)
    if (key == n.name) return n.key;
  return 0;
}

constexpr plat::WPARAM kNoticeSkipKey = 'X';

bool OnTitle() {
  return MenusCore().notice.step == 5 && MenusCore().title.width != 0 && MenusCore().frame.width == 0 &&
         RaceCore().settings.demo == 0;
}

void SkipNotice(GameRun& run) {
  if ((MenusCore().notice.step == 1 || MenusCore().notice.step == 3) && MenusCore().notice.level >= 20 &&
      BaseCore().input.counters[5] == 0)
    run.Press(kNoticeSkipKey);
}

struct LetteringRun : GameRun {
  LetteringRun() {
    capturePictures = false;
    drawFrames = false;
  }
};

TEST(LetteringKeys, TheTitlePromptNamesTheKeyThatOpensTheChoiceWindow) {
  const plat::WPARAM key = NamedKey(zt::gamedata::kTitlePromptText);
  ASSERT_NE(key, 0u) << "\"" << zt::gamedata::kTitlePromptText << "\" names no key";
  LetteringRun run;
  int pressedAt = -1, titleFrames = 0;
  bool opened = false;
  run.onPresent = [&](GameRun& r, size_t) {
    if (pressedAt < 0) SkipNotice(r);
    if (!OnTitle()) return;
    ++titleFrames;
    if (MenusCore().title.state != TitleState::kPressEnter) {
      opened = MenusCore().title.state == TitleState::kChoiceOpen;
      r.Close();
      return;
    }
    if (titleFrames == 10) {
      r.Press(key);
      pressedAt = titleFrames;
    }
    // A press the title took is acted on in the next frame or the one after.
    if (pressedAt > 0 && titleFrames > pressedAt + 5) r.Close();
  };
  EXPECT_EQ(run.Run(), 0);
  EXPECT_GT(pressedAt, 0);
  EXPECT_TRUE(opened) << "\"" << zt::gamedata::kTitlePromptText << "\": the named key left the title as it was";
}

TEST(LetteringKeys, TheDemoBannerNamesTheKeyThatEndsTheDemo) {
  const plat::WPARAM key = NamedKey(zt::gamedata::kDemoBannerText);
  ASSERT_NE(key, 0u) << "\"" << zt::gamedata::kDemoBannerText << "\" names no key";
  LetteringRun run;
  int pressedAt = -1, endedAt = -1, racingFrames = 0;
  run.onPresent = [&](GameRun& r, size_t) {
    if (RaceCore().settings.demo != 1) {
      if (pressedAt < 0) SkipNotice(r);
      return;
    }
    if (RaceCore().phase != RacePhase::kRacing) return;
    ++racingFrames;
    if (RaceCore().resultCode != ResultCode::kNone && endedAt < 0) {
      endedAt = racingFrames;
      r.Close();
      return;
    }
    // The demo ignores the key in its first seconds; well after them, once.
    if (racingFrames == 300) {
      r.Press(key);
      pressedAt = racingFrames;
    }
    if (pressedAt > 0 && racingFrames > pressedAt + 5) r.Close();
  };
  EXPECT_EQ(run.Run(8000), 0);
  ASSERT_GT(pressedAt, 0) << "the demo never raced 300 frames";
  EXPECT_GT(endedAt, pressedAt) << "\"" << zt::gamedata::kDemoBannerText << "\": the named key left the demo running";
  EXPECT_LE(endedAt, pressedAt + 3);
}

}  // namespace
}  // namespace game
