// Feeds bytes to the Theora decoder as a movie file: the open indexes the
// pages and starts the decode thread, then a seek to a fuzzed frame, a few
// advances (wrapping past the end) and their conversions, and the close, so
// that a wrong index, frame count, picture size or plane read shows as a bad
// access or a hang.
#include <cstddef>
#include <cstdint>

#include "engine/base/log.h"
#include "engine/files/files.h"
#include "engine/files/memory_stream.h"
#include "engine/movie/theora_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  g_log.disabled = 1;
  if (size < 2 || size > (1u << 20)) return 0;
  // The first byte steers the seek, the rest is the file.
  const uint8_t steer = data[0];
  MemoryStream* stream = OpenMemoryStream(data + 1, static_cast<uint32_t>(size - 1));
  if (!stream) return 0;
  const auto file = reinterpret_cast<StreamHandle>(stream);
  if (TheoraDecoder* d = OpenTheoraMovie(GetMemoryFileFunctions(), file, 1 + steer % 4, 0)) {
    TheoraMovieInfo info;
    GetTheoraInfo(d, &info);
    SeekTheoraFrame(d, info.frameCount > 0 ? steer % info.frameCount : 0);
    ConvertTheoraFrame(d, 1, 1, 0);
    for (int i = 0; i < 3; ++i) {
      AdvanceTheoraFrame(d, 1 + (steer >> 6));
      ConvertTheoraFrame(d, 1, 1, 0);
    }
    CloseTheoraMovie(d);
  }
  CloseMemoryStream(file);
  return 0;
}
