// Movie test data: Ogg files made at test time by ffmpeg's libtheora encoder
// over its test patterns (noise makes every frame differ, so that no frame
// is dropped as a duplicate), the reference decodes of ffmpeg and
// theora_dump_video, and a file-function table over a memory image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/files/files.h"
#include "engine/files/memory_stream.h"
#include "tests/test_util.h"
#include "tests/tool_output.h"

namespace zt::test {

struct MovieSpec {
  int width, height;
  const char* pixFmt;  // yuv420p, yuv422p, yuv444p
  const char* rate;    // "25", "30000/1001"
  int frames;
  int keyInterval;
  bool vorbis;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the movie; the empty string when the encoder failed.
inline std::string MakeMovie(const TempFolder& dir, const std::string& name, const MovieSpec& s) {
  const std::string out = dir.File(name);
  std::ostringstream cmd;
  cmd << "ffmpeg -v error -y -f lavfi -i testsrc2=size=" << (s.width + 1) / 2 * 2 << "x" << (s.height + 1) / 2 * 2
      << ":rate=" << s.rate;
  if (s.vorbis) cmd << " -f lavfi -i sine=frequency=440:sample_rate=44100";
  cmd << " -vf scale=" << s.width << ":" << s.height << ",noise=alls=40:allf=t -frames:v " << s.frames << " -pix_fmt "
      << s.pixFmt << " -c:v libtheora -q:v 7 -g " << s.keyInterval;
  if (s.vorbis) cmd << " -c:a libvorbis -shortest";
  cmd << " '" << out << "'";
  const ::testing::AssertionResult made = MakeWithTool(cmd.str(), out);
  EXPECT_TRUE(made);
  return made ? out : std::string();
}

// ffmpeg decodes on one thread: its threaded Theora decode of a 4:4:4 movie
// now and then gives a frame other bytes (2 runs in 12 on a loaded machine,
// none in 12 on one thread), and such a frame is no oracle.
constexpr const char* kFfmpegDecode = "ffmpeg -v error -y -threads 1 -i '";

// ffmpeg's own decode: every frame as B, G, R, A bytes.
inline std::vector<std::string> FfmpegFrames(const std::string& movie, int width, int height) {
  const std::string raw = movie + ".bgra";
  EXPECT_TRUE(MakeWithTool(kFfmpegDecode + movie + "' -f rawvideo -pix_fmt bgra '" + raw + "'", raw));
  const std::string all = ReadAll(raw);
  const size_t size = static_cast<size_t>(width) * height * 4;
  std::vector<std::string> frames;
  for (size_t at = 0; at + size <= all.size(); at += size) frames.push_back(all.substr(at, size));
  return frames;
}

// ffmpeg's decode into its own planes (yuv420p), turned into B, G, R, A by the
// BT.601 formula in floating point. For odd 4:2:0 sizes swscale's BGRA path
// interpolates the chroma, so that its BGRA is no oracle for a decoder that
// takes each chroma sample as it is.
inline std::vector<std::string> FfmpegPlanesAsBgra(const std::string& movie, int width, int height) {
  const std::string raw = movie + ".yuv";
  EXPECT_TRUE(MakeWithTool(kFfmpegDecode + movie + "' -f rawvideo -pix_fmt yuv420p '" + raw + "'", raw));
  const std::string all = ReadAll(raw);
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t size = static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch;
  auto clamp = [](double v) { return static_cast<char>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v)); };
  std::vector<std::string> frames;
  for (size_t at = 0; at + size <= all.size(); at += size) {
    const auto* y = reinterpret_cast<const uint8_t*>(all.data() + at);
    const uint8_t* u = y + width * height;
    const uint8_t* v = u + cw * ch;
    std::string bgra(static_cast<size_t>(width) * height * 4, '\xff');
    for (int r = 0; r < height; ++r)
      for (int x = 0; x < width; ++x) {
        const double yy = 1.164 * (y[r * width + x] - 16);
        const double cu = u[(r / 2) * cw + x / 2] - 128.0, cv = v[(r / 2) * cw + x / 2] - 128.0;
        char* o = &bgra[(static_cast<size_t>(r) * width + x) * 4];
        o[0] = clamp(yy + 2.018 * cu);
        o[1] = clamp(yy - 0.391 * cu - 0.813 * cv);
        o[2] = clamp(yy + 1.596 * cv);
      }
    frames.push_back(std::move(bgra));
  }
  return frames;
}

