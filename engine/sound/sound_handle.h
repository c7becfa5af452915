// Sound handles (handle type 3): load, play, control and delete. A memory
// sound holds its whole decoded PCM in up to ten buffers that play in
// rotation; a stream-like sound plays through one ring refilled from up to
// three sources (sound_stream.h).
#pragma once

#include <cstdint>

#include "engine/base/handle.h"
#include "engine/files/stream.h"
#include "engine/sound/sound_buffer.h"
#include "engine/sound/sound_convert.h"
#include "engine/sound/sound_system.h"

namespace zt {

constexpr int kMaxSoundBuffers = 10;
constexpr int kMaxStreamSources = 3;

// Loop restarts written into a ring that the play cursor has not passed
// yet: `count` of them, the first at ring offset `position` and each next
// one `period` bytes on; at each, playedBytes becomes `resetBytes`. A loop
// shorter than the ring restarts many times in it, at a fixed period: one
// run holds them all.
struct StreamBoundaryRun {
  uint32_t position;
  uint32_t period;
  uint32_t count;
  uint32_t resetBytes;
};
constexpr int kMaxStreamBoundaryRuns = 8;
// Longer sounds (in whole seconds of PCM) play as stream-like sounds.
constexpr int kMaxMemorySoundSeconds = 180;

// What a stream source reads; the numbers are those of the int data types
// the stream functions take (kSoundData* of the load params).
enum class StreamSourceType : int {
  kPcmImage = 0,      // a PCM WAVE image made at load
  kFileImage = 2,     // the file image, held in memory
  kCallerStream = 3,  // the caller's stream, read while it plays
};

// One source of a stream-like sound.
struct StreamSoundSource {
  uint8_t loopCount;  // 0 once, 1..127 extra times, 255 endless from loopStart
  StreamSourceType dataType;
  unsigned char* image;
  int imageBytes;
  StreamFunctions streamFunctions;
  StreamHandle stream;
  uint32_t loopStart;
  uint32_t loopEnd;
  SoundConvertRecord conversion;
};

struct SoundHandleRecord {
  HandleHeader header;
  int suspended[kMaxSoundBuffers];
  int wasPlaying[kMaxSoundBuffers];
  SoundBufferRecord buffers[kMaxSoundBuffers];
  plat::WAVEFORMATEX format;
  int kind;  // kSoundBuffersMemory or kSoundBuffersStreamRing
  // Stream-like sounds.
  int playType;
  int32_t dataOwner;
  int shareCount;
  int32_t currentUser;
  int deletePending;
  uint32_t ringBytes;
  uint32_t writePosition, refillBoundary;
  StreamSoundSource sources[kMaxStreamSources];
  uint8_t sourceClosesStream[kMaxStreamSources];
  int sourceCount;
  int currentSource, loopCounter, sourcePosition;
  uint32_t totalSamples;
  uint32_t playedBytes, lastCursor;
  uint32_t refillCursor;  // the play cursor at the last refill
  uint8_t refillActive, sourceEnded, streamEnded;
  // Restarts ahead of the play cursor, oldest first; boundaryPending runs.
  uint8_t boundaryPending;
  StreamBoundaryRun boundaries[kMaxStreamBoundaryRuns];
  uint32_t endPosition, endCursor;
  HandleListNode streamNode;
  // Memory sounds.
  uint32_t dataBytes;
  unsigned char* pcmData;
  int* pcmRefCount;
  int bufferCount;
  int currentBuffer;
  int volume;     // hundredths of a decibel, -10000..0
  int pan;        // -10000..10000
  int frequency;  // Hz, 0 the data's own rate
  uint8_t nextVolumeSet, nextPanSet, nextFrequencySet;
  int nextVolume, nextPan, nextFrequency;
};

// The manager's callbacks.
int InitSoundHandleRecord(HandleHeader* record);
int TermSoundHandleRecord(HandleHeader* record);

// A ready sound handle's record (null while a loading job owns it), and one a
// loading job may own.
SoundHandleRecord* GetSoundRecord(int handle);
SoundHandleRecord* GetSoundRecordForJob(int handle, int onLoadingJob);

// Loads. Every load copies the params of the moment of the call.
int LoadSoundMemBase(const SoundLoadParams* params, const char* file, int bufferCount, int shareHandle, int async,
                     int onLoadingThread);
int LoadSoundFileToHandle(const char* file, int bufferCount, const SoundLoadParams* params, int handle, int shareHandle,
                          int onLoadingJob);
int LoadSoundFilePcm(int handle, const SoundLoadParams* params, const void* image, int imageBytes, int bufferCount,
                     int shareHandle, int onLoadingJob);
// The whole file in a new MemAlloc block.
int LoadWholeSoundFile(const char* file, unsigned char** data, int* size);
// A RIFF WAVE file image of an 18-byte format and PCM, in a new MemAlloc block.
int BuildWaveImage(unsigned char** image, int* size, const void* format, int formatBytes, const void* data,
                   int dataBytes);
// A memory sound made stream-like under the same handle value; a failure
// leaves the memory sound as it was.
int ConvertMemoryToStreamSound(int handle);

// ms * rate / 1000 and samples * 1000 / rate, in 128 bits, the low 32 bits
// of the quotient.
int MillisecondsToSamples(int rate, int milliseconds);
int SamplesToMilliseconds(int samples, int rate);

}  // namespace zt
