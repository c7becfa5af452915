// Sound in a started engine (run under xvfb-run) on SDL's dummy audio
// driver: start and end with their log and what they leave behind, the
// game's road through sound handles (three-buffer Ogg loads at once and as
// loading jobs, play types 1, 3 and 0, volumes, frequencies, stop, delete),
// devices that refuse things, the activation hooks, and what is heard
// through the DirectSound stand-in's output tap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/base/async_load.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/sound/sound_handle.h"
#include "engine/sound/sound_system.h"
#include "engine/start/activation.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"
#include "platform/dsound/knobs.h"
#include "tests/load_failures.h"
#include "tests/platform/audio_tap.h"
#include "tests/test_util.h"
#include "tests/tool_output.h"

namespace zt {
namespace {

// Drives the sound functions of one engine, started once for the suite in a window, and checks
// return codes, record fields, log lines and mixed samples against files that outside tools make.
// SoundData makes each file on first request, in a folder that also takes the engine's log; Load
// hands its path to the engine and Record looks behind the handle that comes back. Tests change
// knobs and engine state shared by the whole process, and TearDown puts them back. The driver
// variable is set during static initialisation, so it stands before the engine starts and opens
// its audio.
const bool kDummyDriver = (setenv("SDL_AUDIODRIVER", "dummy", 1), true);

// Sounds made for the whole program, each when a test first asks for it.
// sox dithers what it writes at 16 bits or fewer with a new random seed each
// run unless -R: without it every run would test other bytes (the MP3s
// too), and a fault that a few files in a thousand show would come and go.
class SoundData {
 public:
  // The path as the engine takes it.
  std::string Path(const std::string& name) {
    Make(name);
    return dir.windows() + "\\" + name;
  }
  // The host path.
  std::string File(const std::string& name) {
    Make(name);
    return dir.File(name);
  }

  test::TempFolder dir{"zt_sound_data"};

