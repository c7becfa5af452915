// Movie handles (handle type 6): an opened movie whose current picture a
// graph shows. An Ogg Theora file plays through the engine's own decoder
// (theora_decoder.h) with the file's Ogg Vorbis stream as its clock sound;
// any other file goes to a DirectShow graph.
//
// Everything runs on the main thread, the open possibly on a loading thread.
#pragma once

#include <cstdint>

#include "engine/base/handle.h"
#include "engine/image/base_image.h"
#include "engine/movie/movie_api.h"
#include "engine/movie/theora_decoder.h"
#include "platform/com/com.h"

namespace zt {

struct MovieHandleRecord;
using MovieFrameCallback = void (*)(MovieHandleRecord* movie, int data);

constexpr int kMaxMovieHandles = 100;
// Bit of the play type that makes a movie loop.
constexpr int kMoviePlayLoop = 2;

struct MovieHandleRecord {
  HandleHeader header;
  int playType;  // 1 after open; kMoviePlayLoop loops
  int theora;
  TheoraDecoder* decoder;
  int64_t startTime;  // microseconds of the high-resolution counter at which frame 0 would have been shown
  StreamHandle file;
  int clockSound;  // the file's Ogg Vorbis stream, or -1
  // The clock sound's last time while it played, and the counter then: once
  // the sound has finished, the clock goes on from there.
  int64_t soundClockTime, soundClockCounter;
  plat::IUnknown* graphBuilder;
  plat::IUnknown* mediaControl;
  plat::IUnknown* mediaSeeking;
  plat::IUnknown* basicAudio;
  plat::IUnknown* renderer;
  int64_t duration;  // 100-ns units
  int temporaryFile;
  char16_t temporaryPath[260];
  int64_t stopPosition;
  int width, height;
  int openSetting;
  int playing;
  int stopped;
  int updated;
  // Graph code's fields: frames carry no alpha here; 2 when the frame needs
  // a software conversion (24-bit RGB frames of a DirectShow movie), else 0.
  int alphaMovie;
  int conversionMode;
  BASEIMAGE frameImage;
  int externalBuffer;
  BASEIMAGE* currentImage;
  MovieFrameCallback frameCallback;
  int callbackData;
  // The frame the graph last received (-1: none yet, or its texture was lost).
  int graphFrame;
};

int InitMovieHandles();
int TermMovieHandles();
int CheckMovieSystemInit();
int OpenMovieFile(const int* openSetting, const char* fileName, int* width, int* height, int option,
                  int onLoadingThread);
int OpenMovieDirectShow(MovieHandleRecord* movie, const char* fileName, int* width, int* height);
MovieHandleRecord* GetMovieHandleRecord(int handle);
int SetMovieFrameCallback(int handle, MovieFrameCallback callback, int data);
int PlayMovieHandle(int handle, int playType, int onlyIfPlaying);
int PauseMovieHandle(int handle, int keepPlaying);
int RefreshMovieFrame(int handle, int unused);
int ResumeAllMovies();
int PauseAllMovies();
int MarkMovieSurfaceLost(int handle);
int DeleteMovieHandle(int handle);
int ReleaseMovie(HandleHeader* record);

// The frame callback of a movie graph: the movie's current picture into the
// graph's texture (through the YUV surface when the decoder has one) or its
// software image.
void TransferMovieFrameToGraph(MovieHandleRecord* movie, int graph);

// The graph layer's movie entries (open, frame graph, refresh, delete) and
// the device layer's surface-lost entry; engine start calls it.
void InstallMovieHooks();

}  // namespace zt
