// Feeds bytes to the sound conversion: open with every decoder, step through
// in uneven pieces, seek back and forth, then convert at once, so that a
// wrong size, skip or block shows as a bad access or a hang. Then the same
// bytes become the source of a stream-like sound (with a fuzzed loop point
// and play type) that is refilled to its end on the manual audio clock.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/files/memory_stream.h"
#include "engine/sound/acm_convert.h"
#include "engine/sound/sound_convert.h"
#include "engine/sound/sound_handle.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "platform/com/com.h"
#include "platform/dsound/knobs.h"

namespace {

// The sound system once for the run, without a thread: the pass refills.
bool StartSound() {
  static const bool started = [] {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    zt::g_log.disabled = 1;
    zt::SystemCore().processorCount = 1;
    zt::LoadEarlyLibraries();
    plat::CoInitializeEx(nullptr, 0);
    plat::knobs::SetManualAudioClock(true);
    return zt::InitSound() == 0;
  }();
  return started;
}

// A stream over the file: played once or looped from a fuzzed frame, mixed
// and refilled until it ends (or for a bounded time when it loops).
uint32_t StreamPass(const uint8_t* file, uint32_t bytes, uint8_t options, uint32_t loopWord) {
  using namespace zt;
  if (!StartSound()) return 0;
  int h = CreateHandle(&SoundCore().soundHandles);
  if (h < 0) return 0;
  SoundLoadParams params;
  GetSoundLoadParams(&params);
  if (options & 2) params.vorbisBytesPerSample = 1;
  uint32_t sum = 0;
  if (AddStreamSoundImage(&params, file, static_cast<int>(bytes), (options & 8) ? 2 : 0, h, 2, -1, 0) == 0 &&
      StartStreamRefill(h, 0) == 0) {
    int total = GetSoundHandleTotalSamples(h);
    if ((options & 4) && total > 0)
      SetSoundHandleLoopSamples(static_cast<int>(loopWord % static_cast<uint32_t>(total)), h);
    PlaySoundHandle(h, (options & 16) ? kPlayTypeLoop : kPlayTypeBack, kPlayFromTheTop);
    for (int pass = 0; pass < 400 && IsSoundHandlePlaying(h) == 1; ++pass) {
      plat::knobs::MixAudioFrames(2048);
      RefillAllStreamSounds();
      sum += static_cast<uint32_t>(GetSoundHandlePosition(h));
    }
  }
  DeleteSoundHandle(h, 0);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  if (size > (1u << 20)) return 0;
  // Compressed WAVE and MP3 take part as at engine start.
  static const int acm = LoadAcmLibrary();
  (void)acm;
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
  uint32_t loopWord = bytes >= 4 ? file[bytes - 1] | (file[bytes - 2] << 8) | (file[bytes - 3] << 16) : 0;
  sum += StreamPass(file, bytes, options, loopWord);
  return sum == 0x12345678 ? 1 : 0;
}
