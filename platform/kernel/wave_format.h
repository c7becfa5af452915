// The wave format header that the sound families share (DirectSound
// buffers, the audio compression manager, media types): 18 bytes as it lies
// in files and memory, no padding.
#pragma once

#include "platform/kernel/kernel.h"

namespace plat {

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX keeps its file layout");

}  // namespace plat
