// The end of a race frame by frame, without pictures: which step runs in
// which frame on each path (Grand Prix stages, the last stage through the
// credits and totals, Time Attack, time over and retirement), the panels'
// travel and the throttle that turns them, the hand-back to the race loop
// and the record save request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/presentation/count_logos.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/result_screen.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "game/race_loop/race_loop.h"

namespace game {
namespace {

constexpr int kThrottle = 4;

class ResultScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BaseCore().systemData = {};
    BaseCore().systemData.screenWidth = 800;
    BaseCore().systemData.screenHeight = 600;
    RaceCore().settings = {};
    RaceCore().settings.raceKeys = kRaceKeys;
    RaceCore().timing = {};
    RaceCore().timing.bestLap = kNoBestLap;
    BaseCore().input = {};
    RaceCore().recordSave = RecordSave::kNone;
    RaceCore().loopState = RaceLoopState::kRacing;
    InitResult();
  }

  // The throttle's held-frame counter as UpdateInput leaves it.
  static void Throttle(bool held) {
    int& c = BaseCore().input.counters[RaceCore().settings.raceKeys[kThrottle]];
    c = held ? c + 1 : 0;
  }

  // One frame of the finished race: the overlay's call, then the race
  // clock's count (as the race frame orders them).
  void ResultFrame(int mode, int result, bool throttle) {
    Throttle(throttle);
    ++RaceCore().timing.resultFrames;
    RunResultSequence(static_cast<GameMode>(mode), static_cast<ResultCode>(result));
    NoteStep(RaceCore().timing.resultFrames);
  }
  void GameOverFrame(int endKind, int mode, bool throttle) {
    Throttle(throttle);
    ++RaceCore().timing.endFrames;
    RunGameOverSequence(static_cast<EndKind>(endKind), static_cast<GameMode>(mode));
    NoteStep(RaceCore().timing.endFrames);
  }

  // "step@frame" for every frame the step changed in.
  void NoteStep(int frame) {
    if (RaceCore().resultScreen.step != lastStep_) {
      steps_ += std::to_string(static_cast<int>(RaceCore().resultScreen.step)) + "@" + std::to_string(frame) + " ";
      lastStep_ = RaceCore().resultScreen.step;
    }
  }

  std::string steps_;
  ResultStep lastStep_ = ResultStep::kNone;
};

struct PathCase {
  const char* name;
  int mode, stage;
  const char* steps;  // with the throttle held throughout
  int loopState;      // what the race loop is told at the end
};

TEST_F(ResultScreenTest, StepPathsWithTheThrottleHeld) {
  // The result opens after frame 380; each panel's lines need 12 frames to
  // rise before the throttle counts; the game-over picture stays 600 frames
  // and the credits 1110.
  const PathCase cases[] = {
      {"Grand Prix stage 1", 0, 1, "1@381 5@392 ", 2},
      {"Grand Prix stage 2", 0, 2, "1@381 5@392 ", 2},
      {"Time Attack", 1, 0, "1@381 2@392 5@992 ", 3},
      {"last stage: credits, result, totals, game over", 0, 3, "-1@381 1@1491 3@1502 2@1513 5@2114 ", 3},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    steps_.clear();
    lastStep_ = ResultStep::kNone;
    RaceCore().settings.gameMode = static_cast<GameMode>(c.mode);
    RaceCore().settings.grandPrixStage = c.stage;
    for (int f = 0; f < 2200 && RaceCore().loopState == RaceLoopState::kRacing; ++f) ResultFrame(c.mode, 1, true);
    EXPECT_EQ(steps_, c.steps);
    EXPECT_EQ(RaceCore().loopState, static_cast<RaceLoopState>(c.loopState));
    EXPECT_EQ(RaceCore().recordSave, RecordSave::kRequested);
  }
}

