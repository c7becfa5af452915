// Files that tests make with outside tools (sox, lame, oggenc, ffmpeg,
// mpg123, ...) at run time, checked before a test uses them: the command's
// exit status (every command of a pipeline), and that the file is whole by
// its own headers, read without decoding it. A tool stopped half way (a full
// disk, a killed process) then fails as that tool and that file, not later as
// a fault of the decoder under test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/exec_failure.h"
#include "tests/test_util.h"

namespace zt::test {

// What a made file's headers tell of it. `fault` is empty when it is whole.
struct ToolFile {
  std::string fault;
  int64_t frames = 0;       // WAVE blocks (sample frames for PCM); MPEG audio frames, an Info frame left out
  int samplesPerFrame = 0;  // MPEG audio
  int channels = 0;         // WAVE, MPEG audio, Ogg Vorbis
  int64_t granule = -1;     // Ogg: the last page's granule position (Vorbis: samples per channel)
};

namespace tool_output_detail {

inline uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
                               static_cast<uint8_t>(b[at + 2]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
inline uint32_t Be32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) << 24 | static_cast<uint8_t>(b[at + 1]) << 16 |
                               static_cast<uint8_t>(b[at + 2]) << 8 | static_cast<uint8_t>(b[at + 3]));
}
inline bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// An MPEG audio frame header: its length in bytes (0 for a free-format
// frame, whose length the next header tells), or -1 when it is none.
struct MpegHeader {
  int length = -1;
  int padding = 0;  // bytes
  int samples = 0;
  int channels = 0;
  bool mpeg1 = false;
};

inline MpegHeader ReadMpegHeader(const std::string& b, size_t at) {
  MpegHeader h;
  if (at + 4 > b.size()) return h;
  const uint8_t b1 = b[at + 1], b2 = b[at + 2], b3 = b[at + 3];
  if (static_cast<uint8_t>(b[at]) != 0xFF || (b1 & 0xE0) != 0xE0) return h;
  const int version = (b1 >> 3) & 3;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
  const int layer = 4 - ((b1 >> 1) & 3);
  const int bitrateIndex = b2 >> 4, rateIndex = (b2 >> 2) & 3;
  if (version == 1 || layer == 4 || bitrateIndex == 15 || rateIndex == 3) return h;
  // clang-format off
  static const int kKbps[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2, 2.5 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2, 2.5 layers II, III
  };
  static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  // clang-format on
  h.mpeg1 = version == 3;
  const int kbps = kKbps[h.mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4)][bitrateIndex];
  const int rate = kRates[version][rateIndex];
  h.samples = layer == 1 ? 384 : (layer == 3 && !h.mpeg1 ? 576 : 1152);
  h.channels = (b3 >> 6) == 3 ? 1 : 2;
  const int slot = layer == 1 ? 4 : 1;
  h.padding = ((b2 >> 1) & 1) * slot;
  h.length = kbps == 0 ? 0 : h.samples / 8 * kbps * 1000 / rate / slot * slot + h.padding;
  return h;
}

// Whether the header at `at` has the first frame's version, layer, rates and
// channel mode.
inline bool SameStream(const std::string& b, size_t first, size_t at) {
  return at + 4 <= b.size() && b[at] == b[first] && b[at + 1] == b[first + 1] &&
         (b[at + 2] & 0xFC) == (b[first + 2] & 0xFC) && (b[at + 3] & 0xC0) == (b[first + 3] & 0xC0);
}

// Walks the frames from `start` to the end; free-format frames are `base`
// bytes plus their padding. Fault text, or empty.
inline std::string WalkMpeg(const std::string& b, size_t start, int base, ToolFile* out) {
  int64_t frames = 0;
  for (size_t at = start; at < b.size();) {
    if (b.size() - at == 128 && b.compare(at, 3, "TAG") == 0) break;  // an ID3v1 tag
    MpegHeader h = ReadMpegHeader(b, at);
    if (h.length < 0) return "no MPEG audio frame header at byte " + std::to_string(at);
    const size_t length = h.length > 0 ? h.length : base + h.padding;
    if (at + length > b.size())
      return "the file ends " + std::to_string(b.size() - at) + " bytes into a frame of " + std::to_string(length) +
             " bytes (frame " + std::to_string(frames) + ")";
    if (frames == 0) {
      out->samplesPerFrame = h.samples;
      out->channels = h.channels;
    }
    ++frames;
    at += length;
  }
  out->frames = frames;
  return frames == 0 ? "no MPEG audio frame" : "";
}

