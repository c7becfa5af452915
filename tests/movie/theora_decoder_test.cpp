// The Theora decoder alone, over movies that ffmpeg's libtheora encoder makes
// at test time: its planes against theora_dump_video's (exact), its pictures
// against ffmpeg's own BGRA decode (within 3 per channel), its frame count
// and key-frame map against ffprobe's packets, through sequential play, seeks
// to key and non-key frames and the wrap from the last frame to the first.
// Small enough for the ThreadSanitizer run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/movie/theora_decoder.h"
#include "tests/movie/movie_test_util.h"
#include "tests/test_util.h"
#include "tests/wait_until.h"

namespace zt {
namespace {

using test::MovieSpec;

TEST(YuvTables, ClampAndCoefficients) {
  EXPECT_EQ(kYuvTables.clamp[-512 + 512], 0);
  EXPECT_EQ(kYuvTables.clamp[-1 + 512], 0);
  EXPECT_EQ(kYuvTables.clamp[100 + 512], 100);
  EXPECT_EQ(kYuvTables.clamp[255 + 512], 255);
  EXPECT_EQ(kYuvTables.clamp[767 + 512], 255);
  EXPECT_EQ(kYuvTables.rFromV[255], 26148 * 127);
  EXPECT_EQ(kYuvTables.gFromV[0], 13320 * 128 + 1024);
  EXPECT_EQ(kYuvTables.y[16], 0);
}

// Converts stock planes of every layout by hand: a 4 x 2 picture at offset
// (1, 0) of a padded frame, so that a chroma sample read at (x / 2, y / 2)
// instead of the plane's own decimation, or outside the picture, shows.
TEST(TheoraConversion, ReadsEachPlaneAtItsOwnDecimationFromThePictureOffset) {
  struct Case {
    int shiftX, shiftY;
  } cases[] = {{1, 1}, {1, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "decimation " << c.shiftX << "," << c.shiftY);
    const int fw = 6, fh = 4, cw = fw >> c.shiftX, ch = fh >> c.shiftY;
    std::vector<uint8_t> y(fw * fh, 16), u(cw * ch), v(cw * ch, 128);
    // U rises along each chroma row and down the rows: every sample differs.
    for (int i = 0; i < cw * ch; ++i) u[i] = static_cast<uint8_t>(100 + 10 * i);
    TheoraFrameStock s{};
    s.y = y.data(), s.u = u.data(), s.v = v.data();
    s.yWidth = s.yStride = fw, s.yHeight = fh;
    s.chromaWidth = s.chromaStride = cw, s.chromaHeight = ch;
    std::vector<uint8_t> pixels(4 * 2 * 4);
    BASEIMAGE image{};
    image.width = 4, image.height = 2, image.pitch = 16, image.pixels = pixels.data();
    ConvertTheoraPlanesToImage(&s, 1, 1, 4, 2, c.shiftX, c.shiftY, &image);
    for (int row = 0; row < 2; ++row)
      for (int x = 0; x < 4; ++x) {
        const int uSample = u[((1 + row) >> c.shiftY) * cw + ((1 + x) >> c.shiftX)];
        // Y = 16 and V = 128: blue is 2.018 (U - 128) alone, truncated.
        const int blue = (33062 * (uSample - 128)) / 16384;
        EXPECT_EQ(pixels[row * 16 + x * 4], blue < 0 ? 0 : blue > 255 ? 255 : blue) << x << "," << row;
        EXPECT_EQ(pixels[row * 16 + x * 4 + 3], 255);
      }
  }
}

// The vector loops against the integer formula, byte for byte, over random
// planes: every decimation, even and odd picture offsets, widths that leave
// a tail for the scalar loop; where AVX2 runs, its loop and the SSE2 one.
TEST(TheoraConversion, VectorLoopsGiveTheIntegerFormulasBytes) {
  uint32_t seed = 12345;
  auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
  for (bool avx2 : {true, false})
    for (int shiftX : {0, 1})
      for (int shiftY : {0, 1})
        for (int pictureX : {0, 1, 2})
          for (int width : {37, 64}) {
            const int height = 5, fw = width + 3, fh = height + 2;
            const int cw = (fw + shiftX) >> shiftX, ch = (fh + shiftY) >> shiftY;
            std::vector<uint8_t> y(fw * fh), u(cw * ch), v(cw * ch);
            for (auto* plane : {&y, &u, &v})
              for (uint8_t& b : *plane) b = next();
            TheoraFrameStock s{};
            s.y = y.data(), s.u = u.data(), s.v = v.data();
            s.yStride = fw, s.chromaStride = cw;
            std::vector<uint8_t> pixels(width * height * 4);
            BASEIMAGE image{};
            image.width = width, image.height = height, image.pitch = width * 4, image.pixels = pixels.data();
            int wrong = 0;
            SetTheoraConversionAvx2(avx2);
            ConvertTheoraPlanesToImage(&s, pictureX, 1, width, height, shiftX, shiftY, &image);
            SetTheoraConversionAvx2(true);
            for (int row = 0; row < height; ++row)
              for (int x = 0; x < width; ++x) {
                const int fx = pictureX + x, fy = 1 + row;
                const int Y = y[fy * fw + fx], U = u[(fy >> shiftY) * cw + (fx >> shiftX)],
                          V = v[(fy >> shiftY) * cw + (fx >> shiftX)];
                const int yy = 19070 * (Y - 16);
                auto clamp = [](int t) { return t < 0 ? 0 : t > 255 ? 255 : t; };
                const int want[4] = {clamp((yy + 33062 * (U - 128)) / 16384),
                                     clamp((yy - 6406 * (U - 128) - 13320 * (V - 128) + 1024) / 16384),
                                     clamp((yy + 26148 * (V - 128)) / 16384), 255};
                for (int c = 0; c < 4; ++c) wrong += pixels[(row * width + x) * 4 + c] != want[c];
              }
            EXPECT_EQ(wrong, 0) << (avx2 ? "avx2 " : "sse2 ") << shiftX << shiftY << " offset " << pictureX << " width "
                                << width;
          }
}

// Every (Y, U, V) once through the 4:2:0 loop of the bench's case (even
// offset, chroma pairs): each chroma sample's block of four takes four
// luma values, so 64 blocks of the 65536 chroma pairs cover the 256 lumas.
TEST(TheoraConversion, EveryYuvTripleGivesTheIntegerFormulasBytes) {
  constexpr int kWidth = 4096, kRows = 256, kChromaWidth = kWidth / 2;
  std::vector<uint8_t> y(static_cast<size_t>(kWidth) * kRows), u(kChromaWidth * kRows / 2), v(kChromaWidth * kRows / 2),
      pixels(static_cast<size_t>(kWidth) * kRows * 4);
  TheoraFrameStock s{};
  s.y = y.data(), s.u = u.data(), s.v = v.data();
  s.yStride = kWidth, s.chromaStride = kChromaWidth;
  BASEIMAGE image{};
  image.width = kWidth, image.height = kRows, image.pitch = kWidth * 4, image.pixels = pixels.data();
  auto clamp = [](int t) { return t < 0 ? 0 : t > 255 ? 255 : t; };
  int wrong = 0;
  for (int part = 0; part < 16; ++part) {
    for (int cy = 0; cy < kRows / 2; ++cy)
      for (int cx = 0; cx < kChromaWidth; ++cx) {
        const int k = (part * kRows / 2 + cy) * kChromaWidth + cx;
        u[cy * kChromaWidth + cx] = static_cast<uint8_t>(k), v[cy * kChromaWidth + cx] = static_cast<uint8_t>(k >> 8);
        for (int j = 0; j < 4; ++j)
          y[static_cast<size_t>(2 * cy + j / 2) * kWidth + 2 * cx + j % 2] = static_cast<uint8_t>((k >> 16) * 4 + j);
      }
    ConvertTheoraPlanesToImage(&s, 0, 0, kWidth, kRows, 1, 1, &image);
    for (int row = 0; row < kRows; ++row)
      for (int x = 0; x < kWidth; ++x) {
        const int Y = y[static_cast<size_t>(row) * kWidth + x], U = u[(row / 2) * kChromaWidth + x / 2],
                  V = v[(row / 2) * kChromaWidth + x / 2];
        const int yy = 19070 * (Y - 16);
        const uint8_t* p = &pixels[(static_cast<size_t>(row) * kWidth + x) * 4];
        wrong += p[0] != clamp((yy + 33062 * (U - 128)) / 16384);
        wrong += p[1] != clamp((yy - 6406 * (U - 128) - 13320 * (V - 128) + 1024) / 16384);
        wrong += p[2] != clamp((yy + 26148 * (V - 128)) / 16384);
        wrong += p[3] != 255;
      }
  }
  EXPECT_EQ(wrong, 0);
}

class TheoraMovies : public testing::TestWithParam<MovieSpec> {
 protected:
  static void SetUpTestSuite() { g_log.disabled = 1; }
  void SetUp() override {
    if (!test::HaveTool("ffmpeg") || !test::HaveTool("theora_dump_video")) GTEST_SKIP() << "no ffmpeg";
    const MovieSpec& s = GetParam();
    movie_ = test::MakeMovie(dir_, "m.ogv", s);
    ASSERT_FALSE(movie_.empty());
    files_ = std::make_unique<test::MemoryFiles>(test::ReadAll(movie_));
    file_ = files_->Open();
    d_ = OpenTheoraMovie(files_->table(), file_, 10, 0);
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    if (d_) CloseTheoraMovie(d_);
    if (file_) CloseMemoryStream(file_);
  }

