// A libmpg123 decoder in feed mode, set up alike for the family's MPEG
// decoder and for DirectShow's MPEG audio filter, so that both give the same
// PCM from the same stream.
#pragma once

#include <mpg123.h>

namespace plat::acm {

// A new decoder in feed mode, or null: quiet, gapless trimming and
// resampling off, an Info frame decoded as the silent frame it is, 16-bit
// output at every rate the library decodes with the channel counts of
// `channels` (MPG123_MONO, MPG123_STEREO or both), so that a frame of
// another rate reaches the caller's format check instead of an error the
// library prints itself. The first call starts the library for the process.
mpg123_handle* NewMpegFeedDecoder(int channels);

}  // namespace plat::acm
