// Sound conversion against files made by outside tools: WAVE files from sox
// (their data chunks, extracted by sox, are the oracle), float WAVE from sox,
// Ogg Vorbis from oggenc and the freedesktop sound theme (oggdec's raw output
// is the oracle), and damaged or hostile headers made by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/memory.h"
#include "engine/files/memory_stream.h"
#include "engine/sound/sound_convert.h"
#include "tests/test_util.h"
#include "tests/tool_output.h"

namespace zt {
namespace {

using Bytes = std::string;
using namespace std::string_literals;

// Holds the outcome of one conversion. The opened field starts at -1 and takes the open's return
// value; kind, format and pcm carry results only when it is 0, so tests check opened first.
struct Converted {
  int opened = -1;
  plat::WAVEFORMATEX format{};
  Bytes pcm;
  SoundConvertKind kind{};
};

// Opens a conversion over the bytes and converts them at once.
Converted ConvertBytes(const Bytes& data, uint32_t mask = 0, int vorbisBytes = 2) {
  Converted c;
  // The stream has to outlive the conversion that reads through it, so it is closed last, after a
  // refused open as well.
  MemoryStream* stream = OpenMemoryStream(data.data(), static_cast<uint32_t>(data.size()));
  SoundConvertRecord record;
  c.opened = OpenSoundConversion(&record, GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(stream), mask,
                                 vorbisBytes, 0);
  // A refused open leaves nothing to convert or close here, so any block the open had kept would
  // show up in the fixture's memory count.
  if (c.opened == 0) {
    c.kind = record.kind;
    unsigned char* pcm = nullptr;
    int bytes = 0;
    // EXPECT rather than ASSERT: a gtest ASSERT returns void, which this function cannot do, and
    // the frees and closes below must run after a failure too.
    EXPECT_EQ(ConvertSoundAtOnce(&record, &c.format, &pcm, &bytes), 0);
    // The samples are copied out before the buffer is freed, and a pointer still null after a
    // failed conversion leaves pcm empty.
    if (pcm) c.pcm.assign(reinterpret_cast<char*>(pcm), static_cast<size_t>(bytes));
    MemFree(pcm);
    EXPECT_EQ(CloseSoundConversion(&record), 0);
  }
  CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
  return c;
}

// Writes the low byte first, as RIFF fields are stored: 0x1234 becomes 34 12. The casts keep the
// bit pattern where char is signed.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The size field is passed apart from the body so that a header can claim more than it holds. The
// id needs at least four characters, and no pad byte follows an odd body: the caller adds it.
Bytes Chunk(const char* id, const Bytes& body, uint32_t sizeField) {
  Bytes b(id, 4);
  Put32(b, sizeField);
  return b + body;
}
Bytes Chunk(const char* id, const Bytes& body) { return Chunk(id, body, static_cast<uint32_t>(body.size())); }
// Gives the 16-byte form of the chunk body (2+2+4+4+2+2) without cbSize. Callers append that with
// Put16 to get 18 bytes or more. Nothing is checked, so contradictory fields can be written.
Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t perSecond, uint16_t align, uint16_t bits) {
  Bytes b;
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, perSecond);
  Put16(b, align);
  Put16(b, bits);
  return b;
}
// The RIFF size counts the four letters "WAVE" too: a 24-byte fmt chunk and a 72-byte data chunk
// give 100.
Bytes Riff(const Bytes& chunks) { return Chunk("RIFF", "WAVE" + chunks); }

