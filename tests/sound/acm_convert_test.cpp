// Compressed WAVE and MP3 through the audio compression manager, against
// files made by outside tools: sox and ffmpeg write the compressed WAVE
// files and sox decodes them (without dither) as the oracle; lame and
// ffmpeg write the MP3 files and the mpg123 command decodes them with
// gapless trimming off; ffprobe counts their frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/memory.h"
#include "engine/files/memory_stream.h"
#include "engine/sound/acm_convert.h"
#include "engine/sound/sound_convert.h"
#include "platform/acm/knobs.h"
#include "tests/sound/conversion_fixture.h"
#include "tests/test_util.h"

namespace zt {
namespace {

class AcmConvert : public ::testing::Test, public ConversionTools {
 protected:
  static void SetUpTestSuite() {
    RequireTools();
    LoadAcmLibrary();
  }
  static void TearDownTestSuite() { FreeAcmLibrary(); }
  void SetUp() override {
    ASSERT_TRUE(AcmLibraryLoaded());
    blocks_ = GetAllocatedMemoryCount();
  }
  void TearDown() override {
    EXPECT_EQ(GetAllocatedMemoryCount(), blocks_) << "the conversion leaked";
    EXPECT_EQ(plat::knobs::GetLiveAcmStreamCount(), 0);
  }

