// MIDI music in a started engine on the manual audio clock: the stand-in's
// MCI sequencer opened by the test and handed to the music state, its
// notifications through the main window's procedure, and what it renders
// against the fluidsynth program's render of the same song and font.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "engine/sound/music.h"
#include "engine/sound/sound_system.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"
#include "platform/dsound/knobs.h"
#include "platform/winmm/winmm.h"
#include "tests/platform/audio_tap.h"
#include "tests/test_util.h"
#include "tests/tool_output.h"

namespace zt {
namespace {

// Runs while the program's globals are set up, so SDL finds the dummy driver before SetUpTestSuite
// starts the engine. The 1 overwrites a value already in the environment, and the comma gives the
// constant a value to hold.
const bool kDummyDriver = (setenv("SDL_AUDIODRIVER", "dummy", 1), true);

constexpr const char* kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kRate = 44100;
constexpr int kWindow = 441;  // 10 ms

// A Standard MIDI File: format 0, 480 ticks a quarter; two quarter notes at
// 120 bpm, then two at 240 bpm: 0.5 + 0.5 + 0.25 + 0.25 = 1.5 s.
std::string Song() {
  std::string track;
  auto add = [&](std::initializer_list<int> bytes) {
    for (int b : bytes) track.push_back(static_cast<char>(b));
  };
  add({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // 500000 us a quarter
  add({0x00, 0xC0, 0x00});                          // piano
  const int notes[] = {60, 64, 67, 72};
  for (int i = 0; i < 4; ++i) {
    // Written with delta 0 after the second note's end, so the new tempo holds from tick 960 and
    // the last two notes take 250 ms each.
    if (i == 2) add({0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90});  // 250000 us a quarter
    add({0x00, 0x90, notes[i], 0x64});
    // The delta is a variable-length number with seven bits to a byte: 0x83 0x60 is 3 * 128 + 96 =
    // 480 ticks, one quarter.
    add({0x83, 0x60, 0x80, notes[i], 0x40});  // 480 ticks later
  }
  // These four bytes end the file. The bad-event case below cuts off exactly four, so nothing may
  // follow them.
  add({0x00, 0xFF, 0x2F, 0x00});
  std::string file = "MThd";
  auto be32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  be32(file, 6);
  // The explicit length is needed because the literal starts with a zero byte. The three
  // big-endian words are format 0, one track and 0x01E0 = 480 ticks.
  file += std::string("\x00\x00\x00\x01\x01\xE0", 6);
  file += "MTrk";
  be32(file, static_cast<uint32_t>(track.size()));
  return file + track;
}

using Heard = plat::test::Heard;

// The engine is started once and shared by the tests, so each test has to leave the music state,
// font path and audio knobs as it found them. What is heard belongs to one test alone.
class Music : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::HaveTool("fluidsynth")) << "fluidsynth is needed (scripts/install-deps.sh)";
    dir_ = new test::TempFolder("zt_music");
    SystemCore() = SystemState{};
    WindowCore() = WindowState{};
    g_log.disabled = 0;
    SetLogDirectory(dir_->windows().c_str());
    // The process id keeps the titles apart when several test processes run at once.
    SetWindowTitle(("ZtMusicTest" + std::to_string(getpid())).c_str());
    ChangeWindowMode(1);
    ASSERT_EQ(InitEngine(), 0);
    std::ofstream(dir_->File("song.mid"), std::ios::binary) << Song();
  }
  static void TearDownTestSuite() {
    // The engine ends before the buffers are counted, and the folder goes last because the log
    // directory was set to it.
    EndEngine();
    EXPECT_EQ(plat::knobs::GetLiveSoundBufferCount(), 0);
    delete dir_;
  }
  void SetUp() override {
    plat::knobs::SetManualAudioClock(true);
    plat::knobs::SetAudioOutputTap(&Heard::Tap, &heard_);
  }
  void TearDown() override {
    // The tap points into this fixture object, so it is taken off before the object is destroyed.
    plat::knobs::SetAudioOutputTap(nullptr, nullptr);
    plat::knobs::SetManualAudioClock(false);
    // A test that stopped at a failed ASSERT may have left its own font path or a playing flag;
    // both are cleared here for the next one.
    plat::SetMidiSoundFontPath(nullptr);
    SoundCore().mciLoop = SoundCore().mciPlaying = 0;
  }

