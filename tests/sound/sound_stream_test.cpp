// Stream-like sounds in a started engine on the manual audio clock: every
// sound is a sox-made WAVE whose frames carry their own index (left: the low
// 16 bits, right: a marker, the source number and the high bits), so that
// the output tap shows exactly which source frame played when. The ring is
// refilled between mixing steps as the message pump does with one processor;
// the sound thread's own runs are compared with the pump's
// (sound_thread_test.cpp ends the thread in the middle of its work).
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/section_lock.h"
#include "engine/base/system_state.h"
#include "engine/sound/soft_sound.h"
#include "engine/sound/sound_handle.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "engine/start/activation.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"
#include "platform/dsound/knobs.h"
#include "platform/kernel/knobs.h"
#include "tests/platform/audio_tap.h"
#include "tests/sound/thread_pass.h"
#include "tests/test_util.h"
#include "tests/tool_output.h"

namespace zt {
namespace {

const bool kDummyDriver = (setenv("SDL_AUDIODRIVER", "dummy", 1), true);

constexpr int kRate = 44100;
constexpr int16_t kMarker = 0x4000;

// A frame as the ramps write it, and back.
void PutFrame(std::string& raw, int64_t index, int source) {
  auto left = static_cast<uint16_t>(index & 0xFFFF);
  auto right = static_cast<uint16_t>(kMarker | (source << 8) | (index >> 16));
  raw.append(reinterpret_cast<const char*>(&left), 2);
  raw.append(reinterpret_cast<const char*>(&right), 2);
}
struct Frame {
  int source;  // -1: silence
  int64_t index;
  bool operator==(const Frame&) const = default;
};
Frame Decode(int16_t left, int16_t right) {
  auto r = static_cast<uint16_t>(right);
  if (!(r & kMarker)) return {-1, 0};
  return {(r >> 8) & 0x3F, (static_cast<int64_t>(r & 0xFF) << 16) | static_cast<uint16_t>(left)};
}

class Data {
 public:
  // A WAVE of `frames` ramp frames of source `source`, made by sox from the
  // raw frames.
  std::string Ramp(const std::string& name, int64_t frames, int source = 0) {
    std::string wav = dir.File(name);
    if (made_.insert(name).second) {
      std::string raw;
      raw.reserve(static_cast<size_t>(frames) * 4);
      for (int64_t i = 0; i < frames; ++i) PutFrame(raw, i, source);
      std::string rawFile = dir.File(name + ".raw");
      std::ofstream(rawFile, std::ios::binary).write(raw.data(), static_cast<std::streamsize>(raw.size()));
      EXPECT_TRUE(
          test::MakeWithTool("sox -R -t raw -r 44100 -e signed -b 16 -c 2 '" + rawFile + "' '" + wav + "'", wav));
      std::remove(rawFile.c_str());
    }
    return Windows(name);
  }
  // An Ogg Vorbis of sound from oggenc, and what oggdec makes of it.
  std::string Ogg(const std::string& name, std::string* pcm) {
    return Compressed(name, "sh -c 'oggenc -Q -o \"$1\" \"$0\"'", "sh -c 'oggdec -Q -R -o \"$1\" \"$0\"'", pcm);
  }
  // The same tones compressed by an outside encoder (its command line gets
  // the WAVE file and the file to write), and their 16-bit decode by
  // `decoder` (given the file and the raw file to write).
  std::string Compressed(const std::string& name, const std::string& encoder, const std::string& decoder,
                         std::string* pcm) {
    std::string wav = dir.File(name + ".wav"), file = dir.File(name), raw = dir.File(name + ".raw");
    if (made_.insert(name).second) {
      EXPECT_TRUE(
          test::MakeWithTool("sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' synth 3 sine 300-3000 sine 440", wav));
      EXPECT_TRUE(test::MakeWithTool(encoder + " '" + wav + "' '" + file + "'", file));
      EXPECT_TRUE(test::MakeWithTool(decoder + " '" + file + "' '" + raw + "'", raw, test::Pcm16Bytes(file)));
    }
    *pcm = test::ReadFileText(raw);
    return Windows(name);
  }
  std::string Windows(const std::string& name) { return dir.windows() + "\\" + name; }

  test::TempFolder dir{"zt_stream_data"};

