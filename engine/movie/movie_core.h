// The movies' whole state in one record, reached through MovieCore(): the
// movie handle manager and the Theora conversion's AVX2 switch. The
// conversion's YUV tables are constants (theora_decoder.h); each decoder
// keeps its own state in its TheoraDecoder.
#pragma once

#include "engine/base/handle.h"

namespace zt {

struct MovieCoreState {
  HandleManager handles{};  // movie handles (movie_handle.h), from InitMovieHandles to TermMovieHandles
  bool theoraAvx2 = true;   // false: the conversion keeps to its SSE2 loop (SetTheoraConversionAvx2, for tests)
};

MovieCoreState& MovieCore();

}  // namespace zt