 private:
  void Make(const std::string& name) {
    // Each entry is split at the word "synth": what comes before it describes the output format
    // and has to precede the file name, the effects have to follow it. stereo.wav thus becomes sox
    // -R -n -r 44100 -c 2 -b 16 'file' synth 0.4 sine 440 sine 550. An entry without "synth" would
    // not split.
    static const std::map<std::string, std::string> kSox = {
        {"stereo.wav", "-r 44100 -c 2 -b 16 synth 0.4 sine 440 sine 550"},
        {"sine1000.wav", "-r 44100 -c 1 -b 16 synth 1 sine 1000"},
        {"short.wav", "-r 22050 -c 1 -b 16 synth 0.15 sine 300"},
        {"long.wav", "-r 22050 -c 2 -b 16 synth 5 sine 300"},
        {"max.wav", "-r 8000 -c 1 -b 8 -e unsigned synth 180.9 sine 300"},
        {"over.wav", "-r 8000 -c 1 -b 8 -e unsigned synth 181 sine 300"},
        {"ima.wav", "-r 22050 -c 2 -e ima-adpcm synth 0.4 sine 440 sine 550"},
        {"ms.wav", "-r 22050 -c 1 -e ms-adpcm synth 0.4 sine 440"},
        {"ulaw.wav", "-r 8000 -c 1 -e u-law synth 0.4 sine 440"},
        {"alaw.wav", "-r 8000 -c 2 -e a-law synth 0.4 sine 440"},
        {"gsm.wav", "-r 8000 -c 1 -e gsm-full-rate synth 0.4 sine 440"},
        {"pcm24.wav", "-r 48000 -c 2 -b 24 synth 0.4 sine 440"},
    };
    // The name is noted before anything is made, so a failing tool is reported once and not tried
    // again on later requests. A name that no branch below knows gets no command and no error,
    // only its path: this is how tests ask for a file that does not exist, or for one they wrote
    // into the folder themselves.
    if (!made_.insert(name).second) return;
    std::string file = dir.File(name);
    // Quotes the path for the shell; a path holding a single quote itself would end the quoting
    // early.
    auto q = [](const std::string& path) { return "'" + path + "'"; };
    std::string command;
    // Stays -1 unless the size of the decoded output can be worked out from its source, as for the
    // Ogg and MPEG decodes.
    int64_t bytes = -1;
    if (auto it = kSox.find(name); it != kSox.end()) {
      size_t effects = it->second.find("synth");
      command = "sox -R -n " + it->second.substr(0, effects) + " " + q(file) + " " + it->second.substr(effects);
    } else if (name == "engine.ogg") {
      command = "oggenc -Q -o " + q(file) + " " + q(File("stereo.wav"));
    } else if (name == "short.ogg") {
      command = "oggenc -Q -o " + q(file) + " " + q(File("short.wav"));
    } else if (name == "engine.raw") {
      // Raw output without a header, so the file can be compared byte for byte with a record's
      // pcmData. File() comes back into Make() for the source, which works because each name
      // depends only on names made before it.
      command = "oggdec -Q -R -o " + q(file) + " " + q(File("engine.ogg"));
      bytes = test::Pcm16Bytes(File("engine.ogg"));
    } else if (name == "lame.mp3") {
      command = "lame --quiet -b 128 " + q(File("stereo.wav")) + " " + q(file);
    } else if (name == "mpeg25.mp3") {
      // MPEG 2.5: the audio compression manager's scan refuses it, the graph decodes it.
      command = "sox -R " + q(File("stereo.wav")) + " -r 8000 -c 1 -t wav - | lame --quiet -b 16 - " + q(file);
    } else if (name == "layer2.mp2") {
      command = "ffmpeg -v quiet -y -i " + q(File("stereo.wav")) + " -c:a mp2 " + q(file);
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pcm") == 0) {
      // The 16-bit decode of the outside tools: sox for WAVE, mpg123 for MPEG.
      std::string source = File(name.substr(0, name.size() - 4));
      if (name.find(".wav") != std::string::npos) {
        // Dithering is switched off with -D, as random noise in the low bits would spoil an exact
        // comparison with the engine's decode.
        command = "sox -D " + q(source) + " -t raw -e signed -b 16 " + q(file);
      } else {
        // Without --no-gapless, mpg123 would cut the encoder's delay and padding where the file
        // describes them, and the lengths would no longer match a plain decode.
        command = "mpg123 -q --no-gapless -e s16 -O " + q(file) + " " + q(source);
        bytes = test::Pcm16Bytes(source);
      }
    } else if (name == "stereo.raw") {
      command = "sox -R " + q(File("stereo.wav")) + " -t raw " + q(file);
    }
    if (!command.empty()) {
      EXPECT_TRUE(test::MakeWithTool(command, file, bytes));
    }
  }
  std::set<std::string> made_;
};

// Owned by the suite: made before the engine starts and deleted after it ends, because the folder
// removed with it also holds Log.txt.
SoundData* g_data = nullptr;

// One engine in window mode for the whole suite; each test leaves the sound
// system as it found it: running, without handles, the knobs back at rest.
class EngineSound : public ::testing::Test {
 protected:
  // The order matters: the two state records are reset first, and the log's switch and folder, the
  // title and the window mode are set before InitEngine, so that its own start lines land in the
  // folder that Log() reads. The process id keeps the window titles of simultaneous runs apart.
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::HaveTool("sox") && test::HaveTool("oggenc")) << "sox and vorbis-tools are needed";
    g_data = new SoundData();
    SystemCore() = SystemState{};
    WindowCore() = WindowState{};
    g_log.disabled = 0;
    SetLogDirectory(g_data->dir.windows().c_str());
    SetWindowTitle(("ZtSoundTest" + std::to_string(getpid())).c_str());
    ChangeWindowMode(1);
    ASSERT_EQ(InitEngine(), 0);
  }
  static void TearDownTestSuite() {
    EndEngine();
    // Counted only after EndEngine, since a running sound system keeps a silence buffer of its
    // own.
    EXPECT_EQ(plat::knobs::GetLiveSoundBufferCount(), 0);
    delete g_data;
  }
  void SetUp() override { ASSERT_EQ(SoundCore().initialised, 1); }
  // The tap comes off before the automatic clock returns, as the Heard it writes to belonged to
  // the test's body. The refusing knobs are cleared before InitSound, which would otherwise fail
  // again in a test that left sound stopped. Handles are deleted last because
  // DeleteAllSoundHandles returns -1 while the system is down.
  void TearDown() override {
    plat::knobs::SetAudioOutputTap(nullptr, nullptr);
    plat::knobs::SetManualAudioClock(false);
    plat::knobs::SetFrequencyControlAvailable(true);
    plat::knobs::RefuseDuplicateNumber(0);
    plat::knobs::SetBufferCreateFailAfter(-1);
    plat::knobs::SetSoundDeviceAvailable(true);
    plat::knobs::SetSoundDeviceCaps(nullptr);
    SetAsyncLoadFlag(0);
    SoundCore().softwareBufferMode = 0;
    if (!SoundCore().initialised) {
      SoundCore().directMusicMode = SoundDeviceMode::kDirectSound;
      InitSound();
    }
    DeleteAllSoundHandles();
  }
  static std::string Log() { return test::ReadFileText(g_data->dir.File("Log.txt")); }
  static int Load(const std::string& name, int buffers = 3) {
    return LoadSoundHandle(g_data->Path(name).c_str(), buffers, kSoundNoShare);
  }
  static SoundHandleRecord* Record(int handle) { return GetSoundRecord(handle); }
  // Asks one buffer of the handle, where IsSoundHandlePlaying speaks for the whole handle. A
  // failed status query counts as not playing. The handle must have a record, as the pointer is
  // used unchecked.
  static bool BufferPlays(int handle, int buffer) {
    plat::DWORD status = 0;
    return SoundBufferGetStatus(&Record(handle)->buffers[buffer], &status) == 0 && (status & plat::DSBSTATUS_PLAYING);
  }
  // Restarts the sound system, after `between` ran.
  template <class F>
  static int RestartSound(F between) {
    // The system has to be down first: InitSound returns -1 when it is already started, and device
    // capabilities or the DirectMusic mode only take effect at a start. The result is that of
    // InitSound, 0 on success.
    EndSound();
    between();
    return InitSound();
  }
};

using Heard = plat::test::Heard;

