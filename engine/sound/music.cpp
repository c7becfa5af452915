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

plat::MCIERROR SendMci(plat::UINT message, plat::DWORD_PTR flags, void* parameters) {
  auto send = LibraryFn<MciSendCommandFn>(kFnMciSendCommandA);
  if (!send) return plat::MCIERR_UNRECOGNIZED_COMMAND;
  return send(g_soundSys.mciDeviceId, message, flags, reinterpret_cast<plat::DWORD_PTR>(parameters));
}

MusicHandleRecord* GetMusicRecord(int handle) {
  return HandleRecord<MusicHandleRecord>(&g_soundSys.musicHandles, handle);
}

}  // namespace

int UpdateMusicPlayState() {
  if (!g_soundSys.directSound || !g_soundSys.musicHandles.initialised) return -1;
  // Only DirectMusic segments report their play state here; DirectMusic is
  // absent, so no record has one to read.
  return 0;
}

int HandleMidiMciNotify() {
  if (g_soundSys.mciLoop == 1) {
    plat::MCI_PLAY_PARMS play{reinterpret_cast<plat::DWORD_PTR>(WindowCore().run.mainWindow), 0, 0};
    SendMci(plat::MCI_PLAY, plat::MCI_NOTIFY | plat::MCI_FROM, &play);
    g_soundSys.mciPlaying = 1;
  } else if (g_soundSys.mciPlaying) {
    SendMci(plat::MCI_CLOSE, 0, nullptr);
    g_soundSys.mciPlaying = 0;
  }
  return 0;
}

int StopMusicHandle(int handle) {
  if (!g_soundSys.directSound) return -1;
  MusicHandleRecord* m = GetMusicRecord(handle);
  if (!m) return -1;
  if (g_soundSys.musicFileKind == MusicFileKind::kSoundHandle && GetSoundRecord(g_soundSys.musicFileHandle)) {
    StopSoundHandle(g_soundSys.musicFileHandle);
    DeleteSoundHandle(g_soundSys.musicFileHandle, 0);
    g_soundSys.musicFileHandle = -1;
    g_soundSys.musicFileKind = MusicFileKind::kMusicHandle;
    return 0;
  }
  g_soundSys.mciLoop = 0;
  if (g_soundSys.directMusicMode == SoundDeviceMode::kDirectSound) {
    HandleMidiMciNotify();
    for (int i = 0; i < kStopPasses && !IsWaitWhileInactiveNeeded(); ++i) ProcessWindowMessagesUnlocked();
  }
  if (g_soundSys.musicTempFileMark) {
    plat::DeleteFileA(g_soundSys.musicTempFile);
    g_soundSys.musicTempFileMark = 0;
  }
  m->playing = m->started = 0;
  return 0;
}

int StopMusicFile() {
  const int held = g_soundSys.musicFileHandle;
  if (g_soundSys.musicFileKind == MusicFileKind::kSoundHandle) {
    if (GetSoundRecord(held)) {
      StopSoundHandle(held);
      DeleteSoundHandle(held, 0);
    }
  } else if (GetMusicRecord(held)) {
    StopMusicHandle(held);
    DeleteHandle(&g_soundSys.musicHandles, held);
  }
  g_soundSys.musicFileHandle = -1;
  g_soundSys.musicFileKind = MusicFileKind::kMusicHandle;
  return 0;
}

int IsMusicHandlePlaying(int handle) {
  MusicHandleRecord* m = GetMusicRecord(handle);
  if (!m) return -1;
  if (g_soundSys.musicFileKind == MusicFileKind::kSoundHandle && GetSoundRecord(g_soundSys.musicFileHandle))
    return IsSoundHandlePlaying(g_soundSys.musicFileHandle);
  if (g_soundSys.directMusicMode == SoundDeviceMode::kDirectSound) return g_soundSys.mciPlaying ? 1 : 0;
  if (g_soundSys.directMusicMode == SoundDeviceMode::kDirectMusic) return m->playing ? 1 : 0;
  return 0;
}

int SetMciMusicDevice(uint32_t deviceId, int loop) {
  if (!g_soundSys.initialised) return -1;
  g_soundSys.mciDeviceId = deviceId;
  g_soundSys.mciLoop = loop ? 1 : 0;
  g_soundSys.mciPlaying = 1;
  return 0;
}

int InitMusicHandleRecord(HandleHeader* record) {
  reinterpret_cast<MusicHandleRecord*>(record)->setting = 255;
  return 0;
}

int TermMusicHandleRecord(HandleHeader* record) {
  auto* m = reinterpret_cast<MusicHandleRecord*>(record);
  if (IsMusicHandlePlaying(m->header.handle) == 1) StopMusicHandle(m->header.handle);
  if (m->segment) m->segment->Release();
  m->segment = nullptr;
  if (m->midiData) {
    std::memset(m->midiData, 0, static_cast<size_t>(m->midiBytes));
    MemFree(m->midiData);
    m->midiData = nullptr;
  }
  return 0;
}

}  // namespace zt
