#include "game/race/race_frame.h"

#include "engine/ZtLib.h"
#include "game/presentation/race_drawing.h"
#include "game/presentation/race_sounds.h"
#include "game/presentation/result_screen.h"
#include "game/race/drivetrain.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "game/race_loop/rival_cars.h"
#include "game/startup/frame_pacing.h"

namespace game {

int g_RacePhase = 0;
int g_RunState = 0;
int g_EndKind = 0;
int g_ResultCode = 0;
int g_RecordSaveRequest = 0;
int g_RunningFrames = 0;

void RaceFrame() {
  const RaceSettings& s = g_RaceSettings;
  WaitFrame();
  UpdateInput();
  // The demo records nothing: its record slot stays released and only the
  // autopilot drives.
  if (g_ResultScreen.step == 0) {
    if (s.inputSet == 0 && s.demo == 0) {
      RecordInput(s.raceKeys.data());
    } else if (s.inputSet == 1) {
      RecordInputSecondSet(s.raceKeys.data());
    }
  }
  UpdateDrivetrain();
  if (s.solo == 0) UpdateRivals(g_RunState);
  DrawRaceFrame();
  UpdateRaceTimer();
  UpdateRaceSounds();
  if (g_ResultScreen.step == 0 && g_InputRecord.index < kInputRecordFrames && g_InputRecord.stepFlag == 1) {
    ++g_InputRecord.index;
    g_InputRecord.stepFlag = 0;
  }
  if (g_RunState == 1 && g_RunningFrames < kInputRecordFrames) ++g_RunningFrames;
  if (s.demo == 0 && g_RecordSaveRequest == 1 && s.watchOnly != 1) SaveRaceRecord();
  zt::PresentFrame();
}

}  // namespace game
