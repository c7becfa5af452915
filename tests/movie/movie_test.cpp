// Movie handles and movie graphs in a started engine: a Theora file loaded as
// a graph shows its first frame (also out of an archive and from a loading
// job), the clocks move the picture (the high-resolution counter and the
// clock sound, both manual here), movies stop at their end or loop, pause
// and resume with activation, take their frame again after a device loss
// and move on under model draws when a model texture shows them. Pictures
// are checked against ffmpeg's decode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/async_load.h"
#include "engine/device/device_api.h"
#include "engine/device/device_reset.h"
#include "engine/device/graph_record.h"
#include "engine/device/present.h"
#include "engine/graphics/graph_create.h"
#include "engine/movie/movie_handle.h"
#include "engine/sound/sound_handle.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "engine/window/window_state.h"
#include "platform/dshow/knobs.h"
#include "platform/dsound/knobs.h"
#include "platform/kernel/knobs.h"
#include "tests/graphics/graphics_fixture.h"
#include "tests/model/model_draw_fixture.h"
#include "tests/movie/movie_test_util.h"
#include "tests/wait_until.h"
#include "tools/archive_writer.h"

namespace zt {
namespace {

const bool kDummyDriver = (setenv("SDL_AUDIODRIVER", "dummy", 1), true);

class Movies : public test::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    if (!test::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    SystemCore().processorCount = 1;  // no sound thread: the tests refill
    if (!Hardware()) {
      ASSERT_EQ(SetHardwareRenderFlag(0), 0);
    }
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(WindowCore().screenMode.HardwareRendering != 0, Hardware());
  }
  void TearDown() override {
    plat::knobs::SetManualClock(false);
    plat::knobs::SetManualAudioClock(false);
    plat::knobs::SetDirectShowTestMovie(nullptr);
    GraphicsTest::TearDown();
    WindowCore().screenMode.SoftwareOnly = 0;
  }
  // Software mode (the graph's image in memory, no device) when false.
  virtual bool Hardware() const { return true; }

  std::string Make(const std::string& name, const test::MovieSpec& spec) {
    const std::string host = test::MakeMovie(folder_, name, spec);
    EXPECT_FALSE(host.empty());
    return host;
  }
  static MovieHandleRecord* MovieOf(int graph) {
    GraphRecord* r = GetGraphRecord(graph, 0);
    return r ? GetMovieHandleRecord(r->MovieHandle) : nullptr;
  }
  static int Frame(MovieHandleRecord* m) { return GetTheoraCurrentFrame(m->decoder); }
  // The graph's texture against a reference picture, within 3 per channel.
  static int WorstDifference(int graph, const std::string& bgra, int width, int height) {
    const test::LevelPixels level = Pixels(graph);
    if (level.width < width || level.height < height) return 256;
    int worst = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
          const int got = (level.At(x, y) >> (8 * c)) & 0xFF;
          const int want = static_cast<uint8_t>(bgra[(static_cast<size_t>(y) * width + x) * 4 + c]);
          worst = std::max(worst, std::abs(got - want));
        }
    return worst;
  }
  // Draws the graph, which refreshes its movie first.
  static void Draw(int graph) { DrawGraphAt(0, 0, graph, 0); }
  // The graph drawn at the top left of the back screen, read back as
  // 0xRRGGBB words (the device's back buffer, or the software screen).
  static std::vector<uint32_t> Shown(int graph, int width, int height) {
    std::vector<uint32_t> words;
    EXPECT_EQ(SetDrawTarget(kDrawTargetBack), 0);
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    plat::RECT r{0, 0, width, height};
    BASEIMAGE image{};
    if (LockDrawSurfaceRead(&r, &image, -1, 1, 0) != 0) {
      ADD_FAILURE() << "read lock";
      return words;
    }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        words.push_back(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(image.pixels) +
                                                          static_cast<size_t>(y) * image.pitch)[x] &
                        0xFFFFFF);
    UnlockDrawSurfaceRead();
    return words;
  }
  // The largest channel difference between shown words and a B, G, R, A picture.
  static int WorstDifference(const std::vector<uint32_t>& shown, const std::string& bgra) {
    if (shown.size() * 4 != bgra.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < shown.size(); ++i)
      for (int c = 0; c < 3; ++c)
        worst = std::max(
            worst, std::abs(static_cast<int>((shown[i] >> (8 * c)) & 0xFF) - static_cast<uint8_t>(bgra[i * 4 + c])));
    return worst;
  }
  static void Mix(int frames) {
    for (int done = 0; done < frames; done += 1024) {
      plat::knobs::MixAudioFrames(std::min(1024, frames - done));
      RefillAllStreamSounds();
    }
  }
};

