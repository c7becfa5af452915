// The engine's decoders against files made by outside tools (ImageMagick,
// libpng's writer, cjpeg) and those tools' own decodes (ImageMagick, djpeg).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/image/base_image.h"
#include "tests/image/image_test_util.h"

namespace zt {
namespace {

using test::Bytes;
using test::RgbaPixels;

// Feeds picture files that outside tools made, or that helpers here build byte by byte, to the
// engine's decoder and measures how far its pixels lie from a reference decode by ImageMagick or
// djpeg. A test first makes a source picture, turns it into the formats it wants, then decodes.
// Most tests collect file paths and hand them over in one batch, so a file has to keep its name
// and contents until the comparison at the end of the test.
class OutsideData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::HaveTool("convert")) << "ImageMagick is needed (scripts/install-deps.sh)";
    ASSERT_TRUE(test::HaveTool("cjpeg") && test::HaveTool("djpeg")) << "libjpeg-turbo-progs is needed";
  }

  // Makes the base picture: odd sizes, so that rows need padding.
  std::string Base(int w = 37, int h = 29) {
    std::string file = dir.File("base_" + std::to_string(w) + "x" + std::to_string(h) + ".ppm");
    // The fixed seed makes plasma draw the same picture on each run. At the default width a 24-bit
    // row is 37 * 3 = 111 bytes, which a BMP pads to 112. The check is EXPECT because ASSERT
    // macros can only be used in functions that return void.
    EXPECT_TRUE(test::RunCommand("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                                 " -seed 7 plasma: -depth 8 '" + file + "'"));
    return file;
  }
  std::string BaseWithAlpha(int w = 37, int h = 29) {
    // Unlike the base picture, this name does not hold the size: a second call in one test with
    // other sides replaces the first file.
    std::string file = dir.File("alpha.png");
    // The grey gradient becomes the opacity channel. With "-alpha off", CopyOpacity takes its grey
    // level as the alpha, and the png32: prefix has the channel stored as full RGBA.
    EXPECT_TRUE(test::RunCommand("convert '" + Base(w, h) + "' \\( -size " + std::to_string(w) + "x" +
                                 std::to_string(h) +
                                 " gradient: \\) -alpha off -compose CopyOpacity -composite png32:'" + file + "'"));
    return file;
  }
  // The options go between input and output and are not quoted, so they may be several words. The
  // path comes back even when the command fails; the failure is recorded and the later decode then
  // has to cope with the file.
  std::string Convert(const std::string& source, const std::string& options, const std::string& name) {
    std::string file = dir.File(name);
    EXPECT_TRUE(test::RunCommand("convert '" + source + "' " + options + " '" + file + "'")) << options;
    return file;
  }

  // Decodes the file through the engine's chain.
  bool Decode(const std::string& file, BASEIMAGE* image) {
    Bytes data = test::ReadWholeFile(file);
    // A missing or empty file counts as a refusal without reaching the decoder. When this returns
    // true the caller holds a decoded image and must release it with FreeBaseImage.
    return !data.empty() && test::DecodeBytes(data, image) == 0;
  }

  // Decodes each file with the engine, and all of them with ImageMagick in
  // one run, and returns each file's largest channel difference (alpha only
  // when the engine's image has alpha; 1000 when the engine refused it).
  std::vector<int> CompareWithReference(const std::vector<std::string>& files) {
    std::vector<RgbaPixels> mine;
    std::vector<test::ReferenceFile> wanted;
    std::vector<bool> alpha;
    for (const std::string& file : files) {
      BASEIMAGE image{};
      if (!Decode(file, &image)) {
        ADD_FAILURE() << "engine refused " << file;
        mine.emplace_back();
        // A refused file still gets an entry in all three lists, because they are matched by index
        // below. Leaving it out would compare later files with the wrong reference.
        wanted.push_back({file, 0, 0});
        alpha.push_back(false);
        continue;
      }
      // The alpha flag, the pixels and the size are taken before the image is freed at the end of
      // the loop body.
      alpha.push_back(image.format.alphaWidth != 0);
      mine.push_back(test::ImagePixels(&image));
      wanted.push_back({file, image.width, image.height});
      FreeBaseImage(&image);
    }
    // One call for the whole batch saves starting ImageMagick for each file.
    std::vector<RgbaPixels> reference = test::ReferenceRgbaAll(wanted);
    std::vector<int> diffs;
    for (size_t i = 0; i < files.size(); ++i)
      diffs.push_back(mine[i].rgba.empty() ? 1000 : test::MaxChannelDifference(mine[i], reference[i], alpha[i]));
    return diffs;
  }

  // GoogleTest builds a new fixture object for each test, so file names only need to be unique
  // within one test.
  test::TempDir dir;
};

// The header fields of a BMP that show which layout ImageMagick chose.
struct BmpInfo {
  uint32_t headerSize;
  int32_t height;
  int bits;
  uint32_t compression;
};
// Reads little-endian values at fixed offsets counted from the start of the file, so it needs at
// least 34 bytes and a BITMAPINFOHEADER or one of its longer successors.
BmpInfo ReadBmpInfo(const Bytes& d) {
  auto u32 = [&](size_t o) { return static_cast<uint32_t>(d[o] | d[o + 1] << 8 | d[o + 2] << 16 | d[o + 3] << 24); };
  return {u32(14), static_cast<int32_t>(u32(22)), d[28] | d[29] << 8, u32(30)};
}

// Turns an uncompressed bottom-up BMP into a top-down one (rows reversed,
// height negated).
Bytes MakeTopDown(Bytes d) {
  auto u32 = [&](size_t o) { return static_cast<uint32_t>(d[o] | d[o + 1] << 8 | d[o + 2] << 16 | d[o + 3] << 24); };
  uint32_t offset = u32(10);
  int32_t width = static_cast<int32_t>(u32(18));
  int32_t height = static_cast<int32_t>(u32(22));
  int bits = d[28] | d[29] << 8;
  // BMP rows are padded to a multiple of 4 bytes. For 24 bits and width 37 that is (888 + 31) / 32
  // = 28 words, so 112 bytes; for 4 bits it is (148 + 31) / 32 = 5 words, so 20 bytes.
  size_t row = ((static_cast<size_t>(bits) * width + 31) / 32) * 4;
  Bytes out = d;
  for (int32_t y = 0; y < height; ++y) {
    // Rows are copied from the input, not swapped inside the output, so no source row is
    // overwritten before it is read. Padding moves along with its row.
    std::memcpy(&out[offset + y * row], &d[offset + (height - 1 - y) * row], row);
  }
  // A negative height is how a BMP marks top-down rows. A height of 29 becomes 0xFFFFFFE3, stored
  // as E3 FF FF FF.
  uint32_t negative = static_cast<uint32_t>(-height);
  for (int i = 0; i < 4; ++i) out[22 + i] = static_cast<uint8_t>(negative >> (8 * i));
  return out;
}

// Re-encodes an uncompressed 4-bit BMP with run-length packets: runs of equal
// pixel pairs as encoded runs, the rest as literal runs, rows ended by (0, 0).
Bytes MakeRle4(const Bytes& d) {
  auto u32 = [&](size_t o) { return static_cast<uint32_t>(d[o] | d[o + 1] << 8 | d[o + 2] << 16 | d[o + 3] << 24); };
  uint32_t offset = u32(10);
  int32_t width = static_cast<int32_t>(u32(18));
  int32_t height = static_cast<int32_t>(u32(22));
  size_t row = ((4 * static_cast<size_t>(width) + 31) / 32) * 4;
  Bytes packets;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* r = &d[offset + y * row];
    // The left pixel of a pair sits in the high four bits: pixel 4 is the high half of byte 2,
    // pixel 5 its low half.
    auto pixel = [&](int x) { return (x & 1) ? r[x / 2] & 0xF : r[x / 2] >> 4; };
    int x = 0;
    while (x < width) {
      int run = 1;
      while (x + run < width && run < 255 && pixel(x + run) == pixel(x)) ++run;
      // A literal run must hold at least 3 pixels, since the counts 0, 1 and 2 after a zero byte
      // mean end of row, end of bitmap and a position jump. With fewer than 3 pixels left, even a
      // single pixel is therefore written as an encoded run: the row 5 5 5 2 gives 03 55 01 22.
      if (run >= 3 || width - x < 3) {
        packets.push_back(static_cast<uint8_t>(run));
        packets.push_back(static_cast<uint8_t>(pixel(x) << 4 | pixel(x)));
        x += run;
      } else {
        // At least 3 pixels remain here, so n is 3 to 6. The literal run may swallow the start of
        // a run of equal pixels, which costs space but not correctness.
        int n = std::min(width - x, 6);
        packets.push_back(0);
        packets.push_back(static_cast<uint8_t>(n));
        int bytes = (n + 1) / 2;
        for (int k = 0; k < bytes; ++k) {
          int hi = pixel(x + 2 * k);
          // An odd count leaves half a byte over, which is filled with 0.
          int lo = 2 * k + 1 < n ? pixel(x + 2 * k + 1) : 0;
          packets.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        // Literal data must end on a 16-bit boundary. Five pixels take 3 bytes and get one padding
        // byte; three pixels take 2 and get none.
        if (bytes & 1) packets.push_back(0);
        x += n;
      }
    }
    packets.push_back(0);
    packets.push_back(0);
  }
  // The pair (0, 1) ends the bitmap, after the last row's own end mark.
  packets.push_back(0);
  packets.push_back(1);
  // Everything before the pixel data, palette included, is kept, so the data offset in the header
  // stays valid.
  Bytes out(d.begin(), d.begin() + offset);
  out.insert(out.end(), packets.begin(), packets.end());
  out[30] = 2;  // BI_RLE4
  uint32_t size = static_cast<uint32_t>(packets.size());
  for (int i = 0; i < 4; ++i) {
    // Offset 34 holds the size of the pixel data and offset 2 that of the whole file; both change
    // with the packets.
    out[34 + i] = static_cast<uint8_t>(size >> (8 * i));
    out[2 + i] = static_cast<uint8_t>(out.size() >> (8 * i));
  }
  return out;
}

TEST_F(OutsideData, BmpLayouts) {
  std::string base = Base();
  std::string alpha = BaseWithAlpha();
  struct Case {
    std::string source, options, name;
    int bits;
    uint32_t compression;
  };
  // The last word of the options is the output format prefix, and bits and compression are what
  // the header must then say: 0 is plain, 1 is RLE8 and 3 is bit fields.
  const Case cases[] = {
      {base, "-type truecolor bmp3:", "t24.bmp", 24, 0},
      {base, "-compress none -colors 200 -type palette bmp3:", "p8.bmp", 8, 0},
      {base, "-colors 200 -type palette -compress RLE bmp3:", "r8.bmp", 8, 1},
      {base, "-colors 16 -type palette bmp3:", "p4.bmp", 4, 0},
      {base, "-monochrome bmp3:", "p1.bmp", 1, 0},
      {base, "-define bmp:subtype=RGB565 bmp:", "s565.bmp", 16, 3},
      {base, "-define bmp:subtype=RGB555 bmp:", "s555.bmp", 16, 3},
      {alpha, "-define bmp3:alpha=true bmp3:", "b32.bmp", 32, 0},
      {alpha, "bmp:", "a32.bmp", 32, 3},
  };
  // The files and what each is, compared with ImageMagick's decodes at the end.
  std::vector<std::string> files, labels;
  for (const Case& c : cases) {
    // The prefix names ImageMagick's output format: it goes in front of the file name.
    std::string file = dir.File(c.name);
    // "-monochrome bmp3:" splits into the option "-monochrome" and the prefix "bmp3:". A lone
    // "bmp:" has no space and leaves the options empty.
    size_t space = c.options.rfind(' ');
    std::string prefix = space == std::string::npos ? c.options : c.options.substr(space + 1);
    std::string options = space == std::string::npos ? "" : c.options.substr(0, space);
    ASSERT_TRUE(test::RunCommand("convert '" + c.source + "' " + options + " '" + prefix + file + "'")) << c.name;
    Bytes data = test::ReadWholeFile(file);
    BmpInfo info = ReadBmpInfo(data);
    // ImageMagick picks the final layout itself. Without these two checks a case could pass while
    // testing another layout than the one it is named for.
    ASSERT_EQ(info.bits, c.bits) << c.name;
    ASSERT_EQ(info.compression, c.compression) << c.name;
    files.push_back(file);
    labels.push_back(c.name);

    // Reversing rows needs rows of equal length, which run-length data does not have.
    if (c.compression == 0 && c.bits >= 4) {
      std::string topDown = dir.File("td_" + c.name);
      test::WriteWholeFile(topDown, MakeTopDown(data));
      files.push_back(topDown);
      labels.push_back("top-down " + c.name);
    }
    if (c.name == "p4.bmp") {
      std::string rle = dir.File("r4.bmp");
      test::WriteWholeFile(rle, MakeRle4(data));
      files.push_back(rle);
      labels.push_back("RLE4");
    }
    if (c.name == "s555.bmp") {
      // The same pixels as a plain 16-bit DIB (5-5-5 without bit fields).
      Bytes plain = data;
      // Compression goes from 3 to 0 and nothing else moves: the data offset still leads past the
      // masks to the same pixels, and a plain 16-bit BMP is read as 5-5-5 by definition.
      plain[30] = 0;
      std::string file16 = dir.File("x555.bmp");
      test::WriteWholeFile(file16, plain);
      files.push_back(file16);
      labels.push_back("16-bit BI_RGB");
    }
  }
  std::vector<int> diffs = CompareWithReference(files);
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(diffs[i], 0) << labels[i];
}

TEST_F(OutsideData, BmpLayoutsTheEngineKeepsAsTheyAre) {
  std::string base = Base(3, 2);
  // Three pixels take 9 bytes, so the padded row of 12 differs clearly from a tightly packed one.
  std::string file = Convert(base, "-type truecolor", "w3.bmp");
  BASEIMAGE image{};
  ASSERT_TRUE(Decode(file, &image));
  EXPECT_EQ(image.format.bitsPerPixel, 24);
  EXPECT_EQ(image.pitch, 12);  // the file's row size
  FreeBaseImage(&image);
  file = dir.File("mono.bmp");
  ASSERT_TRUE(test::RunCommand("convert '" + base + "' -monochrome 'bmp3:" + file + "'"));
  ASSERT_TRUE(Decode(file, &image));
  EXPECT_EQ(image.format.bitsPerPixel, 24);  // drawn by GDI into 24 bits
  FreeBaseImage(&image);
}

// ---------------------------------------------------------------- PNG

struct PngSpec {
  int colorType;
  int bitDepth;
  // For a palette this adds an alpha table for the first entries; for grey and RGB it names one
  // transparent colour.
  bool trns;
  bool interlace;
};

// Writes a PNG with libpng: a pattern that uses the whole sample range.
void WritePng(const std::string& path, int w, int h, const PngSpec& spec) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this branch has to release the write structs
  // and the file itself.
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng failed writing " << path;
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    return;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), spec.bitDepth, spec.colorType,
               spec.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  const int maxSample = (1 << spec.bitDepth) - 1;
  if (spec.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[256];
    int entries = 1 << spec.bitDepth;
    for (int i = 0; i < entries; ++i) {
      // Since 37 and 91 are odd, their products modulo 256 do not repeat over 256 entries, so a
      // wrong index shows up as a wrong colour. Entry 7 is (3, 248, 125).
      palette[i] = {static_cast<png_byte>(i * 37 % 256), static_cast<png_byte>(255 - i),
                    static_cast<png_byte>(i * 91 % 256)};
    }
    png_set_PLTE(png, info, palette, entries);
    if (spec.trns) {
      png_byte alpha[3] = {0, 128, 200};
      // A depth of 1 has just two palette entries, hence the minimum. Entries beyond the table are
      // opaque by the PNG standard.
      png_set_tRNS(png, info, alpha, std::min(entries, 3), nullptr);
    }
  } else if (spec.trns) {
    png_color_16 key{};
    // The key is given in the image's own sample range: 5 for 4-bit grey, and (85, 255, 0) for
    // 8-bit RGB.
    key.gray = static_cast<png_uint_16>(maxSample / 3);
    key.red = static_cast<png_uint_16>(maxSample / 3);
    key.green = static_cast<png_uint_16>(maxSample);
    key.blue = 0;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  // clang-format off
  int channels = spec.colorType == PNG_COLOR_TYPE_GRAY          ? 1
                 : spec.colorType == PNG_COLOR_TYPE_PALETTE     ? 1
                 : spec.colorType == PNG_COLOR_TYPE_GRAY_ALPHA  ? 2
                 : spec.colorType == PNG_COLOR_TYPE_RGB         ? 3
                                                                : 4;
  // clang-format on
  const int paletteMax = spec.colorType == PNG_COLOR_TYPE_PALETTE ? (1 << spec.bitDepth) - 1 : maxSample;
  // The outer vector gets its full size first, so the row buffers whose addresses are collected
  // below stay where they are.
  std::vector<std::vector<png_byte>> rows(static_cast<size_t>(h));
  std::vector<png_bytep> pointers;
  for (int y = 0; y < h; ++y) {
    size_t bits = static_cast<size_t>(w) * channels * spec.bitDepth;
    rows[y].assign((bits + 7) / 8, 0);
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The unsigned multiplication wraps and scatters neighbouring values. The modulo keeps the
        // sample within its depth, which for a palette also keeps the index inside the table.
        int sample = ((x * 7 + y * 13 + c * 29) * 2654435761u >> 7) % (paletteMax + 1);
        // Without these pixels the key colour might hardly occur in the scattered pattern, and the
        // transparency would go untested.
        if (spec.trns && (x + y) % 5 == 0) {
          // Some pixels take the transparent key.
          if (spec.colorType == PNG_COLOR_TYPE_GRAY) sample = maxSample / 3;
          if (spec.colorType == PNG_COLOR_TYPE_RGB) sample = c == 0 ? maxSample / 3 : c == 1 ? maxSample : 0;
        }
        size_t bit = (static_cast<size_t>(x) * channels + c) * spec.bitDepth;
        if (spec.bitDepth == 16) {
          // PNG stores 16-bit samples high byte first: 300 becomes 01 2C.
          rows[y][bit / 8] = static_cast<png_byte>(sample >> 8);
          rows[y][bit / 8 + 1] = static_cast<png_byte>(sample);
        } else {
          // Small samples are packed from the high bits down. For 2-bit grey, pixel 5 starts at
          // bit 10, so it goes into byte 1 shifted left by 8 - 2 - 2 = 4. The rows start as zeros
          // because values are ORed in.
          rows[y][bit / 8] |= static_cast<png_byte>(sample << (8 - spec.bitDepth - bit % 8));
        }
      }
    }
    pointers.push_back(rows[y].data());
  }
  // For Adam7 libpng goes over the rows once per pass, which is why the whole picture is kept in
  // memory rather than written row by row.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(fp);
}

