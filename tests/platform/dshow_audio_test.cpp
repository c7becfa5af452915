// The DirectShow stand-in's audio renderer as a listener hears it: an MP3
// graph (made by sox and lame) plays into the DirectSound stand-in on the
// manual audio clock, and the output tap tells whether sound comes out while
// the graph runs, pauses and runs again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/knobs.h"
#include "platform/dshow/mem_reader.h"
#include "platform/dsound/knobs.h"
#include "tests/platform/dshow_pins.h"
#include "tests/test_util.h"
#include "tests/tool_output.h"
#include "tests/wait_until.h"

namespace plat {
namespace {

const bool kDummyDriver = (setenv("SDL_AUDIODRIVER", "dummy", 0), true);

using test::PinOf;
using test::Query;

// What the tap heard: whether any byte differs from the output's silence.
struct Listener {
  BYTE silence = 0;
  bool heardSound = false;
  static void Tap(const void* bytes, size_t size, void* user) {
    auto* l = static_cast<Listener*>(user);
    const auto* p = static_cast<const BYTE*>(bytes);
    for (size_t i = 0; i < size; ++i) l->heardSound = l->heardSound || p[i] != l->silence;
  }
};

class AudioRendererOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(zt::test::HaveTool("lame") && zt::test::HaveTool("sox"));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  static void TearDownTestSuite() { CoUninitialize(); }

  void SetUp() override {
    // Three seconds of a tone: more than the renderer's one-second buffer, so
    // the stream is still running whenever the test pauses it.
    std::string wav = dir_.File("tone.wav"), mp3 = dir_.File("tone.mp3");
    ASSERT_TRUE(zt::test::MakeWithTool("sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' synth 3 sine 440", wav));
    ASSERT_TRUE(zt::test::MakeWithTool("lame --quiet -b 128 '" + wav + "' '" + mp3 + "'", mp3));
    mp3_ = zt::test::ReadFileText(mp3);

    knobs::SetManualAudioClock(true);
    knobs::SetAudioOutputTap(&Listener::Tap, &listener_);
    void* out = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &out), S_OK);
    graph_ = static_cast<IGraphBuilder*>(out);
    stream_ = CreateMemStream(reinterpret_cast<const BYTE*>(mp3_.data()), static_cast<LONGLONG>(mp3_.size()));
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Stream;
    type.subtype = MEDIASUBTYPE_MPEG1Audio;
    HRESULT hr;
    reader_ = CreateMemReader(stream_, &type, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(graph_->AddFilter(MemReaderFilter(reader_), u"MemFile"), S_OK);
    IPin* pin = PinOf(MemReaderFilter(reader_), PINDIR_OUTPUT);
    ASSERT_EQ(graph_->Render(pin), S_OK);
    pin->Release();
    control_ = Query<IMediaControl>(graph_, IID_IMediaControl);
    ASSERT_NE(control_, nullptr);
  }
  void TearDown() override {
    if (control_) {
      control_->Stop();
      control_->Release();
    }
    if (graph_) graph_->Release();
    if (reader_) DeleteMemReader(reader_);
    if (stream_) DeleteMemStream(stream_);
    knobs::SetAudioOutputTap(nullptr, nullptr);
    knobs::SetManualAudioClock(false);
    knobs::SetSoundDeviceAvailable(true);
    EXPECT_EQ(knobs::GetLiveDirectShowObjectCount(), 0) << "a graph object leaked";
  }

  // The renderer's sound buffer, the only one in this program.
  static knobs::SoundBufferState RendererBuffer() {
    std::vector<knobs::SoundBufferState> buffers = knobs::GetSoundBufferStates();
    return buffers.size() == 1 ? buffers[0] : knobs::SoundBufferState{};
  }
  // A tenth of a second of output: whether any of it was sound.
  bool MixATenth() {
    WAVEFORMATEX out = knobs::GetAudioOutputFormat();
    listener_.silence = out.wBitsPerSample == 8 ? 0x80 : 0;
    listener_.heardSound = false;
    knobs::MixAudioFrames(static_cast<int>(out.nSamplesPerSec / 10));
    return listener_.heardSound;
  }
  // Mixes until the running graph's tone comes out.
  bool HearTheTone() {
    return zt::test::WaitUntil([&] { return MixATenth(); });
  }