// Each test runs between two readings of the engine's allocation count, so it must close each
// conversion and stream it opens and free each PCM buffer before it ends.
class SoundConvert : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::HaveTool("sox")) << "sox is needed (scripts/install-deps.sh)";
    ASSERT_TRUE(test::HaveTool("oggenc") && test::HaveTool("oggdec")) << "vorbis-tools is needed";
  }
  void SetUp() override { blocks_ = GetAllocatedMemoryCount(); }
  void TearDown() override { EXPECT_EQ(GetAllocatedMemoryCount(), blocks_) << "the conversion leaked"; }

  // A sound made by sox: the output format's options, then the effects
  // that make it ("synth ...").
  std::string Sox(const std::string& options, const std::string& name) {
    std::string file = dir_.File(name);
    // The output file has to stand between the format options and the effects, so the string is
    // split at "synth": "-b 16 synth 1 sine 440" becomes "-b 16 'file' synth 1 sine 440". Without
    // that word find gives npos and the second substr throws.
    size_t effects = options.find("synth");
    EXPECT_TRUE(test::MakeWithTool(
        "sox -R -n " + options.substr(0, effects) + " '" + file + "' " + options.substr(effects), file));
    return file;
  }
  // The samples of a sound file as sox reads them, in the file's own encoding.
  Bytes SoxRaw(const std::string& file, const std::string& type = "raw") {
    // Calls with one type share a file name, so the bytes are returned, not the path; a test may
    // then keep several references at once.
    std::string out = dir_.File("ref." + type);
    EXPECT_TRUE(test::MakeWithTool("sox -R '" + file + "' -t " + type + " '" + out + "'", out));
    return test::ReadFileText(out);
  }
  std::string OggEnc(const std::string& wav, const std::string& name, const std::string& options = "") {
    std::string file = dir_.File(name);
    EXPECT_TRUE(test::MakeWithTool("oggenc -Q " + options + " -o '" + file + "' '" + wav + "'", file));
    return file;
  }
  Bytes OggDecRaw(const std::string& ogg, bool eightBit = false) {
    std::string out = dir_.File("ref.raw");
    // This is the size expected of a 16-bit decode. An 8-bit decode has half as many bytes, say
    // 61740 for 123480. A negative value is passed on as -1 before any halving, since -1 / 2 would
    // be 0, a real size.
    const int64_t pcm16 = test::Pcm16Bytes(ogg);
    EXPECT_TRUE(test::MakeWithTool(
        "oggdec -Q -R " + std::string(eightBit ? "-b 8 -s 0 " : "") + "-o '" + out + "' '" + ogg + "'", out,
        pcm16 < 0 ? -1 : (eightBit ? pcm16 / 2 : pcm16)));
    return test::ReadFileText(out);
  }

  // gtest builds a new fixture object for each test, so a file name such as "m.wav" can be used
  // again in another test.
  test::TempFolder dir_{"zt_sound_convert"};
  int blocks_ = 0;
};

TEST_F(SoundConvert, PcmWaveFromSoxIsItsDataChunk) {
  struct Case {
    int rate, channels, bits;
  };
  // WAVE keeps 8-bit samples unsigned and 16-bit ones signed, which is why the encoding given to
  // sox follows from the bits.
  const Case cases[] = {{11025, 1, 8}, {22050, 2, 8}, {44100, 1, 16}, {44100, 2, 16}, {48000, 2, 16}, {96000, 1, 16}};
  for (const Case& c : cases) {
    std::string name = std::to_string(c.rate) + "_" + std::to_string(c.channels) + "_" + std::to_string(c.bits);
    std::string file =
        Sox("-r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b " + std::to_string(c.bits) +
                " -e " + (c.bits == 8 ? "unsigned" : "signed") + " synth 0.25 sine 440 sine 660",
            name + ".wav");
    Converted out = ConvertBytes(test::ReadFileText(file));
    ASSERT_EQ(out.opened, 0) << name;
    EXPECT_EQ(out.kind, kSoundConvertPcmWave);
    EXPECT_EQ(out.format.nSamplesPerSec, static_cast<uint32_t>(c.rate)) << name;
    EXPECT_EQ(out.format.nChannels, c.channels) << name;
    EXPECT_EQ(out.format.wBitsPerSample, c.bits) << name;
    // Two channels of 16 bits make 2 * 16 / 8 = 4 bytes a frame.
    EXPECT_EQ(out.format.nBlockAlign, c.channels * c.bits / 8) << name;
    EXPECT_EQ(out.format.cbSize, 0) << name;
    Bytes expected = SoxRaw(file);
    // An empty reference would equal an empty conversion and prove nothing.
    ASSERT_FALSE(expected.empty());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary strings in full on a
    // mismatch.
    EXPECT_TRUE(out.pcm == expected) << name;
  }
}