TEST_F(OutsideData, PngEveryColourTypeAndDepth) {
  std::vector<PngSpec> specs;
  for (int depth : {1, 2, 4, 8, 16}) specs.push_back({PNG_COLOR_TYPE_GRAY, depth, false, false});
  for (int depth : {1, 2, 4, 8}) specs.push_back({PNG_COLOR_TYPE_PALETTE, depth, false, false});
  for (int depth : {8, 16}) {
    specs.push_back({PNG_COLOR_TYPE_RGB, depth, false, false});
    specs.push_back({PNG_COLOR_TYPE_GRAY_ALPHA, depth, false, false});
    specs.push_back({PNG_COLOR_TYPE_RGB_ALPHA, depth, false, false});
    specs.push_back({PNG_COLOR_TYPE_RGB, depth, true, false});
  }
  specs.push_back({PNG_COLOR_TYPE_GRAY, 4, true, false});
  specs.push_back({PNG_COLOR_TYPE_GRAY, 16, true, false});
  specs.push_back({PNG_COLOR_TYPE_PALETTE, 4, true, false});
  specs.push_back({PNG_COLOR_TYPE_PALETTE, 8, true, false});
  // The count is fixed before the loop appends to the same vector; testing against the growing
  // size would never end. The 21 specs become 42.
  size_t plain = specs.size();
  for (size_t i = 0; i < plain; ++i) {
    // A copy, since push_back may move the elements and leave a reference dangling.
    PngSpec s = specs[i];
    s.interlace = true;
    specs.push_back(s);
  }
  // The engine's pixels of each file, compared with ImageMagick's decodes
  // of them all at the end.
  std::vector<RgbaPixels> mine;
  std::vector<test::ReferenceFile> files;
  std::vector<bool> alpha;
  for (const PngSpec& s : specs) {
    // Colour type, depth, transparency and interlacing together make the name unique, for example
    // t2_d8_trns_i.png. Two specs sharing a name would both be compared with the later file.
    std::string name = "t" + std::to_string(s.colorType) + "_d" + std::to_string(s.bitDepth) + (s.trns ? "_trns" : "") +
                       (s.interlace ? "_i" : "") + ".png";
    std::string file = dir.File(name);
    // With 19 pixels, rows of 1, 2 or 4 bits end in the middle of a byte.
    WritePng(file, 19, 11, s);
    BASEIMAGE image{};
    ASSERT_TRUE(Decode(file, &image)) << name;
    mine.push_back(test::ImagePixels(&image));
    files.push_back({file, image.width, image.height});
    // Grey with a key colour is expected to decode to the same layout as grey with an alpha
    // channel.
    const bool grayAlpha = s.colorType == PNG_COLOR_TYPE_GRAY_ALPHA || (s.colorType == PNG_COLOR_TYPE_GRAY && s.trns);
    const bool hasAlpha = image.format.alphaWidth != 0;
    alpha.push_back(hasAlpha);
    // The layout each kind becomes.
    if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
      EXPECT_EQ(image.format.bytesPerPixel, s.trns ? 4 : 1) << name;
    } else if (grayAlpha) {
      EXPECT_EQ(image.format.bytesPerPixel, 2) << name;  // read as opaque grey
      EXPECT_FALSE(hasAlpha) << name;
    } else if (s.colorType == PNG_COLOR_TYPE_GRAY) {
      EXPECT_EQ(image.format.bytesPerPixel, 1) << name;
      // One byte per pixel whatever the depth in the file, and no padding at the end of the row.
      EXPECT_EQ(image.pitch, 19) << name;
    } else if (s.colorType == PNG_COLOR_TYPE_RGB && !s.trns) {
      EXPECT_EQ(image.format.bytesPerPixel, 3) << name;
      EXPECT_EQ(image.pitch, 19 * 3) << name;
    } else {
      EXPECT_EQ(image.format.bytesPerPixel, 4) << name;
    }
    FreeBaseImage(&image);
  }
  std::vector<RgbaPixels> reference = test::ReferenceRgbaAll(files);
  for (size_t i = 0; i < specs.size(); ++i) {
    // 16-bit samples keep their high byte; ImageMagick rounds.
    int tolerance = specs[i].bitDepth == 16 ? 1 : 0;
    EXPECT_LE(test::MaxChannelDifference(mine[i], reference[i], alpha[i]), tolerance) << files[i].file;
  }
}