TEST_F(EngineSound, StartLogsTheDeviceAndTheOutputIs44100HzSixteenBitStereo) {
  EXPECT_TRUE(test::InOrder(
      Log(), {"DirectSound の初期化を行います\r\n", "DirectSound インターフェースの取得を行います....  成功\r\n",
              "引き続きインターフェースの初期化処理...  成功\r\n", "DirectSound デバイスを列挙します\r\n",
              "\tモジュール名:", "最大サンプリングレート:200.00KHz 最小サンプリングレート:0.10KHz",
              " プライマリ １６bit = OK  ８bit = OK ", " セカンダリ MONO = OK  STEREO = OK ",
              "DirectSound の初期化は正常に終了しました\r\n"}));
  plat::WAVEFORMATEX out = plat::knobs::GetAudioOutputFormat();
  EXPECT_EQ(out.nSamplesPerSec, 44100u);
  EXPECT_EQ(out.nChannels, 2);
  EXPECT_EQ(out.wBitsPerSample, 16);
  EXPECT_NE(SoundCore().silenceBuffer, nullptr);
  SoundLoadParams defaults;
  GetSoundLoadParams(&defaults);
  EXPECT_EQ(defaults.dataType, kSoundDataDecoded);
  EXPECT_EQ(defaults.vorbisBytesPerSample, 2);
  // A second start is refused and leaves the running system as it is, so TearDown finds it still
  // initialised.
  EXPECT_EQ(InitSound(), -1) << "already started";
}

TEST_F(EngineSound, PrimaryFormatFollowsTheDevicesCapabilities) {
  struct Case {
    plat::DWORD flags, maxRate;
    int channels, bits;
    plat::DWORD rate;
  };
  // The expected rate is the smaller of 44100 and the device's highest secondary rate: 200000
  // leaves 44100, while 22050 pulls the output down to 22050. Channels and bits follow the only
  // primary flags offered.
  const Case cases[] = {
      {plat::DSCAPS_PRIMARYMONO | plat::DSCAPS_PRIMARY8BIT, 200000, 1, 8, 44100},
      {plat::DSCAPS_PRIMARYSTEREO | plat::DSCAPS_PRIMARY16BIT, 22050, 2, 16, 22050},
  };
  for (const Case& c : cases) {
    plat::DSCAPS caps{};
    caps.dwFlags = c.flags;
    caps.dwMinSecondarySampleRate = 100;
    caps.dwMaxSecondarySampleRate = c.maxRate;
    ASSERT_EQ(RestartSound([&] { plat::knobs::SetSoundDeviceCaps(&caps); }), 0);
    plat::WAVEFORMATEX out = plat::knobs::GetAudioOutputFormat();
    EXPECT_EQ(out.nChannels, c.channels);
    EXPECT_EQ(out.wBitsPerSample, c.bits);
    EXPECT_EQ(out.nSamplesPerSec, c.rate);
  }
  // TearDown clears this knob too, but it starts the system only when it is stopped. Without the
  // restart here the following tests would run on the 22050 Hz output.
  plat::knobs::SetSoundDeviceCaps(nullptr);
  ASSERT_EQ(RestartSound([] {}), 0);
}

TEST_F(EngineSound, FailedStartEndsWhatItMade) {
  // Taken while sound runs; the lower count after EndSound is the baseline that the failed start
  // has to return to. That it is lower shows that the counter does see the sound system's blocks.
  int before = GetAllocatedMemoryCount();
  EndSound();
  int stopped = GetAllocatedMemoryCount();
  EXPECT_LT(stopped, before);
  plat::knobs::SetSoundDeviceAvailable(false);
  EXPECT_EQ(InitSound(), -1);
  EXPECT_EQ(SoundCore().directSound, nullptr);
  EXPECT_EQ(SoundCore().soundHandles.initialised, 0);
  EXPECT_EQ(GetAllocatedMemoryCount(), stopped);
  EXPECT_TRUE(test::InOrder(Log(), {"初期化に失敗しました\r\n", "エラーコード 88780078\r\n"}));
  // Without sound every sound function refuses.
  EXPECT_EQ(Load("short.wav"), -1);
  EXPECT_EQ(PlaySoundHandle(0, kPlayTypeBack, kPlayFromTheTop), -1);
  EXPECT_EQ(DeleteAllSoundHandles(), -1);
  EXPECT_EQ(EndSound(), -1);
  plat::knobs::SetSoundDeviceAvailable(true);
  ASSERT_EQ(InitSound(), 0);
}

TEST_F(EngineSound, DirectMusicModeFallsBackToDirectSound) {
  ASSERT_EQ(RestartSound([] { SoundCore().directMusicMode = SoundDeviceMode::kDirectMusic; }), 0);
  // The fallback is written back into the mode, which also leaves the following tests on plain
  // DirectSound.
  EXPECT_EQ(SoundCore().directMusicMode, SoundDeviceMode::kDirectSound);
  EXPECT_NE(SoundCore().directSound, nullptr);
  EXPECT_TRUE(test::InOrder(
      Log(), {"DirectSound8 の初期化を行います\r\n", "DirectMusicLoader8 オブジェクトの作成に失敗しました\r\n",
              "前バージョンでの初期化処理に移ります\r\n", "DirectSound の初期化を行います\r\n",
              "DirectSound の初期化は正常に終了しました\r\n"}));
}

