// The end of a race frame by frame, without pictures: which step runs in
// which frame on each path (Grand Prix stages, the last stage through the
// credits and totals, Time Attack, time over and retirement), the panels'
// travel and the throttle that turns them, the hand-back to the race loop
// and the record save request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/base/frame_pacing.h"
#include "game/base/system_data.h"
#include "game/presentation/count_logos.h"
#include "game/presentation/result_screen.h"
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
    g_SystemData = {};
    g_SystemData.screenWidth = 800;
    g_SystemData.screenHeight = 600;
    g_RaceSettings = {};
    g_RaceSettings.raceKeys = kRaceKeys;
    g_RaceTiming = {};
    g_RaceTiming.bestLap = kNoBestLap;
    g_GameInput = {};
    g_RecordSaveRequest = RecordSave::kNone;
    g_RaceLoopState = RaceLoopState::kRacing;
    InitResult();
  }

  // The throttle's held-frame counter as UpdateInput leaves it.
  static void Throttle(bool held) {
    int& c = g_GameInput.counters[g_RaceSettings.raceKeys[kThrottle]];
    c = held ? c + 1 : 0;
  }

  // One frame of the finished race: the overlay's call, then the race
  // clock's count (as the race frame orders them).
  void ResultFrame(int mode, int result, bool throttle) {
    Throttle(throttle);
    ++g_RaceTiming.resultFrames;
    RunResultSequence(static_cast<GameMode>(mode), static_cast<ResultCode>(result));
    NoteStep(g_RaceTiming.resultFrames);
  }
  void GameOverFrame(int endKind, int mode, bool throttle) {
    Throttle(throttle);
    ++g_RaceTiming.endFrames;
    RunGameOverSequence(static_cast<EndKind>(endKind), static_cast<GameMode>(mode));
    NoteStep(g_RaceTiming.endFrames);
  }

  // "step@frame" for every frame the step changed in.
  void NoteStep(int frame) {
    if (g_ResultScreen.step != lastStep_) {
      steps_ += std::to_string(static_cast<int>(g_ResultScreen.step)) + "@" + std::to_string(frame) + " ";
      lastStep_ = g_ResultScreen.step;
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
    g_RaceSettings.gameMode = static_cast<GameMode>(c.mode);
    g_RaceSettings.grandPrixStage = c.stage;
    for (int f = 0; f < 2200 && g_RaceLoopState == RaceLoopState::kRacing; ++f) ResultFrame(c.mode, 1, true);
    EXPECT_EQ(steps_, c.steps);
    EXPECT_EQ(g_RaceLoopState, static_cast<RaceLoopState>(c.loopState));
    EXPECT_EQ(g_RecordSaveRequest, RecordSave::kRequested);
  }
}

TEST_F(ResultScreenTest, TimeOverAndRetireGoThroughTheDashedPanel) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    SetUp();
    steps_.clear();
    lastStep_ = ResultStep::kNone;
    g_RaceSettings.gameMode = static_cast<GameMode>(mode);
    g_RaceSettings.grandPrixStage = mode == 0 ? 1 : 0;
    // The end kind is 1 or 2 while the car slows, 3 from end frame 180.
    int retireFrom = -1, retireUntil = -1;
    for (int f = 0; f < 1300 && g_RaceLoopState == RaceLoopState::kRacing; ++f) {
      const int kind = g_RaceTiming.endFrames + 1 >= 180 ? 3 : 1;
      g_ResultScreen.retireShown = 0;
      GameOverFrame(kind, mode, true);
      if (g_ResultScreen.retireShown == 1) {
        if (retireFrom < 0) retireFrom = g_RaceTiming.endFrames;
        retireUntil = g_RaceTiming.endFrames;
      }
    }
    EXPECT_EQ(retireFrom, 180);
    EXPECT_EQ(retireUntil, 539);
    // Even in a Grand Prix stage 1 the game-over path leaves the race loop.
    EXPECT_EQ(steps_, "1@601 2@612 5@1212 ");
    EXPECT_EQ(g_RaceLoopState, RaceLoopState::kLeave);
    EXPECT_EQ(g_RecordSaveRequest, RecordSave::kRequested);
    EXPECT_EQ(g_ResultScreen.gameOverFrames, 600);
  }
}