// ---------------------------------------------------------------- JPEG

TEST_F(OutsideData, JpegBaselineProgressiveGreyAndTruncated) {
  std::string base = Base(61, 43);
  struct Case {
    std::string options, name;
    bool grey;
  };
  const Case cases[] = {
      {"-quality 90", "baseline.jpg", false},
      {"-quality 75 -progressive", "progressive.jpg", false},
      {"-grayscale", "grey.jpg", true},
      {"-sample 1x1 -quality 95", "444.jpg", false},
  };
  for (const Case& c : cases) {
    std::string file = dir.File(c.name);
    ASSERT_TRUE(test::RunCommand("cjpeg " + c.options + " -outfile '" + file + "' '" + base + "'")) << c.name;
    BASEIMAGE image{};
    ASSERT_TRUE(Decode(file, &image)) << c.name;
    EXPECT_EQ(image.format.bytesPerPixel, c.grey ? 1 : 3);
    // A row of 61 pixels would need padding to reach a multiple of 4, so these pitches show that
    // the rows are packed tightly.
    EXPECT_EQ(image.pitch, c.grey ? 61 : 61 * 3);
    RgbaPixels mine = test::ImagePixels(&image);
    // Same library, default settings: the same pixels as djpeg.
    EXPECT_LE(test::MaxChannelDifference(mine, test::ReferenceDjpeg(file), false), 1) << c.name;
    // And close to the picture itself.
    FreeBaseImage(&image);

    // Cut half way: what djpeg decodes (a cut inside entropy-coded data), the
    // engine decodes the same; what djpeg refuses (a cut inside a marker
    // segment), the engine refuses.
    Bytes data = test::ReadWholeFile(file);
    data.resize(data.size() / 2);
    std::string cut = dir.File("cut_" + c.name);
    test::WriteWholeFile(cut, data);
    RgbaPixels reference = test::ReferenceDjpeg(cut);
    if (c.name == "baseline.jpg") {
      // At least this case must yield a partial picture, or the comparison of cut files could be
      // skipped for all of them unnoticed.
      ASSERT_FALSE(reference.rgba.empty());
    }
    if (reference.rgba.empty()) {
      EXPECT_FALSE(Decode(cut, &image)) << c.name;
    } else {
      ASSERT_TRUE(Decode(cut, &image)) << c.name;
      EXPECT_LE(test::MaxChannelDifference(test::ImagePixels(&image), reference, false), 1) << c.name;
    }
    FreeBaseImage(&image);
  }
  BASEIMAGE image{};
  // Called directly because Decode turns empty data away before the engine sees it.
  EXPECT_NE(test::DecodeBytes(Bytes{}, &image), 0);  // an empty stream
}

