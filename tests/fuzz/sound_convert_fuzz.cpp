// Feeds bytes to the sound conversion: open with every decoder, step through
// in uneven pieces, seek back and forth, then convert at once, so that a
// wrong size, skip or block shows as a bad access or a hang.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/memory.h"
#include "engine/files/memory_stream.h"
#include "engine/sound/sound_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  if (size > (1u << 20)) return 0;
  // The first byte picks the decoder options; the rest is the file.
  uint8_t options = size ? data[0] : 0;
  const uint8_t* file = size ? data + 1 : data;
  uint32_t bytes = size ? static_cast<uint32_t>(size - 1) : 0;
  MemoryStream* stream = OpenMemoryStream(file, bytes);
  if (!stream) return 0;
  auto handle = reinterpret_cast<StreamHandle>(stream);
  SoundConvertRecord record;
  uint32_t mask = (options & 1) ? kSoundDecoderPcmWave : 0;
  int vorbisBytes = (options & 2) ? 1 : 2;
  uint32_t sum = 0;
  if (OpenSoundConversion(&record, GetMemoryStreamFunctions(), handle, mask, vorbisBytes, 0) == 0) {
    // Keep each run short: a header may promise gigabytes.
    int total = GetSoundConversionSize(&record);
    std::vector<uint8_t> buffer(4099);
    int pieces = 0, got;
    while ((got = StepSoundConversion(&record, buffer.data(), 1 + (pieces * 977) % 4099)) > 0 && ++pieces < 64)
      sum += buffer[static_cast<size_t>(got) - 1];
    int64_t frames = record.format.nBlockAlign ? total / record.format.nBlockAlign : 0;
    for (int64_t frame : {frames / 2, int64_t{1}, frames + 5, int64_t{0}}) {
      SeekSoundConversion(&record, frame);
      if ((got = StepSoundConversion(&record, buffer.data(), 333)) > 0) sum += buffer[0];
    }
    if (total >= 0 && total <= (1 << 22)) {
      plat::WAVEFORMATEX format;
      unsigned char* pcm = nullptr;
      int pcmBytes = 0;
      if (ConvertSoundAtOnce(&record, &format, &pcm, &pcmBytes) == 0) {
        for (int i = 0; i < pcmBytes; i += 97) sum += pcm[i];
        MemFree(pcm);
      }
    }
    CloseSoundConversion(&record);
  }
  CloseMemoryStream(handle);
  return sum == 0x12345678 ? 1 : 0;
}
