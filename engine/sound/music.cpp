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
  return send(g_SoundSys.mciDeviceId, message, flags, reinterpret_cast<plat::DWORD_PTR>(parameters));
}

MusicHandleRecord* GetMusicRecord(int handle) {
  return HandleRecord<MusicHandleRecord>(&g_SoundSys.musicHandles, handle);
}

}  // namespace

int UpdateMusicPlayState() {
  if (!g_SoundSys.directSound || !g_SoundSys.musicHandles.initialised) return -1;
  // Only DirectMusic segments report their play state here; DirectMusic is
  // absent, so no record has one to read.
  return 0;
}

int HandleMidiMciNotify() {
  if (g_SoundSys.mciLoop == 1) {
    plat::MCI_PLAY_PARMS play{reinterpret_cast<plat::DWORD_PTR>(WindowCore().run.mainWindow), 0, 0};
    SendMci(plat::MCI_PLAY, plat::MCI_NOTIFY | plat::MCI_FROM, &play);
    g_SoundSys.mciPlaying = 1;
  } else if (g_SoundSys.mciPlaying) {
    SendMci(plat::MCI_CLOSE, 0, nullptr);
    g_SoundSys.mciPlaying = 0;
  }
  return 0;
}

int StopMusicHandle(int handle) {
  if (!g_SoundSys.directSound) return -1;
  MusicHandleRecord* m = GetMusicRecord(handle);
  if (!m) return -1;
  if (g_SoundSys.musicFileKind == MusicFileKind::kSoundHandle && GetSoundRecord(g_SoundSys.musicFileHandle)) {
    StopSoundHandle(g_SoundSys.musicFileHandle);
    DeleteSoundHandle(g_SoundSys.musicFileHandle, 0);
    g_SoundSys.musicFileHandle = -1;
    g_SoundSys.musicFileKind = MusicFileKind::kMusicHandle;
    return 0;
  }
  g_SoundSys.mciLoop = 0;
  if (g_SoundSys.directMusicMode == SoundDeviceMode::kDirectSound) {
    HandleMidiMciNotify();
    for (int i = 0; i < kStopPasses && !IsWaitWhileInactiveNeeded(); ++i) ProcessWindowMessagesUnlocked();
  }
  if (g_SoundSys.musicTempFileMark) {
    plat::DeleteFileA(g_SoundSys.musicTempFile);
    g_SoundSys.musicTempFileMark = 0;
  }
  m->playing = m->started = 0;
  return 0;
}

int StopMusicFile() {
  const int held = g_SoundSys.musicFileHandle;
  if (g_SoundSys.musicFileKind == MusicFileKind::kSoundHandle) {
    if (GetSoundRecord(held)) {
      StopSoundHandle(held);
      DeleteSoundHandle(held, 0);
    }
  } else if (GetMusicRecord(held)) {
    StopMusicHandle(held);
    DeleteHandle(&g_SoundSys.musicHandles, held);
  }
  g_SoundSys.musicFileHandle = -1;
  g_SoundSys.musicFileKind = MusicFileKind::kMusicHandle;
  return 0;
}

int IsMusicHandlePlaying(int handle) {
  MusicHandleRecord* m = GetMusicRecord(handle);
  if (!m) return -1;
  if (g_SoundSys.musicFileKind == MusicFileKind::kSoundHandle && GetSoundRecord(g_SoundSys.musicFileHandle))
    return IsSoundHandlePlaying(g_SoundSys.musicFileHandle);
  if (g_SoundSys.directMusicMode == SoundDeviceMode::kDirectSound) return g_SoundSys.mciPlaying ? 1 : 0;
  if (g_SoundSys.directMusicMode == SoundDeviceMode::kDirectMusic) return m->playing ? 1 : 0;
  return 0;
}

int SetMciMusicDevice(uint32_t deviceId, int loop) {
  if (!g_SoundSys.initialised) return -1;
  g_SoundSys.mciDeviceId = deviceId;
  g_SoundSys.mciLoop = loop ? 1 : 0;
  g_SoundSys.mciPlaying = 1;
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