TEST_F(ResultScreenTest, TimeOverAndRetireGoThroughTheDashedPanel) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    SetUp();
    steps_.clear();
    lastStep_ = ResultStep::kNone;
    RaceCore().settings.gameMode = static_cast<GameMode>(mode);
    RaceCore().settings.grandPrixStage = mode == 0 ? 1 : 0;
    // The end kind is 1 or 2 while the car slows, 3 from end frame 180.
    int retireFrom = -1, retireUntil = -1;
    for (int f = 0; f < 1300 && RaceCore().loopState == RaceLoopState::kRacing; ++f) {
      const int kind = RaceCore().timing.endFrames + 1 >= 180 ? 3 : 1;
      RaceCore().resultScreen.retireShown = 0;
      GameOverFrame(kind, mode, true);
      if (RaceCore().resultScreen.retireShown == 1) {
        if (retireFrom < 0) retireFrom = RaceCore().timing.endFrames;
        retireUntil = RaceCore().timing.endFrames;
      }
    }
    EXPECT_EQ(retireFrom, 180);
    EXPECT_EQ(retireUntil, 539);
    // Even in a Grand Prix stage 1 the game-over path leaves the race loop.
    EXPECT_EQ(steps_, "1@601 2@612 5@1212 ");
    EXPECT_EQ(RaceCore().loopState, RaceLoopState::kLeave);
    EXPECT_EQ(RaceCore().recordSave, RecordSave::kRequested);
    EXPECT_EQ(RaceCore().resultScreen.gameOverFrames, 600);
  }
}

TEST_F(ResultScreenTest, PanelsWaitForTheirLinesAndTurnOnePerFrame) {
  RaceCore().settings.gameMode = GameMode::kGrandPrix;
  RaceCore().settings.grandPrixStage = 3;
  RaceCore().timing.resultFrames = 380;
  RaceCore().resultScreen.creditsFrames = 1110;  // the roll is over: the panel opens next
  RaceCore().resultScreen.step = ResultStep::kCredits;
  std::vector<int> title, panel;
  // Throttle pressed and let go on alternate frames while the lines rise:
  // nothing turns until they stand.
  for (int i = 1; i <= 12; ++i) {
    ResultFrame(0, 1, i % 2 == 1);
    title.push_back(RaceCore().resultScreen.titleOffset);
    panel.push_back(RaceCore().resultScreen.panelOffset);
    if (i < 12) {
      EXPECT_EQ(RaceCore().resultScreen.step, ResultStep::kPanel) << "frame " << i;
    }
    EXPECT_EQ(RaceCore().resultScreen.panelAdvanced, 0) << "frame " << i;
  }
  EXPECT_EQ(title, (std::vector<int>{275, 250, 225, 200, 175, 150, 125, 100, 75, 50, 25, 0}));
  EXPECT_EQ(panel, title);
  // The 12th frame's throttle was up: the panel stays, then the next press turns it.
  ASSERT_EQ(RaceCore().resultScreen.step, ResultStep::kPanel);
  ResultFrame(0, 1, false);
  EXPECT_EQ(RaceCore().resultScreen.step, ResultStep::kPanel);
  ResultFrame(0, 1, true);
  EXPECT_EQ(RaceCore().resultScreen.step, ResultStep::kTotals);
  EXPECT_EQ(RaceCore().resultScreen.panelAdvanced, 1);
  // The totals ran in the same frame: their lines start rising, the title stays.
  EXPECT_EQ(RaceCore().resultScreen.panelOffset, 275);
  EXPECT_EQ(RaceCore().resultScreen.panelOffset2, 275);
  EXPECT_EQ(RaceCore().resultScreen.titleOffset, 0);
  RaceCore().resultScreen.panelAdvanced = 0;  // the race sounds take it
  // The frame that turned to the totals was their first: 11 more to rise.
  for (int i = 2; i <= 11; ++i) {
    ResultFrame(0, 1, true);
    EXPECT_EQ(RaceCore().resultScreen.step, ResultStep::kTotals) << "totals frame " << i;
  }
  ResultFrame(0, 1, true);
  EXPECT_EQ(RaceCore().resultScreen.step, ResultStep::kGameOver);
  EXPECT_EQ(RaceCore().resultScreen.panelAdvanced, 1);
  EXPECT_EQ(RaceCore().resultScreen.panelOffset, 300);
  EXPECT_EQ(RaceCore().resultScreen.gameOverFrames, 0);  // the picture starts next frame
}