// The reference pictures of a movie: ffmpeg's BGRA, or its planes through
// the formula where its BGRA interpolates (above).
// For 4:4:4 a second decode stands guard (threaded, ffmpeg's decodes of it
// differed): a frame the two disagree on is no oracle and is left empty (its
// planes are still checked against theora_dump_video).
inline std::vector<std::string> ReferenceFrames(const std::string& movie, const MovieSpec& s) {
  const bool odd420 = std::string(s.pixFmt) == "yuv420p" && ((s.width | s.height) & 1);
  if (odd420) return FfmpegPlanesAsBgra(movie, s.width, s.height);
  std::vector<std::string> frames = FfmpegFrames(movie, s.width, s.height);
  if (std::string(s.pixFmt) == "yuv444p") {
    const std::vector<std::string> again = FfmpegFrames(movie, s.width, s.height);
    if (again.size() != frames.size()) return {};
    for (size_t k = 0; k < frames.size(); ++k)
      if (frames[k] != again[k]) frames[k].clear();
  }
  return frames;
}

// ffprobe's key-frame flag of every video packet.
inline std::vector<int> ProbeKeyFrames(const std::string& movie) {
  const std::string out = movie + ".keys";
  EXPECT_TRUE(RunCommand("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 -o '" + out +
                         "' '" + movie + "'"));
  std::vector<int> keys;
  std::istringstream in(ReadAll(out));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) keys.push_back(line[0] == 'K' ? 1 : 0);
  return keys;
}

// A YUV4MPEG2 stream: its size from the header and each frame's three planes.
struct Y4m {
  int width = 0, height = 0;
  std::string chroma;
  std::vector<std::string> frames;  // Y, then Cb, then Cr
};

inline Y4m TheoraDumpVideo(const std::string& movie) {
  const std::string out = movie + ".y4m";
  EXPECT_TRUE(RunCommand("theora_dump_video -o '" + out + "' '" + movie + "'"));
  Y4m y;
  const std::string all = ReadAll(out);
  size_t eol = all.find('\n');
  std::istringstream header(all.substr(0, eol));
  for (std::string word; header >> word;) {
    if (word[0] == 'W') y.width = std::stoi(word.substr(1));
    if (word[0] == 'H') y.height = std::stoi(word.substr(1));
    if (word[0] == 'C') y.chroma = word.substr(1);
  }
  const int cw = y.chroma == "444" ? y.width : (y.width + 1) / 2;
  const int ch = y.chroma.rfind("420", 0) == 0 ? (y.height + 1) / 2 : y.height;
  const size_t size = static_cast<size_t>(y.width) * y.height + 2 * static_cast<size_t>(cw) * ch;
  for (size_t at = eol + 1; at < all.size();) {
    size_t data = all.find('\n', at);
    if (data == std::string::npos || data + 1 + size > all.size()) break;
    y.frames.push_back(all.substr(data + 1, size));
    at = data + 1 + size;
  }
  return y;
}

// One memory image read through the memory file functions.
class MemoryFiles {
 public:
  explicit MemoryFiles(const std::string& bytes) : bytes_(bytes) {}
  const FileFunctionTable* table() const { return GetMemoryFileFunctions(); }
  StreamHandle Open() const {
    return reinterpret_cast<StreamHandle>(OpenMemoryStream(bytes_.data(), static_cast<uint32_t>(bytes_.size())));
  }

 private:
  std::string bytes_;
};

}  // namespace zt::test