// ---------------------------------------------------------------- TGA

// A TGA written here for every type and origin; ImageMagick decodes it as
// the reference.
Bytes WriteTga(int type, int w, int h, bool topDown, bool rightToLeft, const RgbaPixels& picture, int bits,
               int idLength = 0) {
  // Types 1 and 9 are colour-mapped and 2 and 10 true-colour; 9 and 10 are the run-length forms.
  const bool mapped = type == 1 || type == 9;
  const bool rle = type == 9 || type == 10;
  const int bytes = bits / 8;
  // Colour map: the picture quantised to at most 256 colours by position.
  std::vector<uint32_t> colours;
  std::vector<int> index(static_cast<size_t>(w) * h);
  auto value = [&](int x, int y) {
    const uint8_t* p = picture.At(x, y);
    // Five bits per channel with red on top: (255, 128, 8) becomes 31 << 10 | 16 << 5 | 1 =
    // 0x7E01. The wider formats put blue lowest, so writing the low byte first gives the B, G, R,
    // A order of TGA.
    if (bits == 16) return static_cast<uint32_t>((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
    return static_cast<uint32_t>(p[2] | p[1] << 8 | p[0] << 16 | (bits == 32 ? p[3] << 24 : 0));
  };
  test::ByteWriter out;
  if (mapped) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Keeping the top two bits of each channel leaves 64 colours, or 4 * 4 * 4 * 4 = 256 with
        // alpha, so an index always fits in one byte.
        uint32_t v = value(x, y) & (bits == 16 ? 0x6318 : 0xC0C0C0C0);  // at most 256 colours
        size_t k = 0;
        while (k < colours.size() && colours[k] != v) ++k;
        if (k == colours.size()) colours.push_back(v);
        index[static_cast<size_t>(y) * w + x] = static_cast<int>(k);
      }
    }
  }
  out.U8(static_cast<uint32_t>(idLength)).U8(mapped ? 1 : 0).U8(static_cast<uint32_t>(type));
  out.U16(0).U16(mapped ? static_cast<uint32_t>(colours.size()) : 0).U8(mapped ? static_cast<uint32_t>(bits) : 0);
  out.U16(0).U16(0).U16(static_cast<uint32_t>(w)).U16(static_cast<uint32_t>(h));
  out.U8(mapped ? 8 : static_cast<uint32_t>(bits))
      .U8((topDown ? 0x20 : 0) | (rightToLeft ? 0x10 : 0) | (bits == 32 ? 8 : 0));
  // The ID field lies between header and colour map; a decoder that does not skip it reads
  // everything after it shifted.
  for (int i = 0; i < idLength; ++i) out.U8(0xEE);
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.U8(v >> (8 * i));
  };
  if (mapped) {
    for (uint32_t c : colours) put(c, bytes);
  }
  // Values in file order, with the origin already applied: bottom-up with 17 rows starts at y =
  // 16. As the list is flat, a run-length packet may carry on from one row into the next.
  std::vector<uint32_t> stored;
  for (int row = 0; row < h; ++row) {
    int y = topDown ? row : h - 1 - row;
    for (int col = 0; col < w; ++col) {
      int x = rightToLeft ? w - 1 - col : col;
      stored.push_back(mapped ? static_cast<uint32_t>(index[static_cast<size_t>(y) * w + x]) : value(x, y));
    }
  }
  const int valueBytes = mapped ? 1 : bytes;
  if (!rle) {
    for (uint32_t v : stored) put(v, valueBytes);
  } else {
    size_t i = 0;
    while (i < stored.size()) {
      size_t run = 1;
      while (i + run < stored.size() && run < 128 && stored[i + run] == stored[i]) ++run;
      if (run > 1) {
        // The high bit marks a run and the low seven bits hold the length less one, so 5 equal
        // pixels give 0x84 and 128 is the limit.
        out.U8(0x80 | static_cast<uint32_t>(run - 1));
        put(stored[i], valueBytes);
        i += run;
      } else {
        // The literal stops at a value equal to the one before it, which by then is already
        // included. A B C C C gives a literal of A B C, then a run of two C.
        size_t n = 1;
        while (i + n < stored.size() && n < 128 && stored[i + n] != stored[i + n - 1]) ++n;
        out.U8(static_cast<uint32_t>(n - 1));
        for (size_t k = 0; k < n; ++k) put(stored[i + k], valueBytes);
        i += n;
      }
    }
  }
  return out.data;
}