TEST_F(ResultScreenTest, WithoutTheThrottleThePanelStays) {
  RaceCore().settings.gameMode = GameMode::kTimeAttack;
  for (int f = 0; f < 1000; ++f) ResultFrame(1, 2, false);
  EXPECT_EQ(RaceCore().resultScreen.step, ResultStep::kPanel);
  EXPECT_EQ(RaceCore().resultScreen.panelOffset, 0);
  EXPECT_EQ(RaceCore().loopState, RaceLoopState::kRacing);
  EXPECT_EQ(RaceCore().recordSave, RecordSave::kNone);
}

TEST_F(ResultScreenTest, SaveRequestRaisedOnceThenLeftToTheRaceFrame) {
  RaceCore().settings.gameMode = GameMode::kGrandPrix;
  RaceCore().settings.grandPrixStage = 1;
  while (RaceCore().recordSave == RecordSave::kNone && RaceCore().timing.resultFrames < 1000) ResultFrame(0, 1, true);
  ASSERT_EQ(RaceCore().recordSave, RecordSave::kRequested);
  ASSERT_EQ(RaceCore().resultScreen.step, ResultStep::kFinished);
  RaceCore().recordSave = RecordSave::kSaved;  // the race frame saved
  for (int f = 0; f < 5; ++f) ResultFrame(0, 1, true);
  EXPECT_EQ(RaceCore().recordSave, RecordSave::kSaved);
  EXPECT_EQ(RaceCore().loopState, RaceLoopState::kNextStage);

  // The same on the game-over path.
  SetUp();
  while (RaceCore().recordSave == RecordSave::kNone && RaceCore().timing.endFrames < 1500) GameOverFrame(3, 1, true);
  ASSERT_EQ(RaceCore().recordSave, RecordSave::kRequested);
  RaceCore().recordSave = RecordSave::kSaved;
  for (int f = 0; f < 5; ++f) GameOverFrame(3, 1, true);
  EXPECT_EQ(RaceCore().recordSave, RecordSave::kSaved);
}

TEST_F(ResultScreenTest, FinishWordAndResultTime) {
  RaceCore().settings.gameMode = GameMode::kTimeAttack;
  RaceCore().timing.totalTime = 2 * 3600000 + 3 * 60000 + 4 * 1000 + 567;
  std::vector<int> shown;
  for (int f = 1; f <= 381; ++f) {
    ResultFrame(1, 1, false);
    shown.push_back(RaceCore().resultScreen.finishShown);
    RaceCore().resultScreen.finishShown += RaceCore().resultScreen.finishShown > 0;  // the race sounds count it on
  }
  // Raised from 0 once, in the first frame of the word; the panel clears it.
  EXPECT_EQ(shown[0], 1);
  EXPECT_EQ(shown[1], 2);
  EXPECT_EQ(shown[380], 0);
  EXPECT_EQ(RaceCore().resultScreen.resultTime.hours, 2);
  EXPECT_EQ(RaceCore().resultScreen.resultTime.minutes, 3);
  EXPECT_EQ(RaceCore().resultScreen.resultTime.seconds, 4);
  EXPECT_EQ(RaceCore().resultScreen.resultTime.milliseconds, 567);

  // No result (the demo's music end does not come here; a result of 0 shows no word).
  SetUp();
  for (int f = 1; f <= 100; ++f) ResultFrame(1, 0, false);
  EXPECT_EQ(RaceCore().resultScreen.finishShown, 0);
}

TEST_F(ResultScreenTest, GrandPrixTotalIsTheSumOfTheStages) {
  RaceCore().settings.gameMode = GameMode::kGrandPrix;
  RaceCore().settings.grandPrixStage = 3;
  RaceCore().timing.stageTimes = {0, 1500000, 1800000, 700123};  // an hour and more in all
  RaceCore().resultScreen.step = ResultStep::kTotals;
  RaceCore().resultScreen.titleOffset = 0;
  RaceCore().timing.resultFrames = 1600;
  ResultFrame(0, 1, false);
  EXPECT_EQ(RaceCore().resultScreen.grandPrixTotal, 4000123);
  EXPECT_EQ(RaceCore().resultScreen.step, ResultStep::kTotals);
}