inline ToolFile CheckMpegAudio(const std::string& b) {
  ToolFile f;
  size_t start = 0;
  if (b.size() >= 10 && b.compare(0, 3, "ID3") == 0) {
    start = 10 + (static_cast<size_t>(b[6] & 0x7F) << 21 | (b[7] & 0x7F) << 14 | (b[8] & 0x7F) << 7 | (b[9] & 0x7F)) +
            ((b[5] & 0x10) ? 10 : 0);
  }
  MpegHeader first = ReadMpegHeader(b, start);
  if (first.length < 0) {
    f.fault = "no MPEG audio frame header at byte " + std::to_string(start);
    return f;
  }
  if (first.length > 0) {
    f.fault = WalkMpeg(b, start, 0, &f);
  } else {
    // Free format: the frame length is the distance to the next header of
    // the stream; a candidate that does not walk to the end was a look-alike
    // inside the audio data.
    f.fault = "no second free-format frame";
    for (size_t next = start + 4; next + 4 <= b.size() && !f.fault.empty(); ++next) {
      if (SameStream(b, start, next)) f.fault = WalkMpeg(b, start, static_cast<int>(next - start) - first.padding, &f);
    }
  }
  if (!f.fault.empty()) return f;
  // lame's Info (or Xing) frame: silence that decoders skip, holding the
  // count of the frames after it, written when the encoder ends.
  const size_t tag = start + 4 + (first.mpeg1 ? (first.channels == 1 ? 17 : 32) : (first.channels == 1 ? 9 : 17));
  if (tag + 12 <= b.size() && (b.compare(tag, 4, "Info") == 0 || b.compare(tag, 4, "Xing") == 0)) {
    --f.frames;
    if ((Be32(b, tag + 4) & 1) && Be32(b, tag + 8) != f.frames)
      f.fault = "the Info frame counts " + std::to_string(Be32(b, tag + 8)) + " frames, the file holds " +
                std::to_string(f.frames);
  }
  return f;
}

inline ToolFile CheckWave(const std::string& b) {
  ToolFile f;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    f.fault = "no RIFF WAVE header";
    return f;
  }
  if (Le32(b, 4) + 8ull != b.size()) {
    f.fault = "the RIFF header counts " + std::to_string(Le32(b, 4) + 8ull) + " bytes, the file has " +
              std::to_string(b.size());
    return f;
  }
  int blockAlign = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = Le32(b, at + 4);
    if (at + 8 + size > b.size()) {
      f.fault = "the " + b.substr(at, 4) + " chunk ends past the file";
      return f;
    }
    if (b.compare(at, 4, "fmt ") == 0 && size >= 16) {
      f.channels = static_cast<uint8_t>(b[at + 10]) | static_cast<uint8_t>(b[at + 11]) << 8;
      blockAlign = static_cast<uint8_t>(b[at + 20]) | static_cast<uint8_t>(b[at + 21]) << 8;
    } else if (b.compare(at, 4, "data") == 0) {
      if (blockAlign == 0) break;
      f.frames = size / blockAlign;
      return f;
    }
    at += 8 + size + (size & 1);
  }
  f.fault = "no fmt chunk before a data chunk";
  return f;
}

