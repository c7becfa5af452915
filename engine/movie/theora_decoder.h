// The engine's own Ogg Theora player. The file's pages are indexed once at
// open; a thread of the decoder's own keeps a stock of decoded frames ahead of
// the frame the movie wants to show, and the wanted frame is handed out as an
// X8R8G8B8 image and, when the device allows it, as a YUV offscreen surface.
//
// The main thread moves the current frame (SeekTheoraFrame, AdvanceTheoraFrame)
// and converts stock slots; the decode thread fills them. They share only
// atomics: the thread flags, the current frame and each slot's state, so that
// a slot being converted is never refilled under the converter.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <atomic>
#include <cstdint>

#include "engine/files/files.h"
#include "engine/image/base_image.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

// One page that completes at least one video packet.
struct TheoraPageEntry {
  int32_t offset;       // file offset of the page
  int32_t firstFrame;   // number of the first frame whose packet completes on the page
  int32_t keyFrame;     // 1 when a key-frame packet completes on the page
  int32_t packetCount;  // video packets completing on the page
};
static_assert(sizeof(TheoraPageEntry) == 16);

// A stock slot's state. Only the decode thread moves a slot out of free and
// filling; only the converter moves it into and out of converting.
enum TheoraSlotState : int { kSlotFree = 0, kSlotFilling = 1, kSlotReady = 2, kSlotConverting = 3 };

// Decoded planes, copied top row first with positive strides.
struct TheoraFrameStock {
  std::atomic<int> state;
  int frame;  // the frame whose picture the planes hold
  unsigned char* y;
  unsigned char* u;
  unsigned char* v;
  int yWidth, yHeight, yStride;
  int chromaWidth, chromaHeight, chromaStride;
};

struct TheoraMovieInfo {
  double frameRate;
  int frameCount;
  int width;
  int height;
};

// Decode thread states.
enum TheoraThreadState : int {
  kTheoraIdle = 0,
  kTheoraDecoding = 1,
  kTheoraSeeking = 2,
  kTheoraEnded = 3,
  kTheoraPaused = 4,
};

struct TheoraDecoder {
  std::atomic<int> threadState;
  std::atomic<int> pauseRequest, endRequest, seekRequest;
  std::atomic<int> seekTarget;
  std::atomic<int> endOfStream;
  plat::HANDLE thread;
  plat::DWORD threadId;
  FileFunctionTable files;
  StreamHandle file;
  ogg_sync_state sync;
  ogg_page page;
  ogg_stream_state stream;
  ogg_packet packet;
  int streamReady;  // the stream state is initialised
  th_info info;
  th_comment comment;
  th_setup_info* setup;
  th_dec_ctx* decoder;
  int serialNumber;
  int headerCount;
  TheoraPageEntry* pages;
  int64_t pageCount, pageCapacity;
  uint8_t* keyFrames;
  int64_t keyFrameCapacity;
  int64_t frameCount;
  std::atomic<int> currentFrame;  // -1 before the first seek
  int decodedPosition;            // the decode thread's alone
  TheoraFrameStock* stock;
  int stockCount;
  // The picture: its size and its place in the padded frame.
  int width, height, pictureX, pictureY;
  int chromaShiftX, chromaShiftY;  // each chroma plane's decimation
  BASEIMAGE image;
  std::atomic<int> surfaceLost;
  plat::IDirect3DSurface9* surface;
  plat::D3DFORMAT surfaceFormat;
  std::atomic<int> imageCurrent, surfaceCurrent;
  std::atomic<int> waitLogged;  // a wait gave up: logged once per decoder
};

// The most frames a movie may have (frame numbers are 32-bit).
constexpr int64_t kMaxTheoraFrames = 0x7FFFFFFE;
// The longest any wait on the decode thread may take before the call gives up.
constexpr int kTheoraWaitLimitMs = 5000;

// The conversion's tables: the clamp table for -512 .. 767 and the
// fixed-point (16384 = 1.0) YUV to RGB coefficients.
struct YuvTables {
  uint8_t clamp[1280];  // index + 512
  int32_t rFromV[256], gFromU[256], gFromV[256], bFromU[256], y[256];
};
// Built by the compiler (theora_decoder.cpp), so that every decode thread
// reads them from the start without a set-up step.
extern const YuvTables kYuvTables;

TheoraDecoder* OpenTheoraMovie(const FileFunctionTable* files, StreamHandle file, int stockCount, int onLoadingThread);
int CloseTheoraMovie(TheoraDecoder* d);
int SeekTheoraFrame(TheoraDecoder* d, int frame);
int AdvanceTheoraFrame(TheoraDecoder* d, int n);
int ConvertTheoraFrame(TheoraDecoder* d, int wantImage, int wantSurface, int onLoadingThread);
int GetTheoraInfo(const TheoraDecoder* d, TheoraMovieInfo* info);
int GetTheoraCurrentFrame(const TheoraDecoder* d);
BASEIMAGE* GetTheoraBaseImage(TheoraDecoder* d);
plat::IDirect3DSurface9* GetTheoraSurface(TheoraDecoder* d);
int MarkTheoraSurfaceLost(TheoraDecoder* d);
void CreateTheoraSurface(TheoraDecoder* d, int onLoadingThread);
void ReleaseTheoraSurface(TheoraDecoder* d, int onLoadingThread);
int ReadTheoraData(TheoraDecoder* d, int bytes);
int ParseTheoraHeaders(TheoraDecoder* d);
int DecodeTheoraFrames(TheoraDecoder* d, int n);
plat::DWORD TheoraDecodeThread(void* decoder);

// One stock slot's planes into 32-bit B, G, R, 255 pixels of the picture
// (the table formula for every chroma layout, each plane read at its own
// decimation from the picture offset on).
void ConvertTheoraPlanesToImage(const TheoraFrameStock* slot, int pictureX, int pictureY, int width, int height,
                                int chromaShiftX, int chromaShiftY, BASEIMAGE* image);
// Tests: false keeps the conversion to its SSE2 loop where AVX2 would run,
// so that both give their bytes on one machine.
void SetTheoraConversionAvx2(bool allowed);

}  // namespace zt