  static plat::MCIERROR Open(const std::string& file, plat::MCIDEVICEID* id, const char* type = "sequencer") {
    std::string path = dir_->windows() + "\\" + file;
    plat::MCI_OPEN_PARMSA open{0, 0, type, path.c_str(), nullptr};
    plat::MCIERROR e = plat::mciSendCommandA(0, plat::MCI_OPEN, plat::MCI_OPEN_TYPE | plat::MCI_OPEN_ELEMENT,
                                             reinterpret_cast<plat::DWORD_PTR>(&open));
    *id = open.wDeviceID;
    return e;
  }
  static plat::MCIERROR Play(plat::MCIDEVICEID id, bool notify = true) {
    // The callback window counts only with MCI_NOTIFY, and the zero start only with MCI_FROM.
    // Without that flag the play goes on from the current position.
    plat::MCI_PLAY_PARMS play{reinterpret_cast<plat::DWORD_PTR>(WindowCore().run.mainWindow), 0, 0};
    return plat::mciSendCommandA(id, plat::MCI_PLAY, notify ? plat::MCI_NOTIFY : 0,
                                 reinterpret_cast<plat::DWORD_PTR>(&play));
  }
  static int64_t Status(plat::MCIDEVICEID id, plat::DWORD item) {
    plat::MCI_STATUS_PARMS status{0, 0, item, 0};
    plat::MCIERROR e =
        plat::mciSendCommandA(id, plat::MCI_STATUS, plat::MCI_STATUS_ITEM, reinterpret_cast<plat::DWORD_PTR>(&status));
    // One number carries both outcomes: a status value as it is, or an error code negated, so a
    // closed device reads as minus MCIERR_INVALID_DEVICE_ID.
    return e ? -static_cast<int64_t>(e) : static_cast<int64_t>(status.dwReturn);
  }
  // Mixes 10 ms and runs one pass of the pump (which hands MM_MCINOTIFY to
  // the music state).
  static void Step() {
    // Mixing comes before the pump, so a notification posted during these 10 ms is handled in the
    // same step. The exact step count of the first test rests on this order.
    plat::knobs::MixAudioFrames(kWindow);
    ProcessWindowMessages();
  }

