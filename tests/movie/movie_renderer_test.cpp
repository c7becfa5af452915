// The movie renderer filter: which media types it takes, and the frames of
// each subtype and row order as they come out of a real filter graph fed by
// the DirectShow stand-in's generated movie source.
#include "engine/movie/movie_renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/knobs.h"
#include "tests/wait_until.h"

namespace zt {
namespace {

using namespace plat;

template <class T>
T* Query(IUnknown* object, const IID& iid) {
  void* out = nullptr;
  return SUCCEEDED(object->QueryInterface(iid, &out)) ? static_cast<T*>(out) : nullptr;
}

AM_MEDIA_TYPE VideoType(const GUID& subtype, VIDEOINFOHEADER* info, int width, int height) {
  *info = {};
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = height;
  return {
      MEDIATYPE_Video, subtype, TRUE, FALSE, 0, FORMAT_VideoInfo, nullptr, sizeof *info, reinterpret_cast<BYTE*>(info)};
}

class MovieRendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void SetUp() override { renderer_ = CreateMovieRenderer(nullptr, nullptr); }
  void TearDown() override {
    knobs::SetDirectShowTestMovie(nullptr);
    if (graph_) graph_->Release();
    renderer_->Release();
    EXPECT_EQ(knobs::GetLiveDirectShowObjectCount(), 0);
  }

  // A graph that renders the knob's movie into the renderer.
  void BuildGraph(const knobs::TestMovieSource& movie) {
    knobs::SetDirectShowTestMovie(&movie);
    void* out = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &out), S_OK);
    graph_ = static_cast<IGraphBuilder*>(out);
    ASSERT_EQ(graph_->AddFilter(renderer_, u"MovieRenderer"), S_OK);
    ASSERT_EQ(graph_->RenderFile(u"Z:\\movie.avi", nullptr), S_OK);
  }

  // Renders the knob's movie into the renderer and runs it to its end.
  void PlayThroughGraph(const knobs::TestMovieSource& movie) {
    ASSERT_NO_FATAL_FAILURE(BuildGraph(movie));
    auto* control = Query<IMediaControl>(graph_, IID_IMediaControl);
    auto* events = Query<IMediaEvent>(graph_, IID_IMediaEvent);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
    control->Release();
    events->Release();
  }

  MovieRenderer* renderer_ = nullptr;
  IGraphBuilder* graph_ = nullptr;
};

TEST_F(MovieRendererTest, MediaTypesAreCheckedInOrderAndFramesOutsideTheLimitsRefused) {
  EXPECT_EQ(renderer_->CheckMediaType(nullptr), E_POINTER);
  VIDEOINFOHEADER info;
  AM_MEDIA_TYPE type = VideoType(MEDIASUBTYPE_RGB32, &info, 4, 4);
  type.formattype = FORMAT_VideoInfo2;
  EXPECT_EQ(renderer_->CheckMediaType(&type), E_INVALIDARG);
  type = VideoType(MEDIASUBTYPE_RGB32, &info, 4, 4);
  type.majortype = MEDIATYPE_Audio;
  EXPECT_EQ(renderer_->CheckMediaType(&type), E_FAIL);
  type = VideoType(MEDIASUBTYPE_PCM, &info, 4, 4);
  EXPECT_EQ(renderer_->CheckMediaType(&type), E_FAIL);

  const GUID subtypes[] = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_YV12, MEDIASUBTYPE_NV12,
                           MEDIASUBTYPE_YUY2,  MEDIASUBTYPE_UYVY,  MEDIASUBTYPE_YVYU, MEDIASUBTYPE_NV11};
  for (int format = 0; format < 8; ++format) {
    type = VideoType(subtypes[format], &info, 8, -6);
    EXPECT_EQ(renderer_->CheckMediaType(&type), S_OK);
    EXPECT_EQ(renderer_->format(), format);
  }

  // The format block is the upstream filter's word: short, missing, empty
  // or oversized frames are refused before anything is allocated.
  type = VideoType(MEDIASUBTYPE_RGB32, &info, 4, 4);
  type.cbFormat = sizeof info - 1;
  EXPECT_EQ(renderer_->CheckMediaType(&type), E_INVALIDARG);
  type.pbFormat = nullptr;
  type.cbFormat = sizeof info;
  EXPECT_EQ(renderer_->CheckMediaType(&type), E_INVALIDARG);
  const int sizes[][2] = {{0, 4}, {4, 0}, {-4, 4}, {40000, 4}, {4, INT32_MIN}, {32768, 32768}};
  for (const auto& s : sizes) {
    type = VideoType(MEDIASUBTYPE_RGB32, &info, s[0], s[1]);
    EXPECT_EQ(renderer_->CheckMediaType(&type), E_INVALIDARG) << s[0] << " x " << s[1];
    EXPECT_EQ(renderer_->SetMediaType(&type), E_INVALIDARG) << s[0] << " x " << s[1];
  }
}

