// What the conversion tests share: an open conversion over bytes held by
// the test, and the outside tools that make and decode the test files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "engine/files/memory_stream.h"
#include "engine/sound/sound_convert.h"
#include "tests/test_util.h"
#include "tests/tool_output.h"

namespace zt {

using Bytes = std::string;

// An open conversion over bytes held by the test.
class Conversion {
 public:
  explicit Conversion(const Bytes& data, uint32_t mask = 0) : data_(data) {
    stream_ = OpenMemoryStream(data_.data(), static_cast<uint32_t>(data_.size()));
    opened_ = OpenSoundConversion(&record_, GetMemoryStreamFunctions(), Handle(), mask, 2, 0) == 0;
  }
  ~Conversion() {
    if (opened_) CloseSoundConversion(&record_);
    CloseMemoryStream(Handle());
  }
  bool opened() const { return opened_; }
  SoundConvertRecord& record() { return record_; }
  Bytes Read(int bytes) {
    Bytes out(static_cast<size_t>(bytes), '\0');
    int got = StepSoundConversion(&record_, out.data(), bytes);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
  }
  Bytes ReadAll() {
    Bytes all, piece;
    while (!(piece = Read(5000)).empty()) all += piece;
    return all;
  }

 private:
  StreamHandle Handle() { return reinterpret_cast<StreamHandle>(stream_); }
  Bytes data_;
  MemoryStream* stream_;
  SoundConvertRecord record_{};
  bool opened_ = false;
};

// 16-bit samples that differ between two decodes, and the largest difference.
inline std::pair<size_t, int> CompareSamples(const Bytes& got, const Bytes& expected) {
  size_t differ = 0;
  int most = 0;
  for (size_t i = 0; i + 1 < std::min(got.size(), expected.size()); i += 2) {
    int a = static_cast<int16_t>((got[i] & 0xFF) | (got[i + 1] << 8));
    int b = static_cast<int16_t>((expected[i] & 0xFF) | (expected[i + 1] << 8));
    differ += a != b;
    most = std::max(most, std::abs(a - b));
  }
  return {differ, most};
}

// The outside tools, writing into a scratch folder of the test.
class ConversionTools {
 protected:
  static void RequireTools() {
    ASSERT_TRUE(test::HaveTool("sox") && test::HaveTool("ffmpeg") && test::HaveTool("lame") && test::HaveTool("mpg123"))
        << "sox, ffmpeg, lame and mpg123 are needed (scripts/install-deps.sh)";
  }
  std::string Shell(const std::string& command, const std::string& name) {
    std::string file = dir_.File(name);
    std::string line = command;
    for (size_t at; (at = line.find("OUT")) != std::string::npos;) line.replace(at, 3, "'" + file + "'");
    for (size_t at; (at = line.find("SRC")) != std::string::npos;) line.replace(at, 3, "'" + Source() + "'");
    EXPECT_TRUE(test::MakeWithTool(line, file));
    return file;
  }
  // Two tones of 2.5 s at 44100 Hz stereo, the MP3 sources; the same bytes
  // every run (sox's dither takes a fixed seed with -R).
  std::string Source() {
    std::string file = dir_.File("source.wav");
    if (!test::RunCommand("test -f '" + file + "'")) {
      EXPECT_TRUE(
          test::MakeWithTool("sox -R -n -r 44100 -c 2 -b 16 '" + file + "' synth 2.5 sine 440 sine 660 vol 0.5", file));
    }
    return file;
  }
  Bytes SoxRaw(const std::string& file) {
    std::string out = dir_.File("ref.raw");
    EXPECT_TRUE(test::MakeWithTool("sox -D '" + file + "' -t raw -e signed -b 16 '" + out + "'", out));
    return test::ReadFileText(out);
  }
  Bytes Mpg123Raw(const std::string& file) {
    std::string out = dir_.File("ref.raw");
    EXPECT_TRUE(test::MakeWithTool("mpg123 -q --no-gapless -e s16 -O '" + out + "' '" + file + "'", out,
                                   test::Pcm16Bytes(file)));
    return test::ReadFileText(out);
  }
  long FfprobePackets(const std::string& file) {
    std::string out = dir_.File("count.txt");
    EXPECT_TRUE(
        test::RunCommand("ffprobe -v error -count_packets -select_streams a -show_entries "
                         "stream=nb_read_packets -of csv=p=0 '" +
                         file + "' > '" + out + "' 2>/dev/null; true"));
    return std::stol("0" + test::ReadFileText(out));
  }

  test::TempFolder dir_{"zt_convert"};
};

}  // namespace zt