  static test::TempFolder* dir_;
  Heard heard_;
};

test::TempFolder* Music::dir_ = nullptr;

std::vector<double> RmsWindows(const int16_t* samples, size_t frames) {
  std::vector<double> rms;
  // Samples are interleaved stereo, so a window spans 882 values. A last partial window is
  // dropped; 66150 frames give 150 results.
  for (size_t at = 0; at + kWindow <= frames; at += kWindow) {
    double sum = 0;
    for (size_t i = at * 2; i < (at + kWindow) * 2; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    rms.push_back(std::sqrt(sum / (2 * kWindow)));
  }
  return rms;
}

TEST_F(Music, TheSongEndsOnTimeAndSoundsAsFluidsynthRendersIt) {
  plat::MCIDEVICEID id;
  ASSERT_EQ(Open("song.mid", &id), 0u);
  EXPECT_EQ(Status(id, plat::MCI_STATUS_LENGTH), 1500);
  EXPECT_EQ(Status(id, plat::MCI_STATUS_MODE), plat::MCI_MODE_STOP);
  ASSERT_EQ(SetMciMusicDevice(id, 0), 0);
  ASSERT_EQ(Play(id), 0u);
  EXPECT_EQ(Status(id, plat::MCI_STATUS_MODE), plat::MCI_MODE_PLAY);
  int steps = 0;
  // The limit of 400 steps, 4 s of sound, ends the loop if the notification never comes.
  while (SoundCore().mciPlaying && steps < 400) {
    Step();
    ++steps;
    if (steps == 50) {
      EXPECT_EQ(Status(id, plat::MCI_STATUS_POSITION), 500);
    }
  }
  // The notification comes with the pass that mixed the song's last 10 ms,
  // and closed the device.
  EXPECT_EQ(steps, 150);
  EXPECT_EQ(Status(id, plat::MCI_STATUS_MODE), -static_cast<int64_t>(plat::MCIERR_INVALID_DEVICE_ID));

  std::string ref = dir_->File("ref.raw");
  ASSERT_TRUE(test::MakeWithTool(
      "fluidsynth -q -ni -F '" + ref + "' -T raw -O s16 -r 44100 " + kFont + " '" + dir_->File("song.mid") + "'", ref));
  std::string reference = test::ReadFileText(ref);
  // 150 windows of 441 frames are 66150 frames, or 1.5 s. Either recording may be longer; only
  // this part is compared.
  const size_t frames = 150 * kWindow;
  ASSERT_GE(reference.size(), frames * 4);
  ASSERT_GE(heard_.samples.size(), frames * 2);
  std::vector<double> ours = RmsWindows(heard_.samples.data(), frames);
  std::vector<double> theirs = RmsWindows(reinterpret_cast<const int16_t*>(reference.data()), frames);
  int compared = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    // The skip also keeps a zero reference out of the division below.
    if (theirs[i] < 30) continue;  // dither around silence
    ++compared;
    // One decibel either way allows a ratio from about 0.89 to 1.12.
    EXPECT_NEAR(20 * std::log10(ours[i] / theirs[i]), 0.0, 1.0) << "window " << i;
  }
  // Guards against a nearly silent reference, where the skip would leave the loop little or
  // nothing to compare.
  EXPECT_GT(compared, 120);
}

TEST_F(Music, TheLoopFlagReplaysFromTheStartAndAStopClosesTheDevice) {
  int music = CreateHandle(&SoundCore().musicHandles);
  ASSERT_GE(music, 0);
  plat::MCIDEVICEID id;
  ASSERT_EQ(Open("song.mid", &id), 0u);
  ASSERT_EQ(SetMciMusicDevice(id, 1), 0);
  ASSERT_EQ(Play(id), 0u);
  // 1600 ms of sound against a song of 1500 ms puts the replay near 100 ms; the lower bound of 80
  // leaves two steps for the restart.
  for (int i = 0; i < 160; ++i) Step();
  EXPECT_EQ(Status(id, plat::MCI_STATUS_MODE), plat::MCI_MODE_PLAY);
  int64_t position = Status(id, plat::MCI_STATUS_POSITION);
  EXPECT_GE(position, 80);
  EXPECT_LE(position, 100) << "the song started again from its start";
  EXPECT_EQ(IsMusicHandlePlaying(music), 1);
  ASSERT_EQ(StopMusicHandle(music), 0);
  EXPECT_EQ(IsMusicHandlePlaying(music), 0);
  EXPECT_EQ(Status(id, plat::MCI_STATUS_MODE), -static_cast<int64_t>(plat::MCIERR_INVALID_DEVICE_ID));
  EXPECT_EQ(DeleteHandle(&SoundCore().musicHandles, music), 0);
  EXPECT_EQ(StopMusicFile(), 0) << "nothing in the slot";
}

TEST_F(Music, ReplayAndStopNotifyTheWindow) {
  plat::MCIDEVICEID id;
  ASSERT_EQ(Open("song.mid", &id), 0u);
  plat::HWND window = WindowCore().run.mainWindow;
  // Takes at most one notification straight from the queue and returns its code, or 0 if there is
  // none. ProcessWindowMessages is not called in this test, as it would take the messages first.
  auto next = [&] {
    plat::MSG msg{};
    return plat::PeekMessageA(&msg, window, plat::MM_MCINOTIFY, plat::MM_MCINOTIFY, plat::PM_REMOVE)
               ? static_cast<int>(msg.wParam)
               : 0;
  };
  ASSERT_EQ(Play(id), 0u);
  plat::knobs::MixAudioFrames(kRate / 2);
  EXPECT_EQ(Status(id, plat::MCI_STATUS_POSITION), 500);
  // The second play asks for a notification too, so the first request is superseded and the new
  // one stays pending until the stop aborts it.
  ASSERT_EQ(Play(id), 0u);
  EXPECT_EQ(next(), static_cast<int>(plat::MCI_NOTIFY_SUPERSEDED));
  EXPECT_EQ(Status(id, plat::MCI_STATUS_POSITION), 500) << "a play without MCI_FROM goes on";
  ASSERT_EQ(plat::mciSendCommandA(id, plat::MCI_STOP, 0, 0), 0u);
  EXPECT_EQ(next(), static_cast<int>(plat::MCI_NOTIFY_ABORTED));
  EXPECT_EQ(Status(id, plat::MCI_STATUS_MODE), plat::MCI_MODE_STOP);
  // The start of 5000 ms lies past the song's 1500 ms.
  plat::MCI_PLAY_PARMS far{0, 5000, 0};
  EXPECT_EQ(plat::mciSendCommandA(id, plat::MCI_PLAY, plat::MCI_FROM, reinterpret_cast<plat::DWORD_PTR>(&far)),
            plat::MCIERR_OUTOFRANGE);
  ASSERT_EQ(plat::mciSendCommandA(id, plat::MCI_CLOSE, 0, 0), 0u);
  // The stop used up the pending request and the refused play asked for none, so the close has
  // nothing to report.
  EXPECT_EQ(next(), 0);
  EXPECT_EQ(plat::mciSendCommandA(id, plat::MCI_CLOSE, 0, 0), plat::MCIERR_INVALID_DEVICE_ID);
}

TEST_F(Music, OnlyWholeMidiFilesAndAFontThatLoadsOpen) {
  std::string song = Song();
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string longTrack = song;
  // Offset 18 is the top byte of the track length, after 4 + 4 + 6 bytes of header and the 4 of
  // "MTrk". Setting it to 1 adds 16 MiB to the length.
  longTrack[18] = 0x01;  // the track's length runs past the file
  // The end-of-track event gives way to the undefined status 0xF5. The size stays the same, so the
  // track length still fits and only the event is wrong.
  std::string badEvent = song.substr(0, song.size() - 4) + std::string("\x00\xF5\x00\x00", 4);
  // The 20-byte case ends in the middle of the track length, which takes bytes 18 to 21.
  const Case cases[] = {
      {"empty.mid", ""},
      {"riff.mid", "RIFF" + song.substr(4)},
      {"short.mid", song.substr(0, 20)},
      {"long.mid", longTrack},
      {"event.mid", badEvent},
  };
  for (const Case& c : cases) {
    std::ofstream(dir_->File(c.name), std::ios::binary) << c.bytes;
    plat::MCIDEVICEID id;
    EXPECT_EQ(Open(c.name, &id), plat::MCIERR_INVALID_FILE) << c.name;
  }
  plat::MCIDEVICEID id;
  EXPECT_EQ(Open("missing.mid", &id), plat::MCIERR_FILE_NOT_FOUND);
  EXPECT_EQ(Open("song.mid", &id, "waveaudio"), plat::MCIERR_INVALID_DEVICE_NAME);
  plat::SetMidiSoundFontPath((dir_->path() + "/none.sf2").c_str());
  EXPECT_EQ(Open("song.mid", &id), plat::MCIERR_CANNOT_LOAD_DRIVER);
  plat::SetMidiSoundFontPath(nullptr);
  // The same song opens once the font path is reset, which shows that the font alone caused the
  // error before.
  ASSERT_EQ(Open("song.mid", &id), 0u);
  EXPECT_EQ(plat::mciSendCommandA(id, 0x0999, 0, 0), plat::MCIERR_UNRECOGNIZED_COMMAND);
  // This device was never handed to the music state, so the test closes it itself.
  EXPECT_EQ(plat::mciSendCommandA(id, plat::MCI_CLOSE, 0, 0), 0u);
}

}  // namespace
}  // namespace zt