  // Whether a ready slot holds frame k (each slot is taken while it is read).
  bool HoldsFrame(int k) {
    bool found = false;
    for (int i = 0; i < d_->stockCount; ++i) {
      int ready = kSlotReady;
      if (!d_->stock[i].state.compare_exchange_strong(ready, kSlotConverting)) continue;
      found = found || d_->stock[i].frame == k;
      d_->stock[i].state.store(kSlotReady);
    }
    return found;
  }

  // The current frame's image against ffmpeg's picture of frame k.
  void ExpectPicture(int k, const std::vector<std::string>& ref) {
    ASSERT_LT(static_cast<size_t>(k), ref.size());
    ASSERT_EQ(GetTheoraCurrentFrame(d_), k);
    ConvertTheoraFrame(d_, 1, 0, 0);
    ASSERT_TRUE(d_->imageCurrent.load()) << "frame " << k;
    if (ref[k].empty()) return;  // the reference decoder disagreed with itself
    const BASEIMAGE* img = GetTheoraBaseImage(d_);
    const auto* want = reinterpret_cast<const uint8_t*>(ref[k].data());
    int worst = 0;
    for (int row = 0; row < img->height; ++row)
      for (int x = 0; x < img->width * 4; ++x) {
        if (x % 4 == 3) continue;
        const int got = static_cast<const uint8_t*>(img->pixels)[row * img->pitch + x];
        worst = std::max(worst, std::abs(got - want[(row * img->width) * 4 + x]));
      }
    EXPECT_LE(worst, 3) << "frame " << k;
  }