TEST_F(SoundConvert, FloatWaveBecomesSixteenBitPcm) {
  // 1.5 s: one whole read buffer of a second, then half of one.
  for (int bits : {32, 64}) {
    // The gain of 1.2 overdrives the sine, so that the loop below also meets samples at full
    // scale, where the limits matter.
    std::string file = Sox("-r 48000 -c 2 -e floating-point -b " + std::to_string(bits) + " synth 1.5 sine 440 vol 1.2",
                           "float" + std::to_string(bits) + ".wav");
    Converted out = ConvertBytes(test::ReadFileText(file));
    ASSERT_EQ(out.opened, 0) << bits;
    EXPECT_EQ(out.format.wBitsPerSample, 16);
    EXPECT_EQ(out.format.nBlockAlign, 4);
    EXPECT_EQ(out.format.nAvgBytesPerSec, 192000u);
    Bytes raw = SoxRaw(file, bits == 32 ? "f32" : "f64");
    // Samples are counted over both channels, and each one becomes two bytes whether its source
    // had four or eight.
    size_t samples = raw.size() / (bits / 8);
    ASSERT_EQ(out.pcm.size(), samples * 2);
    for (size_t i = 0; i < samples; ++i) {
      double s;
      if (bits == 32) {
        float f;
        // memcpy reads the value without relying on the alignment or the type of the character
        // buffer.
        std::memcpy(&f, raw.data() + 4 * i, 4);
        s = f;
      } else {
        std::memcpy(&s, raw.data() + 8 * i, 8);
      }
      // The rule is scale, cut toward zero, then limit: 0.5 gives 16384, while 1.0 gives 32768 and
      // is held at 32767. The limits are applied while the value is still a double, because
      // converting one outside the int16_t range is undefined.
      double scaled = std::trunc(s * 32768.0);
      auto expected = static_cast<int16_t>(scaled > 32767 ? 32767 : (scaled < -32768 ? -32768 : scaled));
      int16_t got;
      std::memcpy(&got, out.pcm.data() + 2 * i, 2);
      ASSERT_EQ(got, expected) << bits << " bits, sample " << i;
    }
  }
  // Full scale both ways, and the values no sample should hold.
  Bytes data;
  // Each value pairs with the entry at the same place in the expected array. NaN must give 0,
  // infinities the nearest limit, and 1e-9 scales to about 0.00003, which is cut to 0.
  for (float f : {1.0f, -1.0f, 0.5f, -0.25f, NAN, INFINITY, -INFINITY, 1e-9f}) {
    uint32_t bitsOf;
    std::memcpy(&bitsOf, &f, 4);
    Put32(data, bitsOf);
  }
  Converted out = ConvertBytes(Riff(Chunk("fmt ", Fmt(3, 1, 8000, 32000, 4, 32)) + Chunk("data", data)));
  ASSERT_EQ(out.opened, 0);
  const int16_t expected[] = {32767, -32768, 16384, -8192, 0, 32767, -32768, 0};
  ASSERT_EQ(out.pcm.size(), sizeof expected);
  EXPECT_EQ(std::memcmp(out.pcm.data(), expected, sizeof expected), 0);
}

TEST_F(SoundConvert, FormatChunkRules) {
  Bytes samples(400, '\x10');
  // A 16-byte PCM chunk: bits per sample from block align and channels.
  Converted out = ConvertBytes(Riff(Chunk("fmt ", Fmt(1, 2, 8000, 32000, 4, 0)) + Chunk("data", samples)));
  ASSERT_EQ(out.opened, 0);
  // The chunk says 0 bits; a block of 4 bytes over 2 channels gives 4 * 8 / 2 = 16.
  EXPECT_EQ(out.format.wBitsPerSample, 16);
  EXPECT_EQ(out.format.cbSize, 0);
  EXPECT_EQ(out.pcm, samples);
  // Longer than 18 bytes: its first 18, cbSize 0.
  Bytes longFmt = Fmt(1, 1, 8000, 16000, 2, 16);
  // The chunk grows to 16 + 2 + 22 = 40 bytes with a cbSize that fits it exactly. It is accepted,
  // but the extension is dropped from the format handed out.
  Put16(longFmt, 22);
  longFmt += Bytes(22, '\x7F');
  out = ConvertBytes(Riff(Chunk("fmt ", longFmt) + Chunk("data", samples)));
  ASSERT_EQ(out.opened, 0);
  EXPECT_EQ(out.format.cbSize, 0);
  EXPECT_EQ(out.format.nBlockAlign, 2);
  EXPECT_EQ(out.pcm, samples);
  // One "bext" chunk may come before "fmt "; two chunks may not.
  Bytes fmt = Chunk("fmt ", Fmt(1, 1, 8000, 8000, 1, 8));
  // The bext body of 603 bytes is odd, so a pad byte follows that its size does not count. It
  // needs the s suffix, as a plain "\0" would append nothing. The LIST chunk shows that others may
  // stand between fmt and data.
  out =
      ConvertBytes(Riff(Chunk("bext", Bytes(603, 'b')) + "\0"s + fmt + Chunk("LIST", "abcd") + Chunk("data", samples)));
  ASSERT_EQ(out.opened, 0);
  EXPECT_EQ(out.pcm, samples);
  EXPECT_EQ(ConvertBytes(Riff(Chunk("bext", "x1") + Chunk("LIST", "abcd") + fmt + Chunk("data", samples))).opened, -1);
}