TEST_F(EngineSound, GamesRoadThroughThreeBufferOggSounds) {
  int h = Load("engine.ogg");
  ASSERT_GE(h, 0);
  SoundHandleRecord* r = Record(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->bufferCount, 3);
  EXPECT_EQ(r->kind, kSoundBuffersMemory);
  EXPECT_EQ(r->frequency, 44100);
  // Compared inside EXPECT_TRUE, so that a mismatch does not print some 70 kB of binary data as
  // EXPECT_EQ would.
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(r->pcmData), r->dataBytes) ==
              test::ReadFileText(g_data->File("engine.raw")));
  // Four bytes make one sample of two 16-bit channels. The source lasts 0.4 s, so 0.4 * 44100 =
  // 17640 samples, which is the 400 ms below.
  EXPECT_EQ(GetSoundHandleTotalSamples(h), static_cast<int>(r->dataBytes / 4));
  EXPECT_EQ(GetSoundHandleTotalTime(h), 400);

  // The buffers play in turn: 1, then 2 (looped), then 0 (waited for).
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  EXPECT_EQ(r->currentBuffer, 1);
  EXPECT_TRUE(BufferPlays(h, 1));
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeLoop, kPlayFromTheTop), kPlayResume);
  EXPECT_EQ(r->currentBuffer, 2);
  EXPECT_TRUE(BufferPlays(h, 2));
  EXPECT_EQ(r->buffers[2].loop, 1);
  EXPECT_EQ(IsSoundHandlePlaying(h), 1);
  // The waiting play uses a handle of its own, so h keeps looping meanwhile and its buffer 0 is
  // not started here. The sound lasts 150 ms; asking for at least 100 leaves room for timer and
  // buffer granularity.
  int shortSound = Load("short.ogg");
  ASSERT_GE(shortSound, 0);
  int start = GetTickMilliseconds();
  ASSERT_EQ(PlaySoundHandle(shortSound, kPlayTypeWait, kPlayFromTheTop), kPlayResume);
  EXPECT_GE(GetTickMilliseconds() - start, 100) << "play type 0 returns when the sound has ended";
  EXPECT_EQ(IsSoundHandlePlaying(shortSound), 0);

  // Volumes on the 0..255 scale, truncated toward zero.
  const int volumes[][2] = {{255, 0}, {300, 0}, {128, -299}, {1, -2406}, {0, -10000}, {-5, -10000}};
  for (const auto& v : volumes) {
    ASSERT_EQ(SetSoundHandleVolume(v[0], h), 0);
    EXPECT_EQ(r->volume, v[1]) << v[0];
    // The raw getter shifts the scale to start at zero: -299 reads back as 9701 and silence as 0.
    EXPECT_EQ(GetSoundHandleVolumeRaw(h), v[1] + 10000) << v[0];
  }
  // The engine's pitches, up to the stand-in's limit; -1 is the data's rate.
  for (int hz : {16438, 44000, 119741, 200000}) {
    ASSERT_EQ(SetSoundHandleFrequency(hz, h), 0);
    EXPECT_EQ(GetSoundHandleFrequency(h), hz);
  }
  ASSERT_EQ(SetSoundHandleFrequency(kSoundOwnFrequency, h), 0);
  EXPECT_EQ(GetSoundHandleFrequency(h), 44100);
  // Pan is clamped to the DirectSound range, so -20000 is accepted and reads back as -10000.
  ASSERT_EQ(SetSoundHandlePan(-20000, h), 0);
  EXPECT_EQ(GetSoundHandlePan(h), -10000);

  ASSERT_EQ(StopSoundHandle(h), 0);
  EXPECT_EQ(IsSoundHandlePlaying(h), 0);
  // The reference for the buffer counts below. It includes the three buffers of h and those of
  // shortSound, which is still loaded, so only differences from it are checked.
  int live = plat::knobs::GetLiveSoundBufferCount();
  int copy = Load("engine.ogg");
  ASSERT_EQ(DeleteSoundHandle(copy, 0), 0);
  EXPECT_EQ(plat::knobs::GetLiveSoundBufferCount(), live);

  // A loop point makes the sound stream-like under the same handle value:
  // its three buffers give way to one ring, its settings stay.
  EXPECT_EQ(SetSoundHandleLoopTime(300, h), 0);
  // The handle value survives but its record is a new one: r must not be read from here on, and
  // each check fetches the record again.
  EXPECT_NE(Record(h), r);
  EXPECT_EQ(Record(h)->kind, kSoundBuffersStreamRing);
  // The loop start is kept in samples: 300 ms * 44100 / 1000 = 13230.
  EXPECT_EQ(Record(h)->sources[0].loopStart, 13230u);
  EXPECT_EQ(Record(h)->sources[0].loopCount, 255);
  // Three memory buffers went and one ring came, a net loss of two; deleting the handle then takes
  // the ring as well, which makes live - 3.
  EXPECT_EQ(plat::knobs::GetLiveSoundBufferCount(), live - 2);
  EXPECT_EQ(GetSoundHandlePan(h), -10000);
  EXPECT_EQ(GetSoundHandleFrequency(h), 44100);
  EXPECT_EQ(SetSoundHandleLoopSamples(100, h), 0);
  // A loop start has to lie inside the sound, so the total itself, one past the last sample, is
  // refused.
  EXPECT_EQ(SetSoundHandleLoopSamples(GetSoundHandleTotalSamples(h), h), -1);
  EXPECT_EQ(SetSoundHandleLoopSamples(-2, h), -1);
  ASSERT_EQ(DeleteSoundHandle(h, 0), 0);
  EXPECT_EQ(plat::knobs::GetLiveSoundBufferCount(), live - 3);
  EXPECT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), -1);
  EXPECT_EQ(IsSoundHandlePlaying(h), -1);
  EXPECT_EQ(DeleteSoundHandle(h, 0), -1);
}

