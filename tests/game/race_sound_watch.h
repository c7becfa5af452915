// What the DirectSound stand-in's buffers of one sound handle are doing, read
// all at once through its sound-observation knob: whether any plays (and
// loops), the plays started on them, and the rate and volume of a playing
// buffer (of the first one when none plays).
#pragma once

#include "engine/sound/sound_handle.h"
#include "platform/dsound/knobs.h"

namespace game::test {

struct HandleSound {
  bool playing = false;
  bool looping = false;
  int plays = 0;
  int frequency = 0;  // Hz
  int volume = 0;     // hundredths of a decibel
  int buffers = 0;
};

inline HandleSound ObserveHandle(int handle) {
  HandleSound h;
  zt::SoundHandleRecord* r = zt::GetSoundRecord(handle);
  if (!r) return h;
  bool first = true;
  for (const zt::SoundBufferRecord& b : r->buffers) {
    plat::knobs::SoundBufferState s;
    if (!b.valid || !plat::knobs::GetSoundBufferState(b.buffer, &s)) continue;
    ++h.buffers;
    h.plays += s.plays;
    if (first || s.playing) {
      h.frequency = static_cast<int>(s.frequency);
      h.volume = s.volume;
      first = false;
    }
    h.playing = h.playing || s.playing;
    h.looping = h.looping || (s.playing && s.looping);
  }
  return h;
}

}  // namespace game::test
