/*
 * Brings the engine's sound output up and down and pauses it in between, with its shared state in
 * one object reached through SoundCore(). InitSound makes the handle managers first, then the
 * device for the chosen mode, then the looping silence, the lists and, with several processors,
 * the sound thread. A failed device start and EndSound both go through ReleaseAll, which undoes
 * these steps in a fixed order. The suspend functions walk a manager's handle list under its lock
 * and stop or restart single buffers. The callback and predicates at the end serve the soft sound
 * manager when handles are deleted.
 */
#include "engine/sound/sound_system.h"

#include <cstring>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/section_lock.h"
#include "engine/base/system_state.h"
#include "engine/sound/music.h"
#include "engine/sound/soft_sound.h"
#include "engine/sound/sound_handle.h"
#include "engine/sound/sound_stream.h"
#include "platform/window/window.h"

namespace zt {

namespace {

SoundSystemState g_soundSys;

}  // namespace

SoundSystemState& SoundCore() { return g_soundSys; }

using CoCreateInstanceFn = plat::HRESULT (*)(const plat::CLSID&, plat::IUnknown*, plat::DWORD, const plat::IID&,
                                             void**);

// Clears *out first, so the caller holds null even when CoCreateInstance could not be looked up.
// That case returns REGDB_E_CLASSNOTREG, a failure code, so callers need only one FAILED test for
// a missing function and a missing class.
plat::HRESULT CreateComObject(const plat::CLSID& clsid, plat::DWORD context, const plat::IID& iid, void** out) {
  *out = nullptr;
  auto create = LibraryFn<CoCreateInstanceFn>(kFnCoCreateInstance);
  return create ? create(clsid, nullptr, context, iid, out) : plat::REGDB_E_CLASSNOTREG;
}

namespace {

using plat::DWORD;
using plat::HRESULT;
using plat::WORD;

// DirectMusic's classes. The stand-in offers none of them, so DirectMusic
// mode always falls back to DirectSound at its first step.
constexpr plat::CLSID kClsidDirectMusicLoader{
    0xD2AC2892, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr plat::IID kIidDirectMusicLoader8{
    0x19E7C08C, 0x0A44, 0x4E6A, {0xA1, 0x16, 0x59, 0x5A, 0x7C, 0xD5, 0xDE, 0x8C}};
constexpr plat::CLSID kClsidDirectMusicPerformance{
    0xD2AC2881, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr plat::IID kIidDirectMusicPerformance8{
    0x679C4137, 0xC62E, 0x4147, {0xB2, 0xB4, 0x9D, 0x56, 0x9A, 0xCB, 0x25, 0x4C}};
constexpr plat::CLSID kClsidDirectMusic{0x636B9F10, 0x0C7D, 0x11D1, {0x95, 0xB2, 0x00, 0x20, 0xAF, 0xDC, 0x74, 0x21}};
constexpr plat::IID kIidDirectMusic{0x6536115A, 0x7B2D, 0x11D2, {0xBA, 0x18, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12}};
constexpr plat::IID kIidDirectMusic8{0x2D3629F7, 0x813D, 0x4939, {0x85, 0x08, 0xF0, 0x5C, 0x6B, 0x75, 0xFD, 0x97}};

constexpr int kSoundHandleMax = 32768;
constexpr int kSoftSoundHandleMax = 8192;
constexpr int kMusicHandleMax = 256;
// The primary buffer takes the lower of this and the device's reported maximum: a device reporting
// 192000 gets 44100, one reporting 22050 keeps 22050.
constexpr DWORD kPrimaryRateCap = 44100;
constexpr DWORD kSilenceBytes = 400;  // 100 frames of 16-bit stereo

// Takes the pointer by reference and nulls it, so releasing the same field again does nothing.
// ReleaseAll relies on this, since it also runs after starts that made only some of the objects.
void Release(plat::IUnknown*& object) {
  if (object) object->Release();
  object = nullptr;
}
// A separate overload is needed because an IDirectSoundBuffer* variable cannot bind to a reference
// to IUnknown*.
void Release(plat::IDirectSoundBuffer*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Logs, drops the DirectSound object and returns -1, so that each failing step of StartDirectSound
// can leave with one return statement. The pointer must end up null: InitSound refuses to run
// while it is set.
int FailDirectSound(const char* message) {
  WriteLog(message);
  if (SoundCore().directSound) SoundCore().directSound->Release();
  SoundCore().directSound = nullptr;
  return -1;
}

int InitHandleManagers() {
  // The first failure returns at once and leaves the later managers untouched. InitSound then
  // calls TermHandleManagers on all three, whichever of them got this far.
  if (InitHandleManager(&SoundCore().soundHandles, HandleTypeBits(kHandleSound), sizeof(SoundHandleRecord),
                        kSoundHandleMax, &InitSoundHandleRecord, &TermSoundHandleRecord, "サウンド") < 0)
    return -1;
  if (InitHandleManager(&SoundCore().softSoundHandles, HandleTypeBits(kHandleSoftSound), sizeof(SoftSoundHandleRecord),
                        kSoftSoundHandleMax, nullptr, &TermSoftSoundRecord, "ソフトサウンド") < 0)
    return -1;
  return InitHandleManager(&SoundCore().musicHandles, HandleTypeBits(kHandleMusic), sizeof(MusicHandleRecord),
                           kMusicHandleMax, &InitMusicHandleRecord, &TermMusicHandleRecord, "ミュージック");
}

void TermHandleManagers() {
  TermHandleManager(&SoundCore().soundHandles);
  TermHandleManager(&SoundCore().softSoundHandles);
  TermHandleManager(&SoundCore().musicHandles);
}

// DirectMusic mode up to the point the stand-in can take it. 1: fall back to
// DirectSound mode.
int StartDirectMusic() {
  WriteLog("DirectSound8 の初期化を行います\n");
  void* object;
  if (plat::FAILED(
          CreateComObject(kClsidDirectMusicLoader, plat::CLSCTX_INPROC_SERVER, kIidDirectMusicLoader8, &object))) {
    WriteLog("DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
    WriteLog("前バージョンでの初期化処理に移ります\n");
    return 1;
  }
  // Stored in the shared state as soon as it exists, so that when a later step returns -1, the
  // ReleaseAll call in InitSound releases it. The same holds for the performance below.
  SoundCore().musicLoader = static_cast<plat::IUnknown*>(object);
  if (plat::FAILED(CreateComObject(kClsidDirectMusicPerformance, plat::CLSCTX_INPROC_SERVER,
                                   kIidDirectMusicPerformance8, &object))) {
    WriteLog("DirectMusicPerformance オブジェクトの作成に失敗しました\n");
    // From here on a failure is -1, not 1: only a missing loader makes InitSound fall back to
    // DirectSound, while a later failure ends the whole start.
    return -1;
  }
  SoundCore().musicPerformance = static_cast<plat::IUnknown*>(object);
  if (plat::FAILED(CreateComObject(kClsidDirectMusic, plat::CLSCTX_INPROC_SERVER, kIidDirectMusic, &object))) {
    WriteLog("DirectMusic オブジェクトの取得に失敗しました\n");
    return -1;
  }
  // This object stays local and is used just to ask for the newer interface, so both references
  // are released here and ReleaseAll never sees them.
  auto* music = static_cast<plat::IUnknown*>(object);
  void* music8 = nullptr;
  HRESULT hr = music->QueryInterface(kIidDirectMusic8, &music8);
  music->Release();
  if (plat::FAILED(hr)) {
    WriteLog("DirectMusic8 オブジェクトの取得に失敗しました\n");
    return -1;
  }
  static_cast<plat::IUnknown*>(music8)->Release();
  // Listing the ports and starting the performance's audio need DirectMusic's
  // own interfaces, which no platform of this engine offers.
  WriteLog("DirectMusicPerformanceオブジェクトの初期化に失敗しました\n");
  return -1;
}

int StartDirectSound() {
  WriteLog("DirectSound の初期化を行います\n");
  WriteLog("DirectSound インターフェースの取得を行います....  ");
  void* object;
  if (plat::FAILED(CreateComObject(plat::CLSID_DirectSound, plat::CLSCTX_ALL, plat::IID_IDirectSound, &object)))
    return FailDirectSound("DirectSoundインターフェースの作成に失敗しました\n");
  SoundCore().directSound = static_cast<plat::IDirectSound*>(object);
  WriteLog("成功\n");
  WriteLog("引き続きインターフェースの初期化処理...  ");
  HRESULT hr = SoundCore().directSound->Initialize(nullptr);
  if (plat::FAILED(hr)) {
    WriteLog("初期化に失敗しました\n");
    WriteLogFmt("エラーコード %x", static_cast<unsigned>(hr));
    return FailDirectSound("");
  }
  WriteLog("成功\n");
  // Priority level is what lets SetFormat below change the primary buffer's format; DirectSound
  // refuses that at the normal level.
  if (plat::FAILED(SoundCore().directSound->SetCooperativeLevel(plat::GetDesktopWindow(), plat::DSSCL_PRIORITY)))
    return FailDirectSound("DirectSoundの協調レベルの設定に失敗しました\n");

  const DWORD location = SoundCore().softwareLocation == 1 ? plat::DSBCAPS_LOCSOFTWARE : 0;
  // DirectSound requires a size of 0 and no format for a primary buffer; the format is set
  // afterwards with SetFormat.
  plat::DSBUFFERDESC d{sizeof d, plat::DSBCAPS_PRIMARYBUFFER | location, 0, 0, nullptr, {}};
  if (plat::FAILED(SoundCore().directSound->CreateSoundBuffer(&d, &SoundCore().primaryBuffer, nullptr)))
    return FailDirectSound("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");

  // Zeroed because the result of GetCaps is not checked: flags left at 0 select mono and 8 bits
  // below.
  plat::DSCAPS caps{};
  caps.dwSize = sizeof caps;
  SoundCore().directSound->GetCaps(&caps);
  WORD channels = (caps.dwFlags & plat::DSCAPS_PRIMARYSTEREO) ? 2 : 1;
  WORD bits = (caps.dwFlags & plat::DSCAPS_PRIMARY16BIT) ? 16 : 8;
  DWORD rate = caps.dwMaxSecondarySampleRate < kPrimaryRateCap ? caps.dwMaxSecondarySampleRate : kPrimaryRateCap;
  // Bytes per frame. 16 bits in stereo give 16 / 8 * 2 = 4, and at 44100 Hz the byte rate passed
  // on is 4 * 44100 = 176400.
  auto block = static_cast<WORD>(bits / 8 * channels);
  plat::WAVEFORMATEX f{plat::WAVE_FORMAT_PCM, channels, rate, block * rate, block, bits, 0};
  // A refused format is only logged. The start still succeeds, and the primary buffer keeps the
  // format it had.
  if (plat::FAILED(SoundCore().primaryBuffer->SetFormat(&f)))
    WriteLog("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
  return 0;
}

// A silent buffer looped while the system runs keeps the device open and
// running.
void StartSilence() {
  // One frame is 2 channels * 2 bytes = 4 bytes, so kSilenceBytes holds 400 / 4 = 100 frames, a
  // little over 2 ms at 44100 Hz. That is enough because the buffer loops.
  plat::WAVEFORMATEX f{plat::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  const DWORD location = SoundCore().softwareLocation == 1 ? plat::DSBCAPS_LOCSOFTWARE : plat::DSBCAPS_STATIC;
  // Global focus keeps the buffer sounding while another application has the focus.
  plat::DSBUFFERDESC d{sizeof d, plat::DSBCAPS_GLOBALFOCUS | location, kSilenceBytes, 0, &f, {}};
  if (plat::FAILED(SoundCore().directSound->CreateSoundBuffer(&d, &SoundCore().silenceBuffer, nullptr))) {
    // Failure here does not fail InitSound: the field is left null, which ReleaseAll checks before
    // stopping the buffer.
    SoundCore().silenceBuffer = nullptr;
    WriteLog("無音バッファの作成に失敗しました");
    return;
  }
  void *p1, *p2;
  DWORD n1, n2;
  if (plat::FAILED(SoundCore().silenceBuffer->Lock(0, kSilenceBytes, &p1, &n1, &p2, &n2, 0))) {
    WriteLog("無音バッファのロックに失敗しました");
    Release(SoundCore().silenceBuffer);
    return;
  }
  std::memset(p1, 0, n1);
  // The second part is null when the locked stretch does not wrap around the buffer's end.
  if (p2) std::memset(p2, 0, n2);
  SoundCore().silenceBuffer->Unlock(p1, n1, p2, n2);
  SoundCore().silenceBuffer->SetCurrentPosition(0);
  SoundCore().silenceBuffer->Play(0, 0, plat::DSBPLAY_LOOPING);
}

const char* OkNo(DWORD flags, DWORD bit) { return (flags & bit) ? "OK" : "NO"; }

void LogDevices() {
  plat::DSCAPS caps{};
  caps.dwSize = sizeof caps;
  SoundCore().directSound->GetCaps(&caps);
  WriteLog("DirectSound デバイスを列挙します\n");
  AddLogIndent();
  // Loaded just to reach the enumeration function, and freed on each path that got the module.
  // Both early returns also undo the log indent and skip the capability lines further down.
  plat::HMODULE dll = plat::LoadLibraryA("DSOUND.DLL");
  if (!dll) {
    WriteLog("DSOUND.DLL のロードに失敗しました\n");
    SubLogIndent();
    return;
  }
  using EnumerateFn = HRESULT (*)(plat::LPDSENUMCALLBACKA, void*);
  auto enumerate = reinterpret_cast<EnumerateFn>(plat::GetProcAddress(dll, "DirectSoundEnumerateA"));
  if (!enumerate) {
    plat::FreeLibrary(dll);
    WriteLog("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
    SubLogIndent();
    return;
  }
  enumerate(&LogSoundDeviceEntry, nullptr);
  SubLogIndent();
  DWORD f = caps.dwFlags;
  // Rates are divided by 1000 and memory sizes by 1024, so 44100 is logged as 44.10KHz and 65536
  // bytes as 64.00KB.
  WriteLogFmt("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
              static_cast<double>(caps.dwMaxSecondarySampleRate) / 1000,
              static_cast<double>(caps.dwMinSecondarySampleRate) / 1000);
  WriteLogFmt("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n",
              static_cast<double>(caps.dwTotalHwMemBytes) / 1024, static_cast<double>(caps.dwFreeHwMemBytes) / 1024);
  WriteLog("利用可能サンプリング精度\n");
  WriteLogFmt(" プライマリ １６bit = %s  ８bit = %s ", OkNo(f, plat::DSCAPS_PRIMARY16BIT),
              OkNo(f, plat::DSCAPS_PRIMARY8BIT));
  WriteLogFmt(" セカンダリ １６bit = %s  ８bit = %s \n", OkNo(f, plat::DSCAPS_SECONDARY16BIT),
              OkNo(f, plat::DSCAPS_SECONDARY8BIT));
  WriteLog("利用可能チャンネル\n");
  WriteLogFmt(" プライマリ MONO = %s  STEREO = %s ", OkNo(f, plat::DSCAPS_PRIMARYMONO),
              OkNo(f, plat::DSCAPS_PRIMARYSTEREO));
  WriteLogFmt(" セカンダリ MONO = %s  STEREO = %s \n", OkNo(f, plat::DSCAPS_SECONDARYMONO),
              OkNo(f, plat::DSCAPS_SECONDARYSTEREO));
  plat::FreeLibrary(dll);
}

// The end of everything InitSound may have made, in EndSound's order.
void ReleaseAll() {
  // Nothing below may run while the thread is inside a refill or a mix.
  StopSoundThread();
  FinishOutputCapture();
  // Handles go while the device still exists, because their delete callbacks release sound
  // buffers, as TermSoftSoundRecord does.
  if (SoundCore().soundHandles.initialised) DeleteAllHandles(&SoundCore().soundHandles);
  if (SoundCore().softSoundHandles.initialised) {
    // The sample stores go first (the players kept), then the players.
    DeleteAllHandles(&SoundCore().softSoundHandles, &IsSoftSoundPlayer);
    DeleteAllHandles(&SoundCore().softSoundHandles, &IsSoftSoundSampleStore);
  }
  if (SoundCore().musicHandles.initialised) DeleteAllHandles(&SoundCore().musicHandles);
  // Comes after the music handles are deleted. Clearing the mark keeps a second pass from deleting
  // the file again.
  if (SoundCore().musicTempFileMark) plat::DeleteFileA(SoundCore().musicTempFile);
  SoundCore().musicTempFileMark = 0;
  TermHandleManagers();
  Release(SoundCore().musicPerformance);
  Release(SoundCore().musicLoader);
  if (SoundCore().primaryBuffer) SoundCore().primaryBuffer->Stop();
  Release(SoundCore().primaryBuffer);
  if (SoundCore().silenceBuffer) SoundCore().silenceBuffer->Stop();
  Release(SoundCore().silenceBuffer);
  // Goes last, after the buffers that were created from it.
  if (SoundCore().directSound) SoundCore().directSound->Release();
  SoundCore().directSound = nullptr;
}

}  // namespace

int InitSound() {
  // Both tests matter: directSound is set early in a start and initialised only near its end, so
  // this also turns away a call made in between.
  if (SoundCore().initialised || SoundCore().directSound) return -1;
  if (InitHandleManagers() < 0) {
    TermHandleManagers();
    return -1;
  }
  int started = -1;
  if (SoundCore().directMusicMode == SoundDeviceMode::kDirectMusic) {
    started = StartDirectMusic();
    if (started == 1) {
      // The mode is changed before the nested call, so that call takes the DirectSound branch and
      // cannot come back here. ReleaseAll first ends the managers, which the nested call makes
      // anew.
      SoundCore().directMusicMode = SoundDeviceMode::kDirectSound;
      ReleaseAll();
      return InitSound();
    }
  } else if (SoundCore().directMusicMode == SoundDeviceMode::kDirectSound) {
    started = StartDirectSound();
  } else {
    // Any other mode makes no device. It counts as started, but the directSound test below still
    // turns it into a failure.
    started = 0;
  }
  // A failed start leaves nothing behind: the managers and objects it made go.
  if (started < 0 || !SoundCore().directSound) {
    ReleaseAll();
    return -1;
  }

  StartSilence();
  SoundCore().loadParamDefaults = SoundLoadParams{0, 0, 2, 0};
  // Both lists are made empty before the sound thread starts, so the thread cannot meet them half
  // set up.
  InitHandleList(&SoundCore().streamListHead, &SoundCore().streamListTail);
  InitHandleList(&SoundCore().playerListHead, &SoundCore().playerListTail);
  SoundCore().musicFileHandle = -1;
  SoundCore().musicFileKind = MusicFileKind::kMusicHandle;
  SoundCore().mciLoop = SoundCore().mciPlaying = 0;
  LogDevices();
  SoundCore().initialised = 1;
  // With one processor the message pump refills and mixes instead.
  if (SystemCore().processorCount > 1) StartSoundThread();
  WriteLog("DirectSound の初期化は正常に終了しました\n");
  return 0;
}

int EndSound() {
  // After a failed InitSound this returns -1 and does nothing, since that path has already cleaned
  // up.
  if (!SoundCore().initialised || !SoundCore().directSound) return -1;
  ReleaseAll();
  WriteLog("DirectSound の終了処理は正常に終了しました\n");
  // Cleared after ReleaseAll, so delete callbacks run from here still see the system as
  // initialised; those run from a failed InitSound do not.
  SoundCore().initialised = 0;
  return 0;
}

namespace {

// One buffer's part of the activation hooks: 1 stops it when it plays and
// remembers that, 0 plays it again (when `resume` allows) with its own loop
// flag. A status that cannot be read leaves the buffer unmarked.
void SuspendBuffer(SoundBufferRecord* b, int* suspended, int* wasPlaying, int suspend, bool resume) {
  if (suspend) {
    DWORD status;
    // A repeated suspend must not read the status again. The first call stops a playing buffer and
    // stores wasPlaying = 1; a second reading would find it stopped, store 0, and the buffer would
    // never resume.
    if (*suspended || SoundBufferGetStatus(b, &status) != 0) return;
    *suspended = 1;
    *wasPlaying = (status & plat::DSBSTATUS_PLAYING) ? 1 : 0;
    if (*wasPlaying) SoundBufferStop(b);
  } else {
    // The mark is cleared even when the buffer is not restarted, so the next suspend takes a fresh
    // reading.
    if (*suspended && *wasPlaying && resume) SoundBufferPlay(b, b->loop);
    *suspended = 0;
  }
}

}  // namespace

int SuspendSoundHandles(int suspend) {
  if (!SoundCore().directSound || !SoundCore().soundHandles.initialised) return -1;
  HandleManager* m = &SoundCore().soundHandles;
  // Held for the whole walk, so the list cannot change under it through code that takes the same
  // lock. The head and tail nodes are markers without a record and are skipped.
  SectionLock locked(m->lock);
  for (HandleListNode* n = m->head.next; n != &m->tail; n = n->next) {
    auto* h = reinterpret_cast<SoundHandleRecord*>(n->record);
    // A handle can own several buffers, each with its own pair of marks, so one that was silent at
    // suspend stays silent while its neighbour resumes.
    for (int i = 0; i < kMaxSoundBuffers; ++i)
      if (h->buffers[i].valid) SuspendBuffer(&h->buffers[i], &h->suspended[i], &h->wasPlaying[i], suspend, true);
  }
  return 0;
}

int SuspendSoftSoundPlayers(int suspend) {
  if (!SoundCore().directSound || !SoundCore().softSoundHandles.initialised) return -1;
  HandleManager* m = &SoundCore().softSoundHandles;
  SectionLock locked(m->lock);
  for (HandleListNode* n = m->head.next; n != &m->tail; n = n->next) {
    auto* s = reinterpret_cast<SoftSoundHandleRecord*>(n->record);
    // Only players that the mixer serves are resumed.
    if (s->isPlayer && s->buffer.valid) SuspendBuffer(&s->buffer, &s->suspended, &s->wasPlaying, suspend, s->active);
  }
  return 0;
}

void GetSoundLoadParams(SoundLoadParams* out) { *out = SoundCore().loadParamDefaults; }

// Called once per device by the enumeration in LogDevices. Returning TRUE asks for the next
// device. Null strings are replaced because they would otherwise reach a %s.
plat::BOOL LogSoundDeviceEntry(plat::GUID*, const char* description, const char* module, void*) {
  WriteLogFmt("モジュール名:%15s  ドライバ記述:%s ", module ? module : "", description ? description : "");
  return plat::TRUE;
}

// The two kinds of record own different things: a player its ring, its buffer and a place in the
// player list, a sample store just its sample block.
int TermSoftSoundRecord(HandleHeader* record) {
  auto* s = reinterpret_cast<SoftSoundHandleRecord*>(record);
  if (s->isPlayer) {
    TermRingBuffer(&s->ring);
    if (s->buffer.valid) SoundBufferRelease(&s->buffer);
    // A null previous pointer means the node is in no list, so there is nothing to unlink.
    if (s->playerNode.previous) UnlinkHandleList(&s->playerNode);
  } else if (s->samples) {
    MemFree(s->samples);
    s->samples = nullptr;
  }
  return 0;
}

// Passed to DeleteAllHandles by ReleaseAll to name the records a pass must keep: players in the
// first pass, sample stores in the second.
int IsSoftSoundPlayer(HandleHeader* record) { return reinterpret_cast<SoftSoundHandleRecord*>(record)->isPlayer; }

int IsSoftSoundSampleStore(HandleHeader* record) { return IsSoftSoundPlayer(record) ? 0 : 1; }

}  // namespace zt