TEST_F(EngineSound, CompressedWaveAndMpegAudioLoadAsMemorySoundsAndPlay) {
  ASSERT_TRUE(test::HaveTool("lame") && test::HaveTool("mpg123") && test::HaveTool("ffmpeg"));
  struct Case {
    const char* name;
    size_t skipped;  // leading bytes that the tool leaves out: lame's Info frame
  };
  // clang-format off
  const Case cases[] = {{"ima.wav", 0},  {"ms.wav", 0},    {"ulaw.wav", 0},         {"alaw.wav", 0},
                        {"gsm.wav", 0},  {"pcm24.wav", 0}, {"lame.mp3", 1152 * 4}, {"layer2.mp2", 0}};
  // clang-format on
  for (const Case& c : cases) {
    int h = Load(c.name, 2);
    ASSERT_GE(h, 0) << c.name;
    SoundHandleRecord* r = Record(h);
    EXPECT_EQ(r->kind, kSoundBuffersMemory) << c.name;
    std::string pcm(reinterpret_cast<char*>(r->pcmData), r->dataBytes);
    // The added suffix makes SoundData decode the same file with sox or mpg123.
    std::string expected = test::ReadFileText(g_data->File(std::string(c.name) + ".pcm"));
    ASSERT_GE(pcm.size(), c.skipped) << c.name;
    // The leading part the tool leaves out has to be silence in the engine's decode: one Layer III
    // frame of 1152 samples at 4 bytes each, 4608 bytes. Everything after it must equal the tool's
    // output.
    EXPECT_EQ(pcm.substr(0, c.skipped), std::string(c.skipped, '\0')) << c.name;
    EXPECT_TRUE(pcm.substr(c.skipped) == expected) << c.name;
    ASSERT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume) << c.name;
    EXPECT_EQ(IsSoundHandlePlaying(h), 1) << c.name;
    EXPECT_EQ(DeleteSoundHandle(h, 0), 0);
  }
}

TEST_F(EngineSound, LoadsRunAsLoadingJobs) {
  test::LoadFailureWatch watch;
  SetAsyncLoadFlag(1);
  int good[4];
  // With the flag on, a load returns its handle before the file has been read. The flag stays on
  // only around the Load calls, and records are looked at once the job count has fallen to 0.
  for (int& h : good) h = Load("engine.ogg");
  int missing = Load("nothing.ogg");
  for (int h : good) ASSERT_GE(h, 0);
  ASSERT_GE(missing, 0) << "the handle comes back at once";
  while (GetAsyncLoadJobCount() > 0) ProcessWindowMessages();
  SetAsyncLoadFlag(0);
  for (int h : good) {
    ASSERT_NE(Record(h), nullptr);
    EXPECT_EQ(Record(h)->bufferCount, 3);
    EXPECT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  }
  EXPECT_EQ(Record(missing), nullptr) << "a failed job deletes its handle";
  EXPECT_NE(Log().find("右記のファイルのオープンに失敗しました："), std::string::npos);
  // The log line ending in _1 goes with a file that could not be opened; failed conversions and
  // refused buffers, in other tests here, log the one ending in _2.
  EXPECT_NE(Log().find("右記の音声ファイルのロードに失敗しました_1："), std::string::npos);
  // The program is told from the loading thread.
  EXPECT_EQ(watch.told(), std::vector<std::string>{g_data->Path("nothing.ogg")});
}

TEST_F(EngineSound, Mp3LoadsOnLoadingThreadsAsOnTheMainThread) {
  ASSERT_TRUE(test::HaveTool("lame"));
  // One MP3 for the audio compression manager, one only the filter graph
  // decodes: its objects are made on the loading thread, in the engine's
  // multithreaded apartment.
  for (const char* name : {"lame.mp3", "mpeg25.mp3"}) {
    SCOPED_TRACE(name);
    int onMain = Load(name, 1);
    ASSERT_GE(onMain, 0) << Log();
    const int samples = GetSoundHandleTotalSamples(onMain);
    // More than one frame's worth, so that two nearly empty decodes cannot pass as equal.
    EXPECT_GT(samples, 1152);
    SetAsyncLoadFlag(1);
    int loaded = Load(name, 1);
    SetAsyncLoadFlag(0);
    ASSERT_GE(loaded, 0);
    while (GetAsyncLoadJobCount() > 0) ProcessWindowMessages();
    ASSERT_NE(Record(loaded), nullptr) << Log();
    EXPECT_EQ(GetSoundHandleTotalSamples(loaded), samples);
  }
  EXPECT_EQ(Log().find("MP3変換用 NullRender の作成に失敗しました"), std::string::npos);
}

TEST_F(EngineSound, DevicesThatRefuseStillGetBuffers) {
  plat::knobs::SetFrequencyControlAvailable(false);
  int h = Load("short.wav");
  ASSERT_GE(h, 0);
  EXPECT_EQ(Record(h)->bufferCount, 3);
  EXPECT_EQ(SetSoundHandleFrequency(30000, h), 0) << "ignored by buffers without frequency control";
  EXPECT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  plat::knobs::SetFrequencyControlAvailable(true);

  // The second duplicate is refused: the handle keeps the two buffers it has.
  plat::knobs::RefuseDuplicateNumber(2);
  h = Load("short.wav", 4);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Record(h)->bufferCount, 2);
  // Four plays go twice round the two buffers, which shows that the rotation uses the reduced
  // count and not the four requested.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);

  // No buffer at all: the load fails with its lines and leaves no handle.
  plat::knobs::SetBufferCreateFailAfter(0);
  int before = GetAllocatedMemoryCount();
  EXPECT_EQ(Load("short.wav"), -1);
  EXPECT_EQ(GetAllocatedMemoryCount(), before);
  EXPECT_TRUE(test::InOrder(
      Log(), {"DirectSoundBuffer の作成に失敗しました\r\n", "右記の音声ファイルのロードに失敗しました_2："}));
}