const test::MovieSpec kSilent{64, 48, "yuv420p", "25", 20, 8, false};
const test::MovieSpec kWithSound{48, 32, "yuv420p", "25", 25, 10, true};

TEST_F(Movies, ATheoraFileLoadsAsAGraphShowingItsFirstFrame) {
  const std::string host = Make("first.ogv", kSilent);
  const auto ref = test::FfmpegFrames(host, kSilent.width, kSilent.height);
  const int graph = LoadGraphFile(EnginePath("first.ogv").c_str(), 0);
  ASSERT_GE(graph, 0);
  int w = 0, h = 0;
  GetGraphHandleSize(graph, &w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  MovieHandleRecord* m = MovieOf(graph);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->theora, 1);
  EXPECT_EQ(m->stopped, 1);
  EXPECT_EQ(m->playing, 0);
  EXPECT_EQ(m->playType, 1);
  EXPECT_EQ(m->clockSound, -1);
  EXPECT_EQ(m->alphaMovie, 0);
  EXPECT_EQ(m->conversionMode, 0);
  Draw(graph);
  EXPECT_LE(WorstDifference(graph, ref[0], 64, 48), 3);
  // Deleting the graph deletes its movie.
  const int movie = GetGraphRecord(graph, 0)->MovieHandle;
  DeleteGraphHandle(graph);
  EXPECT_EQ(GetMovieHandleRecord(movie), nullptr);
}

// The device's YV12 surface and the decoder's image give the graph the same
// pixels; with YUV surfaces refused the image path alone serves.
TEST_F(Movies, SurfaceAndImagePathsGiveTheSamePixels) {
  const std::string host = Make("paths.ogv", kSilent);
  const auto ref = test::FfmpegFrames(host, kSilent.width, kSilent.height);
  const int viaSurface = LoadGraphFile(EnginePath("paths.ogv").c_str(), 0);
  ASSERT_GE(viaSurface, 0);
  ASSERT_NE(GetTheoraSurface(MovieOf(viaSurface)->decoder), nullptr);
  EXPECT_EQ(MovieOf(viaSurface)->decoder->surfaceFormat, plat::D3DFMT_YV12);
  plat::knobs::RefuseYuvSurfaces(true);
  const int viaImage = LoadGraphFile(EnginePath("paths.ogv").c_str(), 0);
  ASSERT_GE(viaImage, 0);
  EXPECT_EQ(GetTheoraSurface(MovieOf(viaImage)->decoder), nullptr);
  for (int frame : {0, 7, 13}) {
    for (int graph : {viaSurface, viaImage}) {
      SeekTheoraFrame(MovieOf(graph)->decoder, frame);
      Draw(graph);
    }
    const test::LevelPixels a = Pixels(viaSurface), b = Pixels(viaImage);
    // clang-format off
    EXPECT_EQ(Mismatches(a, 64, 48, [&](int x, int y) { return b.At(x, y); }, 0x00FFFFFF), 0) << frame;
    // clang-format on
    EXPECT_LE(WorstDifference(viaSurface, ref[frame], 64, 48), 3) << frame;
  }
}

