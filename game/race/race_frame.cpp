/*
 * Defines globals for the race's phase, run state, ending and result with their starting values,
 * stored apart from the record behind RaceCore().
 */
#include "game/race/race_frame.h"

#include "game/race/race_result.h"

namespace game {

RacePhase g_RacePhase = RacePhase::kNone;
RunState g_RunState = RunState::kBeforeStart;
EndKind g_EndKind = EndKind::kNone;
ResultCode g_ResultCode = ResultCode::kNone;
RecordSave g_RecordSaveRequest = RecordSave::kNone;
int g_RunningFrames = 0;
RaceLoopState g_RaceLoopState = RaceLoopState::kRacing;
int g_HitSoundRequest = 0;
ResultScreen g_ResultScreen = {};

}  // namespace game