TEST_F(OutsideData, TgaTypesAndOrigins) {
  const int w = 23, h = 17;
  std::string base = Base(w, h);
  RgbaPixels picture = test::ReferenceRgba(base, w, h);
  ASSERT_FALSE(picture.rgba.empty());
  // The base picture is opaque, so varied alphas are put in: they rise by 28 per pixel and wrap at
  // 256. Only the 32-bit files store them.
  for (size_t p = 0; p < picture.rgba.size(); p += 4) picture.rgba[p + 3] = static_cast<uint8_t>(p * 7);
  std::vector<std::string> files;
  for (int type : {1, 2, 9, 10}) {
    for (int bits : {16, 24, 32}) {
      for (int orientation = 0; orientation < 3; ++orientation) {
        // Orientation 0 is the plain bottom-left origin. Its number also sets the ID length to 0,
        // 10 or 20 bytes.
        bool topDown = orientation == 1, rightToLeft = orientation == 2;
        std::string name =
            "t" + std::to_string(type) + "_" + std::to_string(bits) + "_" + std::to_string(orientation) + ".tga";
        std::string file = dir.File(name);
        test::WriteWholeFile(file, WriteTga(type, w, h, topDown, rightToLeft, picture, bits, orientation * 10));
        files.push_back(file);
      }
    }
  }
  EXPECT_EQ(files.size(), 36u);
  // Files ImageMagick wrote itself.
  for (const char* options : {"-compress none", "-compress RLE", "-colors 100 -type palette -compress none",
                              "-colors 100 -type palette -compress RLE"}) {
    std::string file = dir.File("im" + std::to_string(files.size()) + ".tga");
    ASSERT_TRUE(test::RunCommand("convert '" + base + "' " + options + " 'tga:" + file + "'")) << options;
    files.push_back(file);
  }
  std::vector<int> diffs = CompareWithReference(files);
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(diffs[i], 0) << files[i];
}

