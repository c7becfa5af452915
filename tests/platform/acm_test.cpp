// The audio compression manager family against files made by outside tools:
// sox writes the compressed WAVE files and decodes them to 16-bit raw (its
// own decoders, without dither, are the oracle); MPEG audio from ffmpeg and lame is checked
// against the mpg123 command. Hand-made formats and blocks check what a
// damaged file is refused or decoded to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/acm/acm.h"
#include "platform/acm/knobs.h"
#include "tests/test_util.h"
#include "tests/tool_output.h"

namespace plat {
namespace {

using Bytes = std::string;

// The bytes are read as unsigned, so a byte above 0x7F is not sign-extended into the higher ones,
// and the top byte is widened to uint32_t before its shift, which would otherwise reach the sign
// bit of an int. Bytes 24 08 00 00 give 0x824, or 2084. The caller must have four bytes at p.
uint32_t Le32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

// The "fmt " and "data" chunks of a WAVE file.
struct Wave {
  // Starts at the wFormatTag field, without the chunk's own 8-byte header, so FormatOf can point
  // straight at it.
  Bytes format;
  Bytes data;
};
// Walks the chunk list from offset 12, behind "RIFF", the file size and "WAVE". Chunks with other
// ids are stepped over by their size, and a chunk that is not there leaves its string empty (the
// format is still padded to 18 bytes).
Wave SplitWave(const Bytes& file) {
  Wave w;
  size_t at = 12;
  // A chunk header takes 8 bytes, so a shorter rest ends the walk. A size that reaches past the
  // end of the file is harmless to substr, which returns the bytes there are.
  while (at + 8 <= file.size()) {
    uint32_t size = Le32(file.data() + at + 4);
    std::string id = file.substr(at, 4);
    if (id == "fmt ") w.format = file.substr(at + 8, size);
    if (id == "data") w.data = file.substr(at + 8, size);
    // RIFF chunks start at even offsets, and the pad byte is not counted in the size: a chunk of 5
    // bytes moves the position by 8 + 5 + 1 = 14. Without the last term the next id would be read
    // one byte early.
    at += 8 + size + (size & 1);
  }
  // A plain PCM "fmt " chunk may hold 16 bytes and no cbSize. The zeros added here make cbSize
  // read as 0 and keep a read of the whole WAVEFORMATEX inside the string.
  if (w.format.size() < 18) w.format.resize(18, '\0');
  return w;
}

// Returns a view into the string, not a copy, so the string must outlive the pointer and must not
// be resized meanwhile. The codec's extra bytes behind the first 18 stay reachable through it,
// which a copied WAVEFORMATEX would lose.
const WAVEFORMATEX* FormatOf(const Bytes& format) { return reinterpret_cast<const WAVEFORMATEX*>(format.data()); }

// Builds the 16-bit PCM format with the source's channels and rate, the destination these tests
// decode to. For 22050 Hz stereo the block is 4 bytes and the byte rate 88200. A source of no
// channels gives a block of 0, which the refusal test passes on.
WAVEFORMATEX Pcm16(const WAVEFORMATEX* source) {
  auto align = static_cast<WORD>(source->nChannels * 2);
  return WAVEFORMATEX{
      WAVE_FORMAT_PCM, source->nChannels, source->nSamplesPerSec, source->nSamplesPerSec * align, align, 16, 0};
}

// Converts the whole input in packets of `packet` bytes into destinations
// of `room` bytes, the way a streaming caller does; checks the guard bytes
// past every destination and that the input used is never more than given.
Bytes ConvertAll(HACMSTREAM stream, const Bytes& input, size_t packet, size_t room) {
  Bytes out;
  // Sixteen guard bytes lie behind the room that the header admits to. The value is checked after
  // every call, so a write past cbDstLength shows up in the call that made it.
  std::vector<BYTE> dst(room + 16, 0xA5);
  size_t at = 0;
  // The bound on the calls turns a stream that goes on claiming progress without end into a
  // finished test instead of a hang.
  for (int calls = 0; calls < 1000000; ++calls) {
    // Once the input is used up this is 0, and the calls from then on carry the END flag. The
    // subtraction relies on `at` not passing the input's size, which holds while the stream uses
    // no more than it is given.
    size_t give = std::min(packet, input.size() - at);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = reinterpret_cast<BYTE*>(const_cast<char*>(input.data())) + at;
    h.cbSrcLength = static_cast<DWORD>(give);
    h.pbDst = dst.data();
    h.cbDstLength = static_cast<DWORD>(room);
    EXPECT_EQ(acmStreamPrepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
    // With BLOCKALIGN the stream may leave an incomplete block at the end of a packet unused.
    // Those bytes are not lost, since the next packet starts at the first unused byte.
    EXPECT_EQ(acmStreamConvert(stream, &h, ACM_STREAMCONVERTF_BLOCKALIGN | (give ? 0 : ACM_STREAMCONVERTF_END)),
              MMSYSERR_NOERROR);
    EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
    EXPECT_LE(h.cbSrcLengthUsed, give);
    EXPECT_LE(h.cbDstLengthUsed, room);
    for (size_t i = room; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xA5) << "written past cbDstLength";
    out.append(reinterpret_cast<char*>(dst.data()), h.cbDstLengthUsed);
    // Moves on by what was used, not by what was given, so the tail of a split block is offered
    // again together with the bytes that follow it.
    at += h.cbSrcLengthUsed;
    // Input taken without output, or output without input, is still progress: the first happens
    // while a frame is being gathered, the second while waiting samples are drained. A call with
    // neither ends the loop.
    if (h.cbDstLengthUsed == 0 && h.cbSrcLengthUsed == 0) break;
  }
  return out;
}

// Gives each test a temporary folder and the two reference decoders, and checks afterwards that no
// stream is left open. The live count also covers the refusal tests, where an open that failed
// must not leave a stream behind.
class AcmFamily : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(zt::test::HaveTool("sox")) << "sox is needed (scripts/install-deps.sh)"; }
  void TearDown() override { EXPECT_EQ(knobs::GetLiveAcmStreamCount(), 0) << "a stream stayed open"; }