TEST_F(Movies, MoviesOpenOutOfArchivesAndFromLoadingJobs) {
  const std::string host = Make("packed.ogv", kWithSound);
  const auto ref = test::FfmpegFrames(host, kWithSound.width, kWithSound.height);
  ArchiveBuilder builder;
  const std::string bytes = test::ReadAll(host);
  ASSERT_TRUE(builder.AddFile("Movie\\Packed.ogv", std::vector<uint8_t>(bytes.begin(), bytes.end())));
  const std::vector<uint8_t> archive = builder.Build(ArchiveWriterOptions{});
  std::ofstream(folder_.File("Data.zta"), std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  const std::string path = EnginePath("Data") + "\\Movie\\Packed.ogv";
  const int packed = LoadGraphFile(path.c_str(), 0);
  ASSERT_GE(packed, 0);
  EXPECT_NE(MovieOf(packed)->clockSound, -1);
  Draw(packed);
  EXPECT_LE(WorstDifference(packed, ref[0], kWithSound.width, kWithSound.height), 3);

  SetAsyncLoadFlag(1);
  const int queued = LoadGraphFile(EnginePath("packed.ogv").c_str(), 0);
  SetAsyncLoadFlag(0);
  ASSERT_GE(queued, 0);
  FinishLoads();
  ASSERT_NE(MovieOf(queued), nullptr);
  EXPECT_NE(MovieOf(queued)->clockSound, -1);
  Draw(queued);
  EXPECT_LE(WorstDifference(queued, ref[0], kWithSound.width, kWithSound.height), 3);
}

// Without sound the high-resolution counter is the clock: the frame due is
// shown, a movie that does not loop stops on its last frame by itself, a
// looping one wraps.
TEST_F(Movies, TheCounterClockShowsTheFrameDueAndEndsOrLoops) {
  const std::string host = Make("clock.ogv", kSilent);
  const auto ref = test::FfmpegFrames(host, kSilent.width, kSilent.height);
  const int graph = LoadGraphFile(EnginePath("clock.ogv").c_str(), 0);
  ASSERT_GE(graph, 0);
  MovieHandleRecord* m = MovieOf(graph);
  const int movie = GetGraphRecord(graph, 0)->MovieHandle;
  plat::knobs::SetManualClock(true);
  ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
  EXPECT_EQ(m->playing, 1);
  // 25 fps: 40 ms a frame; 7.5 frames in, frame 7 is due.
  plat::knobs::AdvanceManualClock(300'000'000);
  Draw(graph);
  EXPECT_EQ(Frame(m), 7);
  EXPECT_LE(WorstDifference(graph, ref[7], 64, 48), 3);
  plat::knobs::AdvanceManualClock(2'000'000'000);
  Draw(graph);
  EXPECT_EQ(Frame(m), 19);
  EXPECT_EQ(m->playing, 1);  // it reaches the last frame here...
  Draw(graph);
  EXPECT_EQ(m->stopped, 1);  // ...and stops on it at the next refresh
  EXPECT_EQ(m->playing, 0);
  EXPECT_LE(WorstDifference(graph, ref[19], 64, 48), 3);

  // Looping: 20 frames later it is at 19 + 20 = frame 19 again, 5 after
  // that at 4.
  ASSERT_EQ(PlayMovieHandle(movie, 1 | kMoviePlayLoop, 0), 0);
  plat::knobs::AdvanceManualClock(800'000'000 + 5 * 40'000'000 + 1'000'000);
  Draw(graph);
  EXPECT_EQ(Frame(m), 4);
  EXPECT_EQ(m->stopped, 0);
  EXPECT_LE(WorstDifference(graph, ref[4], 64, 48), 3);
}

// With a Vorbis track the sound's time is the clock; once the sound has
// finished, the picture goes on from there on the counter instead of jumping
// back to frame 0, and the movie stops on its last frame.
TEST_F(Movies, TheClockSoundDrivesThePictureAndItsEndDoesNotRewindIt) {
  const std::string host = Make("sound.ogv", kWithSound);
  const int graph = LoadGraphFile(EnginePath("sound.ogv").c_str(), 0);
  ASSERT_GE(graph, 0);
  MovieHandleRecord* m = MovieOf(graph);
  ASSERT_NE(m->clockSound, -1);
  const int movie = GetGraphRecord(graph, 0)->MovieHandle;
  plat::knobs::SetManualClock(true);
  plat::knobs::SetManualAudioClock(true);
  ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
  const int rate = static_cast<int>(plat::knobs::GetAudioOutputFormat().nSamplesPerSec);
  int lastFrame = 0;
  for (int step = 0; step < 12; ++step) {
    Mix(rate / 10);
    Draw(graph);
    if (IsSoundHandlePlaying(m->clockSound) != 1) break;
    const int ms = GetSoundHandleTime(m->clockSound);
    EXPECT_EQ(Frame(m), std::min(24, static_cast<int>(std::floor(ms * 25.0 / 1000.0)))) << ms << " ms";
    EXPECT_GE(Frame(m), lastFrame);
    lastFrame = Frame(m);
  }
  EXPECT_GE(lastFrame, 10);  // the sound clock moved the picture well along
  // Past the end of the sound: the picture stays put, then the counter moves
  // it on to the last frame, where it stops.
  for (int i = 0; i < 20 && IsSoundHandlePlaying(m->clockSound) == 1; ++i) Mix(rate / 10);
  ASSERT_NE(IsSoundHandlePlaying(m->clockSound), 1);
  Draw(graph);
  EXPECT_GE(Frame(m), lastFrame);
  plat::knobs::AdvanceManualClock(2'000'000'000);
  Draw(graph);
  Draw(graph);
  EXPECT_EQ(Frame(m), 24);
  EXPECT_EQ(m->stopped, 1);
  EXPECT_EQ(m->playing, 0);
}

TEST_F(Movies, DeactivationPausesPlayingMoviesAndActivationResumesOnlyThose) {
  const std::string host = Make("pause.ogv", kSilent);
  const int a = LoadGraphFile(EnginePath("pause.ogv").c_str(), 0);
  const int b = LoadGraphFile(EnginePath("pause.ogv").c_str(), 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  MovieHandleRecord* ma = MovieOf(a);
  MovieHandleRecord* mb = MovieOf(b);
  plat::knobs::SetManualClock(true);
  ASSERT_EQ(PlayMovieHandle(GetGraphRecord(a, 0)->MovieHandle, 1, 0), 0);
  plat::knobs::AdvanceManualClock(130'000'000);
  Draw(a);
  EXPECT_EQ(Frame(ma), 3);
  EXPECT_EQ(PauseAllMovies(), 0);
  EXPECT_EQ(ma->stopped, 1);
  EXPECT_EQ(ma->playing, 1);
  // Time passes while paused; the picture stays.
  plat::knobs::AdvanceManualClock(400'000'000);
  Draw(a);
  EXPECT_EQ(Frame(ma), 3);
  EXPECT_EQ(ResumeAllMovies(), 0);
  EXPECT_EQ(ma->stopped, 0);
  EXPECT_EQ(mb->stopped, 1);  // never played: stays
  EXPECT_EQ(mb->playing, 0);
  // It goes on from frame 3.
  plat::knobs::AdvanceManualClock(80'000'000);
  Draw(a);
  EXPECT_EQ(Frame(ma), 5);
}

TEST_F(Movies, AfterADeviceLossTheGraphTakesItsFrameAgain) {
  const std::string host = Make("lost.ogv", kSilent);
  const auto ref = test::FfmpegFrames(host, kSilent.width, kSilent.height);
  const int graph = LoadGraphFile(EnginePath("lost.ogv").c_str(), 0);
  ASSERT_GE(graph, 0);
  Draw(graph);
  ASSERT_LE(WorstDifference(graph, ref[0], 64, 48), 3);
  EXPECT_EQ(MovieOf(graph)->graphFrame, 0);
  plat::knobs::SetDevicesLost(true);
  EXPECT_EQ(PresentFrame(), -1);
  plat::knobs::SetDevicesLost(false);
  RestoreLostDevice();
  // The texture and the YUV surface went with the device (a live surface
  // would have failed the reset): the movie knows its graph lacks the frame.
  EXPECT_EQ(MovieOf(graph)->graphFrame, -1);
  EXPECT_EQ(GetTheoraSurface(MovieOf(graph)->decoder), nullptr);
  Draw(graph);
  EXPECT_NE(GetTheoraSurface(MovieOf(graph)->decoder), nullptr);
  EXPECT_EQ(MovieOf(graph)->decoder->surfaceCurrent.load(), 1);
  EXPECT_LE(WorstDifference(graph, ref[0], 64, 48), 3);
}

// A movie graph put on a model's texture moves on with the model's draws
// alone, whole-model and single-frame, with no 2D draw of the graph between.
TEST_F(Movies, AMovieOnAModelTextureAdvancesWithModelDrawsAlone) {
  Make("model.ogv", kSilent);
  const int graph = LoadGraphFile(EnginePath("model.ogv").c_str(), 0);
  ASSERT_GE(graph, 0);
  MovieHandleRecord* m = MovieOf(graph);
  modeldesc::ModelDescription d;
  d.textures.emplace_back();
  d.textures.back().name = "movie";
  d.materials.emplace_back();
  d.materials.back().diffuseLayers.push_back({0});
  d.frames.emplace_back();
  d.frames.back().name = "square";
  test::AddSquareMesh(&d.frames.back(), 0, 0, 1.0f, 0, 0);
  const int model = modeldesc::BuildModel(d);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1SetupBaseVertexBuffers(GetModelRecord(model)->baseHandle, 0), 0);
  ASSERT_EQ(MV1ReplaceTextureGraph(model, 0, graph, 0), 0);

  plat::knobs::SetManualClock(true);
  ASSERT_EQ(PlayMovieHandle(GetGraphRecord(graph, 0)->MovieHandle, 1, 0), 0);
  // 25 fps: 40 ms a frame; half a frame in, then two frames per draw.
  plat::knobs::AdvanceManualClock(20'000'000);
  for (int draw = 1; draw <= 6; ++draw) {
    SCOPED_TRACE(draw);
    plat::knobs::AdvanceManualClock(80'000'000);
    ASSERT_EQ(draw <= 3 ? MV1RenderModel(model) : MV1RenderFrame(model, 0), 0);
    EXPECT_EQ(Frame(m), 2 * draw);
  }
  MV1ReleaseModel(model);
}

TEST_F(Movies, FilesThatAreNoMovieFailTheOpenWithItsMessage) {
  std::ofstream(folder_.File("text.ogv")) << "not a movie";
  int w = -1, h = -1, setting = 0;
  EXPECT_EQ(OpenMovieFile(&setting, EnginePath("text.ogv").c_str(), &w, &h, 0, 0), -1);
  EXPECT_EQ(OpenMovieFile(&setting, EnginePath("missing.ogv").c_str(), &w, &h, 0, 0), -1);
  EXPECT_TRUE(LogHas("ムービーファイルオープン処理時にエラーが発生しました"));
  // Handle checks: -1 for anything that is no movie.
  EXPECT_EQ(PlayMovieHandle(-1, 1, 0), -1);
  EXPECT_EQ(RefreshMovieFrame(0x18000000 | 5, 0), -1);
  EXPECT_EQ(DeleteMovieHandle(-1), -1);
  EXPECT_EQ(CheckMovieSystemInit(), 0);
}

// Other files go to a DirectShow graph. This system has no source for any
// file, so they fail (a temporary copy tried and deleted); the stand-in's
// generated movie plays where a source would.
struct ShownFrame {
  int calls = 0;
  BASEIMAGE image{};
  std::vector<uint8_t> first;
};
ShownFrame g_shown;
void KeepFrame(MovieHandleRecord* m, int) {
  ++g_shown.calls;
  g_shown.image = *m->currentImage;
  if (g_shown.first.empty()) {
    const auto* p = static_cast<const uint8_t*>(g_shown.image.pixels);
    g_shown.first.assign(p, p + g_shown.image.pitch * g_shown.image.height);
  }
}

TEST_F(Movies, OtherFilesPlayThroughADirectShowGraphWhenASourceTakesThem) {
  std::ofstream(folder_.File("clip.avi")) << "not a theora movie";
  int w = -1, h = -1;
  EXPECT_EQ(OpenMovieFile(nullptr, EnginePath("clip.avi").c_str(), &w, &h, 0, 0), -1);
  EXPECT_TRUE(LogHas("ファイル:"));
  EXPECT_TRUE(LogHas(" が開けませんでした"));

  const plat::knobs::TestMovieSource rgb24{plat::MEDIASUBTYPE_RGB24, 5, 3, false, 4, 100000, 0};
  plat::knobs::SetDirectShowTestMovie(&rgb24);
  const int movie = OpenMovieFile(nullptr, EnginePath("clip.avi").c_str(), &w, &h, 0, 0);
  ASSERT_GE(movie, 0);
  MovieHandleRecord* m = GetMovieHandleRecord(movie);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(m->theora, 0);
  EXPECT_EQ(m->conversionMode, 2);
  EXPECT_EQ(m->duration, 400000);
  EXPECT_EQ(m->stopPosition, 400000);
  EXPECT_EQ(m->stopped, 1);
  g_shown = {};
  ASSERT_EQ(SetMovieFrameCallback(movie, &KeepFrame, 0), 0);
  ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
  EXPECT_EQ(m->playing, 1);
  ASSERT_TRUE(test::WaitUntil([m] { return m->stopped != 0; }, [movie] { RefreshMovieFrame(movie, 0); }));
  // It stops by itself at its end, having shown its frames top-down.
  EXPECT_EQ(m->stopped, 1);
  EXPECT_EQ(m->playing, 0);
  ASSERT_GE(g_shown.calls, 1);
  EXPECT_EQ(g_shown.image.width, 5);
  EXPECT_EQ(g_shown.image.height, 3);
  EXPECT_EQ(g_shown.image.pitch, 16);
  EXPECT_EQ(g_shown.image.format.bitsPerPixel, 24);
  EXPECT_EQ(m->externalBuffer, 1);
  const int frame = (g_shown.first[0] - plat::knobs::TestMovieValue(0, 0, 0, 0)) / 7;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(g_shown.first[y * 16 + x * 3 + c], plat::knobs::TestMovieValue(frame, x, y, c));
  EXPECT_EQ(DeleteMovieHandle(movie), 0);

  // A looping movie starts over at its end instead of stopping.
  const plat::knobs::TestMovieSource yv12{plat::MEDIASUBTYPE_YV12, 8, 4, false, 2, 50000, 0};
  plat::knobs::SetDirectShowTestMovie(&yv12);
  const int looping = OpenMovieFile(nullptr, EnginePath("clip.avi").c_str(), &w, &h, 0, 0);
  ASSERT_GE(looping, 0);
  EXPECT_EQ(GetMovieHandleRecord(looping)->conversionMode, 0);
  const int delivered = plat::knobs::GetTestMovieDeliveries().begun;
  ASSERT_EQ(PlayMovieHandle(looping, kMoviePlayLoop, 0), 0);
  // Its two frames, then the first again once it has started over.
  ASSERT_TRUE(test::WaitUntil([delivered] { return plat::knobs::GetTestMovieDeliveries().begun >= delivered + 3; },
                              [looping] { RefreshMovieFrame(looping, 0); }));
  EXPECT_EQ(GetMovieHandleRecord(looping)->stopped, 0);
  EXPECT_EQ(PauseMovieHandle(looping, 0), 0);
  EXPECT_EQ(GetMovieHandleRecord(looping)->playing, 0);
  EXPECT_EQ(DeleteMovieHandle(looping), 0);
  plat::knobs::SetDirectShowTestMovie(nullptr);
}

// The generated movie's pixel as 0xRRGGBB.
uint32_t TestRgb(int frame, int x, int y) {
  return static_cast<uint32_t>(plat::knobs::TestMovieValue(frame, x, y, 2)) << 16 |
         static_cast<uint32_t>(plat::knobs::TestMovieValue(frame, x, y, 1)) << 8 |
         plat::knobs::TestMovieValue(frame, x, y, 0);
}

// Pixels of a 32-bit or 24-bit image that differ from the generated frame.
int FrameMismatches(const BASEIMAGE& image, int frame, int width, int height) {
  if (!image.pixels || image.width != width || image.height != height) return width * height;
  const int bytes = image.format.bitsPerPixel / 8;
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto* p = static_cast<const uint8_t*>(image.pixels) + static_cast<size_t>(y) * image.pitch + x * bytes;
      wrong += (static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0]) != TestRgb(frame, x, y);
    }
  return wrong;
}

// A DirectShow movie that has not played shows its first frame: the open
// cues it (a stopped graph delivers nothing), a frame callback set after the
// open gets it at the first refresh, and nothing more comes until it plays.
TEST_F(Movies, ADirectShowMovieShowsItsFirstFrameBeforeItPlays) {
  std::ofstream(folder_.File("still.avi")) << "not a theora movie";
  const plat::knobs::TestMovieSource rgb32{plat::MEDIASUBTYPE_RGB32, 6, 4, false, 3, 100000, 0};
  plat::knobs::SetDirectShowTestMovie(&rgb32);
  int w = 0, h = 0;
  const plat::knobs::TestMovieDeliveries before = plat::knobs::GetTestMovieDeliveries();
  const int movie = OpenMovieFile(nullptr, EnginePath("still.avi").c_str(), &w, &h, 0, 0);
  ASSERT_GE(movie, 0);
  MovieHandleRecord* m = GetMovieHandleRecord(movie);
  EXPECT_EQ(m->stopped, 1);
  EXPECT_EQ(m->playing, 0);
  ASSERT_EQ(m->currentImage, &m->frameImage);
  EXPECT_EQ(m->frameImage.format.bitsPerPixel, 32);
  EXPECT_EQ(FrameMismatches(m->frameImage, 0, 6, 4), 0);

  g_shown = {};
  ASSERT_EQ(SetMovieFrameCallback(movie, &KeepFrame, 0), 0);
  ASSERT_EQ(RefreshMovieFrame(movie, 0), 0);
  EXPECT_EQ(g_shown.calls, 1);
  EXPECT_EQ(FrameMismatches(g_shown.image, 0, 6, 4), 0);
  // The source waits inside its first delivery, which the paused renderer
  // holds until the movie plays: no new frame can come.
  const plat::knobs::TestMovieDeliveries now = plat::knobs::GetTestMovieDeliveries();
  EXPECT_EQ(now.begun, before.begun + 1);
  EXPECT_EQ(now.ended, before.ended);
  ASSERT_EQ(RefreshMovieFrame(movie, 0), 0);
  EXPECT_EQ(g_shown.calls, 1) << "a movie standing still gets no new frame";
  EXPECT_EQ(m->stopped, 1);

  // Played, it goes on from there to its end. The graph's clock is the
  // manual one: on the real clock a slow machine's streaming thread may not
  // deliver the second frame before the position passes the end.
  plat::knobs::SetManualClock(true);
  ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
  // Stream time 0 is 10 ms after the play; frames last 10 ms: at 25 ms the
  // second frame is due and the third not yet.
  plat::knobs::AdvanceManualClock(25'000'000);
  ASSERT_TRUE(test::WaitUntil([] { return g_shown.calls >= 2 && FrameMismatches(g_shown.image, 1, 6, 4) == 0; },
                              [movie] { RefreshMovieFrame(movie, 0); }));
  EXPECT_EQ(m->stopped, 0);
  plat::knobs::AdvanceManualClock(1'000'000'000);
  ASSERT_TRUE(test::WaitUntil([m] { return m->stopped != 0; }, [movie] { RefreshMovieFrame(movie, 0); }));
  EXPECT_EQ(m->stopped, 1);
  EXPECT_EQ(DeleteMovieHandle(movie), 0);
}

// Movies in either mode: in software mode there is no device, so no YUV
// surface, and the frames reach the graph's image in memory.
class MovieModes : public Movies, public testing::WithParamInterface<bool> {
 protected:
  bool Hardware() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Modes, MovieModes, testing::Bool(),
                         [](const auto& info) { return info.param ? "Hardware" : "Software"; });

// A Theora graph shows its first frame, then the frame the counter clock
// makes due, in both modes.
TEST_P(MovieModes, TheoraGraphsShowTheFrameDue) {
  const std::string host = Make("modes.ogv", kSilent);
  const auto ref = test::FfmpegFrames(host, kSilent.width, kSilent.height);
  ASSERT_GE(ref.size(), 20u);
  const int graph = LoadGraphFile(EnginePath("modes.ogv").c_str(), 0);
  ASSERT_GE(graph, 0);
  MovieHandleRecord* m = MovieOf(graph);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetTheoraSurface(m->decoder) != nullptr, Hardware());
  EXPECT_LE(WorstDifference(Shown(graph, 64, 48), ref[0]), 3);
  plat::knobs::SetManualClock(true);
  ASSERT_EQ(PlayMovieHandle(GetGraphRecord(graph, 0)->MovieHandle, 1, 0), 0);
  plat::knobs::AdvanceManualClock(300'000'000);  // 7.5 frames at 25 a second
  EXPECT_LE(WorstDifference(Shown(graph, 64, 48), ref[7]), 3);
  EXPECT_EQ(Frame(m), 7);
}

// Only an Ogg file whose first packet is a Theora header becomes a movie
// graph; one cut after that packet has no whole Theora headers, so the
// movie goes to DirectShow, and the generated source gives it 24-bit RGB
// frames (conversion mode 2), bottom row first and rows padded to 4 bytes.
// The graph shows the first frame before the movie plays, and the next
// after it has.
TEST_P(MovieModes, AGraphShowsA24BitDirectShowMovie) {
  const std::string host = Make("whole.ogv", kSilent);
  const std::string bytes = test::ReadAll(host);
  ASSERT_GT(bytes.size(), 27u);
  size_t page = 27 + static_cast<uint8_t>(bytes[26]);
  for (int i = 0; i < static_cast<uint8_t>(bytes[26]); ++i) page += static_cast<uint8_t>(bytes[27 + i]);
  std::ofstream(folder_.File("cut.ogv"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(page));
  const plat::knobs::TestMovieSource rgb24{plat::MEDIASUBTYPE_RGB24, 7, 5, false, 2, 400000, 0};
  plat::knobs::SetDirectShowTestMovie(&rgb24);
  const int graph = LoadGraphFile(EnginePath("cut.ogv").c_str(), 0);
  ASSERT_GE(graph, 0);
  MovieHandleRecord* m = MovieOf(graph);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->theora, 0);
  EXPECT_EQ(m->conversionMode, 2);
  int w = 0, h = 0;
  GetGraphHandleSize(graph, &w, &h);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 5);
  for (int frame : {0, 1}) {
    if (frame == 1) {
      // On the manual clock, so that the second frame (due 40 ms in) has
      // reached the graph before the movie's end (80 ms) however late the
      // streaming thread runs: the clock moves to 50 ms, the two samples'
      // deliveries end, and only then does it move past the end.
      const int movie = GetGraphRecord(graph, 0)->MovieHandle;
      const int ended = plat::knobs::GetTestMovieDeliveries().ended;
      plat::knobs::SetManualClock(true);
      ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
      plat::knobs::AdvanceManualClock(50'000'000);
      ASSERT_TRUE(test::WaitUntil([ended] { return plat::knobs::GetTestMovieDeliveries().ended >= ended + 2; }));
      ASSERT_EQ(RefreshMovieFrame(movie, 0), 0);
      EXPECT_EQ(m->stopped, 0) << "stopped before its end";
      plat::knobs::AdvanceManualClock(40'000'000);
      ASSERT_TRUE(test::WaitUntil([m] { return m->stopped != 0; }, [movie] { RefreshMovieFrame(movie, 0); }));
      ASSERT_EQ(m->frameImage.format.bitsPerPixel, 24);
      ASSERT_EQ(FrameMismatches(m->frameImage, 1, 7, 5), 0) << "the last frame before the end";
    }
    const std::vector<uint32_t> shown = Shown(graph, 7, 5);
    int wrong = 0;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) wrong += shown[static_cast<size_t>(y) * 7 + x] != TestRgb(frame, x, y);
    EXPECT_EQ(wrong, 0) << "frame " << frame;
  }
}

}  // namespace
}  // namespace zt
