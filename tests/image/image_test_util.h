// Helpers of the image tests: files, decodes through the engine's chain and
// reference decodes by outside tools.
#pragma once

#include "tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/base_image.h"

namespace zt::test {

using Bytes = std::vector<uint8_t>;

Bytes ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const Bytes& data);

// A fresh folder under /tmp, removed by the destructor.
using TempDir = TempFolder;

// Decodes bytes through DecodeImageStream with the default settings.
int DecodeBytes(const Bytes& data, BASEIMAGE* image);

// Pixels as R, G, B, A bytes, read through GetBaseImagePixelRGBA.
struct RgbaPixels {
  int width = 0;
  int height = 0;
  Bytes rgba;
  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};
RgbaPixels ImagePixels(BASEIMAGE* image);

// The tool's decode of a file as 8-bit RGBA (ImageMagick), or of a JPEG as
// djpeg writes it (PPM or PGM, turned into RGBA with alpha 255).
RgbaPixels ReferenceRgba(const std::string& file, int width, int height);
RgbaPixels ReferenceDjpeg(const std::string& file, const std::string& options = "");

// ImageMagick's decodes of many files in one process, each as ReferenceRgba
// gives it (empty for a file it cannot read or of another size): the
// process's start costs more than a small file's decode.
struct ReferenceFile {
  std::string file;
  int width = 0;
  int height = 0;
};
std::vector<RgbaPixels> ReferenceRgbaAll(const std::vector<ReferenceFile>& files);
// Largest difference of a channel over the whole image; alpha only when
// compareAlpha is set. -1 when the sizes differ.
int MaxChannelDifference(const RgbaPixels& a, const RgbaPixels& b, bool compareAlpha);

// A little-endian writer for building files by hand.
struct ByteWriter {
  Bytes data;
  ByteWriter& U8(uint32_t v) {
    data.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  ByteWriter& U16(uint32_t v) { return U8(v).U8(v >> 8); }
  ByteWriter& U32(uint32_t v) { return U16(v).U16(v >> 16); }
  ByteWriter& Text(const char* s) {
    while (*s) U8(static_cast<uint8_t>(*s++));
    return *this;
  }
  ByteWriter& Append(const Bytes& b) {
    data.insert(data.end(), b.begin(), b.end());
    return *this;
  }
  ByteWriter& Zeros(size_t n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
};

// Collects log lines (the engine's log goes to the debugger output too).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const std::string& text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  static void Sink(const char* text, void* user);
  std::string text_;
  TempDir dir_;
};

}  // namespace zt::test