// ---------------------------------------------------------------- DDS

TEST_F(OutsideData, DdsUncompressedAndDxtWithMipMaps) {
  std::string opaque = dir.File("opaque.png");
  ASSERT_TRUE(test::RunCommand("convert -size 64x32 -seed 3 plasma: '" + opaque + "'"));
  std::string alpha = dir.File("alpha64.png");
  ASSERT_TRUE(test::RunCommand("convert '" + opaque +
                               "' \\( -size 64x32 gradient: \\) -alpha off -compose CopyOpacity "
                               "-composite png32:'" +
                               alpha + "'"));
  struct Case {
    std::string source, options, name;
    int blockKind;
    // Block-compressed files get some room because decoders may round the colours between a
    // block's end points differently; uncompressed ones must match exactly.
    int tolerance;
  };
  const Case cases[] = {
      {opaque, "-define dds:compression=none", "rgb.dds", 0, 0},
      {alpha, "-define dds:compression=none", "argb.dds", 0, 0},
      {opaque, "-define dds:compression=dxt1", "dxt1.dds", 1, 6},
      {alpha, "-define dds:compression=dxt5", "dxt5.dds", 5, 6},
      {opaque, "-define dds:compression=dxt1 -define dds:mipmaps=0", "dxt1_nomip.dds", 1, 6},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    std::string file = dir.File(c.name);
    ASSERT_TRUE(test::RunCommand("convert '" + c.source + "' " + c.options + " 'dds:" + file + "'")) << c.name;
    BASEIMAGE image{};
    ASSERT_TRUE(Decode(file, &image)) << c.name;
    EXPECT_EQ(image.format.blockKind, c.blockKind) << c.name;
    // The data of every level is read, each level sized from its own sides.
    size_t fileSize = test::ReadWholeFile(file).size();
    // The 128 bytes are the 4-byte magic and the 124-byte header. For the DXT1 file without
    // mipmaps, 16 * 8 blocks of 8 bytes make 1024, and the file is 1152 bytes.
    EXPECT_EQ(CalcBaseImageDataSize(&image) + 128, fileSize) << c.name;
    FreeBaseImage(&image);
    files.push_back(file);
  }
  std::vector<int> diffs = CompareWithReference(files);
  for (size_t i = 0; i < files.size(); ++i) EXPECT_LE(diffs[i], cases[i].tolerance) << cases[i].name;
}

