// The race's sounds: the engine, whose pitch follows the rev needle, the
// brake noise, two tyre squeals that follow the steering in a drift, the
// crash, gear, countdown, start-signal and checkpoint effects, the race music
// with its loop point and the finish music. Every sound is a three-buffer
// engine sound handle (-1 when nothing was loaded), so one effect can sound
// up to three times at once; the race loop drops them all with every other
// sound handle when it leaves the race.
#pragma once

namespace game {

struct RaceSounds {
  int engineHandle, brakeHandle, squealHandleA, squealHandleB, hitHandle, crashHandle, gearHandle, countHandle,
      goHandle, checkHandle, okHandle, afterFireHandle, auraHandle, selectHandle, cancelHandle, bgmHandle,
      finishBgmHandle;
  // Squeal volumes on the engine's 0..255 scale, carried from frame to frame.
  int squealVolumeA, squealVolumeB;
  // The music volume the attract demo applies every frame (its fade-out).
  int bgmVolume;
};

// Loads every sound of the race, the music by the race settings' choice.
// Called while the engine's asynchronous loading is on.
void LoadRaceSounds();
// Volumes and loop points, once every loading job has finished.
void InitRaceSoundVolumes();
// Once per race frame, after the drawing and the race clock: the rev value,
// then which sounds play, at what pitch and volume.
void UpdateRaceSounds();

// The engine's playback rate in Hz for a sound set at rev value r (the needle
// angle in radians); -1 for a set that has no pitch rule.
int EnginePitch(int soundSet, double rev);

}  // namespace game
