// MP3 decoded whole through a filter graph, against files made by lame and
// ffmpeg: the mpg123 command (gapless trimming off) is the oracle, and the
// audio compression manager's path must give the same PCM wherever it opens
// the file. Free-format and MPEG 2.5 files, which that path refuses, open
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/sound/acm_convert.h"
#include "engine/sound/graph_mp3.h"
#include "engine/window/window_state.h"
#include "platform/com/com.h"
#include "platform/dshow/knobs.h"
#include "tests/sound/conversion_fixture.h"

namespace zt {
namespace {

class GraphMp3 : public ::testing::Test, public ConversionTools {
 protected:
  static void SetUpTestSuite() {
    RequireTools();
    LoadEarlyLibraries();  // "ole32.dll": the graph's objects come through CoCreateInstance
    plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED);
    LoadAcmLibrary();
  }
  static void TearDownTestSuite() {
    FreeAcmLibrary();
    plat::CoUninitialize();
    FreeOptionalLibraries();
  }
  void SetUp() override {
    g_log.disabled = 0;
    SetLogDirectory(dir_.windows().c_str());
    OpenLogFile();
    blocks_ = GetAllocatedMemoryCount();
  }
  void TearDown() override {
    EXPECT_EQ(GetAllocatedMemoryCount(), blocks_) << "the conversion leaked";
    EXPECT_EQ(plat::knobs::GetLiveDirectShowObjectCount(), 0) << "a graph object leaked";
    SetLogDirectory("");
    WindowCore().run.quit = 0;
    plat::knobs::SetMpegDecoderFailAfter(-1);
  }
  std::string Log() { return test::ReadFileText(dir_.File("Log.txt")); }

