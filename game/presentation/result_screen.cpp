#include "game/presentation/result_screen.h"

#include <initializer_list>

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/presentation/count_logos.h"
#include "game/presentation/hud.h"
#include "game/presentation/presentation_core.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"

namespace game {

const CreditLine kCreditLines[kCreditLineCount] = {
    // clang-format off
    {30, 269, -100, "Sounds", 1},
    {30, 269, -60, "Lumenfall", 0},
    {30, 269, -40, "Tessaline", 0},
    {30, 269, -20, "Ombrewick", 0},
    {30, 269, 0, "Plinthaway", 0},
    {300, 539, -100, "Others", 1},
    {300, 539, -60, "Corvantis", 0},
    {570, 809, 0, "ZTライブラリ", 0},
    {840, 1079, 0, "Created by QUIVELDA", 0},
    // clang-format on
};

namespace {

constexpr int kPanelStart = 300;  // pixels the title and lines travel
constexpr int kPanelStep = 25;    // pixels a frame: 12 frames into place
constexpr int kFinishWordFrames = 360;
constexpr int kResultOpensAfter = 380;
constexpr int kRetireWordUntil = 540;
constexpr int kGameOverOpensAfter = 600;
constexpr int kGameOverFrames = 600;
constexpr int kGameOverFadeStep = 3;  // alpha per frame: opaque from frame 85
constexpr int kCreditsFrames = 1110;
constexpr int kLastStage = 3;
constexpr int kThrottleKey = 4;  // entry of the race's button table

int HalfWidth() { return RaceCore().resultScreen.screenWidth / 2; }
int HalfHeight() { return RaceCore().resultScreen.screenHeight / 2; }

bool ThrottleHeld() { return ButtonCount(RaceCore().settings.raceKeys[kThrottleKey]) > 0; }

void DrawCentred(int x, int y, double scale, int graph) { zt::DrawGraphRotated(x, y, scale, 0.0, graph, 1, 0); }

// The title slides down and the lines rise: drawn where they are, then moved.
void DrawTitleAndStepOffsets() {
  ResultScreen& r = RaceCore().resultScreen;
  DrawCentred(HalfWidth(), 100 - r.titleOffset, 0.7, PresentationCore().resultImages.title);
  if (r.titleOffset > 0) r.titleOffset -= kPanelStep;
  r.panelOffset = r.panelOffset > 0 ? r.panelOffset - kPanelStep : 0;
  r.panelOffset2 = r.panelOffset2 > 0 ? r.panelOffset2 - kPanelStep : 0;
}

// A panel takes the throttle only once its lines stand in place; the next
// one then rises from below again, so a held throttle turns one panel at a
// time.
bool PanelAdvances() {
  ResultScreen& r = RaceCore().resultScreen;
  if (r.panelOffset > 0 || !ThrottleHeld()) return false;
  r.panelOffset = kPanelStart;
  r.panelOffset2 = kPanelStart;
  r.panelAdvanced = 1;
  return true;
}

// A timed picture counts its frames up to its length; the frame after, the
// sequence moves on (the picture is still drawn in that frame).
void CountFramesThenStep(int* frames, int length, ResultStep nextStep) {
  if (*frames < length) {
    ++*frames;
  } else {
    RaceCore().resultScreen.step = nextStep;
  }
}

// A stage time with its hours group, as the totals panel shows it.
void DrawLongTime(int ms, int x, int y) {
  DrawTime(1, ms % 1000, y, x, (ms / 60000) % 60, (ms % 60000) / 1000, 0, (ms / 60000) / 60);
}

// The end of the sequence hands the race back: the record file is written
// once and the race loop goes on to the next stage or leaves.
void HandBack(RaceLoopState loopState) {
  if (RaceCore().recordSave == RecordSave::kNone) RaceCore().recordSave = RecordSave::kRequested;
  RaceCore().loopState = loopState;
}

}  // namespace

int LoadResultImages() {
  ResultImages& g = PresentationCore().resultImages;
  g.title = zt::LoadGraphFile("GameData\\Graph\\Race\\RESULT.png", 0);
  g.totalTimeLabel = zt::LoadGraphFile("GameData\\Graph\\Race\\totaltime.png", 0);
  g.bestLapLabel = zt::LoadGraphFile("GameData\\Graph\\Race\\bestlap.png", 0);
  g.gameOver = zt::LoadGraphFile("GameData\\Graph\\Race\\CountLogo\\GAMEOVER.png", 0);
  g.nextStage = zt::LoadGraphFile("GameData\\Graph\\Race\\CountLogo\\GAMEOVER2.png", 0);
  g.credits = zt::LoadGraphFile("GameData\\Graph\\Race\\CountLogo\\Congratulations.png", 0);
  g.stageLabel[0] = zt::LoadGraphFile("GameData\\Graph\\Race\\Stage1.png", 0);
  g.stageLabel[1] = zt::LoadGraphFile("GameData\\Graph\\Race\\Stage2.png", 0);
  g.stageLabel[2] = zt::LoadGraphFile("GameData\\Graph\\Race\\Stage3.png", 0);
  for (int h : {g.title, g.totalTimeLabel, g.bestLapLabel, g.gameOver, g.nextStage, g.credits, g.stageLabel[0],
                g.stageLabel[1], g.stageLabel[2]}) {
    if (h == -1) return -1;
  }
  return 0;
}

int DeleteResultImages() {
  ResultImages& g = PresentationCore().resultImages;
  for (int* h : {&g.title, &g.totalTimeLabel, &g.bestLapLabel, &g.gameOver, &g.nextStage, &g.credits, &g.stageLabel[0],
                 &g.stageLabel[1], &g.stageLabel[2]}) {
    zt::DeleteGraphHandle(*h);
    *h = -1;
  }
  return 0;
}

void InitResult() {
  ResultScreen& r = RaceCore().resultScreen;
  r = ResultScreen{};
  r.screenWidth = BaseCore().systemData.screenWidth;
  r.screenHeight = BaseCore().systemData.screenHeight;
  ResetCountLogos();
  r.step = ResultStep::kNone;
  r.titleOffset = kPanelStart;
  r.panelOffset = kPanelStart;
  r.panelOffset2 = kPanelStart;
}

void RunResultSequence(GameMode mode, ResultCode result) {
  ResultScreen& r = RaceCore().resultScreen;
  const int frames = RaceCore().timing.resultFrames;
  if (result != ResultCode::kNone && frames < kFinishWordFrames) {
    DrawFinishLogo(r.screenWidth, r.screenHeight);
    // Only raised from 0: the race sounds count it on, and the finish music
    // starts in its first frame alone.
    if (r.finishShown == 0) r.finishShown = 1;
  }
  if (frames <= kResultOpensAfter) return;
  const int stage = RaceCore().settings.grandPrixStage;
  if (r.step == ResultStep::kNone) {
    SplitMilliseconds(RaceCore().timing.totalTime);
    r.resultTime = PresentationCore().timeParts;
    r.finishShown = 0;
    r.retireShown = 0;
    r.step = stage < kLastStage ? ResultStep::kPanel : ResultStep::kCredits;
  }
  // A step changed by one panel is taken up by the later tests of the same frame.
  if (r.step == ResultStep::kCredits) DrawCredits();
  if (r.step == ResultStep::kPanel) DrawResultPanel(mode, 0);
  if (r.step == ResultStep::kGameOver) DrawGameOver();
  if (r.step == ResultStep::kTotals) DrawGrandPrixTotals();
  if (r.step == ResultStep::kFinished) {
    const bool nextStage = mode != GameMode::kTimeAttack && stage < kLastStage;
    HandBack(nextStage ? RaceLoopState::kNextStage : RaceLoopState::kLeave);
  }
}

void RunGameOverSequence(EndKind endKind, GameMode mode) {
  ResultScreen& r = RaceCore().resultScreen;
  const int frames = RaceCore().timing.endFrames;
  if (endKind == EndKind::kStoodOut && frames < kRetireWordUntil) {
    DrawRetireLogo(r.screenWidth, r.screenHeight);
    r.retireShown = 1;
  }
  if (frames <= kGameOverOpensAfter) return;
  if (r.step == ResultStep::kNone) r.step = ResultStep::kPanel;
  if (r.step == ResultStep::kPanel) DrawResultPanel(mode, 1);
  if (r.step == ResultStep::kGameOver) DrawGameOver();
  if (r.step == ResultStep::kFinished) HandBack(RaceLoopState::kLeave);
}

void DrawResultPanel(GameMode mode, int gameOver) {
  ResultScreen& r = RaceCore().resultScreen;
  const int w2 = HalfWidth(), h2 = HalfHeight();
  DrawTitleAndStepOffsets();
  if (r.titleOffset <= 0) {
    const int p = r.panelOffset;
    // A race that did not finish has no time to show: dashes, never an hours group.
    const int style = gameOver ? 4 : 0;
    const TimeParts& t = r.resultTime;
    DrawTime(1, t.milliseconds, h2 - p - 65, w2 - 250, t.minutes, t.seconds, style, gameOver ? 0 : t.hours);
    DrawCentred(w2 + 120, h2 - p - 65, 0.4, PresentationCore().resultImages.totalTimeLabel);
    const int b = RaceCore().timing.bestLap;
    DrawTime(1, b % 1000, h2 - p + 45, w2 + 50, b / 60000, (b % 60000) / 1000, style, 0);
    DrawCentred(w2 - 100, h2 - p + 45, 0.4, PresentationCore().resultImages.bestLapLabel);
    if (mode == GameMode::kGrandPrix && !gameOver && RaceCore().settings.grandPrixStage <= 2) {
      DrawCentred(w2, h2 + p + 170, 0.7, PresentationCore().resultImages.nextStage);
    }
  }
  if (PanelAdvances() && r.step == ResultStep::kPanel) {
    if (RaceCore().settings.grandPrixStage >= kLastStage && !gameOver) {
      r.step = ResultStep::kTotals;
    } else if (gameOver || mode == GameMode::kTimeAttack) {
      r.step = ResultStep::kGameOver;
    } else {
      r.step = ResultStep::kFinished;
    }
  }
}

void DrawGrandPrixTotals() {
  ResultScreen& r = RaceCore().resultScreen;
  const int w2 = HalfWidth(), h2 = HalfHeight();
  DrawTitleAndStepOffsets();
  if (r.titleOffset <= 0) {
    const int p = r.panelOffset;
    const auto& stages = RaceCore().timing.stageTimes;
    const int rows[kStageCount] = {h2 - p - 90, h2 - p - 30, h2 - p + 30};
    for (int k = 0; k < kStageCount; ++k) {
      DrawLongTime(stages[k + 1], w2 + 10, rows[k]);
      DrawCentred(w2 - 140, rows[k], 0.4, PresentationCore().resultImages.stageLabel[k]);
    }
    r.grandPrixTotal = stages[1] + stages[2] + stages[3];
    DrawLongTime(r.grandPrixTotal, w2 + 10, h2 - p + 120);
    DrawCentred(w2 - 160, h2 - p + 120, 0.4, PresentationCore().resultImages.totalTimeLabel);
  }
  if (PanelAdvances()) r.step = ResultStep::kGameOver;
}

void DrawGameOver() {
  ResultScreen& r = RaceCore().resultScreen;
  CountFramesThenStep(&r.gameOverFrames, kGameOverFrames, ResultStep::kFinished);
  // The engine clamps the opacity to 255.
  zt::SetBlendModeAndParam(zt::kBlendModeAlpha, kGameOverFadeStep * r.gameOverFrames);
  DrawCentred(HalfWidth(), HalfHeight(), 0.9, PresentationCore().resultImages.gameOver);
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 0);
}

int CreditLinesShown(int creditsFrames, const CreditLine* out[kCreditLineCount]) {
  int n = 0;
  for (const CreditLine& line : kCreditLines) {
    if (creditsFrames >= line.first && creditsFrames <= line.last) out[n++] = &line;
  }
  return n;
}

void DrawCredits() {
  ResultScreen& r = RaceCore().resultScreen;
  CountFramesThenStep(&r.creditsFrames, kCreditsFrames, ResultStep::kPanel);
  DrawCentred(HalfWidth(), 100, 0.5, PresentationCore().resultImages.credits);
  const uint32_t yellow = zt::PackScreenColor(255, 255, 0);
  const uint32_t white = zt::PackScreenColor(255, 255, 255);
  const CreditLine* shown[kCreditLineCount];
  const int n = CreditLinesShown(r.creditsFrames, shown);
  for (int i = 0; i < n; ++i) {
    const CreditLine& line = *shown[i];
    zt::DrawFontStringFormat(0, HalfHeight() + line.dy, line.heading ? yellow : white, PresentationCore().hudFont, "%s",
                             line.text);
  }
}

}  // namespace game
