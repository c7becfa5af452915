// Feeds bytes to the sound conversion with only the compressed WAVE and MP3
// tries open, the filter graph's among them: the RIFF walk, the ID3 tags and
// the MP3 frame scan, the graph that decodes what the scan refuses, then the
// decoders through steps in uneven pieces, a fuzzed loop start (so the
// look-ahead decoder runs), seeks to it and back, and a conversion at once.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/files/memory_stream.h"
#include "engine/sound/acm_convert.h"
#include "engine/sound/sound_convert.h"
#include "platform/com/com.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  static const bool loaded = [] {
    g_log.disabled = 1;
    // The graph's objects come through "ole32.dll".
    LoadEarlyLibraries();
    plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED);
    return LoadAcmLibrary() == 0;
  }();
  if (!loaded || size < 4 || size > (1u << 20)) return 0;
  // The first four bytes: the loop start in frames; the rest is the file.
  const uint32_t loopFrame = (data[0] | (data[1] << 8) | (data[2] << 16)) & 0x3FFFF;
  const uint8_t piece = data[3];
  MemoryStream* stream = OpenMemoryStream(data + 4, static_cast<uint32_t>(size - 4));
  if (!stream) return 0;
  auto handle = reinterpret_cast<StreamHandle>(stream);
  SoundConvertRecord record;
  const uint32_t mask = kSoundDecoderPcmWave | kSoundDecoderOgg;
  uint32_t sum = 0;
  if (OpenSoundConversion(&record, GetMemoryStreamFunctions(), handle, mask, 2, 0) == 0) {
    SetConversionLoopStart(&record, loopFrame);
    std::vector<uint8_t> buffer(8192);
    int got, pieces = 0;
    while ((got = StepSoundConversion(&record, buffer.data(), 1 + (pieces * 977 + piece) % 8191)) > 0 && ++pieces < 200)
      sum += buffer[static_cast<size_t>(got) - 1];
    for (int64_t frame : {int64_t{loopFrame}, int64_t{loopFrame} / 3, int64_t{loopFrame} + 7, int64_t{0}}) {
      SeekSoundConversion(&record, frame);
      if ((got = StepSoundConversion(&record, buffer.data(), 4097)) > 0) sum += buffer[0];
    }
    int total = GetSoundConversionSize(&record);
    if (total >= 0 && total <= (1 << 23)) {
      plat::WAVEFORMATEX format;
      unsigned char* pcm = nullptr;
      int bytes = 0;
      if (ConvertSoundAtOnce(&record, &format, &pcm, &bytes) == 0) {
        for (int i = 0; i < bytes; i += 97) sum += pcm[i];
        MemFree(pcm);
      }
    }
    CloseSoundConversion(&record);
  }
  CloseMemoryStream(handle);
  return sum == 0x12345678 ? 1 : 0;
}