TEST_F(SoundConvert, HostileHeadersAreRefused) {
  Bytes samples(64, '\x22');
  Bytes cbTooLong = Fmt(1, 1, 8000, 16000, 2, 16);
  // The chunk ends right after cbSize, at 18 bytes, so the 40 extra bytes it announces are not in
  // it.
  Put16(cbTooLong, 40);
  struct Case {
    const char* name;
    Bytes file;
  };
  // Several headers are at odds with themselves: 2 channels of 16 bits need an align of 4, not 3,
  // and 8000 frames of 1 byte are not 9000 bytes a second. The JUNK body starts at byte 44, and
  // adding 0xFFFFFFF0 to that in 32 bits wraps back to 28, so an unchecked skip would go
  // backwards.
  const Case cases[] = {
      {"no channels", Riff(Chunk("fmt ", Fmt(1, 0, 8000, 0, 0, 8)) + Chunk("data", samples))},
      {"no rate", Riff(Chunk("fmt ", Fmt(1, 1, 0, 0, 1, 8)) + Chunk("data", samples))},
      {"no block align", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8000, 0, 8)) + Chunk("data", samples))},
      {"no bytes per second", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 0, 1, 8)) + Chunk("data", samples))},
      {"align against channels", Riff(Chunk("fmt ", Fmt(1, 2, 8000, 24000, 3, 16)) + Chunk("data", samples))},
      {"rate against bytes", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 9000, 1, 8)) + Chunk("data", samples))},
      {"12 bits", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 16000, 2, 12) + "\0\0"s) + Chunk("data", samples))},
      {"8-bit float", Riff(Chunk("fmt ", Fmt(3, 1, 8000, 8000, 1, 8)) + Chunk("data", samples))},
      {"16-bit float", Riff(Chunk("fmt ", Fmt(3, 1, 8000, 16000, 2, 16)) + Chunk("data", samples))},
      {"ADPCM", Riff(Chunk("fmt ", Fmt(2, 1, 8000, 4096, 256, 4)) + Chunk("data", samples))},
      {"short fmt", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8000, 1, 8).substr(0, 14)) + Chunk("data", samples))},
      {"huge fmt", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8000, 1, 8), 0x7FFFFFF0u) + Chunk("data", samples))},
      {"cbSize past the chunk", Riff(Chunk("fmt ", cbTooLong) + Chunk("data", samples))},
      {"skip past the end", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8000, 1, 8)) + Chunk("JUNK", "ab", 0xFFFFFFF0u))},
      {"no data chunk", Riff(Chunk("fmt ", Fmt(1, 1, 8000, 8000, 1, 8)))},
      {"not WAVE", Chunk("RIFF", "AVI " + Chunk("fmt ", Fmt(1, 1, 8000, 8000, 1, 8)))},
      {"empty", ""},
      {"noise", Bytes("\x4F\x67\x67\x53\x00\x02 not really a stream at all")},
  };
  // The refusals are also covered by the leak check, since each open has to release what it took
  // before failing.
  for (const Case& c : cases) EXPECT_EQ(ConvertBytes(c.file).opened, -1) << c.name;
}