TEST_F(MovieRendererTest, SetMediaTypeGivesPitchAndRowOrder) {
  struct Case {
    GUID subtype;
    int width, height;
    int pitch, bottomUp;
  } cases[] = {
      {MEDIASUBTYPE_RGB24, 3, 2, 12, 1}, {MEDIASUBTYPE_RGB24, 4, -2, 12, 0}, {MEDIASUBTYPE_RGB24, 5, 2, 16, 1},
      {MEDIASUBTYPE_RGB32, 5, 2, 20, 1}, {MEDIASUBTYPE_YV12, 6, 4, 24, 0},   {MEDIASUBTYPE_YUY2, 6, -4, 24, 0},
  };
  for (const Case& c : cases) {
    VIDEOINFOHEADER info;
    AM_MEDIA_TYPE type = VideoType(c.subtype, &info, c.width, c.height);
    ASSERT_EQ(renderer_->SetMediaType(&type), S_OK);
    EXPECT_EQ(renderer_->pitch(), c.pitch) << c.width;
    EXPECT_EQ(renderer_->bottomUp(), c.bottomUp) << c.width;
    EXPECT_EQ(renderer_->height(), std::abs(c.height));
  }
}

struct GraphCase {
  const char* name;
  GUID subtype;
  int width, height;
  bool topDown;
};

void PrintTo(const GraphCase& c, std::ostream* out) { *out << c.name; }

class MovieRendererGraphTest : public MovieRendererTest, public ::testing::WithParamInterface<GraphCase> {};

