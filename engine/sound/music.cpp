/*
 * Controls music that plays either through an MCI device or through an ordinary sound handle, with
 * the choice and the play state kept in SoundCore(). SetMciMusicDevice records a device,
 * HandleMidiMciNotify replays or closes it, and StopMusicHandle reuses that close path. While the
 * music file is a sound handle, stop and play queries go to that handle instead.
 */
#include "engine/sound/music.h"

#include <cstring>

#include "engine/base/libraries.h"
#include "engine/base/memory.h"
#include "engine/sound/sound_handle.h"
#include "engine/window/message_loop.h"
#include "engine/window/window_state.h"
#include "platform/winmm/winmm.h"

namespace zt {

namespace {

using MciSendCommandFn = plat::MCIERROR (*)(plat::MCIDEVICEID, plat::UINT, plat::DWORD_PTR, plat::DWORD_PTR);

// Passes after a stop, so that the device's last notification is handled.
constexpr int kStopPasses = 5;

// Every command goes to the device id held in SoundCore(). If the function cannot be found, the
// caller gets an MCI error code instead of a call through null.
plat::MCIERROR SendMci(plat::UINT message, plat::DWORD_PTR flags, void* parameters) {
  auto send = LibraryFn<MciSendCommandFn>(kFnMciSendCommandA);
  if (!send) return plat::MCIERR_UNRECOGNIZED_COMMAND;
  return send(SoundCore().mciDeviceId, message, flags, reinterpret_cast<plat::DWORD_PTR>(parameters));
}

MusicHandleRecord* GetMusicRecord(int handle) {
  return HandleRecord<MusicHandleRecord>(&SoundCore().musicHandles, handle);
}

}  // namespace

int UpdateMusicPlayState() {
  if (!SoundCore().directSound || !SoundCore().musicHandles.initialised) return -1;
  // Only DirectMusic segments report their play state here; DirectMusic is
  // absent, so no record has one to read.
  return 0;
}

// When looping, playback restarts from position 0 and asks for another notification, so the next
// end can come back here. Otherwise the device is closed once: clearing mciPlaying makes a
// repeated call send nothing.
int HandleMidiMciNotify() {
  if (SoundCore().mciLoop == 1) {
    plat::MCI_PLAY_PARMS play{reinterpret_cast<plat::DWORD_PTR>(WindowCore().run.mainWindow), 0, 0};
    SendMci(plat::MCI_PLAY, plat::MCI_NOTIFY | plat::MCI_FROM, &play);
    SoundCore().mciPlaying = 1;
  } else if (SoundCore().mciPlaying) {
    SendMci(plat::MCI_CLOSE, 0, nullptr);
    SoundCore().mciPlaying = 0;
  }
  return 0;
}

int StopMusicHandle(int handle) {
  if (!SoundCore().directSound) return -1;
  MusicHandleRecord* m = GetMusicRecord(handle);
  if (!m) return -1;
  // The handle passed in must be valid even here, but its own record is left untouched; only the
  // sound handle is stopped and deleted.
  if (SoundCore().musicFileKind == MusicFileKind::kSoundHandle && GetSoundRecord(SoundCore().musicFileHandle)) {
    StopSoundHandle(SoundCore().musicFileHandle);
    DeleteSoundHandle(SoundCore().musicFileHandle, 0);
    SoundCore().musicFileHandle = -1;
    SoundCore().musicFileKind = MusicFileKind::kMusicHandle;
    return 0;
  }
  // Must be cleared before HandleMidiMciNotify runs, which would otherwise start the piece again
  // instead of closing the device.
  SoundCore().mciLoop = 0;
  if (SoundCore().directMusicMode == SoundDeviceMode::kDirectSound) {
    HandleMidiMciNotify();
    for (int i = 0; i < kStopPasses && !IsWaitWhileInactiveNeeded(); ++i) ProcessWindowMessagesUnlocked();
  }
  // Deleted only after the close above, as the device may have the file open until then.
  if (SoundCore().musicTempFileMark) {
    plat::DeleteFileA(SoundCore().musicTempFile);
    SoundCore().musicTempFileMark = 0;
  }
  m->playing = m->started = 0;
  return 0;
}

int StopMusicFile() {
  const int held = SoundCore().musicFileHandle;
  if (SoundCore().musicFileKind == MusicFileKind::kSoundHandle) {
    if (GetSoundRecord(held)) {
      StopSoundHandle(held);
      DeleteSoundHandle(held, 0);
    }
  } else if (GetMusicRecord(held)) {
    StopMusicHandle(held);
    DeleteHandle(&SoundCore().musicHandles, held);
  }
  // Reset even when the held handle no longer has a record, so a stale number is not kept.
  SoundCore().musicFileHandle = -1;
  SoundCore().musicFileKind = MusicFileKind::kMusicHandle;
  return 0;
}

// Gives 1 or 0, and -1 for an invalid handle. In the kDirectSound mode the answer is the shared
// MCI flag, so every valid handle gets the same one.
int IsMusicHandlePlaying(int handle) {
  MusicHandleRecord* m = GetMusicRecord(handle);
  if (!m) return -1;
  if (SoundCore().musicFileKind == MusicFileKind::kSoundHandle && GetSoundRecord(SoundCore().musicFileHandle))
    return IsSoundHandlePlaying(SoundCore().musicFileHandle);
  if (SoundCore().directMusicMode == SoundDeviceMode::kDirectSound) return SoundCore().mciPlaying ? 1 : 0;
  if (SoundCore().directMusicMode == SoundDeviceMode::kDirectMusic) return m->playing ? 1 : 0;
  return 0;
}

// Sends no command: the device is taken as already playing. The loop flag is reduced to 0 or 1
// because HandleMidiMciNotify compares it with 1.
int SetMciMusicDevice(uint32_t deviceId, int loop) {
  if (!SoundCore().initialised) return -1;
  SoundCore().mciDeviceId = deviceId;
  SoundCore().mciLoop = loop ? 1 : 0;
  SoundCore().mciPlaying = 1;
  return 0;
}

int InitMusicHandleRecord(HandleHeader* record) {
  reinterpret_cast<MusicHandleRecord*>(record)->setting = 255;
  return 0;
}

// Playback is stopped before the segment and MIDI data are released. Comparing with 1 keeps the -1
// of an invalid handle from counting as playing.
int TermMusicHandleRecord(HandleHeader* record) {
  auto* m = reinterpret_cast<MusicHandleRecord*>(record);
  if (IsMusicHandlePlaying(m->header.handle) == 1) StopMusicHandle(m->header.handle);
  if (m->segment) m->segment->Release();
  m->segment = nullptr;
  if (m->midiData) {
    // midiBytes must match the size of the allocation, since the whole block is zeroed before it
    // is freed.
    std::memset(m->midiData, 0, static_cast<size_t>(m->midiBytes));
    MemFree(m->midiData);
    m->midiData = nullptr;
  }
  return 0;
}

}  // namespace zt
