// The sound system: start and end (engine start calls InitSound after input
// and EndSound before the window goes), its whole state in one record reached
// through SoundCore() (the DirectSound objects, the three handle managers of
// sound, soft sound and music, the load defaults, the sound thread, the
// stream and player lists, the output capture, MIDI music, the audio
// compression manager's table), and the hooks that stop and resume playback
// when the main window loses and regains activation.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/base/handle.h"
#include "engine/base/numbers.h"
#include "engine/sound/acm_convert.h"
#include "engine/sound/sound_api.h"
#include "engine/sound/sound_buffer.h"
#include "platform/com/com.h"
#include "platform/dsound/dsound.h"

namespace zt {

// Copied by every load at the moment of the call.
struct SoundLoadParams {
  int32_t dataType;              // kSoundData*
  uint32_t decoderDisableMask;   // kSoundDecoder* bits
  int32_t vorbisBytesPerSample;  // 1 or 2
  int32_t decoderOption;
};
static_assert(sizeof(SoundLoadParams) == 16);
// SoundLoadParams::dataType: how a load keeps the sound.
constexpr int32_t kSoundDataDecoded = 0;     // the whole file decoded into buffers
constexpr int32_t kSoundDataFileImage = 2;   // streamed from the file image held in memory
constexpr int32_t kSoundDataFileStream = 3;  // streamed from the file, read while it plays

// A soft-sound handle: a sample store or a player that streams queued PCM
// through one buffer (soft_sound.h). The program makes none; the mixer, the
// activation hook and the end of the sound system serve those that exist.
struct SoftSoundHandleRecord {
  HandleHeader header;
  int isPlayer;
  plat::WAVEFORMATEX format;
  HandleListNode playerNode;
  unsigned char* samples;  // sample store
  int queuedFrames;
  RingBuffer ring;
  int suspended, wasPlaying;
  SoundBufferRecord buffer;
  int bufferBytes;
  int writePosition;
  int endMarker;  // output offset where queued data ran out, -1 none
  int endCursor, endPassed;
  int leadBytes;
  int active;
};

// A music (MIDI) handle (music.h). The program makes none.
struct MusicHandleRecord {
  HandleHeader header;
  int playing;
  int started;
  int setting;  // 255 at creation
  unsigned char* midiData;
  int midiBytes;
  plat::IUnknown* segment;
};

// What the sound system opens at its start: DirectSound (music through MCI)
// or a DirectMusic performance that owns the DirectSound object.
enum class SoundDeviceMode : int {
  kDirectSound = 0,
  kDirectMusic = 1,
};

// Where the sound thread is in its stop handshake.
enum class SoundThreadStop : int {
  kRunning = 0,
  kAsked = 1,  // by the main thread
  kEnded = 2,  // by the sound thread, after its last pass
};

// What the music-from-file slot holds.
enum class MusicFileKind : int {
  kMusicHandle = 0,
  kSoundHandle = 1,
};

struct SoundSystemState {
  int initialised;
  plat::IDirectSound* directSound;
  plat::IDirectSoundBuffer* primaryBuffer;
  plat::IDirectSoundBuffer* silenceBuffer;
  plat::IUnknown* musicLoader;
  plat::IUnknown* musicPerformance;
  SoundDeviceMode directMusicMode;  // no setter (tests write it)
  int softwareLocation;             // 1: secondary buffers ask for software mixing; no setter
  int softwareBufferMode;           // 1: buffers are own sample stores; reached only by tests
  int masterVolume;
  SoundLoadParams loadParamDefaults;
  plat::HANDLE soundThread;
  plat::DWORD soundThreadId;
  // Written by the main thread (kAsked) and the sound thread (kEnded): an atomic, so
  // that each sees the other's write.
  std::atomic<SoundThreadStop> threadStopState;
  std::atomic<uint32_t> threadPasses;  // refill and mix passes the thread finished
  HandleManager soundHandles;
  HandleManager softSoundHandles;
  HandleManager musicHandles;
  HandleListNode streamListHead, streamListTail;
  HandleListNode playerListHead, playerListTail;
  // Output capture: what the output plays, into a WAVE file. It is written
  // from the output's mixing thread and finished on the main thread: its own
  // lock, made on first use and never held while another is taken.
  struct {
    int active;
    uint32_t frames;
    plat::HANDLE file;
    std::once_flag lockMade;
    plat::CRITICAL_SECTION lock;
  } capture;
  // MCI music: the open sequencer, its loop and playing flags, the file a
  // MIDI image was written to, and the music-from-file slot.
  uint32_t mciDeviceId;
  int mciLoop;
  int mciPlaying;
  int musicTempFileMark;
  char musicTempFile[260];
  int musicFileHandle;  // -1 empty
  MusicFileKind musicFileKind;
  // The audio compression manager's functions (LoadAcmLibrary, a start step
  // of its own beside InitSound, so that conversions work without the
  // sound system).
  AcmLibrary acm;
};

SoundSystemState& SoundCore();

// Engine start and end steps; 0 or -1.
int InitSound();
// CoCreateInstance through the engine's library table (no object when
// "ole32.dll" is absent).
plat::HRESULT CreateComObject(const plat::CLSID& clsid, plat::DWORD context, const plat::IID& iid, void** out);
int EndSound();
// Window activation: 1 stops what plays and remembers it, 0 resumes it.
int SuspendSoundHandles(int suspend);
int SuspendSoftSoundPlayers(int suspend);
void GetSoundLoadParams(SoundLoadParams* out);
// The DirectSound enumeration callback: logs the device.
plat::BOOL LogSoundDeviceEntry(plat::GUID* guid, const char* description, const char* module, void* context);

// Soft-sound and music records.
int TermSoftSoundRecord(HandleHeader* record);
int IsSoftSoundPlayer(HandleHeader* record);
int IsSoftSoundSampleStore(HandleHeader* record);
int InitMusicHandleRecord(HandleHeader* record);
int TermMusicHandleRecord(HandleHeader* record);

}  // namespace zt
