// Test knobs of the DirectShow family; the program itself never calls them.
// The real filters run under every knob.
#pragma once

#include "platform/dshow/dshow.h"

namespace plat::knobs {

// A registered filter made unavailable is neither created by
// CoCreateInstance (REGDB_E_CLASSNOTREG) nor tried by Render, as on a
// system without it.
void SetDirectShowFilterAvailable(const CLSID& clsid, bool available);

// After `samples` more delivered samples the MPEG audio decoder's streaming
// thread stops as on a decoding error (EC_ERRORABORT), until set back to -1.
void SetMpegDecoderFailAfter(long samples);

// A generated movie in place of a file source: while set, RenderFile
// renders any file name as a source of `frames` video frames of the subtype
// (RGB24, RGB32, YV12, NV12, YUY2, UYVY, YVYU or NV11), each lasting
// `frameDuration`, followed by the end of the stream. RGB frames come bottom
// row first unless `topDown`; YUV frames are always top-down (a positive
// height). Samples carry `shortBy` bytes fewer than a frame needs. Null: off,
// and RenderFile knows no source for any file, as on a system without codecs.
struct TestMovieSource {
  GUID subtype;
  int width, height;
  bool topDown;
  int frames;
  REFERENCE_TIME frameDuration;
  int shortBy;
};
void SetDirectShowTestMovie(const TestMovieSource* source);
// Deliveries of the generated movies' samples begun and ended so far, in
// every graph. A paused renderer holds the sample it got until the graph
// runs, so that delivery stays begun.
struct TestMovieDeliveries {
  int begun, ended;
};
TestMovieDeliveries GetTestMovieDeliveries();

// The test movie's bytes: channel 0, 1, 2 (blue, green, red) of RGB pixel
// (x, y) of a frame; for YUV frames channel 0 is the luma and both chroma
// samples are 128, so that the picture is grey with that value.
inline BYTE TestMovieValue(int frame, int x, int y, int channel) {
  return static_cast<BYTE>(x * 3 + y * 5 + frame * 7 + channel * 85);
}

// Filters of the family alive now (graphs, filters, clocks), for leak checks.
int GetLiveDirectShowObjectCount();

}  // namespace plat::knobs