  int blocks_ = 0;
};

TEST_F(GraphMp3, DecodesAsTheMpg123CommandAndAsTheAcmPath) {
  struct Case {
    const char* name;
    const char* command;
    bool acmOpens;  // the scan takes it (not free format, not MPEG 2.5)
    bool rounding;  // low rates, where the command rounds a few samples otherwise
  };
  const Case cases[] = {
      {"cbr.mp3", "lame --quiet -b 128 SRC OUT", true, false},
      {"vbr.mp3", "lame --quiet -V 4 SRC OUT", true, false},
      {"mono22.mp3", "sox -R SRC -r 22050 -c 1 -t wav - | lame --quiet -b 64 - OUT", true, true},
      {"layer2.mp2", "ffmpeg -v quiet -y -i SRC -c:a mp2 -b:a 192k OUT", true, false},
      {"free.mp3", "lame --quiet --freeformat -b 320 SRC OUT", false, false},
      {"mpeg25_8k.mp3", "sox -R SRC -r 8000 -c 1 -t wav - | lame --quiet -b 16 - OUT", false, true},
      {"mpeg25_11k.mp3", "sox -R SRC -r 11025 -c 2 -t wav - | lame --quiet -b 32 - OUT", false, true},
      {"mpeg25_12k.mp3", "sox -R SRC -r 12000 -c 1 -t wav - | lame --quiet -b 24 - OUT", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string file = Shell(k.command, k.name);
    Bytes mp3 = test::ReadFileText(file);
    Conversion graph(mp3, kSoundDecoderAcmMp3);  // the scan left out: the graph decodes
    ASSERT_TRUE(graph.opened()) << Log();
    ASSERT_EQ(graph.record().kind, kSoundConvertGraphMp3);
    const int size = GetSoundConversionSize(&graph.record());
    Bytes got = graph.ReadAll();
    EXPECT_EQ(static_cast<size_t>(size), got.size());

    Conversion all(mp3);
    ASSERT_TRUE(all.opened());
    EXPECT_EQ(all.record().kind, k.acmOpens ? kSoundConvertAcm : kSoundConvertGraphMp3);
    EXPECT_EQ(all.record().format.nSamplesPerSec, graph.record().format.nSamplesPerSec);
    EXPECT_EQ(all.record().format.nChannels, graph.record().format.nChannels);
    EXPECT_TRUE(all.ReadAll() == got) << "both MP3 paths give the same PCM";

    Bytes expected = Mpg123Raw(file);
    ASSERT_FALSE(expected.empty());
    // An Info frame (lame writes one where a frame can hold it) comes first
    // as one frame of silence; the command skips it.
    ASSERT_GE(got.size(), expected.size());
    size_t infoBytes = got.size() - expected.size();
    EXPECT_LE(infoBytes, 1152u * 4);
    EXPECT_EQ(got.substr(0, infoBytes), Bytes(infoBytes, '\0'));
    got.erase(0, infoBytes);
    ASSERT_EQ(got.size(), expected.size());
    auto [differ, most] = CompareSamples(got, expected);
    // At the low rates the command's output path rounds a few samples (up
    // to about one in a thousand) one step the other way.
    if (k.rounding) {
      EXPECT_LE(most, 1);
      EXPECT_LE(differ, got.size() / 2 / 1000);
    } else {
      EXPECT_EQ(differ, 0u);
    }
  }
}

// An MPEG 2.5 file is the graph's even where a frame's data holds bytes that
// read as an MPEG-1 header: the compression manager's scan steps over the
// MPEG 2.5 headers, which it does not know, and would take those bytes for
// the first frame. About two in a thousand of sox's dithered 8 kHz files
// through lame have them by chance; here they are written in where that
// scan first stops.
TEST_F(GraphMp3, Mpeg25WithHeaderLikeBytesInAFrameStillDecodesWhole) {
  // 0.4 s: eight frames of 144 bytes.
  const std::string file =
      Shell("sox -R SRC -r 8000 -c 1 -t wav - trim 0 0.4 | lame --quiet -b 16 - OUT", "mpeg25_short.mp3");
  const int64_t pcmBytes = test::Pcm16Bytes(file);  // by the file's own frame headers
  ASSERT_GT(pcmBytes, 0);
  const Bytes clean = test::ReadFileText(file);
  // A 0xFF followed by a byte with its top four bits set; the byte after a
  // 0xFF that is none goes with it.
  size_t at = 0;
  while (at + 1 < clean.size() && !(clean[at] == '\xFF' && (clean[at + 1] & 0xF0) == 0xF0))
    at += clean[at] == '\xFF' ? 2 : 1;
  ASSERT_GT(at, 0u);
  ASSERT_LT(at + 4, clean.size());
  // MPEG-1 Layer II at 384 kbit/s and 32000 Hz: a frame of 1728 bytes, past
  // the file's end, so the scan would take the file as that one frame.
  ASSERT_LT(clean.size(), 1728u);
  Bytes planted = clean;
  planted.replace(at, 4, Bytes("\xFF\xFD\xE8\xC0", 4));
  Conversion graph(planted, kSoundDecoderAcmMp3);
  ASSERT_TRUE(graph.opened()) << Log();
  Conversion any(planted);
  ASSERT_TRUE(any.opened()) << Log();
  EXPECT_EQ(any.record().kind, kSoundConvertGraphMp3);
  EXPECT_EQ(any.record().format.nSamplesPerSec, 8000u);
  EXPECT_EQ(any.record().format.nChannels, 1);
  EXPECT_EQ(GetSoundConversionSize(&any.record()), pcmBytes);
  EXPECT_TRUE(any.ReadAll() == graph.ReadAll());
}

// The files the tests make are checked whole by their own headers before a
// decoder sees them: a tool stopped half way (a full disk) fails as that
// tool and file, not as a decoder that gives too few samples.
TEST_F(GraphMp3, MadeFilesThatEndEarlyFailAsTheirTool) {
  ASSERT_TRUE(test::HaveTool("oggenc")) << "vorbis-tools is needed";
  struct Case {
    const char* name;
    const char* command;
    int64_t pcmBytes;  // mpg123's and oggdec's 16-bit decode of the 2.5 s source
  };
  // clang-format off
  const Case cases[] = {
      {"cbr.mp3", "lame --quiet -b 128 SRC OUT", 97 * 1152 * 4},
      {"free.mp3", "lame --quiet --freeformat -b 320 SRC OUT", 97 * 1152 * 4},
      {"mpeg25.mp3", "sox -R SRC -r 8000 -c 1 -t wav - | lame --quiet -b 16 - OUT", 37 * 576 * 2},
      {"layer2.mp2", "ffmpeg -v quiet -y -i SRC -c:a mp2 OUT", 96 * 1152 * 4},
      {"tone.ogg", "oggenc -Q -o OUT SRC", 110250 * 4},
      {"tone.wav", "sox -R SRC -r 22050 OUT", -1},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string file = Shell(k.command, k.name);
    EXPECT_EQ(test::CheckToolFile(file).fault, "");
    EXPECT_EQ(test::Pcm16Bytes(file), k.pcmBytes);
    const Bytes whole = test::ReadFileText(file);
    for (size_t cut : {size_t{1}, whole.size() / 2 + 1}) {
      std::string part = dir_.File("part_" + std::string(k.name));
      std::ofstream(part, std::ios::binary).write(whole.data(), static_cast<std::streamsize>(whole.size() - cut));
      EXPECT_NE(test::CheckToolFile(part).fault, "") << cut << " bytes cut";
    }
  }
  // A tool that stops early, at the head of a pipeline or alone; the message
  // names the tools and the file.
  const std::string out = dir_.File("early.mp3");
  auto made = test::MakeWithTool("sox -R '" + dir_.File("none.wav") + "' -t wav - | lame --quiet - '" + out + "'", out);
  EXPECT_FALSE(made);
  EXPECT_TRUE(test::InOrder(made.message(), {"sox, lame making ", out.c_str(), "exit status 2"})) << made.message();
  made =
      test::MakeWithTool("lame --quiet -b 128 '" + Source() + "' '" + out + "' && truncate -s -100 '" + out + "'", out);
  EXPECT_FALSE(made);
  EXPECT_TRUE(test::InOrder(made.message(), {"lame making ", out.c_str(), "not whole: the file ends "}))
      << made.message();
}

TEST_F(GraphMp3, SeeksAndLoopsInTheDecodedPcm) {
  Bytes mp3 = test::ReadFileText(Shell("lame --quiet --freeformat -b 256 SRC OUT", "seek.mp3"));
  Conversion c(mp3);
  ASSERT_TRUE(c.opened());
  ASSERT_EQ(c.record().kind, kSoundConvertGraphMp3);
  Bytes whole = c.ReadAll();
  const int block = c.record().format.nBlockAlign;
  // Back to a loop point, and forward past the end.
  for (int64_t frame : {int64_t{44100}, int64_t{1000}, int64_t{0}}) {
    ASSERT_EQ(SeekSoundConversion(&c.record(), frame), 0);
    EXPECT_EQ(c.record().outputPos, frame * block);
    EXPECT_TRUE(c.Read(4000) == whole.substr(static_cast<size_t>(frame * block), 4000)) << frame;
  }
  ASSERT_EQ(SeekSoundConversion(&c.record(), 10 * 44100), 0);
  EXPECT_TRUE(c.Read(100).empty());

  plat::WAVEFORMATEX format;
  unsigned char* pcm = nullptr;
  int bytes = 0;
  ASSERT_EQ(ConvertSoundAtOnce(&c.record(), &format, &pcm, &bytes), 0);
  EXPECT_TRUE(Bytes(reinterpret_cast<char*>(pcm), static_cast<size_t>(bytes)) == whole);
  EXPECT_EQ(format.wBitsPerSample, 16);
  EXPECT_EQ(format.nAvgBytesPerSec, format.nSamplesPerSec * format.nBlockAlign);
  MemFree(pcm);
}

// A read through the block and then one larger than all that is left: the
// rest comes straight from the decoded PCM, and not a byte past its end.
TEST_F(GraphMp3, AReadLargerThanTheRestEndsAtTheLastByte) {
  Bytes mp3 = test::ReadFileText(Shell("lame --quiet --freeformat -b 256 SRC OUT", "rest.mp3"));
  Bytes whole;
  {
    Conversion c(mp3);
    ASSERT_TRUE(c.opened());
    whole = c.ReadAll();
  }
  Conversion c(mp3);
  ASSERT_EQ(c.record().kind, kSoundConvertGraphMp3);
  const int block = c.record().blockBytes;
  ASSERT_GT(whole.size(), 2u * static_cast<size_t>(block)) << "more than two blocks of PCM";
  for (int first : {1000, block}) {
    SCOPED_TRACE(first);
    ASSERT_EQ(SeekSoundConversion(&c.record(), 0), 0);
    EXPECT_TRUE(c.Read(first) == whole.substr(0, static_cast<size_t>(first)));
    Bytes rest = c.Read(static_cast<int>(whole.size()) + 3 * block);
    EXPECT_EQ(rest.size(), whole.size() - static_cast<size_t>(first));
    EXPECT_TRUE(rest == whole.substr(static_cast<size_t>(first)));
    EXPECT_EQ(c.record().outputPos, static_cast<int64_t>(whole.size()));
    EXPECT_TRUE(c.Read(block * 2).empty());
  }
}

TEST_F(GraphMp3, PcmBeyondTenTimesTheFileGrowsInMegabyteSteps) {
  // 8 kbit/s mono at 8000 Hz: 16 bytes of PCM for every byte of MP3.
  std::string file = Shell("sox -R SRC -r 8000 -c 1 -t wav - | lame --quiet -b 8 - OUT", "small.mp3");
  Bytes mp3 = test::ReadFileText(file);
  Conversion c(mp3, kSoundDecoderAcmMp3);
  ASSERT_TRUE(c.opened());
  const GraphMp3Decoder& d = c.record().decoder.graph;
  const int64_t first = static_cast<int64_t>(mp3.size()) * 10;
  ASSERT_GT(d.bytes, first);
  EXPECT_EQ((d.capacity - first) % kGraphPcmGrowBytes, 0);
  EXPECT_GE(d.capacity, d.bytes);
  EXPECT_LT(d.capacity - kGraphPcmGrowBytes, d.bytes);
}

// Sizes are counted in 64 bits: ten times a file of 200 MB and more passes
// the 2 GiB a PCM may take, where 32 bits turned negative.
TEST_F(GraphMp3, CapacitiesStayWithinTheLimit) {
  const int64_t limit = kGraphPcmLimitBytes;
  EXPECT_EQ(GraphPcmCapacity(1000), 10000);
  EXPECT_EQ(GraphPcmCapacity(limit / 10), limit / 10 * 10);
  EXPECT_EQ(GraphPcmCapacity(limit / 10 + 1), limit);
  EXPECT_EQ(GraphPcmCapacity(int64_t{5} << 30), limit);
  EXPECT_EQ(GrownGraphPcmCapacity(10000, 9000), 10000);
  EXPECT_EQ(GrownGraphPcmCapacity(10000, 10001), 10000 + kGraphPcmGrowBytes);
  EXPECT_EQ(GrownGraphPcmCapacity(10000, 10000 + 2 * kGraphPcmGrowBytes), 10000 + 2 * kGraphPcmGrowBytes);
  EXPECT_EQ(GrownGraphPcmCapacity(limit - 5, limit), limit);
  EXPECT_EQ(GrownGraphPcmCapacity(limit - 5, limit + 1), -1);
}

TEST_F(GraphMp3, FailuresAreLoggedAndLeaveNothingBehind) {
  Bytes mp3 = test::ReadFileText(Shell("lame --quiet -b 128 SRC OUT", "fail.mp3"));
  struct Case {
    const char* name;
    Bytes data;
    void (*arrange)();
    const char* message;
  };
  const Case cases[] = {
      // clang-format off
      {"not audio", Bytes(5000, 'x'), [] {}, "グラフの構築に失敗しました"},
      {"decoder gone", mp3,
       [] { plat::knobs::SetDirectShowFilterAvailable(plat::CLSID_CMpegAudioCodec, false); },
       "グラフの構築に失敗しました"},
      {"program ends", mp3, [] { WindowCore().run.quit = 1; }, "MP3変換の途中でソフトが終了しました"},
      {"decoding error", mp3, [] { plat::knobs::SetMpegDecoderFailAfter(3); },
       "MP3変換の途中でエラーが発生しました"},
      // clang-format on
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.arrange();
    Conversion c(k.data, kSoundDecoderAcmMp3);
    EXPECT_FALSE(c.opened());
    EXPECT_NE(Log().find(k.message), std::string::npos) << Log();
    WindowCore().run.quit = 0;
    plat::knobs::SetMpegDecoderFailAfter(-1);
    plat::knobs::SetDirectShowFilterAvailable(plat::CLSID_CMpegAudioCodec, true);
  }
  // Without "ole32.dll" no object can be made.
  Conversion noMask(Bytes(100, 'y'), kSoundDecoderAcmMp3 | kSoundDecoderGraphMp3);
  EXPECT_FALSE(noMask.opened());
}

// Frame starts of a constant-bitrate MPEG-1 Layer III stream at 44100 Hz,
// walked from the headers' bitrate and padding bits.
std::vector<size_t> Mpeg1Layer3Frames(const Bytes& mp3) {
  static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  std::vector<size_t> starts;
  for (size_t at = 0; at + 4 <= mp3.size();) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(mp3[at + i]); };
    if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0 || kKbps[b(2) >> 4] == 0) break;
    starts.push_back(at);
    at += 144000 * kKbps[b(2) >> 4] / 44100 + ((b(2) >> 1) & 1);
  }
  return starts;
}

