// The DirectShow stand-in's graph pieces, driven through their interfaces:
// intelligent connect, media-type agreement, allocators and samples, the
// streaming thread's push delivery, the clock and the events. The MP3 is
// made by lame; the mpg123 command's decode gives the PCM size.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/knobs.h"
#include "platform/dshow/mem_reader.h"
#include "platform/dshow/sample_grabber.h"
#include "platform/dsound/knobs.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/knobs.h"
#include "tests/platform/dshow_pins.h"
#include "tests/test_util.h"
#include "tests/tool_output.h"
#include "tests/wait_until.h"

namespace plat {
namespace {

template <class T>
T* Create(const CLSID& clsid, const IID& iid) {
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &out), S_OK);
  return static_cast<T*>(out);
}

using test::PinOf;
using test::Query;

// The filters of the graph by name, in enumeration order.
std::vector<std::u16string> FilterNames(IGraphBuilder* graph) {
  std::vector<std::u16string> names;
  IEnumFilters* list = nullptr;
  graph->EnumFilters(&list);
  IBaseFilter* f = nullptr;
  ULONG fetched = 0;
  while (list->Next(1, &f, &fetched) == S_OK) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    if (info.pGraph) info.pGraph->Release();
    names.push_back(info.achName);
    f->Release();
  }
  list->Release();
  return names;
}

// The name of the filter downstream of `filter`'s output pin.
std::u16string Downstream(IBaseFilter* filter) {
  IPin* out = PinOf(filter, PINDIR_OUTPUT);
  IPin* other = nullptr;
  std::u16string name;
  if (out && out->ConnectedTo(&other) == S_OK) {
    PIN_INFO info{};
    other->QueryPinInfo(&info);
    FILTER_INFO f{};
    info.pFilter->QueryFilterInfo(&f);
    if (f.pGraph) f.pGraph->Release();
    name = f.achName;
    info.pFilter->Release();
    other->Release();
  }
  if (out) out->Release();
  return name;
}

struct Grabbed {
  std::string pcm;
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
};

int Collect(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, BOOL, void* context) {
  auto* g = static_cast<Grabbed*>(context);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  g->pcm.append(reinterpret_cast<char*>(data), static_cast<size_t>(sample->GetActualDataLength()));
  g->times.emplace_back(*start, *stop);
  return 0;
}

