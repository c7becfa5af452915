// Sound format conversion: an open decoder over a stream that hands out PCM
// in blocks, seeks by sample frame, knows its total PCM size and can convert
// the whole stream at once. The decoders are tried in a fixed order on the
// rewound stream; the first that takes the data stays.
//
// Sound files are outside input: every chunk size, skip and format field is
// checked against the stream before it is used, and a read that yields
// nothing ends the data.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdint>

#include "engine/files/stream.h"
#include "platform/dsound/dsound.h"

namespace zt {

enum SoundConvertKind {
  kSoundConvertPcmWave = 0,
  kSoundConvertAcm = 1,  // compressed WAVE and MP3 (not offered yet)
  kSoundConvertOgg = 2,
  kSoundConvertGraphMp3 = 3,  // MP3 through a filter graph (not offered yet)
};

// Decoder-disable bits of SoundLoadParams.
constexpr uint32_t kSoundDecoderPcmWave = 0x1;
constexpr uint32_t kSoundDecoderAcmWave = 0x2;
constexpr uint32_t kSoundDecoderOgg = 0x4;
constexpr uint32_t kSoundDecoderAcmMp3 = 0x8;
constexpr uint32_t kSoundDecoderGraphMp3 = 0x10;

// PCM and float WAVE: the source's "fmt " chunk (its first 18 bytes) and,
// for float data, a read buffer of one second of source data.
struct PcmWaveDecoder {
  plat::WAVEFORMATEX source;
  int isFloat;
  unsigned char* floatBuffer;
  uint32_t floatBufferBytes;
};

struct OggDecoder {
  int opened;
  OggVorbis_File file;
};

struct SoundConvertRecord {
  int valid;
  int ended;
  SoundConvertKind kind;
  // The caller's stream; the caller keeps it and closes it.
  StreamFunctions streamFunctions;
  StreamHandle stream;
  // WAVE chunk places (stream offsets and sizes).
  int64_t formatChunkPos;
  uint32_t formatChunkBytes;
  int64_t dataPos;
  uint32_t dataBytes;
  plat::WAVEFORMATEX format;  // the PCM handed out
  union {
    PcmWaveDecoder pcm;
    OggDecoder ogg;
  } decoder;
  unsigned char* block;
  int blockBytes;
  int blockLeft;
  int blockOffset;
  int64_t outputPos;       // PCM bytes handed out so far
  int64_t loopStartBytes;  // for decoders that keep a second one at the loop start
  int decoderOption;
  int vorbisBytesPerSample;
};

// 0, or -1 when no decoder takes the stream (the record is then closed).
int OpenSoundConversion(SoundConvertRecord* record, const StreamFunctions* functions, StreamHandle stream,
                        uint32_t disableMask, int vorbisBytesPerSample, int decoderOption);
// Bytes delivered (0 at the end of the data); -1 when not open.
int StepSoundConversion(SoundConvertRecord* record, void* destination, int bytes);
int SeekSoundConversion(SoundConvertRecord* record, int64_t frame);
// Total PCM bytes; -1 when not open or beyond what one block of memory holds.
int GetSoundConversionSize(SoundConvertRecord* record);
// The whole PCM in a new MemAlloc block and its size: what the data really
// held, which a damaged file makes less than its headers said.
int ConvertSoundAtOnce(SoundConvertRecord* record, plat::WAVEFORMATEX* format, unsigned char** pcm, int* bytes);
int CloseSoundConversion(SoundConvertRecord* record);
int SetConversionLoopStart(SoundConvertRecord* record, int64_t frame);
int GetConversionFormat(const SoundConvertRecord* record, plat::WAVEFORMATEX* format);

// The Ogg Vorbis decoder (libvorbisfile over the record's stream).
int OpenOggConversion(SoundConvertRecord* record);
int FillOggBlock(SoundConvertRecord* record);
// Decodes up to `bytes` straight into the destination; 0 at the end.
int ReadOggPcm(SoundConvertRecord* record, void* destination, int bytes);
int SeekOggConversion(SoundConvertRecord* record, int64_t frame);
int64_t GetOggConversionSize(SoundConvertRecord* record);
int CloseOggConversion(SoundConvertRecord* record);

}  // namespace zt