TEST_F(GraphMp3, AFrameOfAnotherRateIsSkipped) {
  const size_t frameBytes = 1152 * 4;
  const char* const sounds[] = {"sine 440 sine 660", "sine 300-3000 sine 500", "pinknoise"};
  for (const char* sound : sounds) {
    const std::string name = std::to_string(&sound - sounds);
    Shell("sox -R -n -r 44100 -c 2 -b 16 OUT synth 2.5 " + std::string(sound) + " vol 0.5", name + ".wav");
    Bytes mp3 = test::ReadFileText(Shell("lame --quiet -b 128 " + dir_.File(name + ".wav") + " OUT", name + ".mp3"));
    std::vector<size_t> frames = Mpeg1Layer3Frames(mp3);
    ASSERT_GT(frames.size(), 90u);
    Bytes whole = Conversion(mp3, kSoundDecoderAcmMp3).ReadAll();
    // Frame 33 claims another rate: 48000 Hz (index 1), or the reserved
    // index 3, which the audio compression manager's scan refuses.
    for (int rateIndex : {3, 1}) {
      SCOPED_TRACE(std::string(sound) + ", rate index " + std::to_string(rateIndex));
      Bytes damaged = mp3;
      damaged[frames[33] + 2] = static_cast<char>((damaged[frames[33] + 2] & ~0x0C) | (rateIndex << 2));
      Conversion c(damaged);
      ASSERT_TRUE(c.opened()) << Log();
      if (rateIndex == 3) {
        EXPECT_EQ(c.record().kind, kSoundConvertGraphMp3);
      }
      Bytes got = c.ReadAll();
      // The damaged frame (and what the decoder cannot rebuild around it) is
      // left out; the sound goes on to its end.
      ASSERT_LE(got.size(), whole.size() - frameBytes);
      ASSERT_GE(got.size(), whole.size() - 4 * frameBytes);
      EXPECT_TRUE(got.substr(0, 33 * frameBytes) == whole.substr(0, 33 * frameBytes));
      const size_t tail = 44100 * 4;
      EXPECT_TRUE(got.substr(got.size() - tail) == whole.substr(whole.size() - tail));
      if (c.record().kind == kSoundConvertAcm) {
        EXPECT_TRUE(Conversion(damaged, kSoundDecoderAcmMp3).ReadAll() == got) << "both paths agree";
      }
    }
  }
}