  // Both reference decoders write to the same ref.raw, so a second call replaces the first one's
  // file. The samples are returned by value and stay valid after that.
  Bytes SoxRaw(const std::string& file) {
    std::string out = dir_.File("ref.raw");
    EXPECT_TRUE(zt::test::MakeWithTool("sox -D '" + file + "' -t raw -e signed -b 16 '" + out + "'", out));
    return zt::test::ReadFileText(out);
  }
  // With --no-gapless the command keeps the encoder's delay and padding in its output. The stream
  // decodes whole frames and trims nothing, so without this option the two lengths would not
  // match.
  Bytes Mpg123Raw(const std::string& file) {
    std::string out = dir_.File("ref.raw");
    EXPECT_TRUE(zt::test::MakeWithTool("mpg123 -q --no-gapless -e s16 -O '" + out + "' '" + file + "'", out,
                                       zt::test::Pcm16Bytes(file)));
    return zt::test::ReadFileText(out);
  }

  zt::test::TempFolder dir_{"zt_acm"};
};

// Each case runs the path of a real caller: ask for a destination format, open, ask for the output
// size, convert, close. Every step is compared with what sox made of the same file.
TEST_F(AcmFamily, CompressedWaveDecodesAsSoxDoes) {
  // sox pads the last block of a file and decodes it whole, as the family
  // does.
  struct Case {
    const char* name;
    // The words before "synth" describe the output file and those from "synth" on are effects. The
    // loop below cuts the string there, so a case without that word would not work.
    const char* options;
    WORD tag;
  };
  const Case cases[] = {
      {"ima_mono", "-r 8000 -c 1 -e ima-adpcm synth 50500s sine 300 noise vol 0.5", WAVE_FORMAT_IMA_ADPCM},
      {"ima_stereo", "-r 22050 -c 2 -e ima-adpcm synth 20440s sine 440 sine 1000", WAVE_FORMAT_IMA_ADPCM},
      {"ms_mono", "-r 8000 -c 1 -e ms-adpcm synth 50000s sine 300 noise vol 0.5", WAVE_FORMAT_ADPCM},
      {"ms_stereo", "-r 44100 -c 2 -e ms-adpcm synth 40880s sine 440 sine 1000", WAVE_FORMAT_ADPCM},
      {"mulaw", "-r 8000 -c 2 -e u-law synth 0.3 sine 300 noise", WAVE_FORMAT_MULAW},
      {"alaw", "-r 8000 -c 1 -e a-law synth 0.3 sine 300 noise", WAVE_FORMAT_ALAW},
      {"gsm", "-r 8000 -c 1 -e gsm-full-rate synth 3200s sine 300 noise vol 0.5", WAVE_FORMAT_GSM610},
      {"pcm24", "-r 48000 -c 2 -b 24 synth 0.2 sine 300 noise vol 0.9", WAVE_FORMAT_EXTENSIBLE},
  };
  for (const Case& c : cases) {
    std::string file = dir_.File(std::string(c.name) + ".wav");
    std::string options = c.options;
    // sox wants the format options before the output file's name and the effects after it. The gsm
    // case becomes: sox -D -n -r 8000 -c 1 -e gsm-full-rate 'gsm.wav' synth 3200s and so on.
    size_t effects = options.find("synth");
    ASSERT_TRUE(zt::test::MakeWithTool(
        "sox -D -n " + options.substr(0, effects) + " '" + file + "' " + options.substr(effects), file));
    Wave w = SplitWave(zt::test::ReadFileText(file));
    const WAVEFORMATEX* source = FormatOf(w.format);
    // Makes sure that sox wrote the codec the case is about, before the family is judged by it.
    // The 24-bit PCM file arrives under the extensible tag.
    ASSERT_EQ(source->wFormatTag, c.tag) << c.name;

    // With the WFORMATTAG flag just the tag is a request; the other fields start at zero and must
    // be filled in by the call. The comparison of the whole structure below shows any field left
    // out.
    WAVEFORMATEX suggested{};
    suggested.wFormatTag = WAVE_FORMAT_PCM;
    ASSERT_EQ(acmFormatSuggest(nullptr, source, &suggested, sizeof suggested, ACM_FORMATSUGGESTF_WFORMATTAG),
              MMSYSERR_NOERROR)
        << c.name;
    WAVEFORMATEX want = Pcm16(source);
    EXPECT_EQ(std::memcmp(&suggested, &want, sizeof want), 0) << c.name;

    HACMSTREAM stream = nullptr;
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, source, &suggested, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR)
        << c.name;
    Bytes expected = SoxRaw(file);
    DWORD size = 0;
    ASSERT_EQ(acmStreamSize(stream, static_cast<DWORD>(w.data.size()), &size, ACM_STREAMSIZEF_SOURCE),
              MMSYSERR_NOERROR);
    // The size is expected to be exact here, unlike for MPEG audio, where the test below allows up
    // to a frame more.
    EXPECT_EQ(size, expected.size()) << c.name;
    // Packets that split blocks and destinations that split the output.
    Bytes got = ConvertAll(stream, w.data, 2048 + 13, 3001);
    EXPECT_EQ(got.size(), expected.size()) << c.name;
    // The comparison is wrapped in EXPECT_TRUE so that a mismatch does not print both recordings
    // into the log.
    EXPECT_TRUE(got == expected) << c.name;
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
  }
}