TEST_F(ResultScreenTest, GameOverPictureFadesInOverSixHundredFrames) {
  RaceCore().resultScreen.step = ResultStep::kGameOver;
  std::vector<int> frames;
  int finishedAt = -1;
  for (int f = 1; f <= 602 && finishedAt < 0; ++f) {
    DrawGameOver();
    frames.push_back(RaceCore().resultScreen.gameOverFrames);
    if (RaceCore().resultScreen.step == ResultStep::kFinished) finishedAt = f;
  }
  EXPECT_EQ(frames.front(), 1);
  EXPECT_EQ(frames[599], 600);
  EXPECT_EQ(finishedAt, 601);
}

struct CreditsCase {
  int frame;
  std::vector<std::string> lines;
};

TEST_F(ResultScreenTest, CreditLinesByFrame) {
  const CreditsCase cases[] = {
      {29, {}},
      {30, {"Sounds", "Lumenfall", "Tessaline", "Ombrewick", "Plinthaway"}},
      {269, {"Sounds", "Lumenfall", "Tessaline", "Ombrewick", "Plinthaway"}},
      {270, {}},
      {299, {}},
      {300, {"Others", "Corvantis"}},
      {539, {"Others", "Corvantis"}},
      {540, {}},
      {570, {"ZTライブラリ"}},
      {809, {"ZTライブラリ"}},
      {810, {}},
      {840, {"Created by QUIVELDA"}},
      {1079, {"Created by QUIVELDA"}},
      {1080, {}},
      {1110, {}},
  };
  for (const CreditsCase& c : cases) {
    const CreditLine* shown[kCreditLineCount];
    const int n = CreditLinesShown(c.frame, shown);
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back(shown[i]->text);
    EXPECT_EQ(texts, c.lines) << "frame " << c.frame;
  }
  // Headings in yellow, from the middle up; the names below them.
  const CreditLine* shown[kCreditLineCount];
  ASSERT_EQ(CreditLinesShown(30, shown), 5);
  EXPECT_EQ(shown[0]->heading, 1);
  EXPECT_EQ(shown[0]->dy, -100);
  EXPECT_EQ(shown[4]->heading, 0);
  EXPECT_EQ(shown[4]->dy, 0);
}

TEST_F(ResultScreenTest, CreditsRunTheirFramesThenOpenThePanel) {
  RaceCore().resultScreen.step = ResultStep::kCredits;
  int panelAt = -1;
  for (int f = 1; f <= 1200 && panelAt < 0; ++f) {
    DrawCredits();
    if (RaceCore().resultScreen.step == ResultStep::kPanel) panelAt = f;
  }
  EXPECT_EQ(RaceCore().resultScreen.creditsFrames, 1110);
  EXPECT_EQ(panelAt, 1111);
}

TEST_F(ResultScreenTest, InitResultGivesTheStartValues) {
  RaceCore().resultScreen = {ResultStep::kFinished, 1, 1, -25, -25, -25, 9, 9, 9, 9, 9, 9, {1, 2, 3, 4}};
  PresentationCore().logos.finish.step = 7;
  BaseCore().systemData.screenWidth = 1024;
  BaseCore().systemData.screenHeight = 768;
  InitResult();
  const ResultScreen& r = RaceCore().resultScreen;
  EXPECT_EQ(r.step, ResultStep::kNone);
  EXPECT_EQ(r.screenWidth, 1024);
  EXPECT_EQ(r.screenHeight, 768);
  EXPECT_EQ(r.titleOffset, 300);
  EXPECT_EQ(r.panelOffset, 300);
  EXPECT_EQ(r.panelOffset2, 300);
  EXPECT_EQ(r.grandPrixTotal + r.gameOverFrames + r.creditsFrames, 0);
  EXPECT_EQ(r.finishShown + r.retireShown + r.panelAdvanced, 0);
  EXPECT_EQ(PresentationCore().logos.finish.step, 0);  // the logos start over too
}

}  // namespace
}  // namespace game