  zt::test::TempFolder dir_{"zt_dshow_audio"};
  std::string mp3_;
  IGraphBuilder* graph_ = nullptr;
  Z_CMemStream* stream_ = nullptr;
  Z_CMemReader* reader_ = nullptr;
  IMediaControl* control_ = nullptr;
  Listener listener_;
};

TEST_F(AudioRendererOutput, APausedGraphFallsSilentAndRunsOnWhereItStopped) {
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(HearTheTone());
  EXPECT_TRUE(RendererBuffer().playing);
  // The stream goes on beyond its first sample: a second more of output
  // brings the tone in every tenth (each waits for the writer to catch up).
  for (int tenth = 0; tenth < 10; ++tenth) ASSERT_TRUE(HearTheTone()) << tenth;

  ASSERT_EQ(control_->Pause(), S_OK);
  knobs::SoundBufferState paused = RendererBuffer();
  EXPECT_FALSE(paused.playing);
  // Half a second later nothing has been heard and the cursor has not moved.
  for (int tenth = 0; tenth < 5; ++tenth) EXPECT_FALSE(MixATenth()) << tenth;
  EXPECT_EQ(RendererBuffer().playPosition, paused.playPosition);
  EXPECT_EQ(RendererBuffer().stops, paused.stops);

  // Running again, the tone comes back from the same buffer.
  ASSERT_EQ(control_->Run(), S_OK);
  EXPECT_TRUE(RendererBuffer().playing);
  EXPECT_EQ(RendererBuffer().serial, paused.serial);
  EXPECT_TRUE(HearTheTone());
  EXPECT_NE(RendererBuffer().playPosition, paused.playPosition);
}

// Paused before it ever ran, the graph has cued its sound without playing it.
TEST_F(AudioRendererOutput, AGraphPausedFromStoppedStaysSilent) {
  ASSERT_EQ(control_->Pause(), S_OK);
  LONG state = -1;
  EXPECT_EQ(control_->GetState(60000, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  for (int tenth = 0; tenth < 5; ++tenth) EXPECT_FALSE(MixATenth()) << tenth;
  EXPECT_FALSE(RendererBuffer().playing);
  EXPECT_EQ(RendererBuffer().plays, 0);
}

// The renderer copies its sound only where the mixer will not take it while
// the copy goes on: never into the span from the play cursor to the write
// cursor of its playing buffer, from its first sample on. The output is
// mixed as the renderer's copies answer it, not at the test's own pace: a
// tenth mixed while a copy goes on carries the cursors further than the
// span the renderer leaves, so the first copy goes in before anything is
// mixed and each tenth after it waits for the copy into the room it freed.
// A second and a half of output takes the cursors round the one-second ring
// and on, and the three-second tone still has sound for every tenth's room.
TEST_F(AudioRendererOutput, TheRendererLeavesTheMixersNextSpanAlone) {
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(zt::test::WaitUntil([] { return RendererBuffer().locks >= 1; })) << "no first copy";
  EXPECT_TRUE(RendererBuffer().playing);
  for (int tenth = 0; tenth < 15; ++tenth) {
    const int copies = RendererBuffer().locks;
    MixATenth();
    ASSERT_TRUE(zt::test::WaitUntil([&] { return RendererBuffer().locks > copies; })) << tenth;
  }
  EXPECT_EQ(RendererBuffer().locksIntoNextMix, 0);
}

// Without a sound device the graph refuses to run, says why and falls back to
// stopped with nothing half-open; once a device is there it plays.
TEST_F(AudioRendererOutput, WithoutASoundDeviceTheGraphRefusesToRun) {
  knobs::SetSoundDeviceAvailable(false);
  EXPECT_EQ(control_->Run(), DSERR_NODRIVER);
  LONG state = -1;
  EXPECT_EQ(control_->GetState(60000, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_TRUE(knobs::GetSoundBufferStates().empty());

  knobs::SetSoundDeviceAvailable(true);
  ASSERT_EQ(control_->Run(), S_OK);
  EXPECT_TRUE(HearTheTone());
}

}  // namespace
}  // namespace plat
