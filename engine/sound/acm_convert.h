// Compressed WAVE and MP3 through the audio compression manager: the
// library's start and end steps, the MP3 frame header, and the ACM kind of
// the sound conversion.
#pragma once

#include <cstdint>

#include "engine/sound/sound_convert.h"

namespace zt {

// The numbers index the bitrate and sample-rate tables.
enum class Mp3Layer : int { kLayer1 = 0, kLayer2 = 1, kLayer3 = 2 };
enum class Mp3Version : int { kMpeg1 = 0, kMpeg2 = 1 };

// One MPEG audio frame header.
struct Mp3FrameHeader {
  Mp3Layer layer;
  Mp3Version version;
  int bitrateIndex;
  int sampleRateIndex;
  int padding;
  int channels;
  int sampleRate;  // Hz
  int bitrate;     // kbit/s
  int frameBytes;
  int frameSamples;  // sample frames
};
// 0, -2 without the frame sync, -1 for a field this decoder refuses
// (reserved values, MPEG 2.5 and free format).
int ParseMp3FrameHeader(const unsigned char* header, Mp3FrameHeader* out);

// The audio compression manager: "msacm32.dll" and its eight stream
// functions, loaded at engine start and freed at engine end. The table is
// the sound system's (SoundCore().acm).
struct AcmLibrary {
  plat::HMODULE module;  // null: not loaded
  // The functions, in the order they are looked up (a missing one leaves
  // those after it null).
  decltype(&plat::acmFormatSuggest) formatSuggest;
  decltype(&plat::acmStreamOpen) streamOpen;
  decltype(&plat::acmStreamClose) streamClose;
  decltype(&plat::acmMetrics) metrics;
  decltype(&plat::acmStreamPrepareHeader) prepareHeader;
  decltype(&plat::acmStreamConvert) convert;
  decltype(&plat::acmStreamUnprepareHeader) unprepareHeader;
  decltype(&plat::acmStreamSize) streamSize;
};
int LoadAcmLibrary();
int FreeAcmLibrary();
bool AcmLibraryLoaded();

// The ACM decoders (compressed WAVE, MP3 after the frame scan).
int OpenAcmWaveConversion(SoundConvertRecord* record);
int OpenAcmMp3Conversion(SoundConvertRecord* record);
int FillAcmBlock(SoundConvertRecord* record);
int SeekAcmConversion(SoundConvertRecord* record, int64_t target);
int64_t GetAcmConversionSize(SoundConvertRecord* record);
void CloseAcmConversion(SoundConvertRecord* record);

}  // namespace zt