class DirectShow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(zt::test::HaveTool("lame") && zt::test::HaveTool("mpg123") && zt::test::HaveTool("sox"));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  static void TearDownTestSuite() { CoUninitialize(); }
  void TearDown() override {
    Close();
    EXPECT_EQ(knobs::GetLiveDirectShowObjectCount(), 0) << "a graph object leaked";
  }

  // An MP3 of `seconds` at 44100 Hz stereo, and the PCM bytes the mpg123
  // command decodes from it.
  void MakeMp3(double seconds) {
    std::string wav = dir_.File("s.wav"), mp3 = dir_.File("s.mp3"), raw = dir_.File("s.raw");
    ASSERT_TRUE(zt::test::MakeWithTool(
        "sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds) + " sine 440", wav));
    ASSERT_TRUE(zt::test::MakeWithTool("lame --quiet -b 128 '" + wav + "' '" + mp3 + "'", mp3));
    ASSERT_TRUE(zt::test::MakeWithTool("mpg123 -q --no-gapless -e s16 -O '" + raw + "' '" + mp3 + "'", raw,
                                       zt::test::Pcm16Bytes(mp3)));
    mp3_ = zt::test::ReadFileText(mp3);
    commandPcm_ = zt::test::ReadFileText(raw).size();
  }

  // A graph holding the memory reader over the MP3 as "MemFile", optionally
  // behind a grabber of PCM.
  void Open(bool withGrabber) {
    graph_ = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    stream_ = CreateMemStream(reinterpret_cast<const BYTE*>(mp3_.data()), static_cast<LONGLONG>(mp3_.size()));
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Stream;
    type.subtype = MEDIASUBTYPE_MPEG1Audio;
    HRESULT hr;
    reader_ = CreateMemReader(stream_, &type, &hr);
    ASSERT_EQ(hr, S_OK);
    if (withGrabber) {
      grabber_ = CreateSampleGrabber(&hr);
      AM_MEDIA_TYPE pcm{};
      pcm.majortype = MEDIATYPE_Audio;
      pcm.subtype = MEDIASUBTYPE_PCM;
      ASSERT_EQ(SampleGrabberInterface(grabber_)->SetAcceptedMediaType(&pcm), S_OK);
      SampleGrabberInterface(grabber_)->SetCallback(&Collect, &grabbed_);
      ASSERT_EQ(graph_->AddFilter(SampleGrabberFilter(grabber_), u"SampleGrabber"), S_OK);
    }
    ASSERT_EQ(graph_->AddFilter(MemReaderFilter(reader_), u"MemFile"), S_OK);
  }
  void Close() {
    if (graph_) graph_->Release();
    if (grabber_) SampleGrabberFilter(grabber_)->Release();
    if (reader_) DeleteMemReader(reader_);
    if (stream_) DeleteMemStream(stream_);
    graph_ = nullptr;
    grabber_ = nullptr;
    reader_ = nullptr;
    stream_ = nullptr;
  }
  HRESULT RenderReader() {
    IPin* out = PinOf(MemReaderFilter(reader_), PINDIR_OUTPUT);
    HRESULT hr = graph_->Render(out);
    out->Release();
    return hr;
  }
  // Runs the graph and waits for its end; the completion code.
  LONG RunToEnd(bool withClock) {
    auto* control = Query<IMediaControl>(graph_, IID_IMediaControl);
    auto* event = Query<IMediaEvent>(graph_, IID_IMediaEvent);
    if (!withClock) {
      auto* filter = Query<IMediaFilter>(graph_, IID_IMediaFilter);
      filter->SetSyncSource(nullptr);
      filter->Release();
    }
    EXPECT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(event->WaitForCompletion(zt::test::kWaitGuardSeconds * 1000, &code), S_OK);
    control->Stop();
    control->Release();
    event->Release();
    return code;
  }

  zt::test::TempFolder dir_{"zt_dshow"};
  std::string mp3_;
  size_t commandPcm_ = 0;
  IGraphBuilder* graph_ = nullptr;
  Z_CMemStream* stream_ = nullptr;
  Z_CMemReader* reader_ = nullptr;
  Z_CSampleGrabber* grabber_ = nullptr;
  Grabbed grabbed_;
};

TEST_F(DirectShow, RenderTakesFiltersOfTheGraphFirstThenRegisteredOnesByMerit) {
  MakeMp3(0.5);
  Open(true);
  ASSERT_EQ(RenderReader(), S_OK);
  // The decoder and the audio renderer came from the registered filters;
  // the grabber, already in the graph, took the PCM on its way.
  EXPECT_EQ(FilterNames(graph_), (std::vector<std::u16string>{u"Default DirectSound Device", u"MPEG Audio Decoder",
                                                              u"MemFile", u"SampleGrabber"}));
  EXPECT_EQ(Downstream(MemReaderFilter(reader_)), u"MPEG Audio Decoder");
  EXPECT_EQ(Downstream(SampleGrabberFilter(grabber_)), u"Default DirectSound Device");

  AM_MEDIA_TYPE type{};
  ASSERT_EQ(SampleGrabberInterface(grabber_)->GetConnectedMediaType(&type), S_OK);
  EXPECT_TRUE(type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM &&
              type.formattype == FORMAT_WaveFormatEx);
  ASSERT_GE(type.cbFormat, sizeof(WAVEFORMATEX));
  WAVEFORMATEX f;
  std::memcpy(&f, type.pbFormat, sizeof f);
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.nBlockAlign, 4);
  FreeMediaType(type);

  // Rendering again: the pin is taken.
  EXPECT_EQ(RenderReader(), VFW_E_ALREADY_CONNECTED);
}

TEST_F(DirectShow, RenderThatFailsLeavesTheGraphAsItWas) {
  mp3_ = std::string(4000, 'z');
  Open(true);
  EXPECT_EQ(RenderReader(), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(FilterNames(graph_), (std::vector<std::u16string>{u"MemFile", u"SampleGrabber"}));
  Close();

  // Without the decoder on the system, no chain reaches a renderer.
  MakeMp3(0.2);
  knobs::SetDirectShowFilterAvailable(CLSID_CMpegAudioCodec, false);
  Open(false);
  EXPECT_EQ(RenderReader(), VFW_E_CANNOT_RENDER);
  IBaseFilter* decoder = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_CMpegAudioCodec, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&decoder)),
            REGDB_E_CLASSNOTREG);
  knobs::SetDirectShowFilterAvailable(CLSID_CMpegAudioCodec, true);
}