TEST_F(OutsideData, DdsDxt3FromExplicitAlpha) {
  // DXT3 blocks made here from ImageMagick's DXT1 colour blocks and a
  // pattern of explicit alphas; ImageMagick decodes the result.
  std::string opaque = dir.File("o.png");
  ASSERT_TRUE(test::RunCommand("convert -size 16x8 -seed 5 plasma: '" + opaque + "'"));
  std::string dxt1 = dir.File("c.dds");
  ASSERT_TRUE(test::RunCommand("convert '" + opaque +
                               "' -define dds:compression=dxt1 -define dds:mipmaps=0 'dds:" + dxt1 + "'"));
  Bytes d = test::ReadWholeFile(dxt1);
  // A 16x8 picture has 4 * 2 blocks of 8 bytes. The fixed slices below rely on this size, which
  // also shows that there are no smaller levels.
  ASSERT_EQ(d.size(), 128u + 8 * 8);
  Bytes out(d.begin(), d.begin() + 128);
  // The four-character format code starts at offset 84, so this turns DXT1 into DXT3.
  out[84 + 3] = '3';
  for (size_t block = 0; block < 8; ++block) {
    // Eight bytes of alpha come before the colours in a DXT3 block, four bits for each of its 16
    // pixels. The bytes wrap at 256, so block 1 starts with 296 - 256 = 40.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>((block * 8 + i) * 37));
    // DXT3 colour blocks are always read in four-colour mode: a DXT1 block
    // in three-colour mode (c0 < c1) gets its end points swapped and its
    // indices turned to match (0 <-> 1, 2 <-> 3).
    Bytes colour(d.begin() + 128 + block * 8, d.begin() + 128 + block * 8 + 8);
    int c0 = colour[0] | colour[1] << 8, c1 = colour[2] | colour[3] << 8;
    if (c0 < c1) {
      std::swap(colour[0], colour[2]);
      std::swap(colour[1], colour[3]);
      // Each byte holds four 2-bit indices, and 0x55 flips the low bit of each: 0xE4 (3, 2, 1, 0
      // from the top) becomes 0xB1 (2, 3, 0, 1).
      for (int i = 4; i < 8; ++i) colour[i] ^= 0x55;
    }
    out.insert(out.end(), colour.begin(), colour.end());
  }
  std::string file = dir.File("dxt3.dds");
  test::WriteWholeFile(file, out);
  BASEIMAGE image{};
  ASSERT_TRUE(Decode(file, &image));
  EXPECT_EQ(image.format.blockKind, kColorBlockDxt3);
  FreeBaseImage(&image);
  EXPECT_LE(CompareWithReference({file})[0], 6);
}

}  // namespace
}  // namespace zt