TEST_F(SoundConvert, TruncatedFilesGiveWhatTheyHold) {
  std::string file = Sox("-r 22050 -c 2 -b 16 synth 0.5 sine 300", "whole.wav");
  Bytes whole = test::ReadFileText(file);
  Bytes data = SoxRaw(file);
  // The header is 12 bytes of RIFF and WAVE, 24 of fmt and 8 of data header. The cuts below rely
  // on the samples starting at 44.
  ASSERT_EQ(whole.size(), data.size() + 44);
  // Cut inside the data: the "data" size says more than the file holds.
  for (size_t cut : {whole.size() / 2, whole.size() / 2 + 1, size_t{45}, size_t{44}}) {
    // A cut need not fall on a frame: the odd one among the halves ends inside a sample, and 45
    // leaves a single byte, which is still handed out. At 44 the sound opens and holds nothing.
    Converted out = ConvertBytes(whole.substr(0, cut));
    ASSERT_EQ(out.opened, 0) << cut;
    EXPECT_TRUE(out.pcm == data.substr(0, cut - 44)) << cut;
  }
  // Cut inside the header: not a sound.
  for (size_t cut : {size_t{10}, size_t{30}, size_t{40}})
    EXPECT_EQ(ConvertBytes(whole.substr(0, cut)).opened, -1) << cut;

  // Stepping through a truncated copy ends (it used to spin at a read of 0).
  Bytes half = whole.substr(0, whole.size() / 2 + 3);
  // Driven by hand rather than through ConvertBytes, because the return values of single steps and
  // of calls after the close are under test.
  MemoryStream* stream = OpenMemoryStream(half.data(), static_cast<uint32_t>(half.size()));
  SoundConvertRecord record;
  ASSERT_EQ(OpenSoundConversion(&record, GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(stream), 0, 2, 0),
            0);
  std::vector<char> buffer(1000);
  size_t total = 0;
  // The step count bounds the loop, so a conversion that never reached its end would fail the test
  // instead of hanging it.
  int steps = 0, got;
  while ((got = StepSoundConversion(&record, buffer.data(), 1000)) > 0 && ++steps < 1000) total += got;
  EXPECT_LT(steps, 1000);
  EXPECT_EQ(total, half.size() - 44);
  // The end can be asked for repeatedly and stays 0; -1 is kept for a record that is closed.
  EXPECT_EQ(StepSoundConversion(&record, buffer.data(), 1000), 0);
  EXPECT_EQ(CloseSoundConversion(&record), 0);
  EXPECT_EQ(StepSoundConversion(&record, buffer.data(), 1000), -1);
  // A second close is refused, so the record must remember that it was closed.
  EXPECT_EQ(CloseSoundConversion(&record), -1);
  CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
}

TEST_F(SoundConvert, SeeksMoveByFrames) {
  // Noise makes neighbouring frames differ, so a read from the wrong offset shows; a steady tone
  // could repeat itself.
  std::string file = Sox("-r 8000 -c 2 -b 16 synth 0.5 whitenoise", "noise.wav");
  Bytes whole = test::ReadFileText(file);
  Bytes data = SoxRaw(file);
  MemoryStream* stream = OpenMemoryStream(whole.data(), static_cast<uint32_t>(whole.size()));
  SoundConvertRecord record;
  ASSERT_EQ(OpenSoundConversion(&record, GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(stream), 0, 2, 0),
            0);
  char buffer[64];
  ASSERT_EQ(StepSoundConversion(&record, buffer, 64), 64);
  // Within 15 bytes of the output position a seek does nothing.
  SeekSoundConversion(&record, 19);  // 76 bytes, 12 away
  // The read goes on at byte 64, not 76, because the seek was too short to be carried out.
  ASSERT_EQ(StepSoundConversion(&record, buffer, 8), 8);
  EXPECT_EQ(Bytes(buffer, 8), data.substr(64, 8));
  // Frame 1000 lies at 1000 * 4 = 4000 bytes, far from the current 72, so this seek does move.
  SeekSoundConversion(&record, 1000);
  ASSERT_EQ(StepSoundConversion(&record, buffer, 16), 16);
  EXPECT_EQ(Bytes(buffer, 16), data.substr(4000, 16));
  // A whole conversion leaves the position at the end: the seek back to the
  // start is one.
  plat::WAVEFORMATEX format;
  unsigned char* pcm = nullptr;
  int bytes = 0;
  ASSERT_EQ(ConvertSoundAtOnce(&record, &format, &pcm, &bytes), 0);
  MemFree(pcm);
  // 4000 frames of 4 bytes put the end at 16000, even though the conversion was called with the
  // position at 4016.
  EXPECT_EQ(record.outputPos, static_cast<int64_t>(data.size()));
  EXPECT_EQ(StepSoundConversion(&record, buffer, 16), 0) << "nothing after the end";
  SeekSoundConversion(&record, 0);
  ASSERT_EQ(StepSoundConversion(&record, buffer, 16), 16);
  EXPECT_EQ(Bytes(buffer, 16), data.substr(0, 16));
  CloseSoundConversion(&record);
  CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));

  // Float data: a frame of the source is wider than a frame handed out.
  Bytes floats;
  for (int i = 0; i < 100; ++i) {
    // Dividing by 128 is exact in a float, and i / 128 * 32768 is i * 256, so each output sample
    // tells which frame it came from.
    float f = static_cast<float>(i) / 128.0f;
    uint32_t b;
    std::memcpy(&b, &f, 4);
    Put32(floats, b);
  }
  Bytes wave = Riff(Chunk("fmt ", Fmt(3, 1, 8000, 32000, 4, 32)) + Chunk("data", floats));
  stream = OpenMemoryStream(wave.data(), static_cast<uint32_t>(wave.size()));
  ASSERT_EQ(OpenSoundConversion(&record, GetMemoryStreamFunctions(), reinterpret_cast<StreamHandle>(stream), 0, 2, 0),
            0);
  // The size is that of the output: 100 frames of 2 bytes, while the source holds 400 bytes.
  EXPECT_EQ(GetSoundConversionSize(&record), 200);
  SeekSoundConversion(&record, 40);
  int16_t sample;
  ASSERT_EQ(StepSoundConversion(&record, &sample, 2), 2);
  // Frame 40 is byte 80 of the output but byte 160 of the source. Using the output offset in the
  // source would land on frame 20 and give 5120.
  EXPECT_EQ(sample, 40 * 256);
  CloseSoundConversion(&record);
  CloseMemoryStream(reinterpret_cast<StreamHandle>(stream));
}