TEST_F(DirectShow, WithoutAClockTheStreamRunsToItsEndAtOnce) {
  MakeMp3(3.0);
  Open(true);
  ASSERT_EQ(RenderReader(), S_OK);
  // The audio renderer gives way to a null renderer, as a decode does.
  IPin* grabberOut = PinOf(SampleGrabberFilter(grabber_), PINDIR_OUTPUT);
  IPin* audioIn = nullptr;
  ASSERT_EQ(grabberOut->ConnectedTo(&audioIn), S_OK);
  EXPECT_EQ(graph_->Disconnect(audioIn), S_OK);
  EXPECT_EQ(graph_->Disconnect(grabberOut), S_OK);
  audioIn->Release();
  auto* null = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
  ASSERT_EQ(graph_->AddFilter(null, u"File Renderer"), S_OK);
  IPin* nullIn = PinOf(null, PINDIR_INPUT);
  ASSERT_EQ(graph_->Connect(grabberOut, nullIn), S_OK);
  nullIn->Release();
  grabberOut->Release();
  null->Release();

  // Decoded at once: on a manual clock that nothing moves, a graph that kept
  // the sound's pace would wait for it forever, and a wait that moved it
  // would show.
  knobs::SetManualClock(true);
  const uint64_t clockBefore = kernel::ClockNanoseconds();
  EXPECT_EQ(RunToEnd(false), EC_COMPLETE) << "3 s of sound, decoded without waiting for the clock";
  EXPECT_EQ(kernel::ClockNanoseconds(), clockBefore) << "the decode waited on the clock";
  knobs::SetManualClock(false);
  // Every frame's samples, the Info frame's silence first.
  EXPECT_EQ(grabbed_.pcm.size(), commandPcm_ + 1152 * 4);
  // Sample times follow on from each other from 0.
  ASSERT_FALSE(grabbed_.times.empty());
  EXPECT_EQ(grabbed_.times.front().first, 0);
  for (size_t i = 1; i < grabbed_.times.size(); ++i) EXPECT_EQ(grabbed_.times[i].first, grabbed_.times[i - 1].second);
  EXPECT_EQ(grabbed_.times.back().second,
            static_cast<REFERENCE_TIME>(grabbed_.pcm.size() / 4) * kReferenceTimePerSecond / 44100);
}

TEST_F(DirectShow, TheAudioRendererPlaysAtTheSoundsPace) {
  MakeMp3(0.6);
  Open(false);
  ASSERT_EQ(RenderReader(), S_OK);
  auto* audio = Query<IBasicAudio>(graph_, IID_IBasicAudio);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->put_Volume(-600), S_OK);
  EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(audio->put_Balance(10001), E_INVALIDARG);
  LONG volume = 0;
  audio->get_Volume(&volume);
  EXPECT_EQ(volume, -600);
  audio->Release();
  // The graph's own clock is the renderer's.
  IReferenceClock* clock = nullptr;
  auto* filter = Query<IMediaFilter>(graph_, IID_IMediaFilter);
  auto* control = Query<IMediaControl>(graph_, IID_IMediaControl);
  EXPECT_EQ(control->Pause(), S_OK);
  filter->GetSyncSource(&clock);
  EXPECT_NE(clock, nullptr);
  if (clock) clock->Release();
  EXPECT_EQ(control->Stop(), S_OK);
  control->Release();
  filter->Release();

  // Played, not skipped: the completion comes only after the output has
  // mixed the sound, counted in the output's own frames (silence left out).
  struct Output {
    std::mutex lock;
    std::string bytes;
  } output;
  knobs::SetAudioOutputTap(
      [](const void* bytes, size_t size, void* user) {
        auto* o = static_cast<Output*>(user);
        std::lock_guard locked(o->lock);
        o->bytes.append(static_cast<const char*>(bytes), size);
      },
      &output);
  EXPECT_EQ(RunToEnd(true), EC_COMPLETE);
  knobs::SetAudioOutputTap(nullptr, nullptr);
  const WAVEFORMATEX format = knobs::GetAudioOutputFormat();
  const char silence = format.wBitsPerSample == 8 ? '\x80' : '\0';
  size_t soundFrames = 0;
  for (size_t at = 0; at + format.nBlockAlign <= output.bytes.size(); at += format.nBlockAlign) {
    const char* frame = output.bytes.data() + at;
    if (std::any_of(frame, frame + format.nBlockAlign, [&](char b) { return b != silence; })) soundFrames++;
  }
  EXPECT_GE(soundFrames, format.nSamplesPerSec * 4 / 10) << "played, not skipped";
}