TEST_F(EngineSound, BufferCountsAndBadFiles) {
  int h = Load("short.wav", 0);
  ASSERT_GE(h, 0) << "a count below 1 counts as 1";
  EXPECT_EQ(Record(h)->bufferCount, 1);
  EXPECT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  h = Load("short.wav", 25);
  ASSERT_GE(h, 0);
  // The count is held between 1 and 10, so 25 becomes 10.
  EXPECT_EQ(Record(h)->bufferCount, 10);

  // A sound file that is not one, and one cut short.
  std::string bad = g_data->dir.File("bad.wav");
  std::string whole = test::ReadFileText(g_data->File("stereo.wav"));
  std::FILE* f = std::fopen(bad.c_str(), "wb");
  // Thirty bytes end inside the format chunk, whose 16 bytes of content begin at offset 20, so
  // there is no usable format and the load has to fail.
  std::fwrite(whole.data(), 1, 30, f);
  std::fclose(f);
  EXPECT_EQ(Load("bad.wav"), -1);
  EXPECT_TRUE(test::InOrder(
      Log(), {"音声ファイルのＰＣＭへの変換に失敗しました", "右記の音声ファイルのロードに失敗しました_2："}));
  std::string cut = g_data->dir.File("cut.wav");
  f = std::fopen(cut.c_str(), "wb");
  // Here the 44-byte header is complete but promises more data than follows. The load takes the
  // 957 bytes that are there, even though that is 239 whole frames of 4 bytes and one byte over.
  std::fwrite(whole.data(), 1, 1001, f);
  std::fclose(f);
  h = Load("cut.wav");
  ASSERT_GE(h, 0);
  EXPECT_EQ(Record(h)->dataBytes, 1001u - 44u);
}

TEST_F(EngineSound, SoundsOfMoreThan180SecondsStream) {
  // The two files bracket the limit: 180.9 s stays in memory and 181 s streams, so a fraction
  // above 180 does not count. Both are 8-bit mono at 8000 Hz, which keeps them near 1.4 MB.
  int h = Load("max.wav", 1);
  ASSERT_GE(h, 0) << "180.9 s is a memory sound";
  EXPECT_EQ(GetSoundHandleTotalTime(h), 180900);
  EXPECT_EQ(Record(h)->kind, kSoundBuffersMemory);
  h = Load("over.wav", 1);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Record(h)->kind, kSoundBuffersStreamRing);
  EXPECT_EQ(Record(h)->sources[0].dataType, StreamSourceType::kFileImage);
  EXPECT_EQ(GetSoundHandleTotalTime(h), 181000);
  SoundLoadParams params;
  GetSoundLoadParams(&params);
  // Asking for this data type makes even a sound of 0.15 s stream. The record then reads through
  // an open stream and is marked as the one to close it.
  params.dataType = kSoundDataFileStream;
  h = LoadSoundMemBase(&params, g_data->Path("short.ogg").c_str(), 1, -1, 0, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Record(h)->sources[0].dataType, StreamSourceType::kCallerStream);
  EXPECT_EQ(Record(h)->sourceClosesStream[0], 1);
}

TEST_F(EngineSound, TopPositionZeroLeavesAPlayingBufferAlone) {
  // The output plays only what the test mixes.
  plat::knobs::SetManualAudioClock(true);
  // One buffer only: with more, the second play would move on to the next buffer, and the
  // positions compared below would belong to different ones.
  int h = Load("long.wav", 1);
  ASSERT_GE(h, 0);
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  plat::knobs::MixAudioFrames(1323);  // 30 ms
  int position = GetSoundHandlePosition(h);
  EXPECT_GT(position, 0);
  EXPECT_EQ(PlaySoundHandle(h, kPlayTypeBack, 0), kPlayResume);
  EXPECT_GE(GetSoundHandlePosition(h), position) << "it went on";
  EXPECT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  EXPECT_LT(GetSoundHandlePosition(h), position) << "it started over";
  EXPECT_GE(GetSoundHandleTime(h), 0);
}