TEST_F(GraphMp3, HeaderLikeBytesInADamagedWaveAreNoMpegAudio) {
  // The PCM of a quiet 20 Hz tone holds bytes that pass for two frames in a
  // row (and the decoder reads on without an error past them).
  Bytes wave = test::ReadFileText(Shell("sox -R -n -r 44100 -c 2 -b 16 OUT synth 1 sine 20 vol 0.1", "damaged.wav"));
  // The header damaged: no "RIFF", 17409 channels, no "data".
  const unsigned char format[] = {0x10, 0, 0x01, 0x44, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 0x10, 0};
  std::memcpy(wave.data(), "RIFX", 4);
  std::memcpy(wave.data() + 20, format, sizeof format);
  std::memcpy(wave.data() + 36, "dxta", 4);
  Conversion damaged(wave);
  EXPECT_FALSE(damaged.opened());
  EXPECT_NE(Log().find("グラフの構築に失敗しました"), std::string::npos) << Log();

  // A real file of two frames (lame's Info frame and one of sound): from the
  // start of the file two are enough.
  Bytes mp3 = test::ReadFileText(Shell("lame --quiet -b 128 SRC OUT", "two.mp3"));
  std::vector<size_t> frames = Mpeg1Layer3Frames(mp3);
  ASSERT_GT(frames.size(), 3u);
  Conversion shortFile(mp3.substr(0, frames[2]), kSoundDecoderAcmMp3);
  ASSERT_TRUE(shortFile.opened()) << Log();
  EXPECT_EQ(shortFile.ReadAll().size(), 2u * 1152 * 4);
}

}  // namespace
}  // namespace zt