 private:
  std::set<std::string> made_;
};

// The runs of consecutive indices the frames hold: {source, first, last}.
struct Span {
  int source;
  int64_t first, last;
  bool operator==(const Span&) const = default;
};
void PrintTo(const Span& r, std::ostream* os) { *os << "{" << r.source << ", " << r.first << ".." << r.last << "}"; }

Data* g_data = nullptr;
using Heard = plat::test::Heard;

// One engine for the suite with one processor (no sound thread): tests
// refill between mixing steps themselves.
class Streams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::HaveTool("sox") && test::HaveTool("oggenc") && test::HaveTool("oggdec"));
    g_data = new Data();
    SystemCore() = SystemState{};
    WindowCore() = WindowState{};
    g_log.disabled = 0;
    SetLogDirectory(g_data->dir.windows().c_str());
    SetWindowTitle(("ZtStreamTest" + std::to_string(getpid())).c_str());
    ChangeWindowMode(1);
    ASSERT_EQ(InitEngine(), 0);
    RestartSound(1);
  }
  static void TearDownTestSuite() {
    EndEngine();
    EXPECT_EQ(plat::knobs::GetLiveSoundBufferCount(), 0);
    delete g_data;
  }
  void SetUp() override {
    ASSERT_EQ(SoundCore().initialised, 1);
    plat::knobs::SetManualAudioClock(true);
    plat::knobs::SetAudioOutputTap(&Heard::Tap, &heard);
  }
  void TearDown() override {
    plat::knobs::SetAudioOutputTap(nullptr, nullptr);
    plat::knobs::SetManualAudioClock(false);
    plat::knobs::SetBufferCreateFailAfter(-1);
    if (!SoundCore().initialised || SystemCore().processorCount != 1) RestartSound(1);
    DeleteAllSoundHandles();
  }
  static void RestartSound(int processors) {
    EndSound();
    SystemCore().processorCount = processors;
    ASSERT_EQ(InitSound(), 0);
  }
  static std::string Log() { return test::ReadFileText(g_data->dir.File("Log.txt")); }
  static SoundHandleRecord* Record(int h) { return GetSoundRecord(h); }
  static int Load(const std::string& path, int buffers = 1) {
    return LoadSoundHandle(path.c_str(), buffers, kSoundNoShare);
  }
  // A stream-like sound whatever its length, as the movie player loads its
  // clock (data type 3: the file is read while it plays).
  static int LoadStream(const std::string& path) {
    SoundLoadParams params;
    GetSoundLoadParams(&params);
    params.dataType = kSoundDataFileStream;
    return LoadSoundMemBase(&params, path.c_str(), 1, -1, 0, 0);
  }

  // Mixes `frames` output frames in steps, refilling after each step as the
  // pump's pass does.
  void Mix(int64_t frames, int step = 1024) {
    for (int64_t done = 0; done < frames; done += step) {
      plat::knobs::MixAudioFrames(static_cast<int>(std::min<int64_t>(step, frames - done)));
      RefillAllStreamSounds();
    }
  }
  // What the tap heard since the last call, frame by frame.
  std::vector<Frame> Take() {
    std::vector<Frame> frames;
    for (size_t i = 0; i + 1 < heard.samples.size(); i += 2)
      frames.push_back(Decode(heard.samples[i], heard.samples[i + 1]));
    heard.samples.clear();
    return frames;
  }
  static std::vector<Span> Runs(const std::vector<Frame>& frames) {
    std::vector<Span> runs;
    for (const Frame& f : frames) {
      if (!runs.empty() && runs.back().source == f.source && (f.source < 0 || f.index == runs.back().last + 1)) {
        runs.back().last = f.index;
      } else {
        runs.push_back({f.source, f.index, f.index});
      }
    }
    return runs;
  }
  // What was heard is the sound's `frames` frames once, in order, then
  // silence, and the stream stopped itself at its end.
  void ExpectHeardWholeThenStopped(int h, int64_t frames) {
    std::vector<Span> runs = Runs(Take());
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs[0], (Span{0, 0, frames - 1}));
    EXPECT_EQ(runs[1].source, -1) << "silence after the end";
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0) << "the stream stopped once its end was heard";
  }

  Heard heard;
};

TEST_F(Streams, RingGeometryOfCdAudio) {
  plat::WAVEFORMATEX cd{plat::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  StreamRingGeometry g;
  ASSERT_TRUE(GetStreamRingGeometry(cd, &g));
  EXPECT_EQ(g.ring, 176400u);
  EXPECT_EQ(g.firstFill, 132300u);
  EXPECT_EQ(g.chunk, 22048u);
  EXPECT_EQ(g.leadMark, 132300u);
  // Rates whose chunk would be empty have no ring.
  plat::WAVEFORMATEX slow{plat::WAVE_FORMAT_PCM, 1, 7, 7, 1, 8, 0};
  EXPECT_FALSE(GetStreamRingGeometry(slow, &g));
}

TEST_F(Streams, A181SecondFileStreamsGapFreeAndEnds) {
  const int64_t frames = 181LL * kRate;
  int h = Load(g_data->Ramp("long.wav", frames));
  ASSERT_GE(h, 0);
  SoundHandleRecord* r = Record(h);
  ASSERT_EQ(r->kind, kSoundBuffersStreamRing);
  EXPECT_EQ(r->ringBytes, 176400u);
  EXPECT_EQ(r->writePosition, 132300u) << "the load made the first fill";
  EXPECT_EQ(GetSoundHandleTotalSamples(h), frames);
  ASSERT_EQ(SetSoundHandleVolume(255, h), 0);
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  // Three quarters of a second queued is not refilled; a little less is.
  EXPECT_EQ(RefillStreamSound(h, 0), 0);
  EXPECT_EQ(RefillStreamSound(h, 0), -1);
  Mix(frames + kRate);
  ExpectHeardWholeThenStopped(h, frames);
  EXPECT_EQ(Record(h)->refillActive, 0);
}

TEST_F(Streams, ARefillAddsAChunkOrTopsTheLeadUpToThreeEighths) {
  int h = LoadStream(g_data->Ramp("lead.wav", 5 * kRate));
  ASSERT_GE(h, 0);
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeBack, 0), kPlayResume);
  ASSERT_EQ(Record(h)->writePosition, 132300u);
  // A lead of 3/8 s or more gets one chunk of an eighth of a second.
  ASSERT_EQ(RefillStreamSound(h, 0), 0);
  ASSERT_EQ(Record(h)->writePosition, 132300u + 22048u);
  // 34456 bytes queued: a lead of 100/512 s gets floor(92 * 176400 / 512)
  // bytes, in whole frames, and the write position wraps.
  plat::knobs::MixAudioFrames((154348 - 34456) / 4);
  ASSERT_EQ(RefillStreamSound(h, 0), 0);
  EXPECT_EQ(Record(h)->writePosition, 154348u + 31696u - 176400u);
  EXPECT_EQ(Record(h)->refillBoundary, 154348u + 31696u - 132300u);
}