TEST_F(DirectShow, StopEndsTheStreamingThreadWhereverItWaits) {
  MakeMp3(5.0);
  Open(false);
  ASSERT_EQ(RenderReader(), S_OK);
  auto* control = Query<IMediaControl>(graph_, IID_IMediaControl);
  // Paused: the renderer holds the first sample and the decoder waits.
  EXPECT_EQ(control->Pause(), S_OK);
  LONG state = -1;
  EXPECT_EQ(control->GetState(60000, &state), S_OK);
  EXPECT_EQ(control->Stop(), S_OK);
  // Running: once a tenth of a second has played the decoder has filled the
  // device buffer and waits for room.
  EXPECT_EQ(control->Run(), S_OK);
  auto* seeking = Query<IMediaSeeking>(graph_, IID_IMediaSeeking);
  EXPECT_TRUE(zt::test::WaitUntil([&] {
    LONGLONG position = 0;
    return SUCCEEDED(seeking->GetCurrentPosition(&position)) && position >= kReferenceTimePerSecond / 10;
  }));
  seeking->Release();
  IPin* out = PinOf(MemReaderFilter(reader_), PINDIR_OUTPUT);
  EXPECT_EQ(graph_->Disconnect(out), VFW_E_NOT_STOPPED);
  EXPECT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(graph_->Disconnect(out), S_OK);
  out->Release();
  state = -1;
  control->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  control->Release();
}

TEST_F(DirectShow, TheDecodersErrorAbortsTheGraph) {
  MakeMp3(2.0);
  Open(true);
  ASSERT_EQ(RenderReader(), S_OK);
  knobs::SetMpegDecoderFailAfter(1);
  EXPECT_EQ(RunToEnd(false), EC_ERRORABORT);
  knobs::SetMpegDecoderFailAfter(-1);
}

// The decoder's input takes a stream only when its first frames give a
// format: bytes that hold no MPEG audio leave the pins unconnected.
TEST_F(DirectShow, TheDecoderRefusesStreamsWithoutMpegAudio) {
  const std::pair<const char*, std::string> cases[] = {
      {"zeros", std::string(8192, '\0')},
      {"text", std::string(8192, 'a')},
      {"a WAVE header", "RIFF\x24\x00\x00\x00WAVEfmt " + std::string(8000, '\x11')},
  };
  for (const auto& [what, bytes] : cases) {
    mp3_ = bytes;
    Open(false);
    auto* decoder = Create<IBaseFilter>(CLSID_CMpegAudioCodec, IID_IBaseFilter);
    ASSERT_EQ(graph_->AddFilter(decoder, u"Decoder"), S_OK);
    IPin* readerOut = PinOf(MemReaderFilter(reader_), PINDIR_OUTPUT);
    IPin* decoderIn = PinOf(decoder, PINDIR_INPUT);
    EXPECT_NE(graph_->ConnectDirect(readerOut, decoderIn, nullptr), S_OK) << what;
    IPin* peer = nullptr;
    EXPECT_EQ(decoderIn->ConnectedTo(&peer), VFW_E_NOT_CONNECTED) << what;
    if (peer) peer->Release();
    readerOut->Release();
    decoderIn->Release();
    decoder->Release();
    Close();
  }
}