TEST_F(ResultScreenTest, PanelsWaitForTheirLinesAndTurnOnePerFrame) {
  g_RaceSettings.gameMode = GameMode::kGrandPrix;
  g_RaceSettings.grandPrixStage = 3;
  g_RaceTiming.resultFrames = 380;
  g_ResultScreen.creditsFrames = 1110;  // the roll is over: the panel opens next
  g_ResultScreen.step = ResultStep::kCredits;
  std::vector<int> title, panel;
  // Throttle pressed and let go on alternate frames while the lines rise:
  // nothing turns until they stand.
  for (int i = 1; i <= 12; ++i) {
    ResultFrame(0, 1, i % 2 == 1);
    title.push_back(g_ResultScreen.titleOffset);
    panel.push_back(g_ResultScreen.panelOffset);
    if (i < 12) {
      EXPECT_EQ(g_ResultScreen.step, ResultStep::kPanel) << "frame " << i;
    }
    EXPECT_EQ(g_ResultScreen.panelAdvanced, 0) << "frame " << i;
  }
  EXPECT_EQ(title, (std::vector<int>{275, 250, 225, 200, 175, 150, 125, 100, 75, 50, 25, 0}));
  EXPECT_EQ(panel, title);
  // The 12th frame's throttle was up: the panel stays, then the next press turns it.
  ASSERT_EQ(g_ResultScreen.step, ResultStep::kPanel);
  ResultFrame(0, 1, false);
  EXPECT_EQ(g_ResultScreen.step, ResultStep::kPanel);
  ResultFrame(0, 1, true);
  EXPECT_EQ(g_ResultScreen.step, ResultStep::kTotals);
  EXPECT_EQ(g_ResultScreen.panelAdvanced, 1);
  // The totals ran in the same frame: their lines start rising, the title stays.
  EXPECT_EQ(g_ResultScreen.panelOffset, 275);
  EXPECT_EQ(g_ResultScreen.panelOffset2, 275);
  EXPECT_EQ(g_ResultScreen.titleOffset, 0);
  g_ResultScreen.panelAdvanced = 0;  // the race sounds take it
  // The frame that turned to the totals was their first: 11 more to rise.
  for (int i = 2; i <= 11; ++i) {
    ResultFrame(0, 1, true);
    EXPECT_EQ(g_ResultScreen.step, ResultStep::kTotals) << "totals frame " << i;
  }
  ResultFrame(0, 1, true);
  EXPECT_EQ(g_ResultScreen.step, ResultStep::kGameOver);
  EXPECT_EQ(g_ResultScreen.panelAdvanced, 1);
  EXPECT_EQ(g_ResultScreen.panelOffset, 300);
  EXPECT_EQ(g_ResultScreen.gameOverFrames, 0);  // the picture starts next frame
}

TEST_F(ResultScreenTest, WithoutTheThrottleThePanelStays) {
  g_RaceSettings.gameMode = GameMode::kTimeAttack;
  for (int f = 0; f < 1000; ++f) ResultFrame(1, 2, false);
  EXPECT_EQ(g_ResultScreen.step, ResultStep::kPanel);
  EXPECT_EQ(g_ResultScreen.panelOffset, 0);
  EXPECT_EQ(g_RaceLoopState, RaceLoopState::kRacing);
  EXPECT_EQ(g_RecordSaveRequest, RecordSave::kNone);
}

TEST_F(ResultScreenTest, SaveRequestRaisedOnceThenLeftToTheRaceFrame) {
  g_RaceSettings.gameMode = GameMode::kGrandPrix;
  g_RaceSettings.grandPrixStage = 1;
  while (g_RecordSaveRequest == RecordSave::kNone && g_RaceTiming.resultFrames < 1000) ResultFrame(0, 1, true);
  ASSERT_EQ(g_RecordSaveRequest, RecordSave::kRequested);
  ASSERT_EQ(g_ResultScreen.step, ResultStep::kFinished);
  g_RecordSaveRequest = RecordSave::kSaved;  // the race frame saved
  for (int f = 0; f < 5; ++f) ResultFrame(0, 1, true);
  EXPECT_EQ(g_RecordSaveRequest, RecordSave::kSaved);
  EXPECT_EQ(g_RaceLoopState, RaceLoopState::kNextStage);

  // The same on the game-over path.
  SetUp();
  while (g_RecordSaveRequest == RecordSave::kNone && g_RaceTiming.endFrames < 1500) GameOverFrame(3, 1, true);
  ASSERT_EQ(g_RecordSaveRequest, RecordSave::kRequested);
  g_RecordSaveRequest = RecordSave::kSaved;
  for (int f = 0; f < 5; ++f) GameOverFrame(3, 1, true);
  EXPECT_EQ(g_RecordSaveRequest, RecordSave::kSaved);
}

