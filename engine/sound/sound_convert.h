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
#include "platform/acm/acm.h"
#include "platform/dsound/dsound.h"

namespace zt {

enum SoundConvertKind {
  kSoundConvertPcmWave = 0,
  kSoundConvertAcm = 1,  // compressed WAVE and MP3 through the audio compression manager
  kSoundConvertOgg = 2,
  kSoundConvertGraphMp3 = 3,  // MP3 decoded whole by a filter graph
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

// Compressed WAVE and MP3: the compressed data (the "data" chunk, or the
// MP3 frames) in memory, the main decoder and a look-ahead decoder that
// runs from the start towards the loop start, so that a loop restart
// continues from it instead of decoding the data again.
struct AcmDecoder {
  plat::WAVEFORMATEX* source;  // the source format, kAcmLargestFormatBytes long
  plat::HACMSTREAM stream;
  plat::HACMSTREAM lookAhead;
  unsigned char* data;
  uint32_t dataBytes;
  uint32_t readOffset;       // main decoder: compressed bytes taken
  int64_t totalFrames;       // MP3: sample frames the scan counted; -1 for WAVE
  uint32_t lookAheadOffset;  // look-ahead decoder: compressed bytes taken
  int64_t lookAheadOutput;   // and PCM bytes it gave
  int lookAheadEnded;
  unsigned char* scratch;  // blockBytes, where the look-ahead's output goes
  uint32_t packetBytes;    // compressed bytes per conversion call
};

struct OggDecoder {
  int opened;
  OggVorbis_File file;
};

// MP3 decoded whole by a filter graph: the PCM, its capacity and size, and
// the read offset.
struct GraphMp3Decoder {
  unsigned char* pcm;
  int64_t capacity;
  int64_t bytes;
  int64_t readOffset;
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
    AcmDecoder acm;
    GraphMp3Decoder graph;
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

// The stream walk the WAVE tries share: "RIFF", "WAVE", at most one "bext"
// chunk, the "fmt " chunk read whole into `format` (at most `capacity`
// bytes, its size in *formatBytes), then the chunks up to "data", whose
// place and size (cut to the stream) go into the record.
int FindWaveChunks(SoundConvertRecord* record, unsigned char* format, uint32_t capacity, uint32_t* formatBytes);
// The record's stream: its length, an absolute seek and an exact read.
int64_t ConversionStreamLength(SoundConvertRecord* record);
bool SeekConversionStream(SoundConvertRecord* record, int64_t position);
bool ReadConversionStream(SoundConvertRecord* record, void* buffer, size_t bytes);

// The Ogg Vorbis decoder (libvorbisfile over the record's stream).
int OpenOggConversion(SoundConvertRecord* record);
int FillOggBlock(SoundConvertRecord* record);
// Decodes up to `bytes` straight into the destination; 0 at the end.
int ReadOggPcm(SoundConvertRecord* record, void* destination, int bytes);
int SeekOggConversion(SoundConvertRecord* record, int64_t frame);
int64_t GetOggConversionSize(SoundConvertRecord* record);
int CloseOggConversion(SoundConvertRecord* record);

}  // namespace zt
