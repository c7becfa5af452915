#include "game/race/race_frame.h"

#include "game/race/race_result.h"

namespace game {

int g_RacePhase = 0;
int g_RunState = 0;
int g_EndKind = 0;
int g_ResultCode = 0;
int g_RecordSaveRequest = 0;
int g_RunningFrames = 0;
int g_RaceLoopState = 0;
int g_HitSoundRequest = 0;
ResultScreen g_ResultScreen = {};

}  // namespace game