// The last frame of the movie, pixel by pixel against the source's pattern:
// RGB channels as they are, YUV frames (grey) as their luma in every channel.
TEST_P(MovieRendererGraphTest, FramesArriveTopDownWithTheirPixels) {
  const GraphCase& c = GetParam();
  const knobs::TestMovieSource movie{c.subtype, c.width, c.height, c.topDown, 3, 10000, 0};
  PlayThroughGraph(movie);
  MovieRendererFrame frame{};
  ASSERT_TRUE(renderer_->TakeFrame(&frame));
  EXPECT_FALSE(renderer_->TakeFrame(&frame)) << "a frame is taken once";
  ASSERT_EQ(frame.width, c.width);
  ASSERT_EQ(frame.height, c.height);
  const bool rgb24 = c.subtype == MEDIASUBTYPE_RGB24;
  const bool yuv = !rgb24 && c.subtype != MEDIASUBTYPE_RGB32;
  EXPECT_EQ(frame.rgb24, rgb24 ? 1 : 0);
  EXPECT_EQ(frame.pitch, rgb24 ? (c.width * 3 + 3) / 4 * 4 : c.width * 4);
  const int bytes = rgb24 ? 3 : 4;
  int wrong = 0;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        const BYTE got = static_cast<const BYTE*>(frame.pixels)[y * frame.pitch + x * bytes + ch];
        const BYTE want = knobs::TestMovieValue(2, x, y, yuv ? 0 : ch);
        if (got != want && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << " channel " << ch;
      }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(SubtypesAndRowOrders, MovieRendererGraphTest,
                         ::testing::Values(GraphCase{"RGB24BottomUp", MEDIASUBTYPE_RGB24, 5, 3, false},
                                           GraphCase{"RGB24TopDown", MEDIASUBTYPE_RGB24, 5, 3, true},
                                           GraphCase{"RGB32BottomUp", MEDIASUBTYPE_RGB32, 7, 4, false},
                                           GraphCase{"RGB32TopDown", MEDIASUBTYPE_RGB32, 7, 4, true},
                                           GraphCase{"YV12", MEDIASUBTYPE_YV12, 8, 6, false},
                                           GraphCase{"NV12", MEDIASUBTYPE_NV12, 8, 6, false},
                                           GraphCase{"YUY2", MEDIASUBTYPE_YUY2, 8, 6, false},
                                           GraphCase{"YUY2TopDown", MEDIASUBTYPE_YUY2, 8, 6, true},
                                           GraphCase{"UYVY", MEDIASUBTYPE_UYVY, 8, 6, false},
                                           GraphCase{"YVYU", MEDIASUBTYPE_YVYU, 8, 6, false},
                                           GraphCase{"NV11", MEDIASUBTYPE_NV11, 8, 6, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the graph streams, every frame the main thread takes is one whole
// frame: each of its pixels belongs to the frame its first pixel names.
TEST_F(MovieRendererTest, TakenFramesAreWholeWhileTheGraphStreams) {
  const knobs::TestMovieSource movie{MEDIASUBTYPE_RGB32, 64, 32, true, 30, 0, 0};
  ASSERT_NO_FATAL_FAILURE(BuildGraph(movie));
  auto* filter = Query<IMediaFilter>(graph_, IID_IMediaFilter);
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);  // as fast as it goes
  filter->Release();
  auto* control = Query<IMediaControl>(graph_, IID_IMediaControl);
  auto* events = Query<IMediaEvent>(graph_, IID_IMediaEvent);
  ASSERT_EQ(control->Run(), S_OK);
  int taken = 0, torn = 0;
  LONG code = 0;
  for (bool done = false; !done;) {
    done = events->WaitForCompletion(0, &code) == S_OK;
    MovieRendererFrame frame{};
    if (!renderer_->TakeFrame(&frame)) continue;
    ++taken;
    const auto* p = static_cast<const BYTE*>(frame.pixels);
    const int index = (p[0] - knobs::TestMovieValue(0, 0, 0, 0)) / 7 % 256;
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x)
        if (p[y * frame.pitch + x * 4 + 1] != knobs::TestMovieValue(index, x, y, 1)) ++torn;
  }
  EXPECT_GE(taken, 1);
  EXPECT_EQ(torn, 0);
  control->Stop();
  control->Release();
  events->Release();
}

// A paused graph cues its first frame: GetState waits for it, the renderer
// holds it as the still picture, and nothing further comes until Run. A
// graph that stops and pauses again cues its first frame anew.
TEST_F(MovieRendererTest, APausedGraphCuesItsFirstFrame) {
  const knobs::TestMovieSource movie{MEDIASUBTYPE_RGB32, 6, 4, false, 3, 100000, 0};
  ASSERT_NO_FATAL_FAILURE(BuildGraph(movie));
  auto* control = Query<IMediaControl>(graph_, IID_IMediaControl);
  LONG state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK) << "a stopped graph has nothing to wait for";
  EXPECT_EQ(state, State_Stopped);
  for (int round = 0; round < 2; ++round) {
    const knobs::TestMovieDeliveries before = knobs::GetTestMovieDeliveries();
    ASSERT_EQ(control->Pause(), S_OK);
    ASSERT_EQ(control->GetState(5000, &state), S_OK) << round;
    EXPECT_EQ(state, State_Paused);
    MovieRendererFrame frame{};
    ASSERT_TRUE(renderer_->TakeFrame(&frame)) << round;
    int wrong = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x)
        for (int c = 0; c < 3; ++c)
          wrong +=
              static_cast<const BYTE*>(frame.pixels)[y * frame.pitch + x * 4 + c] != knobs::TestMovieValue(0, x, y, c);
    EXPECT_EQ(wrong, 0) << round;
    // The source waits inside its first delivery, which the renderer holds
    // until Run: no second frame can come.
    const knobs::TestMovieDeliveries now = knobs::GetTestMovieDeliveries();
    EXPECT_EQ(now.begun, before.begun + 1) << round;
    EXPECT_EQ(now.ended, before.ended) << round;
    EXPECT_FALSE(renderer_->TakeFrame(&frame)) << "paused: no second frame";
    ASSERT_EQ(control->Stop(), S_OK);
  }
  control->Release();
}