TEST_F(SoundConvert, OggVorbisMatchesOggdec) {
  struct Case {
    int rate, channels;
    const char* synth;
  };
  const Case cases[] = {{44100, 2, "sine 440 sine 554"}, {22050, 1, "pluck 220"}, {48000, 2, "pinknoise"}};
  for (const Case& c : cases) {
    std::string name = std::to_string(c.rate) + "_" + std::to_string(c.channels);
    std::string wav = Sox("-r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 synth 0.7 " +
                              c.synth + " vol 0.5",
                          name + ".wav");
    std::string ogg = OggEnc(wav, name + ".ogg");
    Bytes file = test::ReadFileText(ogg);
    Converted out = ConvertBytes(file);
    ASSERT_EQ(out.opened, 0) << name;
    EXPECT_EQ(out.kind, kSoundConvertOgg);
    EXPECT_EQ(out.format.nSamplesPerSec, static_cast<uint32_t>(c.rate));
    EXPECT_EQ(out.format.nBlockAlign, c.channels * 2);
    // For 44100 Hz stereo this is 44100 * 2 * 2 = 176400, since the format describes the decoded
    // PCM and not the compressed file.
    EXPECT_EQ(out.format.nAvgBytesPerSec, static_cast<uint32_t>(c.rate * c.channels * 2));
    EXPECT_TRUE(out.pcm == OggDecRaw(ogg)) << name;
    // One byte per sample: 8-bit unsigned.
    Converted eight = ConvertBytes(file, 0, 1);
    ASSERT_EQ(eight.opened, 0);
    EXPECT_EQ(eight.format.wBitsPerSample, 8);
    EXPECT_TRUE(eight.pcm == OggDecRaw(ogg, true)) << name;
  }
}

TEST_F(SoundConvert, FreedesktopSoundThemeMatchesOggdec) {
  const char* folder = "/usr/share/sounds/freedesktop/stereo/";
  for (const char* name : {"bell.oga", "complete.oga", "dialog-information.oga", "message.oga"}) {
    std::string file = std::string(folder) + name;
    Bytes data = test::ReadFileText(file);
    // A sound that is not installed fails the test here instead of letting it pass with nothing
    // compared.
    ASSERT_FALSE(data.empty()) << file << ": sound-theme-freedesktop is needed";
    Converted out = ConvertBytes(data);
    ASSERT_EQ(out.opened, 0) << name;
    EXPECT_TRUE(out.pcm == OggDecRaw(file)) << name;
  }
}

