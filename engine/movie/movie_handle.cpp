#include "engine/movie/movie_handle.h"

#include <algorithm>
#include <string>

#include "engine/base/base_api.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/section_lock.h"
#include "engine/base/system_state.h"
#include "engine/files/files.h"
#include "engine/movie/movie_core.h"
#include "engine/movie/movie_renderer.h"
#include "engine/sound/sound_handle.h"
#include "engine/sound/sound_system.h"
#include "platform/dshow/dshow.h"

namespace zt {

namespace {

constexpr int kTheoraStockCount = 10;

// A DirectShow movie without a duration counts as one frame at 60 a second.
constexpr int64_t kDefaultMovieDuration = 166666;
// Pieces of the temporary copy of a movie the graph could not render where it lies.
constexpr size_t kTemporaryCopyPiece = 1048576;
// How long the open waits for a DirectShow movie's first frame.
constexpr plat::LONG kFirstFrameWaitMs = 5000;

template <class T>
T* QueryCom(plat::IUnknown* object, const plat::IID& iid) {
  void* out = nullptr;
  return object && plat::SUCCEEDED(object->QueryInterface(iid, &out)) ? static_cast<T*>(out) : nullptr;
}

MovieRenderer* RendererOf(MovieHandleRecord* m) {
  return static_cast<MovieRenderer*>(static_cast<plat::IBaseFilter*>(m->renderer));
}

// Lets go of the graph and what was taken from it, the renderer last, so
// that the frame image (the renderer's buffer) stays valid to the end.
void ReleaseDirectShow(MovieHandleRecord* m) {
  if (m->mediaControl) static_cast<plat::IMediaControl*>(m->mediaControl)->Stop();
  plat::IUnknown** interfaces[] = {&m->basicAudio, &m->mediaSeeking, &m->mediaControl, &m->graphBuilder, &m->renderer};
  for (plat::IUnknown** i : interfaces) {
    if (*i) (*i)->Release();
    *i = nullptr;
  }
}

void DeleteTemporaryCopy(MovieHandleRecord* m) {
  if (!m->temporaryFile) return;
  char path[plat::MAX_PATH * 2 + 2] = {};
  if (plat::WideCharToMultiByte(plat::CP_ACP, 0, reinterpret_cast<const plat::WCHAR*>(m->temporaryPath), -1, path,
                                sizeof path, nullptr, nullptr) > 0)
    plat::DeleteFileA(path);
  m->temporaryFile = 0;
  m->temporaryPath[0] = 0;
}

// Copies a file the graph could not render where it lies (inside an
// archive, say) into a temporary file and renders that. A copy that comes
// out short is not rendered: the copy goes and the open fails.
int RenderTemporaryCopy(MovieHandleRecord* m, plat::IGraphBuilder* graph, const char* fileName) {
  const StreamHandle file = FileOpen(fileName, 0, 1, 0);
  if (!file) return -1;
  FileSeek(file, 0, 2);
  const int64_t size = FileTell(file);
  FileSeek(file, 0, 0);
  char* buffer = size >= 0 ? static_cast<char*>(MemAlloc(kTemporaryCopyPiece)) : nullptr;
  char path[kPathBufferSize];
  const plat::HANDLE temp = buffer ? CreateTempFile(path) : nullptr;
  if (!temp) {
    if (buffer) MemFree(buffer);
    FileClose(file);
    return -1;
  }
  m->temporaryFile = 1;
  plat::MultiByteToWideChar(plat::CP_ACP, 0, path, -1, reinterpret_cast<plat::WCHAR*>(m->temporaryPath), 260);
  m->temporaryPath[259] = 0;
  bool complete = true;
  for (int64_t left = size; left > 0 && complete;) {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(left, kTemporaryCopyPiece));
    const size_t read = FileReadData(buffer, 1, piece, file);
    plat::DWORD written = 0;
    complete = read == piece && plat::WriteFile(temp, buffer, static_cast<plat::DWORD>(read), &written, nullptr) &&
               written == read;
    left -= static_cast<int64_t>(piece);
  }
  plat::CloseHandle(temp);
  FileClose(file);
  MemFree(buffer);
  if (!complete || plat::FAILED(graph->RenderFile(reinterpret_cast<const plat::WCHAR*>(m->temporaryPath), nullptr))) {
    DeleteTemporaryCopy(m);
    return -1;
  }
  return 0;
}

// The renderer's newest frame, when one arrived, as the movie's frame image
// (the pixels stay the renderer's until the next take). A frame taken is
// described whether or not a callback waits for it: taking clears the
// renderer's flag, so a frame dropped here would never be shown.
bool TakeRendererFrame(MovieHandleRecord* m) {
  MovieRendererFrame frame;
  if (!m->renderer || !RendererOf(m)->TakeFrame(&frame)) return false;
  if (frame.rgb24)
    InitColorFormatRGB8(&m->frameImage.format);
  else
    InitColorFormatXRGB8(&m->frameImage.format);
  m->frameImage.width = frame.width;
  m->frameImage.height = frame.height;
  m->frameImage.pitch = frame.pitch;
  m->frameImage.pixels = const_cast<void*>(frame.pixels);
  m->frameImage.mipMapCount = 0;
  m->externalBuffer = 1;
  m->currentImage = &m->frameImage;
  return true;
}

// The newest frame to the frame callback; then the end of the stream: a
// looping movie starts over, another stops. A callback that has seen no
// frame yet (set after the open took the first one) gets the one shown.
void RefreshDirectShow(MovieHandleRecord* m) {
  const bool fresh = TakeRendererFrame(m);
  if (m->frameCallback && (fresh || (!m->updated && m->frameImage.pixels))) {
    m->frameCallback(m, m->callbackData);
    m->updated = 1;
  }
  auto* seeking = static_cast<plat::IMediaSeeking*>(m->mediaSeeking);
  auto* control = static_cast<plat::IMediaControl*>(m->mediaControl);
  if (!seeking || !control) return;
  plat::LONGLONG position = 0;
  if (plat::FAILED(seeking->GetCurrentPosition(&position)) || position < m->stopPosition) return;
  if (m->playType & kMoviePlayLoop) {
    plat::LONGLONG start = 0;
    seeking->SetPositions(&start, plat::AM_SEEKING_AbsolutePositioning, nullptr, plat::AM_SEEKING_NoPositioning);
    control->Run();
  } else {
    m->playing = 0;
    m->stopped = 1;
  }
}

int64_t NowMicroseconds() { return static_cast<int64_t>(GetHiResCount(0)); }

MovieHandleRecord* Movie(int handle) {
  if (!MovieCore().handles.initialised) return nullptr;
  return HandleRecord<MovieHandleRecord>(&MovieCore().handles, handle);
}

// Calls fn on every live movie, lowest slot first. The pass reads the slot
// table again for each slot, so a movie deleted by the call is skipped.
template <class F>
void ForEachMovie(F fn) {
  HandleManager* m = &MovieCore().handles;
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
  if (MovieCore().handles.initialised) return -1;
  return InitHandleManager(&MovieCore().handles, HandleTypeBits(kHandleMovie), sizeof(MovieHandleRecord),
                           kMaxMovieHandles, nullptr, &ReleaseMovie, "ムービー");
}

int TermMovieHandles() {
  if (!MovieCore().handles.initialised) return -1;
  DeleteAllHandles(&MovieCore().handles);
  TermHandleManager(&MovieCore().handles);
  return 0;
}

int CheckMovieSystemInit() { return MovieCore().handles.initialised ? 0 : -1; }

int OpenMovieFile(const int* openSetting, const char* fileName, int* width, int* height, int, int onLoadingThread) {
  if (!MovieCore().handles.initialised || !fileName) return -1;
  const int handle = CreateHandle(&MovieCore().handles);
  if (handle < 0) return -1;
  auto* m = reinterpret_cast<MovieHandleRecord*>(GetHandleRecord(&MovieCore().handles, handle));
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
    if (SoundCore().directSound) {
      SoundLoadParams params = SoundCore().loadParamDefaults;
      params.dataType = kSoundDataFileStream;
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
      DeleteHandle(&MovieCore().handles, handle);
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

int OpenMovieDirectShow(MovieHandleRecord* movie, const char* fileName, int* width, int* height) {
  MovieHandleRecord* m = movie;
  const char* failure = nullptr;
  std::string openFailure;
  void* out = nullptr;
  plat::IGraphBuilder* graph = nullptr;
  if (plat::FAILED(plat::CoCreateInstance(plat::CLSID_FilterGraph, nullptr, plat::CLSCTX_INPROC_SERVER,
                                          plat::IID_IGraphBuilder, &out))) {
    failure = "CLSID_FilterGraph の作成に失敗しました\n";
  } else {
    graph = static_cast<plat::IGraphBuilder*>(out);
    m->graphBuilder = graph;
    plat::HRESULT hr = plat::E_OUTOFMEMORY;
    MovieRenderer* renderer = CreateMovieRenderer(nullptr, &hr);
    m->renderer = static_cast<plat::IBaseFilter*>(renderer);
    if (!renderer || plat::FAILED(graph->AddFilter(renderer, u"MovieRenderer"))) {
      failure = "Could not add renderer filter to graph!\n";
    } else if (!(m->basicAudio = QueryCom<plat::IBasicAudio>(graph, plat::IID_IBasicAudio))) {
      failure = "BasicAudio インターフェースの取得に失敗しました\n";
    } else if (!(m->mediaControl = QueryCom<plat::IMediaControl>(graph, plat::IID_IMediaControl))) {
      failure = "IID_IMediaControlインターフェイスの取得に失敗しました\n";
    } else if (!(m->mediaSeeking = QueryCom<plat::IMediaSeeking>(graph, plat::IID_IMediaSeeking))) {
      failure = "IID_IMediaSeekingインターフェイスの取得に失敗しました\n";
    } else {
      plat::WCHAR wide[260] = {};
      plat::MultiByteToWideChar(plat::CP_ACP, 0, fileName, -1, wide, 260);
      wide[259] = 0;
      if (plat::FAILED(graph->RenderFile(wide, nullptr)) &&
          (m->temporaryFile || RenderTemporaryCopy(m, graph, fileName) < 0)) {
        openFailure = std::string("ファイル:") + fileName + " が開けませんでした\n";
        failure = openFailure.c_str();
      }
    }
  }
  if (failure) {
    WriteLog(failure);
    ReleaseDirectShow(m);
    return -1;
  }
  auto* seeking = static_cast<plat::IMediaSeeking*>(m->mediaSeeking);
  plat::LONGLONG duration = 0, stop = 0;
  seeking->GetDuration(&duration);
  seeking->GetStopPosition(&stop);
  m->duration = duration == 0 ? kDefaultMovieDuration : duration;
  m->stopPosition = stop;
  MovieRenderer* renderer = RendererOf(m);
  m->width = renderer->width();
  m->height = renderer->height();
  // A 24-bit RGB frame needs a software conversion before it becomes a texture.
  m->conversionMode = renderer->format() == kMovieRendererRGB24 ? 2 : 0;
  // A stopped graph delivers nothing: paused, it cues its first frame, which
  // an opened movie shows until it plays. A source slower than the wait
  // leaves the frame to a later refresh.
  auto* control = static_cast<plat::IMediaControl*>(m->mediaControl);
  if (plat::SUCCEEDED(control->Pause())) {
    plat::LONG state = 0;
    control->GetState(kFirstFrameWaitMs, &state);
    TakeRendererFrame(m);
  }
  if (width) *width = m->width;
  if (height) *height = m->height;
  return 0;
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
  if (!m->theora && m->mediaControl) {
    static_cast<plat::IMediaControl*>(m->mediaControl)->Run();
  } else if (m->theora) {
    TheoraMovieInfo info;
    GetTheoraInfo(m->decoder, &info);
    const int current = GetTheoraCurrentFrame(m->decoder);
    m->startTime = NowMicroseconds() - static_cast<int64_t>(1e6 / info.frameRate * current);
    if (m->clockSound != -1) {
      // The sound loops with a looping movie, else plays once.
      PlaySoundHandle(m->clockSound, (type & kMoviePlayLoop) ? kPlayTypeLoop : kPlayTypeBack, kPlayResume);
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
    if (!m->theora) {
      if (!m->mediaControl) return 0;
      static_cast<plat::IMediaControl*>(m->mediaControl)->Pause();
    } else {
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
  } else {
    RefreshDirectShow(m);
  }
  return 0;
}

int ResumeAllMovies() {
  if (!MovieCore().handles.initialised) return -1;
  ForEachMovie([](MovieHandleRecord* m) { PlayMovieHandle(m->header.handle, -1, 1); });
  return 0;
}

int PauseAllMovies() {
  if (!MovieCore().handles.initialised) return -1;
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
  if (!MovieCore().handles.initialised) return -1;
  return DeleteHandle(&MovieCore().handles, handle);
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
  m->frameImage.pixels = nullptr;
  ReleaseDirectShow(m);
  DeleteTemporaryCopy(m);
  return 0;
}

}  // namespace zt