  int blocks_ = 0;
};

TEST_F(AcmConvert, CompressedWaveDecodesAsSoxDoes) {
  // sox pads the last block of a file and decodes it whole, as the
  // library does.
  const std::pair<const char*, const char*> cases[] = {
      {"ima.wav", "sox -R -n -r 8000 -c 1 -e ima-adpcm OUT synth 50500s sine 300 noise vol 0.5"},
      {"ms.wav", "sox -R -n -r 22050 -c 2 -e ms-adpcm OUT synth 40880s sine 300 sine 500 vol 0.5"},
      {"ulaw.wav", "sox -R -n -r 8000 -c 1 -e u-law OUT synth 0.5 sine 300 noise"},
      {"alaw.wav", "sox -R -n -r 8000 -c 2 -e a-law OUT synth 0.5 sine 300 noise"},
      {"gsm.wav", "sox -R -n -r 8000 -c 1 -e gsm-full-rate OUT synth 6400s sine 300 noise vol 0.5"},
      {"pcm24.wav", "sox -D -n -r 48000 -c 2 -b 24 OUT synth 0.3 sine 300 noise vol 0.9"},
      {"ffima.wav", "ffmpeg -v quiet -y -i SRC -t 2.0 -c:a adpcm_ima_wav OUT"},
      {"ffms.wav", "ffmpeg -v quiet -y -i SRC -t 2.0 -c:a adpcm_ms OUT"},
  };
  for (const auto& [name, command] : cases) {
    std::string file = Shell(command, name);
    Conversion c(test::ReadFileText(file));
    ASSERT_TRUE(c.opened()) << name;
    EXPECT_EQ(c.record().kind, kSoundConvertAcm) << name;
    EXPECT_EQ(c.record().format.wBitsPerSample, 16) << name;
    const int size = GetSoundConversionSize(&c.record());
    Bytes expected = SoxRaw(file);
    Bytes got = c.ReadAll();
    EXPECT_EQ(static_cast<size_t>(size), got.size()) << name;
    if (std::string(name).rfind("ff", 0) == 0) {
      // ffmpeg pads its last block; sox decodes that one too.
      ASSERT_LE(got.size(), expected.size()) << name;
      EXPECT_LT(expected.size() - got.size(), 8192u) << name;
      expected.resize(got.size());
    }
    EXPECT_EQ(got.size(), expected.size()) << name;
    EXPECT_TRUE(got == expected) << name;
  }
}

// The first header of an MP3 image past its ID3v2 tag.
size_t FirstFrame(const Bytes& mp3) {
  size_t at = 0;
  if (mp3.compare(0, 3, "ID3") == 0) {
    auto b = [&](int i) { return static_cast<size_t>(static_cast<unsigned char>(mp3[i]) & 0x7F); };
    at = 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
  }
  while (at + 1 < mp3.size() && !(static_cast<unsigned char>(mp3[at]) == 0xFF && (mp3[at + 1] & 0xE0) == 0xE0)) ++at;
  return at;
}

TEST_F(AcmConvert, Mp3DecodesAsTheMpg123CommandDoes) {
  struct Case {
    const char* name;
    const char* command;
    bool infoFrame;  // decoded by us as a silent frame, skipped by mpg123
  };
  const Case cases[] = {
      {"cbr.mp3", "lame --quiet -b 128 SRC OUT", true},
      {"vbr.mp3", "lame --quiet -V 4 SRC OUT", true},
      {"mono22.mp3", "sox -R SRC -r 22050 -c 1 -t wav - | lame --quiet -b 64 - OUT", true},
      {"mono24.mp3", "sox -R SRC -r 24000 -c 1 -t wav - | lame --quiet -b 144 - OUT", true},
      {"stereo32.mp3", "sox -R SRC -r 32000 -t wav - | lame --quiet -m s -b 96 - OUT", true},
      {"joint48.mp3", "sox -R SRC -r 48000 -t wav - | lame --quiet -m j -b 160 - OUT", true},
      {"stereo16.mp3", "sox -R SRC -r 16000 -t wav - | lame --quiet -m s -b 48 - OUT", true},
      {"tagged.mp3",
       "ffmpeg -v quiet -y -i SRC -c:a libmp3lame -b:a 160k -write_xing 0 -id3v2_version 4 -write_id3v1 1 "
       "-metadata title=Tagged OUT",
       false},
      {"layer2.mp2", "ffmpeg -v quiet -y -i SRC -c:a mp2 -b:a 192k OUT", false},
      {"layer2_32.mp2", "ffmpeg -v quiet -y -i SRC -ar 32000 -ac 1 -c:a mp2 -b:a 96k OUT", false},
      {"layer2_24.mp2", "ffmpeg -v quiet -y -i SRC -ar 24000 -c:a mp2 -b:a 64k OUT", false},
  };
  for (const Case& k : cases) {
    std::string file = Shell(k.command, k.name);
    Bytes mp3 = test::ReadFileText(file);
    Conversion c(mp3);
    ASSERT_TRUE(c.opened()) << k.name;
    ASSERT_EQ(c.record().kind, kSoundConvertAcm) << k.name;
    Mp3FrameHeader first;
    ASSERT_EQ(ParseMp3FrameHeader(reinterpret_cast<const unsigned char*>(mp3.data()) + FirstFrame(mp3), &first), 0);
    EXPECT_EQ(c.record().format.nSamplesPerSec, static_cast<uint32_t>(first.sampleRate)) << k.name;
    EXPECT_EQ(c.record().format.nChannels, first.channels) << k.name;
    const int64_t frames = c.record().decoder.acm.totalFrames / first.frameSamples;
    EXPECT_EQ(frames, FfprobePackets(file) + (k.infoFrame ? 1 : 0)) << k.name;

    const int size = GetSoundConversionSize(&c.record());
    Bytes got = c.ReadAll();
    EXPECT_EQ(static_cast<size_t>(size), got.size()) << k.name << ": every counted frame gives its samples";
    Bytes expected = Mpg123Raw(file);
    ASSERT_FALSE(expected.empty()) << k.name;
    if (k.infoFrame) {
      const size_t frameBytes = static_cast<size_t>(first.frameSamples) * c.record().format.nBlockAlign;
      EXPECT_EQ(got.substr(0, frameBytes), Bytes(frameBytes, '\0')) << k.name;
      got.erase(0, frameBytes);
    }
    EXPECT_EQ(got.size(), expected.size()) << k.name;
    // Exact, but for MPEG-2: there the command's output path rounds a
    // handful of samples one step the other way (how many changes from run to
    // run, up to a few in 10,000).
    auto [differ, most] = CompareSamples(got, expected);
    if (first.version == Mp3Version::kMpeg2) {
      EXPECT_LE(most, 1) << k.name;
      EXPECT_LE(differ, got.size() / 2 / 1000) << k.name;
    } else {
      EXPECT_EQ(differ, 0u) << k.name;
    }
  }
}

// MPEG audio inside a WAVE file, as ffmpeg writes it: the format names the
// codec and the rate, and the frames follow in the data chunk. All of it is
// heard (the whole-sound conversion is sized to hold every frame), sample
// for sample as the mpg123 command decodes the same frames, and the size
// given is no more than one frame above what the frames hold. ffmpeg's MP3
// format gives 1152 as its block size, the frame's samples, not its bytes.
TEST_F(AcmConvert, MpegAudioInsideWaveDecodesWhole) {
  struct Case {
    const char* name;
    const char* command;
  };
  const Case cases[] = {
      {"mp3_44.wav", "ffmpeg -v quiet -y -i SRC -c:a libmp3lame -b:a 128k -f wav OUT"},
      {"mp3_32.wav", "ffmpeg -v quiet -y -i SRC -ar 32000 -c:a libmp3lame -b:a 96k -f wav OUT"},
      {"mp3_22.wav", "ffmpeg -v quiet -y -i SRC -ar 22050 -ac 1 -c:a libmp3lame -b:a 64k -f wav OUT"},
      {"mp2_48.wav", "ffmpeg -v quiet -y -i SRC -ar 48000 -c:a mp2 -b:a 192k -f wav OUT"},
      {"mp2_24.wav", "ffmpeg -v quiet -y -i SRC -ar 24000 -c:a mp2 -b:a 64k -f wav OUT"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes wave = test::ReadFileText(Shell(k.command, k.name));
    const size_t data = wave.find("data");
    ASSERT_NE(data, std::string::npos);
    const Bytes frames = wave.substr(data + 8);
    const std::string plain = dir_.File("frames.mp3");
    std::ofstream(plain, std::ios::binary) << frames;
    const Bytes expected = Mpg123Raw(plain);
    ASSERT_FALSE(expected.empty());
    Mp3FrameHeader first;
    ASSERT_EQ(ParseMp3FrameHeader(reinterpret_cast<const unsigned char*>(frames.data()), &first), 0);

    Conversion c(wave);
    ASSERT_TRUE(c.opened());
    ASSERT_EQ(c.record().kind, kSoundConvertAcm);
    EXPECT_EQ(c.record().format.nSamplesPerSec, static_cast<uint32_t>(first.sampleRate));
    EXPECT_EQ(c.record().format.nChannels, first.channels);
    const int size = GetSoundConversionSize(&c.record());
    const int frameOutput = first.frameSamples * c.record().format.nBlockAlign;
    EXPECT_GE(size, static_cast<int>(expected.size()));
    EXPECT_LE(size, static_cast<int>(expected.size()) + frameOutput);
    plat::WAVEFORMATEX format{};
    unsigned char* pcm = nullptr;
    int bytes = 0;
    ASSERT_EQ(ConvertSoundAtOnce(&c.record(), &format, &pcm, &bytes), 0);
    const Bytes got(reinterpret_cast<char*>(pcm), static_cast<size_t>(bytes));
    MemFree(pcm);
    EXPECT_EQ(got.size(), expected.size());
    // Exact, but for MPEG-2 (see above).
    auto [differ, most] = CompareSamples(got, expected);
    EXPECT_LE(most, first.version == Mp3Version::kMpeg2 ? 1 : 0);
    EXPECT_LE(differ, first.version == Mp3Version::kMpeg2 ? got.size() / 2 / 1000 : 0u);
  }
}

// ffmpeg's own MP3 decoder rounds its float output on its own; after its
// start is aligned with ours (they agree on it: no delay), every sample lies
// within one step.
TEST_F(AcmConvert, Mp3AgreesWithFfmpegsOwnDecoder) {
  std::string file = Shell("ffmpeg -v quiet -y -i SRC -c:a libmp3lame -b:a 192k -write_xing 0 OUT", "ff.mp3");
  std::string raw = dir_.File("ff.raw");
  ASSERT_TRUE(test::MakeWithTool("ffmpeg -v quiet -y -i '" + file + "' -f s16le -acodec pcm_s16le '" + raw + "'", raw));
  Bytes theirs = test::ReadFileText(raw);
  Conversion c(test::ReadFileText(file));
  ASSERT_TRUE(c.opened());
  Bytes ours = c.ReadAll();
  auto sample = [](const Bytes& b, size_t i) { return static_cast<int16_t>((b[2 * i] & 0xFF) | (b[2 * i + 1] << 8)); };
  const long n = static_cast<long>(std::min(ours.size(), theirs.size()) / 2);
  ASSERT_GT(n, 100000);
  // The delay, in whole stereo frames, that matches the two best.
  long best = 0;
  int64_t bestError = INT64_MAX;
  for (long delay = -1152; delay <= 1152; ++delay) {
    int64_t error = 0;
    for (long i = 20000; i < 28000; ++i) error += std::abs(sample(ours, i) - sample(theirs, i + 2 * delay));
    if (error < bestError) bestError = error, best = delay;
  }
  int most = 0;
  for (long i = 4000; i + 2 * std::abs(best) + 4000 < n; ++i)
    most = std::max(most, std::abs(sample(ours, i) - sample(theirs, i + 2 * best)));
  EXPECT_LE(most, 1) << "delay " << best << " frames";
}

TEST_F(AcmConvert, Mp3TagsBoundTheFrames) {
  std::string file = Shell(
      "ffmpeg -v quiet -y -i SRC -t 1 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 4 -write_id3v1 1 "
      "-metadata title=Footer OUT",
      "footer.mp3");
  Bytes plain = test::ReadFileText(file);
  ASSERT_EQ(plain.compare(0, 3, "ID3"), 0);
  ASSERT_EQ(plain.compare(plain.size() - 128, 3, "TAG"), 0);
  Conversion reference(plain);
  ASSERT_TRUE(reference.opened());
  const Bytes expected = reference.ReadAll();

  // The same tag given a footer (flag 0x10 and "3DI" after the tag): the
  // audio starts 10 bytes later.
  const size_t tagEnd = FirstFrame(plain);
  Bytes footed = plain;
  footed[5] = static_cast<char>(footed[5] | 0x10);
  Bytes footer = "3DI" + plain.substr(3, 7);
  footer[5] = static_cast<char>(footer[5] | 0x10);
  footed.insert(tagEnd, footer);
  Conversion c(footed);
  ASSERT_TRUE(c.opened());
  EXPECT_EQ(c.record().dataPos, static_cast<int64_t>(tagEnd + 10));
  EXPECT_EQ(c.record().dataPos + c.record().dataBytes, static_cast<int64_t>(footed.size() - 128));
  EXPECT_TRUE(c.ReadAll() == expected);

  // A frame sync inside the ID3v1 tag is not audio.
  Bytes synced = plain;
  synced[synced.size() - 100] = static_cast<char>(0xFF);
  synced[synced.size() - 99] = static_cast<char>(0xFB);
  Conversion s(synced);
  ASSERT_TRUE(s.opened());
  EXPECT_TRUE(s.ReadAll() == expected);
}

// The scan knows no MPEG 2.5 header: one met before the first frame leaves
// the file to the graph (left out here, so the open fails), one with a field
// no frame has is junk, and so is one after the frames. Junk before the
// frames moves their start, not what they decode to.
TEST_F(AcmConvert, Mpeg25HeadersBeforeTheFirstFrameRefuseTheFile) {
  const Bytes mp3 = test::ReadFileText(Shell("lame --quiet -b 128 SRC OUT", "m.mp3"));
  ASSERT_EQ(FirstFrame(mp3), 0u);
  Conversion plain(mp3, kSoundDecoderGraphMp3);
  ASSERT_TRUE(plain.opened());
  const Bytes pcm = plain.ReadAll();
  struct Case {
    const char* name;
    const char* junk;  // four bytes
    bool before;       // in front of the frames, else after them
    bool opens;
  };
  // clang-format off
  const Case cases[] = {
      {"8000 Hz Layer III",             "\xFF\xE3\x28\xC4", true,  false},
      {"12000 Hz Layer I, protected",   "\xFF\xE7\x14\x00", true,  false},
      {"layer 0",                       "\xFF\xE1\x28\xC4", true,  true},
      {"bitrate index 15",              "\xFF\xE3\xF8\xC4", true,  true},
      {"sample-rate index 3",           "\xFF\xE3\x2C\xC4", true,  true},
      {"version bits 01 (reserved)",    "\xFF\xEB\x28\xC4", true,  true},
      {"a 0xFF and the byte after it",  "\x00\x00\xFF\x00", true,  true},
      {"after the frames",              "\xFF\xE3\x28\xC4", false, true},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes junk(k.junk, 4);
    Conversion c(k.before ? junk + mp3 : mp3 + junk, kSoundDecoderGraphMp3);
    ASSERT_EQ(c.opened(), k.opens);
    if (!k.opens) continue;
    EXPECT_EQ(c.record().kind, kSoundConvertAcm);
    EXPECT_EQ(c.record().dataPos, k.before ? 4 : 0);
    EXPECT_EQ(c.record().dataBytes, mp3.size());
    EXPECT_EQ(c.record().format.nSamplesPerSec, plain.record().format.nSamplesPerSec);
    EXPECT_EQ(c.record().format.nChannels, plain.record().format.nChannels);
    EXPECT_TRUE(c.ReadAll() == pcm);
  }
}

TEST_F(AcmConvert, FrameHeadersFollowTheStandardsTables) {
  struct Case {
    const char* name;
    unsigned char bytes[4];
    int result;
    Mp3Layer layer = Mp3Layer::kLayer1;
    Mp3Version version = Mp3Version::kMpeg1;
    int channels = 0, rate = 0, bitrate = 0, frameBytes = 0, frameSamples = 0;
  };
  constexpr Mp3Layer I = Mp3Layer::kLayer1, II = Mp3Layer::kLayer2, III = Mp3Layer::kLayer3;
  constexpr Mp3Version V1 = Mp3Version::kMpeg1, V2 = Mp3Version::kMpeg2;
  const Case cases[] = {
      {"MPEG-1 Layer III 128 kbit/s 44100 Hz", {0xFF, 0xFB, 0x90, 0x00}, 0, III, V1, 2, 44100, 128, 417, 1152},
      {"the same with padding", {0xFF, 0xFB, 0x92, 0x00}, 0, III, V1, 2, 44100, 128, 418, 1152},
      {"MPEG-2 Layer III 144 kbit/s 24000 Hz mono", {0xFF, 0xF3, 0xD4, 0xC0}, 0, III, V2, 1, 24000, 144, 432, 576},
      {"MPEG-2 Layer III 64 kbit/s 22050 Hz padded", {0xFF, 0xF3, 0x82, 0x00}, 0, III, V2, 2, 22050, 64, 209, 576},
      {"MPEG-1 Layer II 192 kbit/s 48000 Hz", {0xFF, 0xFD, 0xA4, 0x00}, 0, II, V1, 2, 48000, 192, 576, 1152},
      {"MPEG-2 Layer II 64 kbit/s 16000 Hz", {0xFF, 0xF5, 0x88, 0x00}, 0, II, V2, 2, 16000, 64, 576, 1152},
      {"MPEG-1 Layer I 384 kbit/s 32000 Hz", {0xFF, 0xFF, 0xC8, 0x00}, 0, I, V1, 2, 32000, 384, 576, 384},
      {"free format", {0xFF, 0xFB, 0x00, 0x00}, -1},
      {"bitrate index 15", {0xFF, 0xFB, 0xF0, 0x00}, -1},
      {"sample-rate index 3", {0xFF, 0xFB, 0x9C, 0x00}, -1},
      {"layer 0", {0xFF, 0xF9, 0x90, 0x00}, -1},
      {"MPEG 2.5", {0xFF, 0xE3, 0x90, 0x00}, -2},
      {"no sync", {0xFE, 0xFB, 0x90, 0x00}, -2},
  };
  for (const Case& c : cases) {
    Mp3FrameHeader h{};
    ASSERT_EQ(ParseMp3FrameHeader(c.bytes, &h), c.result) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(h.layer, c.layer) << c.name;
    EXPECT_EQ(h.version, c.version) << c.name;
    EXPECT_EQ(h.channels, c.channels) << c.name;
    EXPECT_EQ(h.sampleRate, c.rate) << c.name;
    EXPECT_EQ(h.bitrate, c.bitrate) << c.name;
    EXPECT_EQ(h.frameBytes, c.frameBytes) << c.name;
    EXPECT_EQ(h.frameSamples, c.frameSamples) << c.name;
  }
}

TEST_F(AcmConvert, LoopRestartLandsOnTheLookAheadDecoder) {
  const std::pair<const char*, const char*> cases[] = {
      {"loop_ima.wav", "ffmpeg -v quiet -y -i SRC -c:a adpcm_ima_wav OUT"},
      {"loop_ms.wav", "ffmpeg -v quiet -y -i SRC -c:a adpcm_ms OUT"},
      {"loop.mp3", "lame --quiet -b 128 SRC OUT"},
  };
  for (const auto& [name, command] : cases) {
    Bytes data = test::ReadFileText(Shell(command, name));
    Bytes whole;
    {
      Conversion c(data);
      ASSERT_TRUE(c.opened()) << name;
      whole = c.ReadAll();
    }
    Conversion c(data);
    ASSERT_TRUE(c.opened());
    const int align = c.record().format.nBlockAlign;
    const int64_t loopFrame = 44100 + 333;  // one second in, inside a block
    SetConversionLoopStart(&c.record(), loopFrame);
    // Play through once: the look-ahead decoder follows towards the loop.
    Bytes first = c.ReadAll();
    ASSERT_TRUE(first == whole) << name;
    EXPECT_GT(c.record().decoder.acm.lookAheadOutput, loopFrame * align - 0x2800 - 2 * c.record().blockBytes);
    EXPECT_LE(c.record().decoder.acm.lookAheadOutput, loopFrame * align);

    const long before = plat::knobs::GetAcmConvertCount();
    SeekSoundConversion(&c.record(), loopFrame);
    // A few packets from the look-ahead's place, not the second before it.
    EXPECT_LE(plat::knobs::GetAcmConvertCount() - before, 12) << name;
    EXPECT_GT(c.record().decoder.acm.readOffset, 0u) << name;
    Bytes looped = c.ReadAll();
    EXPECT_TRUE(looped == whole.substr(static_cast<size_t>(loopFrame * align))) << name;

    // A seek behind the look-ahead decoder decodes from the start.
    SeekSoundConversion(&c.record(), 1000);
    EXPECT_TRUE(c.ReadAll() == whole.substr(1000u * static_cast<size_t>(align))) << name;
  }
}

// Hand-made damage around an IMA ADPCM file made by sox.
TEST_F(AcmConvert, DamagedFilesAreCutOrRefused) {
  Bytes ima = test::ReadFileText(Shell("sox -R -n -r 8000 -c 1 -e ima-adpcm OUT synth 2 sine 300", "d.wav"));
  const size_t data = ima.find("data");
  ASSERT_NE(data, std::string::npos);
  Bytes expected;
  {
    Conversion c(ima);
    ASSERT_TRUE(c.opened());
    expected = c.ReadAll();
  }
  {
    // A "data" chunk that claims 2 GiB: cut to what the stream holds.
    Bytes huge = ima;
    huge.replace(data + 4, 4, Bytes("\xF0\xFF\xFF\x7F", 4));
    Conversion c(huge);
    ASSERT_TRUE(c.opened());
    EXPECT_EQ(c.record().decoder.acm.dataBytes, ima.size() - data - 8);
    EXPECT_TRUE(c.ReadAll() == expected);
    Bytes beyond = ima;
    beyond.replace(data + 4, 4, Bytes("\xF0\xFF\xFF\xFF", 4));
    Conversion d(beyond);
    ASSERT_TRUE(d.opened());
    EXPECT_TRUE(d.ReadAll() == expected);
  }
  {
    // A cbSize that reaches beyond its chunk or beyond the largest format.
    const size_t fmt = ima.find("fmt ");
    Bytes beyond = ima;
    beyond[fmt + 8 + 16] = 60;
    EXPECT_FALSE(Conversion(beyond, kSoundDecoderGraphMp3).opened());
  }
  {
    // An ID3v2 tag larger than the stream, free-format frames.
    Bytes tag = Bytes("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10) + Bytes(200, '\0');
    ASSERT_EQ(tag.size(), 210u);
    EXPECT_FALSE(Conversion(tag, kSoundDecoderGraphMp3).opened());
    Bytes free;
    for (int i = 0; i < 20; ++i) free += Bytes("\xFF\xFB\x00\x00", 4) + Bytes(400, '\x11');
    EXPECT_FALSE(Conversion(free, kSoundDecoderGraphMp3).opened());
  }
  {
    // Without the library the ACM tries fail; the mask leaves them out.
    FreeAcmLibrary();
    EXPECT_FALSE(Conversion(ima).opened());
    LoadAcmLibrary();
    EXPECT_FALSE(Conversion(ima, kSoundDecoderAcmWave).opened());
    Bytes mp3 = test::ReadFileText(Shell("lame --quiet -b 128 SRC OUT", "m.mp3"));
    EXPECT_TRUE(Conversion(mp3).opened());
    EXPECT_FALSE(Conversion(mp3, 0xFFFFFFFBu).opened()) << "Ogg Vorbis alone";
  }
  {
    // A codec the library lacks fails its try, and the open with it.
    Bytes mp3 = test::ReadFileText(Shell("lame --quiet -b 128 SRC OUT", "k.mp3"));
    plat::knobs::SetAcmCodecAvailable(plat::WAVE_FORMAT_IMA_ADPCM, false);
    plat::knobs::SetAcmCodecAvailable(plat::WAVE_FORMAT_MPEGLAYER3, false);
    EXPECT_FALSE(Conversion(ima).opened());
    EXPECT_FALSE(Conversion(mp3, kSoundDecoderGraphMp3).opened());
    plat::knobs::SetAcmCodecAvailable(plat::WAVE_FORMAT_IMA_ADPCM, true);
    plat::knobs::SetAcmCodecAvailable(plat::WAVE_FORMAT_MPEGLAYER3, true);
  }
  {
    // Less data than one block: nothing to hear, and a size of 0.
    Bytes small = ima.substr(0, data + 8) + Bytes(10, '\x33');
    small.replace(data + 4, 4, Bytes("\x0A\x00\x00\x00", 4));
    Conversion c(small);
    ASSERT_TRUE(c.opened());
    EXPECT_EQ(GetSoundConversionSize(&c.record()), 0);
    EXPECT_TRUE(c.ReadAll().empty());
  }
  {
    // A failing conversion call ends the data.
    Conversion c(ima);
    ASSERT_TRUE(c.opened());
    plat::knobs::SetAcmConvertFailAfter(1);
    Bytes got = c.ReadAll();
    plat::knobs::SetAcmConvertFailAfter(-1);
    EXPECT_LT(got.size(), expected.size());
    EXPECT_TRUE(got == expected.substr(0, got.size()));
  }
}

TEST_F(AcmConvert, LibraryLoadsOnce) {
  EXPECT_EQ(LoadAcmLibrary(), -1) << "already loaded";
  EXPECT_EQ(FreeAcmLibrary(), 0);
  EXPECT_EQ(FreeAcmLibrary(), -1);
  EXPECT_FALSE(AcmLibraryLoaded());
  EXPECT_EQ(LoadAcmLibrary(), 0);
}

}  // namespace
}  // namespace zt
