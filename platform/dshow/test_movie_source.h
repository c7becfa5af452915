// The generated movie source of the test knob (knobs::SetDirectShowTestMovie).
#pragma once

#include "platform/dshow/dshow.h"

namespace plat::dshow {

// A new source of the movie the knob sets, with one reference; null while
// the knob is off.
IBaseFilter* CreateTestMovieSource();
// The movie's length when `filter` is such a source, else -1.
REFERENCE_TIME TestMovieSourceDuration(IBaseFilter* filter);

}  // namespace plat::dshow
