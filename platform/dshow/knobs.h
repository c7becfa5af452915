// Test knobs of the DirectShow family; the program itself never calls them.
// The real filters run under every knob.
#pragma once

#include "platform/dshow/dshow.h"

namespace plat::knobs {

// A registered filter made unavailable is neither created by
// CoCreateInstance (REGDB_E_CLASSNOTREG) nor tried by Render, as on a
// system without it.
void SetDirectShowFilterAvailable(const CLSID& clsid, bool available);

// After `samples` more delivered samples the MPEG audio decoder's streaming
// thread stops as on a decoding error (EC_ERRORABORT), until set back to -1.
void SetMpegDecoderFailAfter(long samples);

// Filters of the family alive now (graphs, filters, clocks), for leak checks.
int GetLiveDirectShowObjectCount();

}  // namespace plat::knobs