// A frame waiting for its time when the graph stops is given up: the stop
// ends the wait, the source's delivery returns and its thread is joined,
// whatever time the frame was due.
TEST_F(MovieRendererTest, StoppingEndsTheWaitOfAFrameNotYetDue) {
  constexpr REFERENCE_TIME kHour = 36000000000;  // 100 ns ticks
  const knobs::TestMovieSource movie{MEDIASUBTYPE_RGB32, 4, 4, false, 2, kHour, 0};
  ASSERT_NO_FATAL_FAILURE(BuildGraph(movie));
  auto* control = Query<IMediaControl>(graph_, IID_IMediaControl);
  const knobs::TestMovieDeliveries before = knobs::GetTestMovieDeliveries();
  ASSERT_EQ(control->Run(), S_OK);
  // The first frame, due at once, is shown; the second waits an hour.
  MovieRendererFrame frame{};
  EXPECT_TRUE(zt::test::WaitUntil([&] { return renderer_->TakeFrame(&frame); }));
  EXPECT_TRUE(zt::test::WaitUntil([&] { return knobs::GetTestMovieDeliveries().begun == before.begun + 2; }));
  EXPECT_EQ(knobs::GetTestMovieDeliveries().ended, before.ended + 1);
  EXPECT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(knobs::GetTestMovieDeliveries().ended, before.ended + 2);
  control->Release();
}

// A sample one byte short of a frame is dropped, not read past its end, in
// every subtype: each has its own frame size.
TEST_F(MovieRendererTest, ShortSamplesAreDropped) {
  const struct {
    const char* name;
    GUID subtype;
  } cases[] = {
      {"RGB24", MEDIASUBTYPE_RGB24}, {"RGB32", MEDIASUBTYPE_RGB32}, {"YV12", MEDIASUBTYPE_YV12},
      {"NV12", MEDIASUBTYPE_NV12},   {"YUY2", MEDIASUBTYPE_YUY2},   {"UYVY", MEDIASUBTYPE_UYVY},
      {"YVYU", MEDIASUBTYPE_YVYU},   {"NV11", MEDIASUBTYPE_NV11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const knobs::TestMovieSource movie{c.subtype, 8, 6, false, 2, 10000, 1};
    PlayThroughGraph(movie);
    MovieRendererFrame frame{};
    EXPECT_FALSE(renderer_->TakeFrame(&frame));
    graph_->Release();
    graph_ = nullptr;
    renderer_->Release();
    renderer_ = CreateMovieRenderer(nullptr, nullptr);
  }
}

TEST_F(MovieRendererTest, RenderFileFindsNoSourceWithoutTheKnob) {
  void* out = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &out), S_OK);
  graph_ = static_cast<IGraphBuilder*>(out);
  ASSERT_EQ(graph_->AddFilter(renderer_, u"MovieRenderer"), S_OK);
  EXPECT_TRUE(FAILED(graph_->RenderFile(u"Z:\\movie.avi", nullptr)));
}

}  // namespace
}  // namespace zt
