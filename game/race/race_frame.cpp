#include "game/race/race_frame.h"

namespace game {

int g_RacePhase = 0;
int g_RunState = 0;
int g_EndKind = 0;
int g_ResultCode = 0;
int g_RecordSaveRequest = 0;
int g_RunningFrames = 0;
int g_SkipDraw = 0;

void RaceFrame() {}

}  // namespace game
