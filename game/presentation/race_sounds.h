// The race's sounds. Built so far: the frame's rev value, which the meter
// needle gives and the next frame's gear gains read.
#pragma once

namespace game {

struct RaceSounds {
  int engineHandle, brakeHandle, squealHandleA, squealHandleB, hitHandle, crashHandle, gearHandle, countHandle,
      goHandle, checkHandle, okHandle, afterFireHandle, auraHandle, selectHandle, cancelHandle, bgmHandle,
      finishBgmHandle;
  int squealVolumeA, squealVolumeB;
  int bgmVolume;
};
extern RaceSounds g_RaceSounds;

// Once per race frame, after the drawing and the race clock.
void UpdateRaceSounds();

}  // namespace game
