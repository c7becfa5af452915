#include "game/presentation/race_sounds.h"

#include <iterator>

#include "engine/ZtLib.h"
#include "game/base/frame_pacing.h"
#include "game/presentation/hud.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/race_camera.h"
#include "game/presentation/result_screen.h"
#include "game/race/car_catalogue.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"

namespace game {

namespace {

constexpr int kBuffers = 3;               // each effect may overlap itself twice
constexpr int kEffectLoopMs = 400;        // brake and squeals loop past their lead-in
constexpr int kDemoThrottleFrames = 180;  // the demo ignores the throttle this long
constexpr int kDemoMusicFall = 3;         // per frame once the demo has ended
constexpr int kFinalStage = 3;

// What the race adds to the music choices of the course page (which names
// the race music's file): the finish piece and the loop point of each.
struct RaceMusicParts {
  const char* finish;
  const char* finalStageFinish;  // the finish piece of the last Grand Prix stage
  int loopMs;
};
constexpr int kMusicChoices = 5;
constexpr RaceMusicParts kRaceMusicParts[kMusicChoices] = {
    {nullptr, nullptr, -1},
    {"GameData\\Sound\\BGM\\BlueSky_F.ogg", "GameData\\Sound\\BGM\\BlueSky_F.ogg", 65120},
    {"GameData\\Sound\\BGM\\Gen-ou_F.ogg", "GameData\\Sound\\BGM\\Gen-ou_F.ogg", 34353},
    {"GameData\\Sound\\BGM\\lost_shrine_F.ogg", "GameData\\Sound\\BGM\\gear_F.ogg", 56882},
    {"GameData\\Sound\\BGM\\scramble_F.ogg", "GameData\\Sound\\BGM\\scramble_F.ogg", 31021},
};
static_assert(std::size(kRaceMusic) == kMusicChoices, "one entry per music choice of the course page");

// Choice 0, and any choice outside the table, is a race without music.
int MusicChoice() {
  const int bgm = RaceCore().settings.bgm;
  return bgm > 0 && bgm < kMusicChoices ? bgm : 0;
}

int Load(const char* file) { return file ? zt::LoadSoundHandle(file, kBuffers, zt::kSoundNoShare) : -1; }

bool Playing(int handle) { return zt::IsSoundHandlePlaying(handle) == 1; }
void PlayOnce(int handle) { zt::PlaySoundHandle(handle, zt::kPlayTypeBack, zt::kPlayFromTheTop); }
void PlayLooped(int handle) { zt::PlaySoundHandle(handle, zt::kPlayTypeLoop, zt::kPlayFromTheTop); }
void PlayOnceUnlessPlaying(int handle) {
  if (!Playing(handle)) PlayOnce(handle);
}
void PlayLoopedUnlessPlaying(int handle) {
  if (!Playing(handle)) PlayLooped(handle);
}

// Last frame's squeal volume decides whether that squeal sounds at all.
void SoundWhileAudible(int handle, int volume) {
  if (volume > 0) {
    PlayLoopedUnlessPlaying(handle);
  } else {
    zt::StopSoundHandle(handle);
  }
}

// Outside a fast drift a squeal fades by a fifth of the effect volume a
// frame, down to 0.
void FadeSqueal(int* volume, int effectVolume) {
  if (*volume > 0) *volume -= effectVolume / 5;
  if (*volume <= 0) *volume = 0;
}

// No louder than the effect volume, silent with it; below 1 is silence to
// the engine, so a negative volume passes as it is.
void ApplySquealVolume(int* volume, int effectVolume, int handle) {
  if (effectVolume == 0) *volume = 0;
  if (*volume > effectVolume) *volume = effectVolume;
  zt::SetSoundHandleVolume(*volume, handle);
}

void UpdateSqueals() {
  RaceSounds& r = PresentationCore().raceSounds;
  const CarState& c = RaceCore().car;
  const int e = RaceCore().settings.effectVolume;
  SoundWhileAudible(r.squealHandleA, r.squealVolumeA);
  SoundWhileAudible(r.squealHandleB, r.squealVolumeB);
  if (c.displaySpeed > 40 && (c.driftLeft != DriftState::kNone || c.driftRight != DriftState::kNone)) {
    const double s = c.steerLeft >= c.steerRight ? c.steerLeft : c.steerRight;
    if (r.squealVolumeA < e) r.squealVolumeA = static_cast<int>(300 * s);
    if ((r.squealVolumeB < e && c.driftLeft != DriftState::kNone) || c.driftRight != DriftState::kNone)
      r.squealVolumeB = static_cast<int>(150 * s - e / 10);
    zt::SetSoundHandleFrequency(static_cast<int>(8000 * s + 44000), r.squealHandleA);
    zt::SetSoundHandleFrequency(static_cast<int>(8000 * s + 50100), r.squealHandleB);
  } else {
    FadeSqueal(&r.squealVolumeA, e);
    FadeSqueal(&r.squealVolumeB, e);
  }
  ApplySquealVolume(&r.squealVolumeA, e, r.squealHandleA);
  ApplySquealVolume(&r.squealVolumeB, e, r.squealHandleB);
}

// The sounds of a driven race: the engine, the brake, crash, squeals, gear,
// the start sequence's requests, the checkpoint and the end of the race.
void UpdateDrivenRaceSounds() {
  RaceSounds& r = PresentationCore().raceSounds;
  CarState& c = RaceCore().car;
  const RaceSettings& s = RaceCore().settings;
  const bool finalStageOver = s.grandPrixStage == kFinalStage && RaceCore().resultCode != ResultCode::kNone;

  const int pitch = EnginePitch(RaceCore().carSpec.engineSoundSet, c.revAngle);
  if (pitch >= 0) zt::SetSoundHandleFrequency(pitch, r.engineHandle);
  if (RaceCore().runState != RunState::kStopped) PlayLoopedUnlessPlaying(r.engineHandle);
  // In the last stage the result screen follows straight on, so the engine
  // falls silent with the result itself.
  if (finalStageOver) zt::StopSoundHandle(r.engineHandle);

  if (ButtonCount(s.raceKeys[5]) > 0 && c.displaySpeed > 40) {
    PlayLoopedUnlessPlaying(r.brakeHandle);
  } else {
    zt::StopSoundHandle(r.brakeHandle);
  }

  // The body collision raises the flag for the whole spin; it sounds once.
  if (c.crashSound == 1) {
    PlayOnceUnlessPlaying(r.crashHandle);
    c.crashSound += 1;
  }

  UpdateSqueals();

  if (c.shiftSound == 1) {
    PlayOnce(r.gearHandle);
    c.shiftSound = 0;
  }
  if (finalStageOver || RaceCore().resultScreen.step >= ResultStep::kPanel) zt::StopSoundHandle(r.gearHandle);

  // The countdown asks in each of its first frames: every ask restarts the
  // count on the next of its buffers.
  if (PresentationCore().sequence.countSoundRequest == 1) {
    PlayOnce(r.countHandle);
    PresentationCore().sequence.countSoundRequest = 0;
  }
  if (PresentationCore().sequence.goSoundRequest == 1) {
    PlayOnce(r.goHandle);
    PresentationCore().sequence.goSoundRequest = 0;
  }
  if (c.checkpointLogo == 1 && RaceCore().resultCode == ResultCode::kNone) {
    PlayOnceUnlessPlaying(r.checkHandle);
  } else {
    zt::StopSoundHandle(r.checkHandle);
  }
  if (RaceCore().resultCode != ResultCode::kNone) {
    for (int h : {r.brakeHandle, r.squealHandleA, r.squealHandleB, r.checkHandle, r.bgmHandle}) zt::StopSoundHandle(h);
  }
  if (RaceCore().resultScreen.step >= ResultStep::kPanel && RaceCore().loopState < RaceLoopState::kRestart) {
    zt::StopSoundHandle(r.engineHandle);
    zt::StopSoundHandle(r.bgmHandle);
    if (RaceCore().resultScreen.panelAdvanced == 1) {
      PlayOnce(r.okHandle);
      RaceCore().resultScreen.panelAdvanced = 0;
    }
  }
}

// The attract demo ends when its race is over or, after its first seconds,
// at the throttle; its music then falls by 3 a frame (silent after 85) while
// the picture darkens.
void UpdateDemoEnd() {
  RaceSounds& r = PresentationCore().raceSounds;
  zt::SetSoundHandleVolume(r.bgmVolume, r.bgmHandle);
  if (RaceCore().resultCode != ResultCode::kNone ||
      (ButtonCount(RaceCore().settings.raceKeys[4]) > 0 && RaceCore().timing.raceFrames >= kDemoThrottleFrames)) {
    RaceCore().resultCode = ResultCode::kNoRecord;
    r.bgmVolume -= kDemoMusicFall;
    FinishRace();
  }
}

}  // namespace

int EnginePitch(int soundSet, double rev) {
  switch (soundSet) {
    case 0: return static_cast<int>(rev * 3 * 10000 + 40000);
    case 1: return static_cast<int>(rev * 3 * 10000 + 50000);
    case 2: return static_cast<int>(rev * 3 * 10000 + 70000);
    case 3: return static_cast<int>(rev * rev * 10000 + 40000);
    default: return -1;
  }
}

void LoadRaceSounds() {
  RaceSounds& r = PresentationCore().raceSounds;
  r.engineHandle = Load("GameData\\Sound\\engine1.ogg");
  r.brakeHandle = Load("GameData\\Sound\\brake.ogg");
  r.squealHandleA = Load("GameData\\Sound\\squeal.ogg");
  // A handle of its own: the two squeals play at their own pitch and volume.
  r.squealHandleB = Load("GameData\\Sound\\squeal.ogg");
  r.hitHandle = Load("GameData\\Sound\\hit.ogg");
  r.crashHandle = Load("GameData\\Sound\\Crash.ogg");
  r.gearHandle = Load("GameData\\Sound\\Gear.ogg");
  r.afterFireHandle = Load("GameData\\Sound\\AfterFire.ogg");
  r.countHandle = Load("GameData\\Sound\\Count123.ogg");
  r.goHandle = Load("GameData\\Sound\\CountGO!.ogg");
  r.checkHandle = Load("GameData\\Sound\\Check.ogg");
  r.auraHandle = Load("GameData\\Sound\\StartAura.ogg");
  r.selectHandle = Load("GameData\\Sound\\Menu\\SELECT.ogg");
  r.okHandle = Load("GameData\\Sound\\Menu\\OK.ogg");
  r.cancelHandle = Load("GameData\\Sound\\Menu\\CANCEL.ogg");
  const int bgm = MusicChoice();
  const RaceMusicParts& finish = kRaceMusicParts[bgm];
  r.bgmHandle = Load(bgm != 0 ? kRaceMusic[bgm].file : nullptr);
  r.finishBgmHandle = Load(RaceCore().settings.grandPrixStage == kFinalStage ? finish.finalStageFinish : finish.finish);
}

void InitRaceSoundVolumes() {
  RaceSounds& r = PresentationCore().raceSounds;
  const int e = RaceCore().settings.effectVolume;
  const int m = RaceCore().settings.musicVolume;
  zt::SetSoundHandleVolume(e, r.engineHandle);
  zt::SetSoundHandleLoopTime(kEffectLoopMs, r.brakeHandle);
  zt::SetSoundHandleVolume(e, r.brakeHandle);
  for (int h : {r.squealHandleA, r.squealHandleB}) {
    zt::SetSoundHandleLoopTime(kEffectLoopMs, h);
    zt::SetSoundHandleVolume(0, h);
  }
  r.squealVolumeA = r.squealVolumeB = 0;
  for (int h : {r.hitHandle, r.crashHandle, r.gearHandle, r.afterFireHandle, r.countHandle, r.goHandle, r.checkHandle,
                r.auraHandle, r.selectHandle, r.okHandle, r.cancelHandle})
    zt::SetSoundHandleVolume(e, h);
  if (const int bgm = MusicChoice(); bgm != 0) zt::SetSoundHandleLoopTime(kRaceMusicParts[bgm].loopMs, r.bgmHandle);
  zt::SetSoundHandleVolume(m, r.bgmHandle);
  zt::SetSoundHandleVolume(m, r.finishBgmHandle);
  r.bgmVolume = m;
}

void UpdateRaceSounds() {
  RaceSounds& r = PresentationCore().raceSounds;
  CarState& c = RaceCore().car;
  const RaceSettings& s = RaceCore().settings;
  // The rev value is the needle shown this frame; the engine's pitch, the
  // next frame's gear gains and this frame's fuel use read it.
  double top = c.gear >= 1 && c.gear <= 6 ? c.gearTop[c.gear] : c.gearTop[1];
  const bool drifting = c.driftLeft != DriftState::kNone || c.driftRight != DriftState::kNone;
  c.revAngle = UpdateMeterNeedles(s.course, c.displaySpeed, RaceCore().runState, top, drifting);

  if (RaceCore().hitSoundRequest == 1) {
    PlayOnceUnlessPlaying(r.hitHandle);
    RaceCore().hitSoundRequest = 0;
  }

  if (!Playing(r.bgmHandle) && RaceCore().runState != RunState::kStopped) {
    PlayLooped(r.bgmHandle);
  } else if (RaceCore().runState == RunState::kStopped && s.demo != 1) {
    zt::StopSoundHandle(r.bgmHandle);
  }

  // The demo is watched, not driven: it has music and nothing else.
  if (s.demo != 1) UpdateDrivenRaceSounds();

  // The finish word's first frame starts the finish music, once a race; a
  // race ended by time over or retirement has none.
  if (RaceCore().endKind == EndKind::kNone && RaceCore().resultScreen.finishShown == 1) {
    PlayOnceUnlessPlaying(r.finishBgmHandle);
    RaceCore().resultScreen.finishShown += 1;
  }

  if (s.demo == 1) UpdateDemoEnd();
}

}  // namespace game