TEST_F(Streams, MenuMusicLoopsFrom16346MsForEver) {
  const int64_t frames = 18LL * kRate, loop = 720858;
  int h = Load(g_data->Ramp("menu.wav", frames), 3);
  ASSERT_GE(h, 0);
  ASSERT_EQ(Record(h)->kind, kSoundBuffersMemory);
  ASSERT_EQ(SetSoundHandleLoopTime(16346, h), 0);
  ASSERT_EQ(Record(h)->kind, kSoundBuffersStreamRing);
  EXPECT_EQ(Record(h)->sources[0].loopStart, static_cast<uint32_t>(loop));
  ASSERT_EQ(SetSoundHandleVolume(255, h), 0);
  ASSERT_EQ(IsSoundHandlePlaying(h), 0);
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeLoop, kPlayFromTheTop), kPlayResume);
  Mix(frames - 1000);
  EXPECT_EQ(GetSoundHandlePosition(h), (frames - 1000) * 4);
  Mix(2000);
  EXPECT_EQ(GetSoundHandlePosition(h), (loop + 1000) * 4) << "the played position went back to the loop start";
  const int64_t segment = frames - loop;
  Mix(4 * segment - 1000);
  std::vector<Span> runs = Runs(Take());
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0], (Span{0, 0, frames - 1}));
  for (int i = 1; i < 5; ++i) EXPECT_EQ(runs[i], (Span{0, loop, frames - 1})) << i;
  EXPECT_EQ(IsSoundHandlePlaying(h), 1);
}

TEST_F(Streams, BrakeLoopsFrom400MsWhileItsPitchChanges) {
  const int64_t frames = 30870, loop = 17640;  // 0.7 s, looping from 0.4 s
  int h = Load(g_data->Ramp("brake.wav", frames), 3);
  ASSERT_GE(h, 0);
  ASSERT_EQ(SetSoundHandleLoopTime(400, h), 0);
  ASSERT_EQ(SetSoundHandleVolume(255, h), 0);
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeLoop, kPlayFromTheTop), kPlayResume);
  // At the data's rate the loop is exact, even though three loops fit in the
  // ring.
  Mix(frames + 3 * (frames - loop));
  std::vector<Span> runs = Runs(Take());
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0], (Span{0, 0, frames - 1}));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(runs[i], (Span{0, loop, frames - 1}));
  // The squeal's pitches: the loop stays inside the looped stretch, and the
  // index moves on by about the rate ratio per output frame.
  for (int hz : {44000, 52100, 47333}) {
    ASSERT_EQ(SetSoundHandleFrequency(hz, h), 0);
    Mix(3 * kRate / 2);
    std::vector<Frame> heardFrames = Take();
    int restarts = 0;
    int64_t steps = 0, moved = 0;
    for (size_t i = 1; i < heardFrames.size(); ++i) {
      ASSERT_EQ(heardFrames[i].source, 0) << hz << " at " << i;
      ASSERT_GE(heardFrames[i].index, loop - 1) << hz << " at " << i;
      ASSERT_LT(heardFrames[i].index, frames) << hz;
      int64_t d = heardFrames[i].index - heardFrames[i - 1].index;
      if (d < 0) {
        // One frame may lie between the end and the loop start.
        if (heardFrames[i - 1].index >= frames - 2) ++restarts;
      } else {
        ++steps;
        moved += d;
      }
    }
    EXPECT_NEAR(static_cast<double>(moved) / steps, hz / 44100.0, 0.01) << hz;
    EXPECT_NEAR(restarts, 1.5 * hz / (frames - loop), 1.5) << hz;
  }
}

TEST_F(Streams, ThreeSourcesLoopingAsAListPlayInTurn) {
  const int64_t frames = 17640;  // 0.4 s each
  int h = CreateHandle(&SoundCore().soundHandles);
  ASSERT_GE(h, 0);
  SoundLoadParams params;
  GetSoundLoadParams(&params);
  for (int k = 1; k <= 3; ++k) {
    std::string path = g_data->Ramp("part" + std::to_string(k) + ".wav", frames, k);
    ASSERT_EQ(AddStreamSoundFile(&params, path.c_str(), 0, h, 3, -1, 0), 0);
  }
  EXPECT_EQ(GetSoundHandleTotalSamples(h), 3 * frames);
  // A fourth source and a source of another format are refused.
  EXPECT_EQ(AddStreamSoundFile(&params, g_data->Ramp("part1.wav", frames, 1).c_str(), 0, h, 3, -1, 0), -1);
  EXPECT_NE(Log().find("ストリーム風サウンドの制御データ領域がいっぱいです\r\n"), std::string::npos);
  int other = CreateHandle(&SoundCore().soundHandles);
  ASSERT_EQ(AddStreamSoundFile(&params, g_data->Ramp("part1.wav", frames, 1).c_str(), 0, other, 3, -1, 0), 0);
  std::string ogg;
  EXPECT_EQ(AddStreamSoundFile(&params, g_data->Ogg("tone.ogg", &ogg).c_str(), 0, other, 3, -1, 0), 0)
      << "the same format";
  plat::WAVEFORMATEX mono{plat::WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
  unsigned char* image;
  int imageBytes;
  std::vector<unsigned char> quiet(8000, 0x80);
  ASSERT_EQ(BuildWaveImage(&image, &imageBytes, &mono, 18, quiet.data(), 8000), 0);
  EXPECT_EQ(AddStreamSoundImage(&params, image, imageBytes, 0, other, 2, -1, 0), -1);
  MemFree(image);
  EXPECT_NE(Log().find("フォーマットの違う音声データは同時に使うことは出来ません"), std::string::npos);
  ASSERT_EQ(StartStreamRefill(h, 0), 0);

  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeLoop, kPlayFromTheTop), kPlayResume);
  EXPECT_EQ(AddStreamSoundFile(&params, g_data->Ramp("part1.wav", frames, 1).c_str(), 0, h, 3, -1, 0), -1);
  EXPECT_NE(Log().find("既に再生中のストリームサウンドデータにデータを追加しようとしました\r\n"), std::string::npos);
  Mix(3 * frames + 100);
  EXPECT_EQ(GetSoundHandlePosition(h), 100 * 4) << "the list's restart sets the position back to 0";
  Mix(6 * frames - 100);
  std::vector<Span> runs = Runs(Take());
  ASSERT_EQ(runs.size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(runs[i], (Span{i % 3 + 1, 0, frames - 1})) << i;
}