TEST_F(DirectShow, PinsRefuseWhatTheyCannotDo) {
  MakeMp3(0.2);
  Open(true);
  IPin* readerOut = PinOf(MemReaderFilter(reader_), PINDIR_OUTPUT);
  IPin* grabberIn = PinOf(SampleGrabberFilter(grabber_), PINDIR_INPUT);
  IPin* grabberOut = PinOf(SampleGrabberFilter(grabber_), PINDIR_OUTPUT);
  // An output to an output, and a type the grabber was told not to take.
  EXPECT_EQ(graph_->ConnectDirect(readerOut, grabberOut, nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(graph_->ConnectDirect(readerOut, grabberIn, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(grabberIn->QueryAccept(nullptr), E_POINTER);
  AM_MEDIA_TYPE type{};
  EXPECT_EQ(grabberIn->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
  // Names stay unique in a graph.
  auto* n1 = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
  auto* n2 = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
  EXPECT_EQ(graph_->AddFilter(n1, u"Null"), S_OK);
  EXPECT_EQ(graph_->AddFilter(n2, u"Null"), S_OK);
  EXPECT_EQ(graph_->AddFilter(n2, u"Again"), E_INVALIDARG);
  IBaseFilter* found = nullptr;
  EXPECT_EQ(graph_->FindFilterByName(u"Null 0001", &found), S_OK);
  EXPECT_EQ(found, n2);
  if (found) found->Release();
  EXPECT_EQ(graph_->RemoveFilter(n1), S_OK);
  EXPECT_EQ(graph_->RemoveFilter(n1), VFW_E_NOT_FOUND);
  n1->Release();
  n2->Release();
  readerOut->Release();
  grabberIn->Release();
  grabberOut->Release();
}

TEST_F(DirectShow, WithoutARendererClockTheGraphTakesTheSystemClock) {
  graph_ = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
  auto* null = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
  CLSID clsid{};
  EXPECT_EQ(null->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NullRenderer);
  EXPECT_EQ(null->GetClassID(nullptr), E_POINTER);
  ASSERT_EQ(graph_->AddFilter(null, u"Null"), S_OK);
  auto* control = Query<IMediaControl>(graph_, IID_IMediaControl);
  ASSERT_EQ(control->Pause(), S_OK);
  IReferenceClock* clock = nullptr;
  ASSERT_EQ(null->GetSyncSource(&clock), S_OK);
  ASSERT_NE(clock, nullptr) << "the filters share the graph's clock";
  // On its own it tells the system's monotonic time: 20 ms of that clock
  // after a reading it has moved on at least as far, and between two
  // readings it moves no further than that clock did around them (a tick of
  // rounding).
  REFERENCE_TIME a = 0, b = 0;
  const int64_t before = zt::test::MonotonicNanoseconds();
  clock->GetTime(&a);
  const int64_t afterA = zt::test::MonotonicNanoseconds();
  ASSERT_TRUE(zt::test::WaitUntil([&] { return zt::test::MonotonicNanoseconds() - afterA >= 20'000'000; }));
  clock->GetTime(&b);
  const int64_t after = zt::test::MonotonicNanoseconds();
  EXPECT_GE(b - a, 20 * kReferenceTimePerSecond / 1000);
  EXPECT_LE(b - a, (after - before) / 100 + 1);
  // It tells the time the program's other clocks tell: on the manual clock
  // it moves as that does, and only then.
  knobs::SetManualClock(true);
  clock->GetTime(&a);
  knobs::AdvanceManualClock(250'000'000);
  clock->GetTime(&b);
  knobs::SetManualClock(false);
  EXPECT_EQ(b - a, kReferenceTimePerSecond / 4);
  clock->Release();
  control->Stop();
  control->Release();
  null->Release();
}

TEST(DirectShowAllocator, SamplesComeBackAndDecommitWakesWaiters) {
  IMemAllocator* allocator = dshow::CreateMemAllocator();
  ALLOCATOR_PROPERTIES want{2, 100, 16, 0}, got{};
  ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
  EXPECT_EQ(got.cBuffers, 2);
  EXPECT_EQ(got.cbBuffer, 100);
  IMediaSample* a = nullptr;
  IMediaSample* b = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(allocator->SetProperties(&want, &got), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(a->GetSize(), 100);
  EXPECT_EQ(a->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
  REFERENCE_TIME start = 5, stop = 9;
  a->SetTime(&start, &stop);

  // Both out: the next GetBuffer waits until one comes back, fresh.
  IMediaSample* c = nullptr;
  std::thread waiter([&] { allocator->GetBuffer(&c, nullptr, nullptr, 0); });
  EXPECT_TRUE(zt::test::WaitUntil([&] { return dshow::WaitingForBuffer(allocator) == 1; }));
  EXPECT_EQ(c, nullptr);
  a->Release();
  waiter.join();
  ASSERT_NE(c, nullptr);
  REFERENCE_TIME s, e;
  EXPECT_TRUE(FAILED(c->GetTime(&s, &e))) << "a returned sample starts without times";

  // A waiter is woken by Decommit.
  HRESULT waited = S_OK;
  IMediaSample* d = nullptr;
  std::thread second([&] { waited = allocator->GetBuffer(&d, nullptr, nullptr, 0); });
  EXPECT_TRUE(zt::test::WaitUntil([&] { return dshow::WaitingForBuffer(allocator) == 1; }));
  allocator->Decommit();
  second.join();
  EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
  b->Release();
  c->Release();
  allocator->Release();
}

}  // namespace
}  // namespace plat
