#include "engine/movie/movie_handle.h"

#include "engine/base/base_api.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/section_lock.h"
#include "engine/files/files.h"
#include "engine/sound/sound_handle.h"
#include "engine/sound/sound_system.h"

namespace zt {

namespace {

HandleManager g_MovieHandles;

// The engine's movie open setting; nothing sets it.
int g_MovieOpenSetting = 0;

constexpr int kTheoraStockCount = 10;

int64_t NowMicroseconds() { return static_cast<int64_t>(GetHiResCount(0)); }

MovieHandleRecord* Movie(int handle) {
  if (!g_MovieHandles.initialised) return nullptr;
  return HandleRecord<MovieHandleRecord>(&g_MovieHandles, handle);
}

// Calls fn on every live movie, lowest slot first. The pass reads the slot
// table again for each slot, so a movie deleted by the call is skipped.
template <class F>
void ForEachMovie(F fn) {
  HandleManager* m = &g_MovieHandles;
  for (int slot = m->lowest; slot <= m->highest; ++slot) {
    HandleHeader* h = m->slots[slot];
    if (h && PendingLoads(h) == 0) fn(reinterpret_cast<MovieHandleRecord*>(h));
  }
}

// The clock sound's time in microseconds. While the sound plays its own
// time counts; once it has finished the clock goes on from its last time on
// the high-resolution counter, so that the picture neither jumps back to
// frame 0 nor stands still.
int64_t ClockSoundTime(MovieHandleRecord* m) {
  const int64_t now = NowMicroseconds();
  if (IsSoundHandlePlaying(m->clockSound) == 1) {
    const int ms = GetSoundHandleTime(m->clockSound);
    if (ms >= 0) {
      m->soundClockTime = static_cast<int64_t>(ms) * 1000;
      m->soundClockCounter = now;
    }
    return m->soundClockTime;
  }
  return m->soundClockTime + (now - m->soundClockCounter);
}

void RefreshTheora(MovieHandleRecord* m) {
  TheoraMovieInfo info;
  GetTheoraInfo(m->decoder, &info);
  const int64_t count = info.frameCount;
  const bool loop = (m->playType & kMoviePlayLoop) != 0;
  int64_t frame;
  bool clockRunning = false;
  if (m->clockSound == -1) {
    frame = static_cast<int64_t>(static_cast<double>(NowMicroseconds() - m->startTime) * info.frameRate / 1e6);
    if (frame < 0) frame = 0;
    if (frame >= count) frame = loop ? frame % count : count - 1;
  } else {
    clockRunning = IsSoundHandlePlaying(m->clockSound) == 1;
    frame = static_cast<int64_t>(static_cast<double>(ClockSoundTime(m)) * info.frameRate / 1e6);
    if (frame < 0) frame = 0;
    if (frame >= count) frame = count - 1;
  }
  const int current = GetTheoraCurrentFrame(m->decoder);
  if (frame != current) {
    const int64_t step = frame - current;
    AdvanceTheoraFrame(m->decoder, static_cast<int>(step > 0 ? step : count - current + frame));
  } else if (frame == count - 1 && !loop && !clockRunning) {
    // The last frame of a movie that does not loop: it stops there, whether
    // it ran on the counter or its sound has finished.
    m->playing = 0;
    m->stopped = 1;
  }
}

}  // namespace

int InitMovieHandles() {
  if (g_MovieHandles.initialised) return -1;
  return InitHandleManager(&g_MovieHandles, HandleTypeBits(kHandleMovie), sizeof(MovieHandleRecord),
                           kMaxMovieHandles, nullptr, &ReleaseMovie, "ムービー");
}

int TermMovieHandles() {
  if (!g_MovieHandles.initialised) return -1;
  DeleteAllHandles(&g_MovieHandles);
  TermHandleManager(&g_MovieHandles);
  return 0;
}

int CheckMovieSystemInit() { return g_MovieHandles.initialised ? 0 : -1; }

void GetMovieOpenSetting(int* out) { *out = g_MovieOpenSetting; }

int OpenMovieFile(const int* openSetting, const char* fileName, int* width, int* height, int, int onLoadingThread) {
  if (!g_MovieHandles.initialised || !fileName) return -1;
  const int handle = CreateHandle(&g_MovieHandles);
  if (handle < 0) return -1;
  auto* m = reinterpret_cast<MovieHandleRecord*>(GetHandleRecord(&g_MovieHandles, handle));
  m->clockSound = -1;
  m->graphFrame = -1;
  m->openSetting = openSetting ? *openSetting : 0;
  m->file = FileOpen(fileName, 0, 1, 0);
  if (m->file) {
    m->decoder = OpenTheoraMovie(GetFileFunctionTable(), m->file, kTheoraStockCount, onLoadingThread);
    if (!m->decoder) {
      FileClose(m->file);
      m->file = 0;
    }
  }
  if (m->decoder) {
    if (g_SoundSys.directSound) {
      SoundLoadParams params = g_SoundSys.loadParamDefaults;
      params.dataType = 3;
      params.decoderDisableMask = 0xFFFFFFFBu;  // Ogg Vorbis only
      params.decoderOption = 1;
      m->clockSound = LoadSoundMemBase(&params, fileName, 1, -1, 0, onLoadingThread);
    }
    TheoraMovieInfo info;
    GetTheoraInfo(m->decoder, &info);
    m->width = info.width;
    m->height = info.height;
    m->theora = 1;
    m->currentImage = GetTheoraBaseImage(m->decoder);
  } else {
    m->temporaryFile = 0;
    if (OpenMovieDirectShow(m, fileName, width, height) < 0) {
      WriteLog("ムービーファイルオープン処理時にエラーが発生しました");
      DeleteHandle(&g_MovieHandles, handle);
      return -1;
    }
    m->currentImage = &m->frameImage;
  }
  if (width) *width = m->width;
  if (height) *height = m->height;
  m->stopped = 1;
  m->playType = 1;
  m->playing = 0;
  return handle;
}

int OpenMovieDirectShow(MovieHandleRecord*, const char*, int*, int*) {
  // This system has no DirectShow filter graph to render other movie files.
  WriteLog("CLSID_FilterGraph の作成に失敗しました\n");
  return -1;
}

MovieHandleRecord* GetMovieHandleRecord(int handle) { return Movie(handle); }

int SetMovieFrameCallback(int handle, MovieFrameCallback callback, int data) {
  MovieHandleRecord* m = Movie(handle);
  if (!m) return -1;
  m->frameCallback = callback;
  m->callbackData = data;
  return 0;
}

int PlayMovieHandle(int handle, int playType, int onlyIfPlaying) {
  MovieHandleRecord* m = Movie(handle);
  if (!m) return -1;
  if (playType != -1) m->playType = playType;
  if (!m->stopped || (onlyIfPlaying == 1 && !m->playing)) return 0;
  const int type = m->playType == 0 ? 1 : m->playType;
  if (m->theora) {
    TheoraMovieInfo info;
    GetTheoraInfo(m->decoder, &info);
    const int current = GetTheoraCurrentFrame(m->decoder);
    m->startTime = NowMicroseconds() - static_cast<int64_t>(1e6 / info.frameRate * current);
    if (m->clockSound != -1) {
      // The sound loops with a looping movie, else plays once.
      PlaySoundHandle(m->clockSound, (type & kMoviePlayLoop) ? 3 : 1, 0);
      m->soundClockTime = static_cast<int64_t>(1e6 / info.frameRate * current);
      m->soundClockCounter = NowMicroseconds();
    }
  }
  m->stopped = 0;
  m->playType = type;
  m->playing = 1;
  return 0;
}

int PauseMovieHandle(int handle, int keepPlaying) {
  MovieHandleRecord* m = Movie(handle);
  if (!m) return -1;
  if (!m->stopped) {
    if (m->theora) {
      if (m->clockSound != -1) StopSoundHandle(m->clockSound);
      RefreshMovieFrame(handle, 0);
    }
    m->stopped = 1;
    if (!keepPlaying) m->playing = 0;
  }
  return 0;
}

int RefreshMovieFrame(int handle, int) {
  MovieHandleRecord* m = Movie(handle);
  if (!m) return -1;
  if (m->theora) {
    if (!m->stopped) RefreshTheora(m);
    if (m->frameCallback) {
      m->frameCallback(m, m->callbackData);
      m->updated = 1;
    }
  }
  return 0;
}

int ResumeAllMovies() {
  if (!g_MovieHandles.initialised) return -1;
  ForEachMovie([](MovieHandleRecord* m) { PlayMovieHandle(m->header.handle, -1, 1); });
  return 0;
}

int PauseAllMovies() {
  if (!g_MovieHandles.initialised) return -1;
  ForEachMovie([](MovieHandleRecord* m) { PauseMovieHandle(m->header.handle, 1); });
  return 0;
}

int MarkMovieSurfaceLost(int handle) {
  MovieHandleRecord* m = Movie(handle);
  if (!m) return -1;
  if (m->theora) MarkTheoraSurfaceLost(m->decoder);
  // The graph's texture goes with the device: it takes the frame again.
  m->graphFrame = -1;
  return 0;
}

int DeleteMovieHandle(int handle) {
  if (!g_MovieHandles.initialised) return -1;
  return DeleteHandle(&g_MovieHandles, handle);
}

int ReleaseMovie(HandleHeader* record) {
  auto* m = reinterpret_cast<MovieHandleRecord*>(record);
  if (m->theora || m->decoder) {
    CloseTheoraMovie(m->decoder);
    m->decoder = nullptr;
    if (m->clockSound != -1) DeleteSoundHandle(m->clockSound, 0);
    m->clockSound = -1;
  }
  if (m->file) FileClose(m->file);
  m->file = 0;
  if (m->frameImage.pixels && !m->externalBuffer) FreeBaseImage(&m->frameImage);
  plat::IUnknown** interfaces[] = {&m->basicAudio, &m->mediaSeeking, &m->mediaControl, &m->graphBuilder};
  for (plat::IUnknown** i : interfaces) {
    if (*i) (*i)->Release();
    *i = nullptr;
  }
  return 0;
}

}  // namespace zt
