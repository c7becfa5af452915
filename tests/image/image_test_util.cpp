/*
 * Feeds byte arrays to the engine's decoders and brings images from the engine, ImageMagick and
 * djpeg into one form, RgbaPixels, so that MaxChannelDifference can compare them byte by byte. The
 * reference functions let the outside tool write a file next to the input and read that file back.
 * A decode that fails becomes an empty RgbaPixels, which the comparison reports as -1. LogCapture
 * redirects the engine's log for as long as it lives.
 */
#include "tests/image/image_test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/files/memory_stream.h"
#include "engine/files/stream.h"
#include "platform/kernel/knobs.h"
#include "platform/kernel/path.h"

namespace zt::test {

// A file that cannot be opened gives an empty result, as the iterator of a failed stream equals
// the end iterator at once. ReferenceRgbaAll notices a missing output by this.
Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

int DecodeBytes(const Bytes& data, BASEIMAGE* image) {
  ImageLoadSettings settings;
  GetDefaultImageLoadSettings(&settings);
  MemoryStream* stream = OpenMemoryStream(data.data(), static_cast<uint32_t>(data.size()));
  int result = DecodeImageStream(&settings, GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(stream), image);
  CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
  return result;
}

RgbaPixels ImagePixels(BASEIMAGE* image) {
  RgbaPixels out;
  out.width = image->width;
  out.height = image->height;
  out.rgba.resize(static_cast<size_t>(image->width) * image->height * 4);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      int c[4];
      // One unreadable pixel empties the whole result, so a half-read image is not compared as a
      // good one.
      if (GetBaseImagePixelRGBA(image, x, y, &c[0], &c[1], &c[2], &c[3]) != 0) return {};
      uint8_t* p = &out.rgba[(static_cast<size_t>(y) * image->width + x) * 4];
      for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(c[k]);
    }
  }
  return out;
}

RgbaPixels ReferenceRgba(const std::string& file, int width, int height) {
  return ReferenceRgbaAll({{file, width, height}})[0];
}

std::vector<RgbaPixels> ReferenceRgbaAll(const std::vector<ReferenceFile>& files) {
  std::vector<RgbaPixels> results(files.size());
  if (files.empty()) return results;
  // Each file is read, written out and dropped before the next is read; the
  // last one is the command's output.
  std::string command = "convert";
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string out = files[i].file + ".reference.rgba";
    // An output left by an earlier run would otherwise pass for this run's when the tool fails on
    // the file.
    std::remove(out.c_str());
    // TGA files carry their origin as orientation: -auto-orient applies it.
    command += " '" + files[i].file + "' -auto-orient -depth 8 ";
    command += i + 1 < files.size() ? "-write 'rgba:" + out + "' +delete" : "'rgba:" + out + "'";
  }
  // A file ImageMagick cannot read fails the command, yet the others are
  // written: each is judged by its own output.
  RunCommand(command);
  for (size_t i = 0; i < files.size(); ++i) {
    Bytes data = ReadWholeFile(files[i].file + ".reference.rgba");
    // Raw RGBA carries no width or height, so the byte count is the only check: 3 x 2 pixels must
    // give 24 bytes. A failed file stays as an empty entry, which keeps results[i] matched to
    // files[i].
    if (data.empty() || data.size() != static_cast<size_t>(files[i].width) * files[i].height * 4) continue;
    results[i].width = files[i].width;
    results[i].height = files[i].height;
    results[i].rgba = std::move(data);
  }
  return results;
}

namespace {
// A binary PPM (P6) or PGM (P5) of 8-bit samples.
RgbaPixels ParsePnm(const Bytes& d) {
  RgbaPixels result;
  size_t i = 0;
  // Each call moves i past one word, so the calls below must follow the order of the header.
  auto token = [&]() {
    std::string t;
    while (i < d.size() && (d[i] == ' ' || d[i] == '\n' || d[i] == '\r' || d[i] == '\t')) ++i;
    while (i < d.size() && !(d[i] == ' ' || d[i] == '\n' || d[i] == '\r' || d[i] == '\t'))
      t += static_cast<char>(d[i++]);
    return t;
  };
  std::string magic = token();
  int w = std::atoi(token().c_str());
  int h = std::atoi(token().c_str());
  token();  // maximum value
  ++i;      // the single white-space byte before the samples
  int channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  // An unknown magic word or too few samples ends here, before a sample is read: a 2 x 1 P6 needs
  // 6 bytes from i on.
  if (channels == 0 || d.size() < i + static_cast<size_t>(w) * h * channels) return result;
  result.width = w;
  result.height = h;
  result.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
    for (int c = 0; c < 3; ++c) result.rgba[p * 4 + c] = d[i + p * channels + (channels == 3 ? c : 0)];
    result.rgba[p * 4 + 3] = 255;
  }
  return result;
}
}  // namespace

RgbaPixels ReferenceDjpeg(const std::string& file, const std::string& options) {
  std::string out = file + ".reference.pnm";
  // Exit status 2: decoded with warnings (such as a file that ends early).
  int status =
      std::system(("djpeg " + options + " -pnm -outfile '" + out + "' '" + file + "' >/dev/null 2>&1").c_str());
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) return {};
  return ParsePnm(ReadWholeFile(out));
}

int MaxChannelDifference(const RgbaPixels& a, const RgbaPixels& b, bool compareAlpha) {
  // Two empty images give -1 as well, or two failed decodes would pass as a perfect match.
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size() || a.rgba.empty()) return -1;
  int worst = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) {
    if (!compareAlpha && i % 4 == 3) continue;
    worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
  }
  return worst;
}

LogCapture::LogCapture() {
  LoadEarlyLibraries();
  std::string windowsPath;
  plat::HostToWindowsPath(dir_.path(), windowsPath);
  SetLogDirectory(windowsPath.c_str());
  SetLogFileOutput(1);
  OpenLogFile();
  // The sink is set last, so text_ holds nothing that the steps above may log. It keeps this
  // object's address until the destructor withdraws it.
  plat::knobs::SetDebugOutputSink(&LogCapture::Sink, this);
}

LogCapture::~LogCapture() {
  plat::knobs::SetDebugOutputSink(nullptr, nullptr);
  SetLogDirectory("");
}

void LogCapture::Sink(const char* text, void* user) { static_cast<LogCapture*>(user)->text_ += text; }

}  // namespace zt::test