TEST_F(EngineSound, DeactivationStopsWhatPlaysAndActivationRestartsOnlyThat) {
  // Five seconds each, so none ends by itself while the test runs, and a single buffer each, so
  // index 0 is the one to look at.
  int looped = Load("long.wav", 1);
  int once = Load("long.wav", 1);
  int idle = Load("long.wav", 1);
  ASSERT_EQ(PlaySoundHandle(looped, kPlayTypeLoop, kPlayFromTheTop), kPlayResume);
  ASSERT_EQ(PlaySoundHandle(once, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  ASSERT_EQ(SetActiveState(plat::WA_INACTIVE, 0), 0);
  for (int h : {looped, once, idle}) EXPECT_FALSE(BufferPlays(h, 0)) << h;
  EXPECT_EQ(Record(looped)->suspended[0], 1);
  EXPECT_EQ(Record(idle)->wasPlaying[0], 0);
  ASSERT_EQ(SetActiveState(plat::WA_ACTIVE, 0), 0);
  EXPECT_TRUE(BufferPlays(looped, 0));
  EXPECT_TRUE(BufferPlays(once, 0));
  EXPECT_FALSE(BufferPlays(idle, 0));
  // Being restarted is not enough: the loop flag has to come back for the looped sound and stay
  // off for the one played once.
  plat::DWORD status = 0;
  SoundBufferGetStatus(&Record(looped)->buffers[0], &status);
  EXPECT_TRUE(status & plat::DSBSTATUS_LOOPING);
  SoundBufferGetStatus(&Record(once)->buffers[0], &status);
  EXPECT_FALSE(status & plat::DSBSTATUS_LOOPING);
  // A sound stopped while suspended is not restarted.
  ASSERT_EQ(SuspendSoundHandles(1), 0);
  ASSERT_EQ(StopSoundHandle(once), 0);
  ASSERT_EQ(SuspendSoundHandles(0), 0);
  EXPECT_FALSE(BufferPlays(once, 0));
  EXPECT_TRUE(BufferPlays(looped, 0));
  EXPECT_EQ(SuspendSoftSoundPlayers(1), 0);
  EXPECT_EQ(SuspendSoftSoundPlayers(0), 0);
}

TEST_F(EngineSound, HeardAtUnityAndAtTheEnginesTopPitch) {
  plat::knobs::SetManualAudioClock(true);
  Heard heard;
  plat::knobs::SetAudioOutputTap(&Heard::Tap, &heard);
  int h = Load("stereo.wav", 1);
  ASSERT_GE(h, 0);
  // 255 means no attenuation, which the exact comparison needs: any scaling would change the
  // samples.
  ASSERT_EQ(SetSoundHandleVolume(255, h), 0);
  // 64 stereo frames arrive as 128 samples. They are cleared afterwards, so the sound's first
  // frame is also the first one recorded.
  plat::knobs::MixAudioFrames(64);  // the silence buffer alone
  EXPECT_EQ(heard.samples, std::vector<int16_t>(128, 0));
  heard.samples.clear();
  ASSERT_EQ(PlaySoundHandle(h, kPlayTypeBack, kPlayFromTheTop), kPlayResume);
  std::string raw = test::ReadFileText(g_data->File("stereo.raw"));
  plat::knobs::MixAudioFrames(static_cast<int>(raw.size() / 4));
  // An assertion that ends the test, as memcmp below reads raw.size() bytes from both sides.
  ASSERT_EQ(heard.samples.size() * 2, raw.size());
  EXPECT_EQ(std::memcmp(heard.samples.data(), raw.data(), raw.size()), 0);

  // A 1000 Hz sine at 119741 Hz on its 44100 Hz buffer sounds at 2715 Hz.
  int sine = Load("sine1000.wav", 1);
  ASSERT_GE(sine, 0);
  ASSERT_EQ(SetSoundHandleFrequency(119741, sine), 0);
  // The stereo sound was mixed to its end above, so the sine is heard alone. Its one second holds
  // 1000 whole cycles, so the loop's seam adds no break in the wave.
  ASSERT_EQ(PlaySoundHandle(sine, kPlayTypeLoop, kPlayFromTheTop), kPlayResume);
  heard.samples.clear();
  // One second of output, so cycles counted are hertz: 1000 * 119741 / 44100 = 2715.2.
  plat::knobs::MixAudioFrames(44100);
  int crossings = 0;
  // Steps over the left channel only, the even indexes, and compares each sample's sign with the
  // one before. A cycle changes sign twice, hence the division by 2.
  for (size_t i = 2; i < heard.samples.size(); i += 2)
    if ((heard.samples[i - 2] < 0) != (heard.samples[i] < 0)) ++crossings;
  EXPECT_NEAR(crossings / 2.0, 2715, 4);
}

TEST_F(EngineSound, EndSoundLeavesNoBufferAndNoBlock) {
  // Both baselines are taken with sound stopped, so that they leave out the system's own blocks
  // and its silence buffer. The second EndSound must return to them with three looping sounds and
  // perhaps a loading job still around.
  EndSound();
  int blocks = GetAllocatedMemoryCount();
  int buffers = plat::knobs::GetLiveSoundBufferCount();
  ASSERT_EQ(InitSound(), 0);
  for (int i = 0; i < 3; ++i) {
    int h = Load(i == 0 ? "engine.ogg" : "short.wav");
    ASSERT_GE(h, 0);
    PlaySoundHandle(h, kPlayTypeLoop, kPlayFromTheTop);
  }
  SetAsyncLoadFlag(1);
  Load("engine.ogg");  // maybe still loading when the end comes
  SetAsyncLoadFlag(0);
  EXPECT_EQ(EndSound(), 0);
  while (GetAsyncLoadJobCount() > 0) ProcessWindowMessages();
  EXPECT_EQ(plat::knobs::GetLiveSoundBufferCount(), buffers);
  EXPECT_EQ(GetAllocatedMemoryCount(), blocks);
  EXPECT_NE(Log().find("DirectSound の終了処理は正常に終了しました\r\n"), std::string::npos);
}

TEST_F(EngineSound, StreamRingSizeAndItsRefusalFailsTheLoadOnly) {
  plat::WAVEFORMATEX cd{plat::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  // The ring holds one second of sound, the format's average bytes per second, rounded up to whole
  // blocks: 176401 is not a multiple of 4 and becomes 176404.
  EXPECT_EQ(StreamRingBytes(cd), 176400u);
  plat::WAVEFORMATEX odd{plat::WAVE_FORMAT_PCM, 2, 44100, 176401, 4, 16, 0};
  EXPECT_EQ(StreamRingBytes(odd), 176404u);
  // The handle is made by hand to reach CreateSoundHandleBuffers without a file. The refused call
  // must leave it usable, as the second call fills the same handle.
  int h = CreateHandle(&SoundCore().soundHandles);
  ASSERT_GE(h, 0);
  plat::knobs::SetBufferCreateFailAfter(0);
  EXPECT_EQ(CreateSoundHandleBuffers(-1, &cd, 0, kSoundBuffersStreamRing, 1, h, 0), -1);
  EXPECT_NE(Log().find("ストリーム風サウンドバッファの作成に失敗しました\r\n"), std::string::npos);
  plat::knobs::SetBufferCreateFailAfter(-1);
  EXPECT_EQ(CreateSoundHandleBuffers(-1, &cd, 0, kSoundBuffersStreamRing, 1, h, 0), 0);
  EXPECT_EQ(Record(h)->bufferCount, 1);
  EXPECT_EQ(Record(h)->kind, kSoundBuffersStreamRing);
  EXPECT_EQ(DeleteSoundHandle(h, 0), 0);
}

TEST_F(EngineSound, SoftwareBuffersLockAcrossTheEndAndScaleAsTheyShould) {
  SoundCore().softwareBufferMode = 1;
  plat::WAVEFORMATEX f{plat::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  plat::DSBUFFERDESC d{sizeof d, 0, 1000, 0, &f, {}};
  SoundBufferRecord b{};
  ASSERT_EQ(SoundBufferCreate(&b, &d), 0);
  // Length counts frames, not bytes: 1000 / 4 = 250.
  EXPECT_EQ(b.length, 250u);
  // A new buffer starts at 255, not at the 256 that setting volume 0 gives below.
  EXPECT_EQ(b.volumeFactor, 255);
  void *p1, *p2;
  uint32_t n1, n2;
  // A lock of 1000 bytes from 600 in a 1000-byte store comes back in two parts: 400 up to the end,
  // then 600 from the start.
  ASSERT_EQ(SoundBufferLock(&b, 600, 1000, &p1, &n1, &p2, &n2), 0);
  EXPECT_EQ(static_cast<unsigned char*>(p1), b.store + 600);
  EXPECT_EQ(n1, 400u);
  EXPECT_EQ(p2, b.store);
  EXPECT_EQ(n2, 600u);
  // The factor is 256 * 10^(volume / 1000), cut to a whole number: -1000 gives 25.6 and so 25,
  // -301 gives just over 128.
  const int volumes[][2] = {{-10000, 0}, {0, 256}, {-1000, 25}, {-301, 128}};
  for (const auto& v : volumes) {
    SoundBufferSetVolume(&b, v[0]);
    EXPECT_EQ(b.volumeFactor, v[1]) << v[0];
  }
  int back;
  SoundBufferSetVolume(&b, -1000);
  // The volume is worked back from the cut factor, so -1000 does not return unchanged.
  SoundBufferGetVolume(&b, &back);
  EXPECT_EQ(back, -1010);  // trunc(1000 * log10(25 / 256))
  // Pan is scaled linearly, 256 * pan / 10000: -1000 gives -25.6, cut to -25.
  SoundBufferSetPan(&b, 10000);
  EXPECT_EQ(b.panFactor, 256);
  SoundBufferSetPan(&b, -1000);
  EXPECT_EQ(b.panFactor, -25);
  SoundBufferSetFrequency(&b, 0);
  EXPECT_EQ(b.frequency, -1);
  // The byte position is lowered to a frame boundary: 403 becomes 400 with 4-byte frames.
  SoundBufferSetPosition(&b, 403);
  uint32_t play;
  SoundBufferGetPosition(&b, &play, nullptr);
  EXPECT_EQ(play, 400u);
  EXPECT_EQ(SoundBufferRelease(&b), 0);
  EXPECT_EQ(SoundBufferRelease(&b), -1);
}

TEST_F(EngineSound, WaveImagesAndTimeConversions) {
  plat::WAVEFORMATEX f{plat::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  const char pcm[6] = {1, 2, 3, 4, 5, 6};
  unsigned char* image;
  int size;
  ASSERT_EQ(BuildWaveImage(&image, &size, &f, 18, pcm, 6), 0);
  // The 28 bytes are the RIFF head of 12 and two chunk heads of 8 each. The size field at offset 4
  // leaves out the first 8 bytes of the image: 52 - 8 = 44.
  EXPECT_EQ(size, 18 + 6 + 28);
  EXPECT_EQ(std::memcmp(image, "RIFF", 4), 0);
  EXPECT_EQ(image[4], 18 + 6 + 20);
  EXPECT_EQ(std::memcmp(image + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(image[16], 18);
  EXPECT_EQ(std::memcmp(image + 38, "data", 4), 0);
  EXPECT_EQ(image[42], 6);
  EXPECT_EQ(std::memcmp(image + 46, pcm, 6), 0);
  // BuildWaveImage allocates the image and the caller has to free it.
  MemFree(image);
  // Both conversions cut the fraction, so a round trip can lose a millisecond: 16346 ms is
  // 720858.6 samples, and 720858 samples are 16345.98 ms.
  EXPECT_EQ(MillisecondsToSamples(44100, 16346), 720858);
  EXPECT_EQ(SamplesToMilliseconds(720858, 44100), 16345);
  // A rate of 0 yields 0 instead of a division by zero.
  EXPECT_EQ(SamplesToMilliseconds(100, 0), 0);
}

}  // namespace
}  // namespace zt