inline ToolFile CheckOgg(const std::string& b) {
  ToolFile f;
  uint8_t flags = 0;
  size_t at = 0;
  for (; at < b.size();) {
    if (at + 27 > b.size() || b.compare(at, 4, "OggS") != 0) {
      f.fault = "no Ogg page at byte " + std::to_string(at);
      return f;
    }
    const size_t segments = static_cast<uint8_t>(b[at + 26]);
    size_t body = 0;
    for (size_t i = 0; i < segments && at + 27 + i < b.size(); ++i) body += static_cast<uint8_t>(b[at + 27 + i]);
    if (at + 27 + segments + body > b.size()) {
      f.fault = "the file ends inside the Ogg page at byte " + std::to_string(at);
      return f;
    }
    // The first page of Vorbis: its identification header names the channels.
    if (at == 0 && body >= 12 && b.compare(at + 27 + segments, 7, "\x01vorbis") == 0)
      f.channels = static_cast<uint8_t>(b[at + 27 + segments + 11]);
    flags = b[at + 5];
    f.granule = static_cast<int64_t>(static_cast<uint64_t>(Le32(b, at + 10)) << 32 | Le32(b, at + 6));
    at += 27 + segments + body;
  }
  if (!(flags & 4)) f.fault = "the last Ogg page has no end-of-stream mark";
  return f;
}

}  // namespace tool_output_detail

// The file checked by what its name says it is: WAVE (.wav), MPEG audio
// (.mp3, .mp2), Ogg (.ogg, .ogv); any other file must be there and not empty.
inline ToolFile CheckToolFile(const std::string& path) {
  using namespace tool_output_detail;
  const std::string b = ReadFileText(path);
  if (b.empty()) return {"the file is missing or empty"};
  if (EndsWith(path, ".wav")) return CheckWave(b);
  if (EndsWith(path, ".mp3") || EndsWith(path, ".mp2")) return CheckMpegAudio(b);
  if (EndsWith(path, ".ogg") || EndsWith(path, ".ogv")) return CheckOgg(b);
  return {};
}

// Runs a command line of outside tools under bash with pipefail, which makes
// `file`, and checks the file (CheckToolFile); `bytes`, where it is not -1,
// is the size the file must have. A failure names the tools, the file and
// what went wrong, with the end of what the tools wrote to stderr.
inline ::testing::AssertionResult MakeWithTool(const std::string& command, const std::string& file,
                                               int64_t bytes = -1) {
  // The tools: the first word of each command of the pipeline.
  std::string tools;
  for (size_t at = 0; at < command.size();) {
    at = command.find_first_not_of(" |", at);
    if (at == std::string::npos) break;
    tools += (tools.empty() ? "" : ", ") + command.substr(at, command.find(' ', at) - at);
    at = command.find('|', at);
  }
  const std::string errors = file + ".stderr";
  std::remove(file.c_str());
  pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY),
        err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execl("/bin/bash", "bash", "-o", "pipefail", "-c", command.c_str(), static_cast<char*>(nullptr));
    ExitExecFailed("/bin/bash", 127);
  }
  int status = 0;
  const bool waited = child > 0 && waitpid(child, &status, 0) == child;
  std::string said = ReadFileText(errors);
  std::remove(errors.c_str());
  if (said.size() > 2000) said = "..." + said.substr(said.size() - 2000);
  auto failure = [&](const std::string& what) {
    return ::testing::AssertionFailure() << tools << " making " << file << ": " << what << "\n  command: " << command
                                         << (said.empty() ? "" : "\n  stderr: " + said);
  };
  if (!waited) return failure("the command could not be started");
  if (!WIFEXITED(status)) return failure("killed by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) != 0) return failure("exit status " + std::to_string(WEXITSTATUS(status)));
  ToolFile made = CheckToolFile(file);
  if (!made.fault.empty()) return failure("the file is not whole: " + made.fault);
  if (bytes >= 0) {
    const int64_t size = static_cast<int64_t>(ReadFileText(file).size());
    if (size != bytes)
      return failure("the file has " + std::to_string(size) + " bytes, its source's headers call for " +
                     std::to_string(bytes));
  }
  return ::testing::AssertionSuccess();
}

// The size of the 16-bit PCM that a whole decode of a made MPEG audio or Ogg
// Vorbis file gives (mpg123 --no-gapless, oggdec -R), by its headers alone;
// -1 when they do not tell it.
inline int64_t Pcm16Bytes(const std::string& path) {
  ToolFile f = CheckToolFile(path);
  if (!f.fault.empty()) return -1;
  if (f.samplesPerFrame > 0) return f.frames * f.samplesPerFrame * f.channels * 2;
  if (f.granule >= 0 && f.channels > 0) return f.granule * f.channels * 2;
  return -1;
}

}  // namespace zt::test