// Every rate of the three MPEG versions, both layers the family takes, mono,
// stereo and joint stereo, fed in packets larger and smaller than a frame
// (a packet that completes no frame is still taken whole).
TEST_F(AcmFamily, MpegAudioDecodesAsTheMpg123CommandDoes) {
  ASSERT_TRUE(zt::test::HaveTool("ffmpeg") && zt::test::HaveTool("lame") && zt::test::HaveTool("mpg123"))
      << "ffmpeg, lame and mpg123 are needed";
  // One 44100 Hz stereo source serves all cases; the commands of the other rates and of mono
  // resample or mix it down before encoding.
  std::string wav = dir_.File("src.wav");
  ASSERT_TRUE(
      zt::test::MakeWithTool("sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' synth 1.5 sine 440 sine 660 vol 0.5", wav));
  struct Case {
    const char* name;
    const char* encode;  // SRC and OUT stand for the files
    WORD tag;
    DWORD rate;
    WORD channels;
    DWORD kbps;
    size_t packet;
  };
  // clang-format off
  const Case cases[] = {
      {"layer3.mp3", "ffmpeg -v quiet -y -i SRC -c:a libmp3lame -b:a 128k -write_xing 0 OUT", WAVE_FORMAT_MPEGLAYER3, 44100, 2, 128, 2048},
      {"layer2.mp2", "ffmpeg -v quiet -y -i SRC -c:a mp2 -b:a 192k OUT", WAVE_FORMAT_MPEG, 44100, 2, 192, 2048},
      {"small packets", "ffmpeg -v quiet -y -i SRC -c:a libmp3lame -b:a 128k -write_xing 0 OUT", WAVE_FORMAT_MPEGLAYER3, 44100, 2, 128, 100},
      {"48k joint", "sox -R SRC -r 48000 -t wav - | lame --quiet -t -m j -b 160 - OUT", WAVE_FORMAT_MPEGLAYER3, 48000, 2, 160, 1000},
      {"32k stereo", "sox -R SRC -r 32000 -t wav - | lame --quiet -t -m s -b 96 - OUT", WAVE_FORMAT_MPEGLAYER3, 32000, 2, 96, 333},
      {"24k mono", "sox -R SRC -r 24000 -c 1 -t wav - | lame --quiet -t -b 64 - OUT", WAVE_FORMAT_MPEGLAYER3, 24000, 1, 64, 2048},
      {"22k joint", "sox -R SRC -r 22050 -t wav - | lame --quiet -t -m j -b 64 - OUT", WAVE_FORMAT_MPEGLAYER3, 22050, 2, 64, 150},
      {"16k stereo", "sox -R SRC -r 16000 -t wav - | lame --quiet -t -m s -b 48 - OUT", WAVE_FORMAT_MPEGLAYER3, 16000, 2, 48, 2048},
      {"12k mono (MPEG 2.5)", "sox -R SRC -r 12000 -c 1 -t wav - | lame --quiet -t -b 32 - OUT", WAVE_FORMAT_MPEGLAYER3, 12000, 1, 32, 2048},
      {"11k stereo (MPEG 2.5)", "sox -R SRC -r 11025 -t wav - | lame --quiet -t -m s -b 32 - OUT", WAVE_FORMAT_MPEGLAYER3, 11025, 2, 32, 90},
      {"8k mono (MPEG 2.5)", "sox -R SRC -r 8000 -c 1 -t wav - | lame --quiet -t -b 16 - OUT", WAVE_FORMAT_MPEGLAYER3, 8000, 1, 16, 2048},
      {"layer2 32k mono", "ffmpeg -v quiet -y -i SRC -ar 32000 -ac 1 -c:a mp2 -b:a 96k OUT", WAVE_FORMAT_MPEG, 32000, 1, 96, 2048},
      {"layer2 24k", "ffmpeg -v quiet -y -i SRC -ar 24000 -c:a mp2 -b:a 64k OUT", WAVE_FORMAT_MPEG, 24000, 2, 64, 200},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir_.File(c.tag == WAVE_FORMAT_MPEG ? "a.mp2" : "a.mp3");
    std::string command = c.encode;
    // The paths are put in quotes as they are filled in, because the command goes through a shell.
    // Each command names SRC and OUT once, so replacing the first match is enough.
    command.replace(command.find("SRC"), 3, "'" + wav + "'");
    command.replace(command.find("OUT"), 3, "'" + file + "'");
    ASSERT_TRUE(zt::test::MakeWithTool(command, file));
    Bytes mp3 = zt::test::ReadFileText(file);
    // The byte rate comes from the bit rate: 128 kbit/s gives 128 * 1000 / 8 = 16000. The block
    // size is 1 and cbSize is 0, so the stream has to open without the extra fields an MPEG format
    // can carry.
    WAVEFORMATEX source{c.tag, c.channels, c.rate, c.kbps * 1000 / 8, 1, 0, 0};
    WAVEFORMATEX out = Pcm16(&source);
    HACMSTREAM stream = nullptr;
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, &source, &out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR);
    DWORD size = 0;
    EXPECT_EQ(acmStreamSize(stream, static_cast<DWORD>(mp3.size()), &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    // A destination of 4000 bytes is smaller than one MPEG-1 stereo frame, which decodes to 1152 *
    // 2 * 2 = 4608 bytes. The rest of such a frame has to wait in the stream for the next call.
    Bytes got = ConvertAll(stream, mp3, c.packet, 4000);
    // The input for all of it: its frames, unpadded, within the file (which
    // holds a tag and padding bytes besides).
    DWORD input = 0;
    EXPECT_EQ(acmStreamSize(stream, static_cast<DWORD>(got.size()), &input, ACM_STREAMSIZEF_DESTINATION),
              MMSYSERR_NOERROR);
    EXPECT_LE(input, mp3.size());
    // The lower bound leaves 5 percent for the tag and the padding: a file of 24000 bytes must be
    // answered with at least 22800.
    EXPECT_GE(input, mp3.size() * 95 / 100);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    Bytes expected = Mpg123Raw(file);
    ASSERT_FALSE(expected.empty());
    // This one has to stop the test, because the loop below indexes both strings by the length of
    // the first.
    ASSERT_EQ(got.size(), expected.size());
    // Exact, but for MPEG-2 and 2.5: there the command's output path rounds a
    // handful of samples one step the other way, more or fewer from run to run.
    size_t differ = 0;
    int most = 0;
    for (size_t i = 0; i + 1 < got.size(); i += 2) {
      // The low byte is masked because char may be signed and would otherwise spread its sign over
      // the high byte. Bytes 18 FC become 0xFC18, which the cast turns into -1000.
      int a = static_cast<int16_t>((got[i] & 0xFF) | (got[i + 1] << 8));
      int b = static_cast<int16_t>((expected[i] & 0xFF) | (expected[i + 1] << 8));
      differ += a != b;
      most = std::max(most, std::abs(a - b));
    }
    const bool rounded = c.rate < 32000;
    EXPECT_LE(most, rounded ? 1 : 0);
    // One sample in a thousand may differ at the lower rates: 100000 bytes are 50000 samples, so
    // 50 may. At 32000 Hz and above none may.
    EXPECT_LE(differ, rounded ? got.size() / 2 / 1000 : 0u);
    // The size promised holds every frame, and at most one frame more.
    const size_t frameSamples = c.tag == WAVE_FORMAT_MPEG || c.rate >= 32000 ? 1152 : 576;
    EXPECT_GE(size, got.size());
    // At 22050 Hz stereo the one frame allowed on top is 576 * 2 * 2 = 2304 bytes.
    EXPECT_LE(size, got.size() + frameSamples * c.channels * 2);
  }
}

// Two files of different rates are joined and decoded as one 44100 Hz stream. The result has to
// equal the first file decoded alone: the later frames add no samples, yet ConvertAll still comes
// to its end.
TEST_F(AcmFamily, MpegAudioEndsWhereTheRateChanges) {
  ASSERT_TRUE(zt::test::HaveTool("lame") && zt::test::HaveTool("mpg123"));
  std::string first = dir_.File("44.mp3"), second = dir_.File("48.mp3");
  ASSERT_TRUE(zt::test::MakeWithTool(
      "sox -R -n -r 44100 -c 2 -t wav - synth 0.5 sine 300 | lame --quiet -t -t - '" + first + "'", first));
  ASSERT_TRUE(zt::test::MakeWithTool(
      "sox -R -n -r 48000 -c 2 -t wav - synth 0.5 sine 300 | lame --quiet -t -t - '" + second + "'", second));
  Bytes joined = zt::test::ReadFileText(first) + zt::test::ReadFileText(second);
  WAVEFORMATEX source{WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, 0};
  WAVEFORMATEX out = Pcm16(&source);
  HACMSTREAM stream = nullptr;
  ASSERT_EQ(acmStreamOpen(&stream, nullptr, &source, &out, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  Bytes got = ConvertAll(stream, joined, 2048, 4096);
  acmStreamClose(stream, 0);
  Bytes expected = Mpg123Raw(first);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "no resampling: the 48000 Hz frames are not heard";
}

// Hand-made formats the family must refuse, and blocks whose headers are
// out of range.
Bytes MsAdpcmFormat(WORD channels, WORD align, WORD samplesPerBlock, WORD coefCount) {
  // The layout is the 18-byte WAVEFORMATEX, two 16-bit counts and 4 bytes for each coefficient
  // pair. Seven pairs make 50 bytes and a cbSize of 32.
  Bytes f(18 + 4 + 4 * coefCount, '\0');
  WAVEFORMATEX w{WAVE_FORMAT_ADPCM, channels, 8000, 4000, align, 4, static_cast<WORD>(4 + 4 * coefCount)};
  std::memcpy(f.data(), &w, 18);
  std::memcpy(f.data() + 18, &samplesPerBlock, 2);
  std::memcpy(f.data() + 20, &coefCount, 2);
  const int16_t coefs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  // The index wraps round the table, so a case may ask for more pairs than the seven there are;
  // the one with 40 uses this to exceed the size limit.
  for (WORD i = 0; i < coefCount; ++i) std::memcpy(f.data() + 22 + 4 * i, coefs[i % 7], 4);
  return f;
}

TEST_F(AcmFamily, RefusesFormatsItCannotDecode) {
  struct Case {
    const char* name;
    Bytes format;
  };
  // Copies the bare structure into a string, so that plain formats and those with extra bytes fit
  // the same table.
  auto plain = [](WAVEFORMATEX w) { return Bytes(reinterpret_cast<char*>(&w), sizeof w); };
  // The sizes sit just outside the limits. An IMA stereo header fills all 8 bytes of its block,
  // and 257 bytes mono leave 253 of data, no multiple of 4. An MS ADPCM header takes 7 bytes per
  // channel, so 13 is too small for stereo; a mono block of 256 holds 2 + (256 - 7) * 2 = 500
  // samples, so 501 is one too many. Forty coefficient pairs make a format of 182 bytes.
  const Case cases[] = {
      {"unknown tag", plain({0x1234, 1, 8000, 8000, 1, 8, 0})},
      {"IMA block without room after its header", plain({WAVE_FORMAT_IMA_ADPCM, 2, 8000, 4000, 8, 4, 0})},
      {"IMA block of a ragged size", plain({WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4000, 257, 4, 0})},
      {"IMA of three channels", plain({WAVE_FORMAT_IMA_ADPCM, 3, 8000, 4000, 1036, 4, 0})},
      {"MS ADPCM block smaller than its header", MsAdpcmFormat(2, 13, 2, 7)},
      {"MS ADPCM without coefficients", MsAdpcmFormat(1, 256, 500, 0)},
      {"MS ADPCM with more samples than its blocks hold", MsAdpcmFormat(1, 256, 501, 7)},
      {"MS ADPCM larger than the largest format", MsAdpcmFormat(1, 256, 500, 40)},
      {"GSM of another block size", plain({WAVE_FORMAT_GSM610, 1, 8000, 1625, 64, 0, 0})},
      {"MPEG audio at a rate it has not", plain({WAVE_FORMAT_MPEGLAYER3, 2, 44000, 16000, 1, 0, 0})},
      {"no channels", plain({WAVE_FORMAT_MULAW, 0, 8000, 8000, 1, 8, 0})},
  };
  for (const Case& c : cases) {
    const WAVEFORMATEX* source = FormatOf(c.format);
    WAVEFORMATEX out = Pcm16(source);
    // Starts as a non-null value, so the check below can tell that a refused open sets the handle
    // to null.
    HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(1);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, source, &out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              ACMERR_NOTPOSSIBLE)
        << c.name;
    EXPECT_EQ(stream, nullptr) << c.name;
    EXPECT_EQ(acmFormatSuggest(nullptr, source, &out, sizeof out, 0), ACMERR_NOTPOSSIBLE) << c.name;
  }
  // A suggestion asked for another tag than PCM.
  WAVEFORMATEX ask{WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0};
  WAVEFORMATEX law{WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0};
  EXPECT_EQ(acmFormatSuggest(nullptr, &law, &ask, sizeof ask, ACM_FORMATSUGGESTF_WFORMATTAG), ACMERR_NOTPOSSIBLE);
  // A destination other than 16-bit PCM in the source's channels and rate.
  WAVEFORMATEX mulaw{WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0};
  // Everything about this destination is consistent in itself; it is the rate of 16000 against the
  // source's 8000 that makes it impossible.
  WAVEFORMATEX resampled{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
  HACMSTREAM stream = nullptr;
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, &mulaw, &resampled, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
  // A codec taken away by the knob.
  knobs::SetAcmCodecAvailable(WAVE_FORMAT_MULAW, false);
  WAVEFORMATEX out = Pcm16(&mulaw);
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, &mulaw, &out, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
  // The knob acts on the whole process, so the codec must be given back or later tests would find
  // it missing.
  knobs::SetAcmCodecAvailable(WAVE_FORMAT_MULAW, true);
  // A query answers whether the conversion is possible without opening a stream, so there is
  // nothing to close here. TearDown's live count would notice one.
  EXPECT_EQ(acmStreamOpen(&stream, nullptr, &mulaw, &out, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &mulaw, &out, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
  DWORD largest = 0;
  EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest), MMSYSERR_NOERROR);
  EXPECT_EQ(largest, kAcmLargestFormatBytes);
}

TEST_F(AcmFamily, BlocksWithHeadersOutOfRangeDecodeAsSilence) {
  // Two IMA blocks: the first with step index 89, the second valid.
  WAVEFORMATEX ima{WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4055, 36, 4, 0};
  // Two blocks of 36 bytes, each a 4-byte header (the first sample, the step index, a reserved
  // byte) and 32 bytes of codes.
  Bytes blocks(72, '\x77');
  // The IMA step table has 89 entries, so index 88 is the last valid one and 89 the first beyond
  // it. Both blocks are alike otherwise, so the index alone makes the difference.
  blocks[0] = 0x10, blocks[1] = 0x00, blocks[2] = 89, blocks[3] = 0;
  blocks[36] = 0x10, blocks[37] = 0x00, blocks[38] = 88, blocks[39] = 0;
  WAVEFORMATEX out = Pcm16(&ima);
  HACMSTREAM stream = nullptr;
  ASSERT_EQ(acmStreamOpen(&stream, nullptr, &ima, &out, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  Bytes pcm = ConvertAll(stream, blocks, blocks.size(), 4096);
  // Each data byte holds two codes and the header supplies one sample more: 32 * 2 + 1 = 65
  // frames. The refused block must still fill its 65, or everything after it would move forward in
  // time.
  const size_t frames = (36 - 4) * 2 + 1;
  ASSERT_EQ(pcm.size(), 2 * frames * 2);
  EXPECT_EQ(pcm.substr(0, frames * 2), Bytes(frames * 2, '\0'));
  EXPECT_NE(pcm.substr(frames * 2), Bytes(frames * 2, '\0'));
  EXPECT_EQ(pcm.substr(frames * 2, 2), Bytes("\x10\x00", 2)) << "the second block starts with its header's sample";
  acmStreamClose(stream, 0);

  // MS ADPCM: predictor 7 with seven coefficient pairs is out of range.
  Bytes format = MsAdpcmFormat(1, 16, 20, 7);
  // The destination from the IMA part is used again, as both sources are mono at 8000 Hz. A block
  // of 16 bytes holds 2 + (16 - 7) * 2 = 20 samples.
  ASSERT_EQ(acmStreamOpen(&stream, nullptr, FormatOf(format), &out, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  Bytes ms(32, '\x35');
  ms[0] = 7;
  ms[16] = 1, ms[17] = 16, ms[18] = 0;  // predictor 1, delta 16
  pcm = ConvertAll(stream, ms, ms.size(), 4096);
  ASSERT_EQ(pcm.size(), 2u * 20 * 2);
  // Twenty samples of 2 bytes are one block, so the first 40 bytes belong to the bad block and the
  // rest to the good one.
  EXPECT_EQ(pcm.substr(0, 40), Bytes(40, '\0'));
  EXPECT_NE(pcm.substr(40), Bytes(40, '\0'));
  acmStreamClose(stream, 0);

  // The largest step with the largest code again and again: the step grows
  // past what 32 bits hold unless it is bounded, and the output must stay
  // at the top instead of wrapping round.
  Bytes wide = MsAdpcmFormat(1, 1024, 2036, 7);
  ASSERT_EQ(acmStreamOpen(&stream, nullptr, FormatOf(wide), &out, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  // Each byte holds the code 7 twice, the largest positive one. It multiplies the step by 614/256,
  // about 2.4, so a step that starts at 32767 would overflow after a few codes.
  Bytes loud(1024, '\x77');
  loud[0] = 0, loud[1] = '\xFF', loud[2] = '\x7F';  // predictor 0, delta 32767
  pcm = ConvertAll(stream, loud, loud.size(), 8192);
  ASSERT_EQ(pcm.size(), 2036u * 2);
  // The first 100 samples are left unchecked; from there to the block's end each one must sit at
  // the limit.
  for (size_t i = 100; i < 2036; ++i)
    ASSERT_EQ(static_cast<int16_t>((pcm[2 * i] & 0xFF) | (pcm[2 * i + 1] << 8)), 32767) << i;
  acmStreamClose(stream, 0);
}

TEST_F(AcmFamily, ExtensibleFloatBecomesSixteenBits) {
  // WAVE_FORMAT_EXTENSIBLE with the float subformat: scaled by 32768, cut
  // toward zero, clipped.
  Bytes format(40, '\0');
  // A cbSize of 22 announces the tail copied in behind the first 18 bytes, 40 in all. One stereo
  // frame of 32-bit samples is 8 bytes.
  WAVEFORMATEX w{WAVE_FORMAT_EXTENSIBLE, 2, 44100, 44100 * 8, 8, 32, 22};
  std::memcpy(format.data(), &w, 18);
  const BYTE tail[22] = {32, 0, 3, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  std::memcpy(format.data() + 18, tail, sizeof tail);
  const float samples[] = {0.5f, -0.999f, 1.5f, -2.0f, 0.0f, 0.25f};
  Bytes data(reinterpret_cast<const char*>(samples), sizeof samples);
  WAVEFORMATEX out = Pcm16(FormatOf(format));
  HACMSTREAM stream = nullptr;
  ASSERT_EQ(acmStreamOpen(&stream, nullptr, FormatOf(format), &out, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  Bytes pcm = ConvertAll(stream, data, data.size(), 100);
  // Worked out: -0.999 * 32768 is -32735.2, cut to -32735, where rounding down would give -32736.
  // 1.5 scales to 49152 and is clipped to 32767, and -2.0 is clipped to -32768.
  const int16_t expected[] = {16384, -32735, 32767, -32768, 0, 8192};
  ASSERT_EQ(pcm.size(), sizeof expected);
  EXPECT_EQ(std::memcmp(pcm.data(), expected, sizeof expected), 0);
  acmStreamClose(stream, 0);
}

TEST_F(AcmFamily, HeadersFollowTheirProtocol) {
  WAVEFORMATEX mulaw{WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0};
  WAVEFORMATEX out = Pcm16(&mulaw);
  HACMSTREAM stream = nullptr;
  ASSERT_EQ(acmStreamOpen(&stream, nullptr, &mulaw, &out, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  // 100 mu-law bytes decode to 100 samples, or 200 bytes, four times what the destination holds.
  // The calls below draw them out in four pieces of 50.
  BYTE in[100] = {}, dst[50];
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = in;
  h.cbSrcLength = sizeof in;
  h.pbDst = dst;
  h.cbDstLength = sizeof dst;
  EXPECT_EQ(acmStreamConvert(stream, &h, 0), ACMERR_UNPREPARED);
  ASSERT_EQ(acmStreamPrepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
  // 100 samples do not fit 50 bytes: all input is taken, 25 samples wait.
  ASSERT_EQ(acmStreamConvert(stream, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(h.cbSrcLengthUsed, 100u);
  EXPECT_EQ(h.cbDstLengthUsed, 50u);
  // The header stays prepared while its source length changes. With no new input, the three END
  // calls that follow drain the 150 bytes still waiting, and the fourth finds nothing.
  h.cbSrcLength = 0;
  ASSERT_EQ(acmStreamConvert(stream, &h, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
  EXPECT_EQ(h.cbDstLengthUsed, 50u);
  ASSERT_EQ(acmStreamConvert(stream, &h, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
  EXPECT_EQ(h.cbDstLengthUsed, 50u);
  ASSERT_EQ(acmStreamConvert(stream, &h, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
  EXPECT_EQ(h.cbDstLengthUsed, 50u);
  ASSERT_EQ(acmStreamConvert(stream, &h, ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
  EXPECT_EQ(h.cbDstLengthUsed, 0u);
  // A failing conversion is reported as such.
  knobs::SetAcmConvertFailAfter(0);
  EXPECT_EQ(acmStreamConvert(stream, &h, 0), MMSYSERR_ERROR);
  // Ends the failure before the stream goes on, since the knob would otherwise reach into later
  // tests.
  knobs::SetAcmConvertFailAfter(-1);
  EXPECT_EQ(acmStreamUnprepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamUnprepareHeader(stream, &h, 0), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
  // The variable still holds the old handle value. Using it again must give an error code, here
  // and in the size query below.
  EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_INVALHANDLE);
  DWORD size;
  EXPECT_EQ(acmStreamSize(stream, 100, &size, 0), MMSYSERR_INVALHANDLE);
}

}  // namespace
}  // namespace plat
