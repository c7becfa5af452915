// Test knobs of the audio compression manager family; the program itself
// never calls them. The real decoders run under every knob.
#pragma once

#include <cstdint>

#include "platform/acm/acm.h"

namespace plat::knobs {

// A codec made unavailable is refused by acmFormatSuggest and acmStreamOpen
// with ACMERR_NOTPOSSIBLE, as on a system without that codec.
void SetAcmCodecAvailable(WORD formatTag, bool available);

// After `successes` more successful acmStreamConvert calls every further one
// fails with MMSYSERR_ERROR, until the knob is set back to -1.
void SetAcmConvertFailAfter(long successes);

// Conversion streams open now, and acmStreamConvert calls made so far.
int GetLiveAcmStreamCount();
long GetAcmConvertCount();

}  // namespace plat::knobs