TEST_F(ResultScreenTest, FinishWordAndResultTime) {
  g_RaceSettings.gameMode = GameMode::kTimeAttack;
  g_RaceTiming.totalTime = 2 * 3600000 + 3 * 60000 + 4 * 1000 + 567;
  std::vector<int> shown;
  for (int f = 1; f <= 381; ++f) {
    ResultFrame(1, 1, false);
    shown.push_back(g_ResultScreen.finishShown);
    g_ResultScreen.finishShown += g_ResultScreen.finishShown > 0;  // the race sounds count it on
  }
  // Raised from 0 once, in the first frame of the word; the panel clears it.
  EXPECT_EQ(shown[0], 1);
  EXPECT_EQ(shown[1], 2);
  EXPECT_EQ(shown[380], 0);
  EXPECT_EQ(g_ResultScreen.resultTime.hours, 2);
  EXPECT_EQ(g_ResultScreen.resultTime.minutes, 3);
  EXPECT_EQ(g_ResultScreen.resultTime.seconds, 4);
  EXPECT_EQ(g_ResultScreen.resultTime.milliseconds, 567);

  // No result (the demo's music end does not come here; a result of 0 shows no word).
  SetUp();
  for (int f = 1; f <= 100; ++f) ResultFrame(1, 0, false);
  EXPECT_EQ(g_ResultScreen.finishShown, 0);
}

TEST_F(ResultScreenTest, GrandPrixTotalIsTheSumOfTheStages) {
  g_RaceSettings.gameMode = GameMode::kGrandPrix;
  g_RaceSettings.grandPrixStage = 3;
  g_RaceTiming.stageTimes = {0, 1500000, 1800000, 700123};  // an hour and more in all
  g_ResultScreen.step = ResultStep::kTotals;
  g_ResultScreen.titleOffset = 0;
  g_RaceTiming.resultFrames = 1600;
  ResultFrame(0, 1, false);
  EXPECT_EQ(g_ResultScreen.grandPrixTotal, 4000123);
  EXPECT_EQ(g_ResultScreen.step, ResultStep::kTotals);
}

TEST_F(ResultScreenTest, GameOverPictureFadesInOverSixHundredFrames) {
  g_ResultScreen.step = ResultStep::kGameOver;
  std::vector<int> frames;
  int finishedAt = -1;
  for (int f = 1; f <= 602 && finishedAt < 0; ++f) {
    DrawGameOver();
    frames.push_back(g_ResultScreen.gameOverFrames);
    if (g_ResultScreen.step == ResultStep::kFinished) finishedAt = f;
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
  g_ResultScreen.step = ResultStep::kCredits;
  int panelAt = -1;
  for (int f = 1; f <= 1200 && panelAt < 0; ++f) {
    DrawCredits();
    if (g_ResultScreen.step == ResultStep::kPanel) panelAt = f;
  }
  EXPECT_EQ(g_ResultScreen.creditsFrames, 1110);
  EXPECT_EQ(panelAt, 1111);
}

TEST_F(ResultScreenTest, InitResultGivesTheStartValues) {
  g_ResultScreen = {ResultStep::kFinished, 1, 1, -25, -25, -25, 9, 9, 9, 9, 9, 9, {1, 2, 3, 4}};
  g_Logos.finish.step = 7;
  g_SystemData.screenWidth = 1024;
  g_SystemData.screenHeight = 768;
  InitResult();
  const ResultScreen& r = g_ResultScreen;
  EXPECT_EQ(r.step, ResultStep::kNone);
  EXPECT_EQ(r.screenWidth, 1024);
  EXPECT_EQ(r.screenHeight, 768);
  EXPECT_EQ(r.titleOffset, 300);
  EXPECT_EQ(r.panelOffset, 300);
  EXPECT_EQ(r.panelOffset2, 300);
  EXPECT_EQ(r.grandPrixTotal + r.gameOverFrames + r.creditsFrames, 0);
  EXPECT_EQ(r.finishShown + r.retireShown + r.panelAdvanced, 0);
  EXPECT_EQ(g_Logos.finish.step, 0);  // the logos start over too
}

}  // namespace
}  // namespace game