TEST_F(SoundConvert, OggChainsAndChannels) {
  // Links of a chain have serial numbers of their own.
  std::string a = OggEnc(Sox("-r 44100 -c 2 -b 16 synth 0.3 sine 440", "a.wav"), "a.ogg", "-s 1");
  std::string b = OggEnc(Sox("-r 44100 -c 2 -b 16 synth 0.2 sine 660", "b.wav"), "b.ogg", "-s 2");
  std::string other = OggEnc(Sox("-r 22050 -c 2 -b 16 synth 0.2 sine 660", "c.wav"), "c.ogg", "-s 3");
  std::string mono = OggEnc(Sox("-r 44100 -c 1 -b 16 synth 0.2 sine 660", "m.wav"), "m.ogg", "-s 4");
  std::string three = OggEnc(Sox("-r 44100 -c 3 -b 16 synth 0.2 sine 660", "t.wav"), "t.ogg");
  // Links of one format play on; a link of another rate or channel count
  // cannot be handed out as the same PCM.
  Bytes chain = test::ReadFileText(a) + test::ReadFileText(b);
  Converted out = ConvertBytes(chain);
  ASSERT_EQ(out.opened, 0);
  // The links must join without a gap or a blend: the chain's PCM is the two separate decodes end
  // to end.
  Bytes expected = OggDecRaw(a) + OggDecRaw(b);
  EXPECT_TRUE(out.pcm == expected) << out.pcm.size() << " " << expected.size();
  // The mismatch is in the second link but the open itself fails, so it is found before any PCM is
  // handed out.
  EXPECT_EQ(ConvertBytes(test::ReadFileText(a) + test::ReadFileText(other)).opened, -1);
  EXPECT_EQ(ConvertBytes(test::ReadFileText(a) + test::ReadFileText(mono)).opened, -1);
  // This is a single intact stream, refused for its three channels alone.
  EXPECT_EQ(ConvertBytes(test::ReadFileText(three)).opened, -1);
}

TEST_F(SoundConvert, DamagedOggReadsOnPastTheHoleAndTruncatedOggStops) {
  std::string ogg = OggEnc(Sox("-r 44100 -c 1 -b 16 synth 3 sine 440", "long.wav"), "long.ogg", "-q 0");
  Bytes file = test::ReadFileText(ogg);
  Bytes reference = OggDecRaw(ogg);
  // Take one page out of the middle: the decoder meets a hole and goes on.
  size_t first = file.find("OggS", file.size() / 2);
  size_t second = file.find("OggS", first + 4);
  ASSERT_NE(second, Bytes::npos);
  Converted holed = ConvertBytes(file.substr(0, first) + file.substr(second));
  ASSERT_EQ(holed.opened, 0);
  // The bound is loose because a lost page can cost more sound than its own packets hold.
  EXPECT_GT(holed.pcm.size(), reference.size() * 3 / 4);
  // The hole lies past the middle of the file, so the first third of the PCM comes before it and
  // must match exactly.
  EXPECT_TRUE(reference.compare(0, reference.size() / 3, holed.pcm, 0, reference.size() / 3) == 0);
  // Cut short: the PCM is what was decoded, not what the length promised.
  Converted cut = ConvertBytes(file.substr(0, file.size() * 2 / 3));
  // Either outcome is accepted for the open; if it succeeds, the PCM must be a shorter, exact
  // beginning of the reference.
  if (cut.opened == 0) {
    EXPECT_LT(cut.pcm.size(), reference.size());
    EXPECT_TRUE(reference.compare(0, cut.pcm.size(), cut.pcm) == 0);
  }
}

TEST_F(SoundConvert, TheDisableMaskLeavesDecodersOut) {
  std::string wav = Sox("-r 8000 -c 1 -b 16 synth 0.2 sine 440", "m.wav");
  Bytes wave = test::ReadFileText(wav);
  Bytes ogg = test::ReadFileText(OggEnc(wav, "m.ogg"));
  // A set bit leaves a decoder out, and with its decoder gone the sound is refused even though the
  // file is good.
  EXPECT_EQ(ConvertBytes(wave, kSoundDecoderPcmWave).opened, -1);
  // 0xFFFFFFFB has all bits set but the one worth 4. The WAVE fails with it and the Ogg below
  // opens, so that bit belongs to the Ogg decoder.
  EXPECT_EQ(ConvertBytes(wave, 0xFFFFFFFBu).opened, -1);
  EXPECT_EQ(ConvertBytes(ogg, 0xFFFFFFFBu).opened, 0);
  EXPECT_EQ(ConvertBytes(ogg, kSoundDecoderOgg).opened, -1);
}

}  // namespace
}  // namespace zt