  test::TempFolder dir_{"zt_theora"};
  std::string movie_;
  std::unique_ptr<test::MemoryFiles> files_;
  StreamHandle file_ = 0;
  TheoraDecoder* d_ = nullptr;
};

TEST_P(TheoraMovies, SizeFrameCountAndKeyFramesMatchFfprobe) {
  const MovieSpec& s = GetParam();
  TheoraMovieInfo info;
  GetTheoraInfo(d_, &info);
  EXPECT_EQ(info.width, s.width);
  EXPECT_EQ(info.height, s.height);
  const std::vector<int> keys = test::ProbeKeyFrames(movie_);
  ASSERT_EQ(info.frameCount, static_cast<int>(keys.size()));
  for (int i = 0; i < info.frameCount; ++i) EXPECT_EQ(d_->keyFrames[i], keys[i]) << "frame " << i;
  const double rate = std::strchr(s.rate, '/') ? 30000.0 / 1001.0 : 25.0;
  EXPECT_NEAR(info.frameRate, rate, 1e-9);
}

// Every frame in order, as the movie clock advances: the planes the stock
// holds are theora_dump_video's, the picture ffmpeg's.
TEST_P(TheoraMovies, SequentialFramesMatchTheReferenceDecoders) {
  const MovieSpec& s = GetParam();
  const auto ref = test::ReferenceFrames(movie_, s);
  const test::Y4m dump = test::TheoraDumpVideo(movie_);
  ASSERT_EQ(ref.size(), static_cast<size_t>(d_->frameCount));
  ASSERT_EQ(dump.frames.size(), ref.size());
  // theora_dump_video writes the picture, or the whole padded frame when the
  // picture is odd-sized.
  const bool whole = dump.width != s.width;
  const int x0 = whole ? 0 : d_->pictureX, y0 = whole ? 0 : d_->pictureY;
  for (int k = 0; k < static_cast<int>(ref.size()); ++k) {
    if (k > 0) AdvanceTheoraFrame(d_, 1);
    ExpectPicture(k, ref);
    // The slot of the current frame, held while it is compared.
    TheoraFrameStock* slot = nullptr;
    for (int i = 0; i < d_->stockCount && !slot; ++i) {
      int ready = kSlotReady;
      if (d_->stock[i].state.compare_exchange_strong(ready, kSlotConverting)) {
        if (d_->stock[i].frame == k)
          slot = &d_->stock[i];
        else
          d_->stock[i].state.store(kSlotReady);
      }
    }
    ASSERT_NE(slot, nullptr) << "frame " << k;
    const std::string& planes = dump.frames[k];
    const int cw = dump.chroma == "444" ? dump.width : (dump.width + 1) / 2;
    const int ch = dump.chroma.rfind("420", 0) == 0 ? (dump.height + 1) / 2 : dump.height;
    int mismatches = 0;
    for (int row = 0; row < dump.height; ++row)
      for (int x = 0; x < dump.width; ++x)
        mismatches +=
            static_cast<uint8_t>(planes[row * dump.width + x]) != slot->y[(y0 + row) * slot->yStride + x0 + x];
    const size_t uAt = static_cast<size_t>(dump.width) * dump.height, vAt = uAt + static_cast<size_t>(cw) * ch;
    const int cx0 = x0 >> d_->chromaShiftX, cy0 = y0 >> d_->chromaShiftY;
    for (int row = 0; row < ch; ++row)
      for (int x = 0; x < cw; ++x) {
        const size_t at = static_cast<size_t>(cy0 + row) * slot->chromaStride + cx0 + x;
        mismatches += static_cast<uint8_t>(planes[uAt + row * cw + x]) != slot->u[at];
        mismatches += static_cast<uint8_t>(planes[vAt + row * cw + x]) != slot->v[at];
      }
    slot->state.store(kSlotReady);
    EXPECT_EQ(mismatches, 0) << "frame " << k;
  }
}

// Seeks land on key frames, on frames deep inside a key-frame interval, on
// the last frame and back; a looping advance wraps from the last frame to the
// first without a seek.
TEST_P(TheoraMovies, SeeksAndTheWrapShowTheRightFrames) {
  const MovieSpec& s = GetParam();
  const auto ref = test::ReferenceFrames(movie_, s);
  const int last = static_cast<int>(d_->frameCount) - 1;
  int lastKey = 0;
  for (int i = 1; i <= last; ++i)
    if (d_->keyFrames[i]) lastKey = i;
  for (int target : {last / 2 + 1, lastKey, lastKey + 1 <= last ? lastKey + 1 : last, 3, last - 1, 1}) {
    SeekTheoraFrame(d_, target);
    ExpectPicture(target, ref);
  }
  SeekTheoraFrame(d_, last - 1);
  ExpectPicture(last - 1, ref);
  AdvanceTheoraFrame(d_, 1);
  ExpectPicture(last, ref);
  // The look-ahead runs past the end: frame 0 is decoded before the wrap.
  EXPECT_TRUE(test::WaitUntil([&] { return HoldsFrame(0); }));
  AdvanceTheoraFrame(d_, 1);
  ExpectPicture(0, ref);
  AdvanceTheoraFrame(d_, 2);
  ExpectPicture(2, ref);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TheoraMovies,
                         testing::Values(MovieSpec{64, 48, "yuv420p", "25", 30, 12, false},
                                         MovieSpec{65, 49, "yuv420p", "30000/1001", 28, 100, true},
                                         MovieSpec{66, 49, "yuv422p", "25", 24, 9, false},
                                         MovieSpec{65, 47, "yuv444p", "30000/1001", 24, 10, true}),
                         [](const testing::TestParamInfo<MovieSpec>& p) {
                           return std::string(p.param.pixFmt) + "_" + std::to_string(p.param.width) + "x" +
                                  std::to_string(p.param.height) + (p.param.vorbis ? "_vorbis" : "");
                         });

TEST(TheoraOpen, RefusesOtherFilesSilently) {
  g_log.disabled = 1;
  test::TempFolder dir("zt_theora");
  std::vector<std::string> images = {"not an ogg file at all", "OggS but nothing after it"};
  if (test::HaveTool("ffmpeg")) {
    const std::string ogg = dir.File("a.ogg");
    ASSERT_TRUE(test::MakeWithTool(
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a libvorbis '" + ogg + "'", ogg));
    images.push_back(test::ReadAll(ogg));  // Ogg with only a Vorbis stream
  }
  for (const std::string& bytes : images) {
    test::MemoryFiles files(bytes);
    StreamHandle f = files.Open();
    EXPECT_EQ(OpenTheoraMovie(files.table(), f, 10, 0), nullptr);
    CloseMemoryStream(f);
  }
}

}  // namespace
}  // namespace zt