TEST_F(Streams, AHandleOnAnothersRingKeepsItsOwnerUntilItGoes) {
  const int64_t frames = 2 * kRate;
  std::string path = g_data->Ramp("shared.wav", frames);
  int owner = LoadStream(path);
  ASSERT_GE(owner, 0);
  int sharer = CreateHandle(&SoundCore().soundHandles);
  SoundLoadParams params;
  GetSoundLoadParams(&params);
  ASSERT_EQ(AddStreamSoundFile(&params, path.c_str(), 0, sharer, 3, owner, 0), 0);
  EXPECT_EQ(Record(sharer)->dataOwner, owner);
  EXPECT_EQ(Record(sharer)->ringBytes, 0u);
  EXPECT_FALSE(Record(sharer)->buffers[0].valid) << "no ring of its own";
  EXPECT_EQ(Record(owner)->shareCount, 1);
  int live = plat::knobs::GetLiveSoundBufferCount();

  // The sharer takes the ring over from its owner and measures its position
  // with the owner's ring.
  ASSERT_EQ(PlaySoundHandle(owner, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  ASSERT_EQ(PlaySoundHandle(sharer, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  EXPECT_EQ(IsSoundHandlePlaying(owner), 0);
  EXPECT_EQ(IsSoundHandlePlaying(sharer), 1);
  Mix(kRate + 1000);
  EXPECT_EQ(GetSoundHandlePosition(sharer), (kRate + 1000) * 4);

  // Deleting the owner waits for the handle that uses its ring.
  ASSERT_EQ(DeleteSoundHandle(owner, 0), 0);
  ASSERT_NE(Record(owner), nullptr);
  EXPECT_EQ(Record(owner)->deletePending, 1);
  EXPECT_EQ(plat::knobs::GetLiveSoundBufferCount(), live);
  ASSERT_EQ(DeleteSoundHandle(sharer, 0), 0);
  EXPECT_EQ(Record(owner), nullptr);
  EXPECT_EQ(plat::knobs::GetLiveSoundBufferCount(), live - 1);
}

TEST_F(Streams, ASourceThatIsNoSoundIsRefusedAndLeavesTheHandleAsItWas) {
  int h = CreateHandle(&SoundCore().soundHandles);
  SoundLoadParams params;
  GetSoundLoadParams(&params);
  const std::string noise(300, 'x');
  int before = GetAllocatedMemoryCount();
  EXPECT_EQ(AddStreamSoundImage(&params, noise.data(), static_cast<int>(noise.size()), 0, h, 2, -1, 0), -1);
  EXPECT_EQ(GetAllocatedMemoryCount(), before);
  EXPECT_EQ(Record(h)->sourceCount, 0);
  EXPECT_TRUE(test::InOrder(Log(), {"音声データのオープンに失敗しました\r\n",
                                    "ＷＡＶファイルのストリームイメージのセットアップに失敗しました \r\n"}));
  EXPECT_EQ(AddStreamSoundFile(&params, g_data->Windows("none.wav").c_str(), 0, h, 3, -1, 0), -1);
  EXPECT_NE(Log().find("右記のＷＡＶファイルのロードに失敗しました："), std::string::npos);
}

TEST_F(Streams, OggStreamsTheSamePcmAsAWholeDecodeAcrossLoopRestarts) {
  std::string pcm;
  int h = Load(g_data->Ogg("tone.ogg", &pcm));
  ASSERT_GE(h, 0);
  const int64_t frames = static_cast<int64_t>(pcm.size() / 4), loop = 44100;
  ASSERT_EQ(GetSoundHandleTotalSamples(h), frames);
  ASSERT_EQ(SetSoundHandleLoopSamples(loop, h), 0);
  ASSERT_EQ(SetSoundHandleVolume(255, h), 0);
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeLoop, kPlayFromTheTop), kPlayResume);
  Mix(frames + 2 * (frames - loop));
  std::string expected = pcm + pcm.substr(loop * 4) + pcm.substr(loop * 4);
  ASSERT_EQ(heard.samples.size() * 2, expected.size());
  EXPECT_EQ(std::memcmp(heard.samples.data(), expected.data(), expected.size()), 0);
}

TEST_F(Streams, AdpcmAndMp3StreamTheWholeDecodeAcrossLoopRestarts) {
  ASSERT_TRUE(test::HaveTool("lame") && test::HaveTool("mpg123"));
  // sox's decode of its IMA file and mpg123's of lame's MP3 (written
  // without an Info frame) are the whole decodes.
  std::string ima, mp3;
  const std::pair<std::string, const std::string*> files[] = {
      {g_data->Compressed("loop_ima.wav", "sh -c 'sox -R \"$0\" -e ima-adpcm \"$1\"'",
                          "sh -c 'sox -D \"$0\" -t raw -e signed -b 16 \"$1\"'", &ima),
       &ima},
      {g_data->Compressed("loop.mp3", "lame --quiet -t -b 160",
                          "sh -c 'mpg123 -q --no-gapless -e s16 -O \"$1\" \"$0\"'", &mp3),
       &mp3},
  };
  for (const auto& [path, decoded] : files) {
    const std::string& whole = *decoded;
    int h = Load(path);
    ASSERT_GE(h, 0) << path;
    const int64_t frames = static_cast<int64_t>(whole.size() / 4), loop = 44100 + 777;
    ASSERT_EQ(GetSoundHandleTotalSamples(h), frames) << path;
    ASSERT_EQ(SetSoundHandleLoopSamples(loop, h), 0);
    ASSERT_EQ(SetSoundHandleVolume(255, h), 0);
    ASSERT_EQ(PlaySoundHandle(h, kPlayTypeLoop, kPlayFromTheTop), kPlayResume);
    Mix(frames + 2 * (frames - loop));
    std::string expected = whole + whole.substr(loop * 4) + whole.substr(loop * 4);
    ASSERT_EQ(heard.samples.size() * 2, expected.size()) << path;
    EXPECT_EQ(std::memcmp(heard.samples.data(), expected.data(), expected.size()), 0) << path;
    heard.samples.clear();
    DeleteSoundHandle(h, 0);
  }
}

TEST_F(Streams, StopAndResumeLoseNoFrameAndKeepTheTime) {
  const int64_t frames = 4 * kRate;
  int h = LoadStream(g_data->Ramp("resume.wav", frames));
  ASSERT_GE(h, 0);
  ASSERT_EQ(SetSoundHandleVolume(255, h), 0);
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  Mix(50000, 500);
  ASSERT_EQ(StopSoundHandle(h), 0);
  EXPECT_EQ(GetSoundHandlePosition(h), 50000 * 4);
  EXPECT_EQ(GetSoundHandleTime(h), 1133);
  Mix(20000);
  EXPECT_EQ(GetSoundHandleTime(h), 1133) << "a stopped stream's time stands";
  EXPECT_EQ(PlaySoundHandle(h, kPlayTypeBack, 0), kPlayResume);
  EXPECT_EQ(IsSoundHandlePlaying(h), 1);
  EXPECT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayResume), -1) << "a playing stream is left alone";
  Mix(30000, 700);
  // The window loses and regains activation.
  ASSERT_EQ(SetActiveState(plat::WA_INACTIVE, 0), 0);
  Mix(5000);
  ASSERT_EQ(SetActiveState(plat::WA_ACTIVE, 0), 0);
  Mix(20000, 333);
  ASSERT_EQ(StopSoundHandle(h), 0);
  EXPECT_EQ(GetSoundHandlePosition(h), 100000 * 4);
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeBack, 0), kPlayResume);
  Mix(frames);
  std::vector<Frame> played;
  for (const Frame& f : Take())
    if (f.source >= 0) played.push_back(f);
  ASSERT_EQ(played.size(), static_cast<size_t>(frames));
  EXPECT_EQ(Runs(played), (std::vector<Span>{{0, 0, frames - 1}}));
  // A stop while suspended is not undone by the activation.
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  ASSERT_EQ(SuspendSoundHandles(1), 0);
  ASSERT_EQ(StopSoundHandle(h), 0);
  ASSERT_EQ(SuspendSoundHandles(0), 0);
  EXPECT_EQ(IsSoundHandlePlaying(h), 0);
}

