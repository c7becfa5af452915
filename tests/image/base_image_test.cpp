/*
 * Checks the image records the engine works on, from the pixel memory up to whole files. The first
 * tests build small records by hand or with Numbered and compare sizes, moved pixels and channel
 * values with numbers worked out beforehand. The decoder test hands the chain a memory stream that
 * every decoder declines. The pair tests write tiny raw BGRA images to a temporary folder or keep
 * them in memory, load them, and look at single bytes of the result. A test that receives
 * allocated pixels frees them itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/memory.h"
#include "engine/files/memory_stream.h"
#include "engine/files/stream.h"
#include "engine/image/base_image.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/path.h"
#include "tests/image/image_test_util.h"

namespace zt {
namespace {

using test::Bytes;

// Three RGB8 pixels take 9 bytes, which round up to 12; five palette indices take 5, which round
// up to 8.
TEST(BaseImage, AllocRoundsThePitchToFourBytes) {
  BASEIMAGE image{};
  ColorFormat rgb{}, pal{};
  InitColorFormatRGB8(&rgb);
  InitColorFormatPalette8(&pal);
  ASSERT_EQ(AllocBaseImage(3, 2, &rgb, &image), 0);
  EXPECT_EQ(image.pitch, 12);
  FreeBaseImage(&image);
  ASSERT_EQ(AllocBaseImage(5, 2, &pal, &image), 0);
  EXPECT_EQ(image.pitch, 8);
  FreeBaseImage(&image);
  BASEIMAGE zero{};
  EXPECT_EQ(std::memcmp(&image, &zero, sizeof image), 0);  // freed records are all zero
}

// A block-compressed level never takes less than one 4x4 block. DXT1 at 8 bytes a block gives
// 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 for the levels 256 to 4, then 8 each for 2x2 and 1x1:
// 43704. DXT5 blocks are 16 bytes, so the sum doubles. The plain image is 64 + 16 + 4 = 84.
TEST(BaseImage, DataSizeSumsTheMipLevels) {
  BASEIMAGE image{};
  InitColorFormatARGB8(&image.format);
  image.format.blockKind = kColorBlockDxt1;
  image.width = image.height = 256;
  image.mipMapCount = 9;
  EXPECT_EQ(CalcBaseImageDataSize(&image), 43704u);
  image.format.blockKind = kColorBlockDxt5;
  EXPECT_EQ(CalcBaseImageDataSize(&image), 87408u);
  image.format.blockKind = kColorBlockPlain;
  image.width = image.height = 4;
  image.pitch = 16;
  image.mipMapCount = 3;
  EXPECT_EQ(CalcBaseImageDataSize(&image), 84u);
}

// Each pixel holds its own index, y * w + x, so a moved pixel tells where it came from. Only 4 and
// 1 choose a format; a one-byte pixel keeps just the low byte of the index. The returned record
// carries the pixel pointer, and the caller frees it.
BASEIMAGE Numbered(int w, int h, int bytesFormat) {
  BASEIMAGE image{};
  ColorFormat f{};
  if (bytesFormat == 4) InitColorFormatARGB8(&f);
  if (bytesFormat == 1) InitColorFormatPalette8(&f);
  AllocBaseImage(w, h, &f, &image);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t v = static_cast<uint32_t>(y * w + x);
      std::memcpy(static_cast<uint8_t*>(image.pixels) + y * image.pitch + x * bytesFormat, &v, bytesFormat);
    }
  }
  return image;
}

// Starts from zero because the copy fills only bytesPerPixel bytes; a narrower pixel then still
// reads as its plain number.
uint32_t At(const BASEIMAGE& image, int x, int y) {
  uint32_t v = 0;
  std::memcpy(&v, static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * image.format.bytesPerPixel,
              image.format.bytesPerPixel);
  return v;
}

// The half turn makes the top row 8 7 6, and the mirror turns that into 6 7 8, so the corner reads
// 6 while the centre stays 4. The two refused records have no pixels and need no free.
TEST(BaseImage, RotateAndFlip) {
  BASEIMAGE image = Numbered(3, 3, 4);
  ASSERT_EQ(RotateBaseImage180(&image), 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(At(image, i % 3, i / 3), static_cast<uint32_t>(8 - i));
  ASSERT_EQ(FlipBaseImageHorizontal(&image), 0);
  EXPECT_EQ(At(image, 0, 0), 6u);
  EXPECT_EQ(At(image, 1, 1), 4u);
  FreeBaseImage(&image);
  BASEIMAGE dxt{};
  dxt.format.blockKind = kColorBlockDxt1;
  EXPECT_EQ(RotateBaseImage180(&dxt), -1);
  BASEIMAGE empty{};
  EXPECT_EQ(FlipBaseImageHorizontal(&empty), -1);
}

TEST(BaseImage, PixelAccessRefusesOutsideCoordinates) {
  BASEIMAGE image = Numbered(2, 2, 4);
  // A value no channel can have, so a refused read that still wrote its output would show.
  int r = -5;
  EXPECT_EQ(GetBaseImagePixelRGBA(&image, -1, 0, &r, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(r, -5);
  EXPECT_EQ(GetBaseImagePixelRGBA(&image, 0, 2, &r, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(SetBaseImagePixelRGBA(&image, 2, 0, 1, 2, 3, 4), -1);
  EXPECT_EQ(SetBaseImagePixelRGBA(&image, 1, 1, 1, 2, 3, 4), 0);
  int g, b, a;
  EXPECT_EQ(GetBaseImagePixelRGBA(&image, 1, 1, &r, &g, &b, &a), 0);
  EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{1, 2, 3, 4}));
  FreeBaseImage(&image);
}

// Full 5-bit channels become 0xF8 and the full 6-bit green 0xFC: the low bits stay zero and are
// not filled up to 0xFF. The pixel is a local variable, so this record must not be freed.
TEST(BaseImage, PackedPixelPutsEachChannelsTopBitAtTheTopOfItsByte) {
  BASEIMAGE image{};
  BuildColorFormat(&image.format, 16, 0xF800, 0x7E0, 0x1F, 0);
  uint16_t pixel = 0xFFFF;
  image.pixels = &pixel;
  image.width = image.height = 1;
  image.pitch = 2;
  EXPECT_EQ(GetBaseImagePixelPacked(&image, 0, 0), 0xF8FCF8u);
}

// The kinds run from 0 for a format without alpha, over 1 for all 255 and 2 for nothing but 0 and
// 255, to 3 once a value lies between. Block-compressed pixels are not surveyed and give -1.
TEST(BaseImage, AlphaKindSurveysEveryPixel) {
  BASEIMAGE image = Numbered(2, 2, 4);
  auto setAlpha = [&](int i, uint8_t a) { static_cast<uint8_t*>(image.pixels)[i * 4 + 3] = a; };
  for (int i = 0; i < 4; ++i) setAlpha(i, 255);
  EXPECT_EQ(GetBaseImageAlphaKind(&image), 1);
  setAlpha(2, 0);
  EXPECT_EQ(GetBaseImageAlphaKind(&image), 2);
  setAlpha(3, 128);
  EXPECT_EQ(GetBaseImageAlphaKind(&image), 3);
  InitColorFormatXRGB8(&image.format);
  EXPECT_EQ(GetBaseImageAlphaKind(&image), 0);
  image.format.blockKind = kColorBlockDxt5;
  EXPECT_EQ(GetBaseImageAlphaKind(&image), -1);
  // The memory was never block-compressed, so the borrowed kind is taken off before the free.
  image.format.blockKind = 0;
  FreeBaseImage(&image);
}

// Channels are averaged apart and rounded down: alpha is 4 / 4 = 1 and blue (8 + 255) >> 2 = 65,
// with no carry from one into the other. A width of 3 is refused, though a width of 1 is accepted.
TEST(BaseImage, HalvingAveragesEachChannel) {
  ColorFormat f{};
  InitColorFormatARGB8(&f);
  uint32_t src[4] = {0x04000000, 0x00000008, 0x00000000, 0x000000FF};
  uint32_t out[2] = {0xDEAD, 0xDEAD};
  EXPECT_EQ(HalveImagePixels(&f, out, 4, src, 8, 3, 2), -1);
  EXPECT_EQ(HalveImagePixels(&f, out, 4, src, 8, 2, 2), 0);
  EXPECT_EQ(out[0], 0x01000000u | ((8 + 0xFF) >> 2));
  // One pixel wide, so only vertical pairs are averaged: (2 + 4) / 2 = 3 and (6 + 9) / 2 = 7 after
  // rounding down.
  uint32_t column[4] = {2, 4, 6, 9};
  EXPECT_EQ(HalveImagePixels(&f, out, 4, column, 4, 1, 4), 0);  // 1x4: two pixels
  EXPECT_EQ(out[0], 3u);
  EXPECT_EQ(out[1], 7u);
}

// The last dot is sought in the whole path, so one in a folder name counts when the file name has
// none. Without a dot the suffix goes at the end.
TEST(AlphaFileName, UnderscoreABeforeTheLastDot) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"GameData\\Graph\\Car.png", "GameData\\Graph\\Car_a.png"},
      {"Title", "Title_a"},
      {"", "_a"},
      {"Data.old\\Title", "Data_a.old\\Title"},
      {"ソ.bmp", "ソ_a.bmp"},  // the trail byte 0x5C of ソ is copied with its lead byte
  };
  for (const Case& c : cases) {
    char buffer[260];
    EXPECT_EQ(MakeAlphaFileName(buffer, c.in, sizeof buffer), 0);
    EXPECT_STREQ(buffer, c.out);
  }
  // 258 characters, the two of the suffix and the terminator make 261, one more than the buffer
  // holds. The failure leaves an empty string, not a cut-off name.
  std::string longName(258, 'x');
  char small[260];
  EXPECT_EQ(MakeAlphaFileName(small, longName.c_str(), sizeof small), -1);
  EXPECT_EQ(small[0], '\0');
}

// A decoder that records what it saw and refuses.
struct Seen {
  int32_t position;
  bool zeroed;
};
// Global because a decoder is a plain function pointer and can carry no state; it is cleared
// before the decode.
std::vector<Seen> g_seen;
// Records first, then moves the stream by three bytes and dirties the width, so the next decoder
// sees a clean start only if the chain rewinds and zeroes in between.
int RecordingDecoder(const StreamFunctions* f, StreamHandle s, BASEIMAGE* image) {
  BASEIMAGE zero{};
  g_seen.push_back({f->Tell(s), std::memcmp(image, &zero, sizeof zero) == 0});
  uint8_t junk[3];
  f->Read(junk, 1, 3, s);
  image->width = 77;
  return -1;
}

TEST(DecoderChain, EveryDecoderSeesOffsetZeroAndAZeroedImage) {
  ImageLoadSettings settings;
  GetDefaultImageLoadSettings(&settings);
  settings.userDecoders[0] = RecordingDecoder;
  settings.userDecoders[1] = RecordingDecoder;
  settings.userDecoderCount = 2;
  Bytes junk(40, 0x55);
  MemoryStream* stream = OpenMemoryStream(junk.data(), static_cast<uint32_t>(junk.size()));
  BASEIMAGE image{};
  g_seen.clear();
  EXPECT_EQ(DecodeImageStream(&settings, GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(stream), &image),
            -1);
  CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
  ASSERT_EQ(g_seen.size(), 2u);
  for (const Seen& s : g_seen) {
    EXPECT_EQ(s.position, 0);
    EXPECT_TRUE(s.zeroed);
  }
}

// Loads by name go through the engine's file table (plain files here); the
// close slot is wrapped to count the closes.
int g_closed = 0;
// The close function that the settings held before CountingClose took its place.
int (*g_realClose)(StreamHandle) = nullptr;
int CountingClose(StreamHandle file) {
  ++g_closed;
  return g_realClose(file);
}

// The header is four words, 16 bytes, so the first pixel's blue is byte 16 of the file; the tests
// that mark one pixel rely on this.
Bytes BgraFile(uint32_t w, uint32_t h, uint8_t fill) {
  test::ByteWriter out;
  out.Text("BGRA").U32(0x08080808).U32(w).U32(h);
  for (uint32_t i = 0; i < w * h * 4; ++i) out.U8(fill);
  return out.data;
}

// Only loads given these settings are counted. The Default loaders take no settings, so the tests
// that use them leave g_closed alone.
class PairLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    GetDefaultImageLoadSettings(&settings);
    // Must be saved before the slot is overwritten, or CountingClose would end up calling itself.
    g_realClose = settings.files.Close;
    settings.files.Close = CountingClose;
    g_closed = 0;
  }
  // The Windows path of a file in the test folder, written with the bytes.
  std::string Put(const std::string& name, const Bytes& data) {
    test::WriteWholeFile(dir.File(name), data);
    return Name(name);
  }
  // Writes nothing, so it can also name a file that does not exist.
  std::string Name(const std::string& name) {
    std::string windows;
    plat::HostToWindowsPath(dir.File(name), windows);
    return windows;
  }
  ImageLoadSettings settings;
  test::TempDir dir;
};

// No alpha source is passed; Car_a.png is found from the colour file's name. The different fills
// tell which file landed in which record.
TEST_F(PairLoad, CompanionFileIsTheAlphaImage) {
  std::string car = Put("Car.png", BgraFile(2, 2, 0x11));
  Put("Car_a.png", BgraFile(2, 2, 0x22));
  BASEIMAGE color{}, alpha{};
  EXPECT_EQ(LoadBaseImagePair(&settings, car.c_str(), nullptr, 0, 0, nullptr, 0, 0, &color, &alpha, 0), 0);
  EXPECT_EQ(static_cast<uint8_t*>(color.pixels)[0], 0x11);
  EXPECT_EQ(static_cast<uint8_t*>(alpha.pixels)[0], 0x22);
  EXPECT_EQ(g_closed, 2);  // each file closed once
  FreeBaseImage(&color);
  FreeBaseImage(&alpha);
}

// A result of 1 means that the colour image was loaded without an alpha image; it must still be
// freed.
TEST_F(PairLoad, MissingCompanionKeepsTheColourImage) {
  std::string car = Put("Car.png", BgraFile(2, 2, 0x11));
  BASEIMAGE color{}, alpha{};
  EXPECT_EQ(LoadBaseImagePairDefault(car.c_str(), nullptr, 0, 0, nullptr, 0, 0, &color, &alpha, 0), 1);
  EXPECT_NE(color.pixels, nullptr);
  EXPECT_EQ(alpha.pixels, nullptr);
  FreeBaseImage(&color);
  // The 5 stands where the memory test passes 1 for its alpha bytes. With no alpha bytes given,
  // the result is the same.
  EXPECT_EQ(LoadBaseImagePairDefault(car.c_str(), nullptr, 0, 0, nullptr, 0, 5, &color, &alpha, 0), 1);
  FreeBaseImage(&color);
}

// The width of 1234 is a marker that must survive the failure. A file that opens but does not
// decode is closed once; a missing one was never opened, so the count stays at 1.
TEST_F(PairLoad, FailedLoadLeavesTheOutputAsPassed) {
  std::string bad = Put("Bad.png", Bytes(64, 0x42));
  BASEIMAGE color{}, alpha{};
  color.width = 1234;
  EXPECT_EQ(LoadBaseImagePair(&settings, bad.c_str(), nullptr, 0, 0, nullptr, 0, 0, &color, &alpha, 0), -1);
  EXPECT_EQ(color.width, 1234);
  EXPECT_EQ(g_closed, 1);
  EXPECT_EQ(LoadBaseImagePair(&settings, Name("Missing.png").c_str(), nullptr, 0, 0, nullptr, 0, 0, &color, &alpha, 0),
            -1);
  EXPECT_EQ(g_closed, 1);
}

// The row is two pixels of four bytes, so mirroring moves the marked blue from byte 0 to byte 4.
TEST_F(PairLoad, MemoryImagesAndTheReverseFlag) {
  Bytes colour = BgraFile(2, 1, 0);
  colour[16] = 1;  // first pixel's blue
  Bytes alpha = BgraFile(2, 1, 0x77);
  BASEIMAGE c{}, a{};
  EXPECT_EQ(LoadBaseImagePairDefault(nullptr, colour.data(), static_cast<uint32_t>(colour.size()), 1, alpha.data(),
                                     static_cast<uint32_t>(alpha.size()), 1, &c, &a, 1),
            0);
  EXPECT_EQ(static_cast<uint8_t*>(c.pixels)[4], 1);  // mirrored: now the second pixel
  FreeBaseImage(&c);
  FreeBaseImage(&a);
}

// The plain decode of a file image: no DIB, the turn flag mirrors it, and
// bytes no decoder takes fail with nothing made.
TEST_F(PairLoad, BasicDecodeFromMemory) {
  Bytes colour = BgraFile(2, 1, 0);
  colour[16] = 9;  // first pixel's blue
  for (int turn : {0, 1}) {
    BASEIMAGE image{};
    ASSERT_EQ(LoadBaseImageBasic(nullptr, colour.data(), static_cast<uint32_t>(colour.size()), 1, &image, turn), 0);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(static_cast<uint8_t*>(image.pixels)[turn ? 4 : 0], 9) << turn;
    FreeBaseImage(&image);
  }
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  BASEIMAGE image{};
  EXPECT_EQ(LoadBaseImageBasic(nullptr, junk, sizeof junk, 1, &image, 0), -1);
  EXPECT_EQ(image.pixels, nullptr);
}

// The 32-bit source comes out as 24-bit, and the negative height means rows run from the top down.
// With a DIB asked for, the image record stays empty, and header and bits are two blocks that the
// caller frees separately.
TEST_F(PairLoad, DibOutputOwnsItsBits) {
  Bytes colour = BgraFile(3, 2, 0x40);
  plat::BITMAPINFO* info = nullptr;
  void* bits = nullptr;
  BASEIMAGE untouched{};
  EXPECT_EQ(LoadBaseImageFromSourceDefault(nullptr, colour.data(), static_cast<uint32_t>(colour.size()), 1, 1, 0,
                                           &untouched, &info, &bits),
            0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->bmiHeader.biBitCount, 24);
  EXPECT_EQ(info->bmiHeader.biHeight, -2);
  EXPECT_EQ(static_cast<uint8_t*>(bits)[0], 0x40);
  EXPECT_EQ(untouched.pixels, nullptr);
  MemFree(bits);
  MemFree(info);
}

}  // namespace
}  // namespace zt
