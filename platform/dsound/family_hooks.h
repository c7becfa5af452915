// Places where other families of the stand-in take part in the DirectSound
// family's output: a mixer source (the winmm family's MIDI sequencer) adds
// its frames to every mixing pass after the buffers, before the sums are
// clamped, so that it is heard, tapped and timed with them.
#pragma once

#include <cstdint>

#include "platform/dsound/dsound.h"

namespace plat::dsound {

// Adds `frames` output frames to `sum` (interleaved, `channels` samples per
// frame, 16-bit scale) at `rate` Hz. Called on the mixing thread (or a test's
// manual clock) under the family lock: it must not call back into the
// family.
using MixerSource = void (*)(int32_t* sum, int frames, int channels, DWORD rate, void* user);

// A source keeps the output device open while it is added; false when no
// device opens. After RemoveMixerSource returns, no pass runs it any more.
bool AddMixerSource(MixerSource source, void* user);
void RemoveMixerSource(MixerSource source, void* user);
// The output rate now (the primary format's).
DWORD GetMixerOutputRate();

}  // namespace plat::dsound