TEST_F(Streams, PositionsAndLoopPointsAreCheckedAgainstTheSound) {
  const int64_t frames = 2 * kRate;
  int h = Load(g_data->Ramp("seek.wav", frames));
  ASSERT_GE(h, 0);
  ASSERT_EQ(SetSoundHandleLoopSamples(1000, h), 0);
  EXPECT_EQ(SetSoundHandlePosition(-4, h), -1);
  EXPECT_EQ(SetSoundHandlePosition(static_cast<int>(frames + 1) * 4, h), -1);
  EXPECT_EQ(SetSoundHandleLoopSamples(static_cast<int>(frames), h), -1);
  EXPECT_EQ(SetSoundHandleLoopSamples(-5, h), -1);
  // A start position inside a frame starts at that frame.
  ASSERT_EQ(SetSoundHandlePosition(30000 * 4 + 2, h), 0);
  ASSERT_EQ(SetSoundHandleVolume(255, h), 0);
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeBack, 0), kPlayResume);
  Mix(5000);
  EXPECT_EQ(Runs(Take())[0], (Span{0, 30000, 34999}));
  EXPECT_EQ(GetSoundHandlePosition(h), 35000 * 4);
  // Clearing the loop point lets the sound end.
  ASSERT_EQ(SetSoundHandleLoopSamples(kSoundNoLoopPoint, h), 0);
  EXPECT_EQ(Record(h)->sources[0].loopCount, 0);
}

TEST_F(Streams, AFailedConversionLeavesTheMemorySoundAsItWas) {
  int h = Load(g_data->Ramp("short.wav", kRate / 2), 3);
  ASSERT_GE(h, 0);
  SoundHandleRecord* r = Record(h);
  ASSERT_EQ(SetSoundHandleVolume(200, h), 0);
  plat::knobs::SetBufferCreateFailAfter(0);
  EXPECT_EQ(SetSoundHandleLoopTime(100, h), -1);
  plat::knobs::SetBufferCreateFailAfter(-1);
  EXPECT_NE(Log().find("ストリームサウンドハンドルの作成に失敗しました\r\n"), std::string::npos);
  EXPECT_EQ(Record(h), r);
  EXPECT_EQ(r->kind, kSoundBuffersMemory);
  EXPECT_EQ(r->bufferCount, 3);
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  EXPECT_EQ(IsSoundHandlePlaying(h), 1);
  EXPECT_EQ(SetSoundHandleLoopTime(100, h), 0);
  EXPECT_EQ(Record(h)->kind, kSoundBuffersStreamRing);
  EXPECT_EQ(GetSoundHandleVolumeRaw(h), Record(h)->volume + 10000);
  EXPECT_EQ(Record(h)->volume, -105);
}

TEST_F(Streams, RatesWithoutARingAreRefused) {
  // 7 Hz: a memory sound the device refuses, then a stream whose chunk would
  // be empty.
  plat::WAVEFORMATEX slow{plat::WAVE_FORMAT_PCM, 1, 7, 7, 1, 8, 0};
  std::vector<unsigned char> pcm(70, 0x80);
  unsigned char* image;
  int bytes;
  ASSERT_EQ(BuildWaveImage(&image, &bytes, &slow, 18, pcm.data(), 70), 0);
  std::string file = g_data->dir.File("slow.wav");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<char*>(image), bytes);
  MemFree(image);
  int before = GetAllocatedMemoryCount();
  EXPECT_EQ(Load(g_data->Windows("slow.wav")), -1);
  EXPECT_EQ(GetAllocatedMemoryCount(), before);
  EXPECT_NE(Log().find("ストリーム風サウンドバッファの作成に失敗しました\r\n"), std::string::npos);
}

TEST_F(Streams, TheSoundThreadPlaysWhatThePumpPlays) {
  const int64_t frames = 3 * kRate;
  std::string path = g_data->Ramp("compare.wav", frames);
  auto run = [&](bool thread) {
    int h = Load(path);
    SetSoundHandleVolume(255, h);
    PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop);
    for (int64_t done = 0; done < frames + 4096; done += 2048) {
      plat::knobs::MixAudioFrames(2048);
      if (thread)
        test::WaitForSoundThreadPass();
      else
        ProcessWindowMessages();  // the pump refills with one processor
    }
    DeleteSoundHandle(h, 0);
    return Take();
  };
  std::vector<Frame> pumped = run(false);
  RestartSound(4);
  ASSERT_NE(SoundCore().soundThread, nullptr);
  std::vector<Frame> threaded = run(true);
  EXPECT_EQ(Runs(pumped)[0], (Span{0, 0, frames - 1}));
  EXPECT_TRUE(pumped == threaded);
}

// On virtual time the output plays as fast as the clock moves, frames many
// times faster than real time and long sleeps at once; the sound thread's
// refills keep pace with it, so the stream plays whole.
TEST_F(Streams, TheSoundThreadKeepsAStreamWholeOnVirtualTimeHoweverFastItRuns) {
  RestartSound(4);
  ASSERT_NE(SoundCore().soundThread, nullptr);
  const int64_t frames = 8 * kRate;
  int h = LoadStream(g_data->Ramp("fast.wav", frames));
  ASSERT_GE(h, 0);
  ASSERT_EQ(SetSoundHandleVolume(255, h), 0);
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  plat::knobs::StartVirtualTime(1000);
  for (int i = 0; i < 240; ++i) plat::Sleep(16);  // some 4 s of frames
  plat::Sleep(6000);                              // and past the end in one step
  plat::knobs::StopVirtualTime();
  ExpectHeardWholeThenStopped(h, frames);
  DeleteSoundHandle(h, 0);
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

// What the output plays goes to the tap and to the capture file at once.
struct TapAndCapture {
  Heard* heard;
  static void Tap(const void* bytes, size_t size, void* user) {
    Heard::Tap(bytes, size, static_cast<TapAndCapture*>(user)->heard);
    WriteOutputCapture(bytes, size);
  }
};

uint32_t Le32At(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

TEST_F(Streams, SoftPlayersAreFedSilenceAndMarkWhereTheirDataEnded) {
  plat::WAVEFORMATEX cd{plat::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  EXPECT_EQ(CreateSoftSoundPlayer(&cd, 8820, 5000), -1) << "the lead is at most half the buffer";
  int h = CreateSoftSoundPlayer(&cd, 8820, 2000);
  ASSERT_GE(h, 0);
  SoftSoundHandleRecord* p = GetSoftSoundRecord(h);
  std::string ramp;
  for (int i = 0; i < 1500; ++i) PutFrame(ramp, i, 1);
  ASSERT_EQ(QueueSoftSoundPlayerFrames(h, ramp.data(), 1000), 0);
  ASSERT_EQ(StartSoftSoundPlayer(h), 0);
  ASSERT_EQ(MixAllSoftSoundPlayers(), 0);
  EXPECT_EQ(p->writePosition, 4000) << "twice the lead";
  EXPECT_EQ(p->queuedFrames, 0);
  ASSERT_EQ(MixAllSoftSoundPlayers(), 0);
  EXPECT_EQ(p->writePosition, 4000) << "more than the lead queued: left alone";
  EXPECT_EQ(p->endMarker, -1);

  plat::knobs::MixAudioFrames(600);
  ASSERT_EQ(MixAllSoftSoundPlayers(), 0);
  EXPECT_EQ(p->endMarker, 4000) << "the first silent write marks the data's end";
  EXPECT_EQ(p->endCursor, 2400);
  EXPECT_EQ(p->endPassed, 0);
  EXPECT_EQ(p->writePosition, 6400);
  plat::knobs::MixAudioFrames(1000);
  ASSERT_EQ(MixAllSoftSoundPlayers(), 0);
  EXPECT_EQ(p->endPassed, 1);
  EXPECT_EQ(p->endMarker, 4000) << "set once";
  // Data again: the marker goes.
  ASSERT_EQ(QueueSoftSoundPlayerFrames(h, ramp.data() + 4000, 500), 0);
  plat::knobs::MixAudioFrames(500);
  ASSERT_EQ(MixAllSoftSoundPlayers(), 0);
  EXPECT_EQ(p->endMarker, -1);
  EXPECT_EQ(p->endPassed, 0);
  for (int i = 0; i < 8; ++i) {
    plat::knobs::MixAudioFrames(400);
    MixAllSoftSoundPlayers();
  }
  std::vector<Frame> frames;
  for (const Frame& f : Take())
    if (f.source == 1) frames.push_back(f);
  EXPECT_EQ(Runs(frames), (std::vector<Span>{{1, 0, 1499}}));

  // Deactivation stops it and activation resumes it; the end of the sound
  // system deletes it.
  ASSERT_EQ(SuspendSoftSoundPlayers(1), 0);
  EXPECT_EQ(p->wasPlaying, 1);
  ASSERT_EQ(SuspendSoftSoundPlayers(0), 0);
  plat::DWORD status = 0;
  SoundBufferGetStatus(&p->buffer, &status);
  EXPECT_TRUE(status & plat::DSBSTATUS_PLAYING);
  RestartSound(1);
  EXPECT_EQ(GetSoftSoundRecord(h), nullptr);
}

// A queue that holds part of what a top-up needs: what it holds, then only
// the silence missing, so that sound queued after it comes in time.
TEST_F(Streams, APartlyFilledQueueIsToppedUpWithJustTheSilenceMissing) {
  plat::WAVEFORMATEX cd{plat::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  int h = CreateSoftSoundPlayer(&cd, 8820, 2000);  // a lead of 500 frames
  ASSERT_GE(h, 0);
  SoftSoundHandleRecord* p = GetSoftSoundRecord(h);
  std::string ramp;
  for (int i = 0; i < 1500; ++i) PutFrame(ramp, i, 1);
  ASSERT_EQ(QueueSoftSoundPlayerFrames(h, ramp.data(), 1000), 0);
  ASSERT_EQ(StartSoftSoundPlayer(h), 0);
  ASSERT_EQ(MixAllSoftSoundPlayers(), 0);
  ASSERT_EQ(p->writePosition, 4000) << "twice the lead";
  // 600 frames played; the top-up needs 600 and 200 are queued.
  plat::knobs::MixAudioFrames(600);
  ASSERT_EQ(QueueSoftSoundPlayerFrames(h, ramp.data() + 4 * 1000, 200), 0);
  ASSERT_EQ(MixAllSoftSoundPlayers(), 0);
  EXPECT_EQ(p->queuedFrames, 0);
  EXPECT_EQ(p->writePosition, 6400) << "200 frames of sound and 400 of silence";
  EXPECT_EQ(p->endMarker, 4800) << "the data ends after the 200 frames";
  // The rest comes after those 400 silent frames, and no later.
  ASSERT_EQ(QueueSoftSoundPlayerFrames(h, ramp.data() + 4 * 1200, 300), 0);
  for (int i = 0; i < 8; ++i) {
    plat::knobs::MixAudioFrames(400);
    ASSERT_EQ(MixAllSoftSoundPlayers(), 0);
  }
  std::vector<Frame> played = Take();
  std::vector<Frame> sound;
  for (const Frame& f : played)
    if (f.source == 1) sound.push_back(f);
  EXPECT_EQ(Runs(sound), (std::vector<Span>{{1, 0, 1499}}));
  auto at = [&](int64_t index) { return std::find(played.begin(), played.end(), Frame{1, index}) - played.begin(); };
  EXPECT_EQ(at(1200) - at(1199), 401) << "400 silent frames between the two parts";
  RestartSound(1);  // the end of the sound system deletes the player
  EXPECT_EQ(GetSoftSoundRecord(h), nullptr);
}

TEST_F(Streams, TheCaptureHoldsExactlyWhatWasPlayed) {
  unsigned char header[46];
  BuildOutputCaptureHeader(header, 44100);
  EXPECT_EQ(Le32At(std::string(reinterpret_cast<char*>(header), 46), 4), 176438u);
  EXPECT_EQ(Le32At(std::string(reinterpret_cast<char*>(header), 46), 42), 176400u);
  EXPECT_EQ(FinishOutputCapture(), -1) << "no capture runs";

  TapAndCapture both{&heard};
  plat::knobs::SetAudioOutputTap(&TapAndCapture::Tap, &both);
  ASSERT_EQ(StartOutputCapture(g_data->Windows("capture.wav").c_str()), 0);
  EXPECT_EQ(StartOutputCapture(g_data->Windows("other.wav").c_str()), -1) << "one at a time";
  int h = LoadStream(g_data->Ramp("captured.wav", kRate / 2));
  SetSoundHandleVolume(255, h);
  PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop);
  Mix(kRate);
  ASSERT_EQ(FinishOutputCapture(), 0);
  plat::knobs::MixAudioFrames(100);  // after the finish nothing more is written
  std::string file = test::ReadFileText(g_data->dir.File("capture.wav"));
  ASSERT_EQ(file.size(), 46u + 176400u);
  EXPECT_EQ(file.compare(0, 46, std::string(reinterpret_cast<char*>(header), 46)), 0);
  EXPECT_EQ(std::memcmp(file.data() + 46, heard.samples.data(), 176400), 0);
  EXPECT_EQ(Runs(Take())[0], (Span{0, 0, kRate / 2 - 1}));

  // The end of the sound system finishes a capture that still runs.
  ASSERT_EQ(StartOutputCapture(g_data->Windows("ended.wav").c_str()), 0);
  plat::knobs::MixAudioFrames(441);
  RestartSound(1);
  file = test::ReadFileText(g_data->dir.File("ended.wav"));
  ASSERT_EQ(file.size(), 46u + 441u * 4);
  EXPECT_EQ(Le32At(file, 42), 441u * 4);
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

// Loops shorter than what plays between two refills. The oracle is the
// sound's own PCM (the ramp as written, or oggdec's decode of the Ogg file):
// the first pass, then the loop segment again and again, with no silence
// and no audio from a ring ago in between.
struct ShortLoop {
  const char* name;
  int rate;         // of the data; the ring plays at 44100 Hz
  int64_t frames;   // of the ramp; an Ogg file has oggdec's count
  int64_t segment;  // frames from the loop start to the end; 0: play type 3 loops the whole sound
  int playType;
  int dataType;  // 0 PCM image (a loop point on a memory sound), 2 file image, 3 the file
  bool ogg;
};

class ShortLoops : public Streams {
 protected:
  // A WAVE by sox of `frames` ramp frames at `rate`, and the raw frames.
  std::string RampAt(const std::string& name, int64_t frames, int rate, std::string* raw) {
    raw->clear();
    for (int64_t i = 0; i < frames; ++i) PutFrame(*raw, i, 0);
    std::string rawFile = g_data->dir.File(name + ".raw");
    std::ofstream(rawFile, std::ios::binary).write(raw->data(), static_cast<std::streamsize>(raw->size()));
    EXPECT_TRUE(test::MakeWithTool("sox -R -t raw -r " + std::to_string(rate) + " -e signed -b 16 -c 2 '" + rawFile +
                                       "' '" + g_data->dir.File(name) + "'",
                                   g_data->dir.File(name)));
    return g_data->Windows(name);
  }
  // A 0.3 s Ogg Vorbis tone from oggenc, and oggdec's decode of it.
  std::string ShortOgg(const std::string& name, std::string* pcm) {
    std::string wav = g_data->dir.File(name + ".wav"), ogg = g_data->dir.File(name),
                raw = g_data->dir.File(name + ".pcm");
    EXPECT_TRUE(
        test::MakeWithTool("sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' synth 0.3 sine 300-3000 sine 440", wav));
    EXPECT_TRUE(test::MakeWithTool("oggenc -Q -o '" + ogg + "' '" + wav + "'", ogg));
    EXPECT_TRUE(test::MakeWithTool("oggdec -Q -R -o '" + raw + "' '" + ogg + "'", raw, test::Pcm16Bytes(ogg)));
    *pcm = test::ReadFileText(raw);
    return g_data->Windows(name);
  }
  // The case's sound loaded and set to loop; its PCM in *pcm.
  int LoadLoop(const ShortLoop& c, std::string* pcm) {
    std::string path = c.ogg ? ShortOgg(std::string(c.name) + ".ogg", pcm)
                             : RampAt(std::string(c.name) + ".wav", c.frames, c.rate, pcm);
    int h;
    if (c.dataType == 0) {
      h = Load(path);
    } else {
      SoundLoadParams params;
      GetSoundLoadParams(&params);
      params.dataType = c.dataType;
      h = LoadSoundMemBase(&params, path.c_str(), 1, -1, 0, 0);
    }
    if (h < 0) return h;
    const int64_t frames = static_cast<int64_t>(pcm->size() / 4);
    if (c.segment > 0 && SetSoundHandleLoopSamples(static_cast<int>(frames - c.segment), h) != 0) return -1;
    if (c.rate != kRate) SetSoundHandleFrequency(kRate, h);
    SetSoundHandleVolume(255, h);
    return h;
  }
  // What `output` frames of the case should sound like.
  static std::string Expected(const ShortLoop& c, const std::string& pcm, int64_t output) {
    const size_t size = static_cast<size_t>(output) * 4;
    const std::string segment =
        pcm.substr(pcm.size() - static_cast<size_t>(c.segment ? c.segment : pcm.size() / 4) * 4);
    std::string expected = pcm;
    while (expected.size() < size) expected += segment;
    expected.resize(size);
    return expected;
  }
  // The first frame where the heard output leaves the expected one, or -1.
  int64_t FirstDifference(const std::string& expected) {
    const auto* want = reinterpret_cast<const int16_t*>(expected.data());
    for (size_t i = 0; i < heard.samples.size() && i < expected.size() / 2; ++i)
      if (heard.samples[i] != want[i]) return static_cast<int64_t>(i / 2);
    return heard.samples.size() * 2 == expected.size() ? -1 : static_cast<int64_t>(heard.samples.size() / 2);
  }
};

const ShortLoop kShortLoops[] = {
    // clang-format off
    {"loop1713_file", kRate, 6000, 1713, 3, 3, false},
    {"loop390_pcm", kRate, 3000, 390, 1, 0, false},
    {"loop683_16k_image", 16000, 8683, 683, 1, 2, false},
    {"loop683_16k_file", 16000, 8683, 683, 3, 3, false},
    {"whole919_image", kRate, 919, 0, 3, 2, false},
    {"whole919_file", kRate, 919, 0, 3, 3, false},
    {"ogg_loop1713_image", kRate, 0, 1713, 3, 2, true},
    {"ogg_loop390_pcm", kRate, 0, 390, 1, 0, true},
    // clang-format on
};

TEST_F(ShortLoops, PlayTheirSegmentOverAndOverWithRefillsEvery1024Frames) {
  const int64_t output = 3 * kRate;
  for (const ShortLoop& c : kShortLoops) {
    SCOPED_TRACE(c.name);
    std::string pcm;
    int h = LoadLoop(c, &pcm);
    ASSERT_GE(h, 0);
    ASSERT_EQ(Record(h)->kind, kSoundBuffersStreamRing);
    ASSERT_EQ(PlaySoundHandle(h, c.playType, kPlayFromTheTop), kPlayResume);
    Mix(output);
    EXPECT_EQ(FirstDifference(Expected(c, pcm, output)), -1);
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);
    heard.samples.clear();
    DeleteSoundHandle(h, 0);
  }
}

TEST_F(ShortLoops, ThePositionFollowsEachRestart) {
  // 390-frame segments: a refill writes many restarts into the ring (more
  // than a hundred fit in it), and the played position jumps back at each
  // one the cursor passes, for 3 s of them.
  const ShortLoop c = kShortLoops[1];
  std::string pcm;
  int h = LoadLoop(c, &pcm);
  ASSERT_GE(h, 0);
  ASSERT_EQ(PlaySoundHandle(h, c.playType, kPlayFromTheTop), kPlayResume);
  const int64_t loop = c.frames - c.segment;
  for (int64_t heardFrames = 997; heardFrames < 3 * kRate; heardFrames += 997) {
    Mix(997);
    const int64_t into = heardFrames <= c.frames ? heardFrames : (heardFrames - c.frames) % c.segment;
    const int position = GetSoundHandlePosition(h) / 4;
    if (heardFrames > c.frames && into == 0)  // on a restart: its end, or its start
      EXPECT_TRUE(position == c.frames || position == loop) << heardFrames;
    else
      ASSERT_EQ(position, heardFrames <= c.frames ? heardFrames : loop + into) << heardFrames;
  }
}

TEST_F(ShortLoops, TheSoundThreadKeepsAShortLoopWhole) {
  RestartSound(4);
  ASSERT_NE(SoundCore().soundThread, nullptr);
  const ShortLoop& c = kShortLoops[2];
  std::string pcm;
  int h = LoadLoop(c, &pcm);
  ASSERT_GE(h, 0);
  ASSERT_EQ(PlaySoundHandle(h, c.playType, kPlayFromTheTop), kPlayResume);
  SoundBufferRecord* ring = &Record(h)->buffers[0];
  const int64_t output = 86 * 1024;  // about 2 s
  for (int64_t done = 0; done < output; done += 1024) {
    plat::knobs::MixAudioFrames(1024);
    // Waits for the thread's pass that saw this cursor.
    ASSERT_TRUE(test::WaitUntil([&] {
      uint32_t cursor = 0;
      SectionLock locked(SoundCore().soundHandles.lock);
      SoundBufferGetPosition(ring, &cursor, nullptr);
      return Record(h)->refillCursor == cursor;
    })) << "no refill by the sound thread";
  }
  EXPECT_EQ(FirstDifference(Expected(c, pcm, output)), -1);
}

}  // namespace
}  // namespace zt
