// Sound: decoding a three-minute Ogg Vorbis piece through ConvertSoundAtOnce
// against a bare ov_read loop over the same bytes (the conversion's
// overhead), playing it as a stream-like sound (ring refills and mixing on
// the manual audio clock) against the same bare decode (the ring
// machinery's overhead), and the DirectSound stand-in's mixer with 32 buffers at mixed
// frequencies, volumes and pans against OpenAL Soft's loopback device (its
// linear resampler) mixing the same sources. Both mixers render one second
// of 44100 Hz 16-bit stereo per iteration. The same three minutes as an MP3
// (lame) through the audio compression manager and through a filter graph
// (its decoding on the graph's streaming thread: the whole process's CPU
// time on both sides) against a bare mpg123_read loop, and as IMA and MS
// ADPCM WAVE files (sox) through it against libsndfile reading the same
// images from memory as 16-bit. The ratios are printed at the end.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <sndfile.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/files/memory_stream.h"
#include "engine/sound/acm_convert.h"
#include "engine/sound/sound_convert.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "platform/com/com.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/knobs.h"
#include "platform/platform_families.h"
#include "tools/gamedata/sound.h"

namespace {

constexpr int kOutputRate = 44100;
constexpr int kVoices = 32;

// Three minutes of the game's race music, encoded as the game ships it.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// Where the generated files are kept: $ZT_BENCH_DATA when it is set
// (bench/compare.sh runs each side in a process of its own and shares one
// folder, so that each file is made once), else a folder of this run's own,
// removed at the end.
bool g_ownFolder = false;
const std::string& DataFolder() {
  static const std::string folder = [] {
    if (const char* shared = std::getenv("ZT_BENCH_DATA"); shared && *shared) return std::string(shared);
    char pattern[] = "/tmp/zt_sound_bench_XXXXXX";
    g_ownFolder = mkdtemp(pattern) != nullptr;
    return g_ownFolder ? std::string(pattern) : std::string("/tmp");
  }();
  return folder;
}

const std::vector<uint8_t>& ThreeMinuteOgg() {
  static const std::vector<uint8_t> ogg = [] {
    const std::string path = DataFolder() + "/music.ogg";
    if (Exists(path)) return ReadAll(path);
    zt::gamedata::Pcm music = zt::gamedata::Music("BlueSky.ogg");
    zt::gamedata::Pcm long3{music.channels, {}};
    const size_t want = static_cast<size_t>(180) * zt::gamedata::kRate * music.channels;
    while (long3.samples.size() < want)
      long3.samples.insert(long3.samples.end(), music.samples.begin(), music.samples.end());
    long3.samples.resize(want);
    std::vector<uint8_t> bytes = zt::gamedata::EncodeOgg(long3, 0.4f, 7);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }();
  return ogg;
}

// The whole conversion of a file image, as a memory sound load makes it.
void ConvertImage(benchmark::State& state, const std::vector<uint8_t>& image, uint32_t disableMask) {
  for (auto _ : state) {
    zt::MemoryStream* stream = zt::OpenMemoryStream(image.data(), static_cast<uint32_t>(image.size()));
    zt::SoundConvertRecord record;
    if (zt::OpenSoundConversion(&record, zt::GetMemoryStreamFunctions(), reinterpret_cast<zt::StreamHandle>(stream),
                                disableMask, 2, 0) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    plat::WAVEFORMATEX format;
    unsigned char* pcm;
    int bytes;
    zt::ConvertSoundAtOnce(&record, &format, &pcm, &bytes);
    benchmark::DoNotOptimize(pcm[bytes / 2]);
    zt::MemFree(pcm);
    zt::CloseSoundConversion(&record);
    zt::CloseMemoryStream(reinterpret_cast<zt::StreamHandle>(stream));
  }
}

void BM_ConvertSoundAtOnce(benchmark::State& state) { ConvertImage(state, ThreeMinuteOgg(), 0); }
BENCHMARK(BM_ConvertSoundAtOnce)->Unit(benchmark::kMillisecond);

struct Memory {
  const std::vector<uint8_t>* data;
  size_t at;
};
size_t MemRead(void* out, size_t size, size_t count, void* source) {
  auto* m = static_cast<Memory*>(source);
  size_t n = std::min(size * count, m->data->size() - m->at);
  std::memcpy(out, m->data->data() + m->at, n);
  m->at += n;
  return size ? n / size : 0;
}
int MemSeek(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(source);
  int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(m->at) : whence == SEEK_END ? m->data->size() : 0;
  m->at = static_cast<size_t>(std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(m->data->size())));
  return 0;
}
long MemTell(void* source) { return static_cast<long>(static_cast<Memory*>(source)->at); }

// What any program must do at least: ov_read into one buffer of the whole PCM.
void BM_BareOvRead(benchmark::State& state) {
  const auto& ogg = ThreeMinuteOgg();
  for (auto _ : state) {
    Memory m{&ogg, 0};
    OggVorbis_File f;
    ov_open_callbacks(&m, &f, nullptr, 0, ov_callbacks{&MemRead, &MemSeek, nullptr, &MemTell});
    size_t total = static_cast<size_t>(ov_pcm_total(&f, -1)) * ov_info(&f, -1)->channels * 2;
    auto* pcm = static_cast<char*>(std::malloc(total));
    size_t at = 0;
    int link;
    long got;
    while (at < total &&
           (got = ov_read(&f, pcm + at, static_cast<int>(std::min<size_t>(4096, total - at)), 0, 2, 1, &link)) != 0)
      if (got > 0) at += static_cast<size_t>(got);
    benchmark::DoNotOptimize(pcm[at / 2]);
    std::free(pcm);
    ov_clear(&f);
  }
}
BENCHMARK(BM_BareOvRead)->Unit(benchmark::kMillisecond);

// The three minutes as files of the outside encoders, made once.
struct EncodedFiles {
  std::string folder;
  std::string wav, mp3, ima, ms;
  std::vector<uint8_t> mp3Bytes, imaBytes, msBytes;
};
const EncodedFiles& Encoded() {
  static const EncodedFiles files = [] {
    EncodedFiles f;
    f.folder = DataFolder();
    f.wav = f.folder + "/music.wav";
    f.mp3 = f.folder + "/music.mp3";
    f.ima = f.folder + "/ima.wav";
    f.ms = f.folder + "/ms.wav";
    if (Exists(f.mp3) && Exists(f.ima) && Exists(f.ms)) {
      f.mp3Bytes = ReadAll(f.mp3);
      f.imaBytes = ReadAll(f.ima);
      f.msBytes = ReadAll(f.ms);
      return f;
    }
    zt::gamedata::Pcm music = zt::gamedata::Music("BlueSky.ogg");
    const size_t want = static_cast<size_t>(180) * zt::gamedata::kRate * music.channels;
    std::vector<int16_t> pcm;
    while (pcm.size() < want)
      for (float v : music.samples)
        pcm.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767)));
    pcm.resize(want);
    SF_INFO info{};
    info.samplerate = zt::gamedata::kRate;
    info.channels = music.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(f.wav.c_str(), SFM_WRITE, &info);
    if (out) {
      sf_write_short(out, pcm.data(), static_cast<sf_count_t>(pcm.size()));
      sf_close(out);
    }
    std::string quiet = " >/dev/null 2>&1";
    if (std::system(("lame --quiet -b 192 '" + f.wav + "' '" + f.mp3 + "'" + quiet).c_str()) != 0 ||
        std::system(("sox '" + f.wav + "' -e ima-adpcm '" + f.ima + "'" + quiet).c_str()) != 0 ||
        std::system(("sox '" + f.wav + "' -e ms-adpcm '" + f.ms + "'" + quiet).c_str()) != 0)
      std::fprintf(stderr, "lame and sox are needed (scripts/install-deps.sh)\n");
    f.mp3Bytes = ReadAll(f.mp3);
    f.imaBytes = ReadAll(f.ima);
    f.msBytes = ReadAll(f.ms);
    return f;
  }();
  return files;
}

// Through the audio compression manager (the graph's try left out).
void ConvertThroughAcm(benchmark::State& state, const std::vector<uint8_t>& image) {
  static const bool loaded = [] {
    plat::RegisterPlatformFamilies();
    zt::g_log.disabled = 1;
    return zt::LoadAcmLibrary() == 0;
  }();
  if (!loaded || image.empty()) {
    state.SkipWithError("no audio compression manager or no file");
    return;
  }
  ConvertImage(state, image, zt::kSoundDecoderGraphMp3);
}
void BM_AcmMp3(benchmark::State& state) { ConvertThroughAcm(state, Encoded().mp3Bytes); }

// Through a filter graph (the scan's try left out): the graph's objects
// come through "ole32.dll". The libraries and COM are taken and given back
// by each run, as the stream case does: a set-up kept from an earlier run
// would be gone after that case's FreeOptionalLibraries, whatever the order.
void BM_GraphMp3(benchmark::State& state) {
  plat::RegisterPlatformFamilies();
  zt::g_log.disabled = 1;
  zt::LoadEarlyLibraries();
  const bool com = plat::SUCCEEDED(plat::CoInitializeEx(nullptr, 0));
  if (!com || Encoded().mp3Bytes.empty()) {
    state.SkipWithError("no COM or no file");
  } else {
    ConvertImage(state, Encoded().mp3Bytes, zt::kSoundDecoderAcmMp3);
  }
  if (com) plat::CoUninitialize();
  zt::FreeOptionalLibraries();
}
void BM_AcmImaAdpcm(benchmark::State& state) { ConvertThroughAcm(state, Encoded().imaBytes); }
void BM_AcmMsAdpcm(benchmark::State& state) { ConvertThroughAcm(state, Encoded().msBytes); }

// What any program must do at least: the frames fed to libmpg123 and
// mpg123_read into one buffer of the whole PCM.
void BM_BareMpg123Read(benchmark::State& state) {
  const auto& mp3 = Encoded().mp3Bytes;
  for (auto _ : state) {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_open_feed(h);
    mpg123_feed(h, mp3.data(), mp3.size());
    std::vector<unsigned char> pcm(static_cast<size_t>(190) * zt::gamedata::kRate * 4);
    size_t at = 0, done = 0;
    int r;
    while ((r = mpg123_read(h, pcm.data() + at, std::min<size_t>(65536, pcm.size() - at), &done)) == MPG123_OK ||
           r == MPG123_NEW_FORMAT)
      at += done;
    benchmark::DoNotOptimize(pcm[at / 2]);
    mpg123_delete(h);
  }
}
// libsndfile reading an ADPCM WAVE file image from memory as 16-bit
// samples (the engine's side converts from memory too).
struct VirtualFile {
  const std::vector<uint8_t>* data;
  sf_count_t at;
};
SF_VIRTUAL_IO MemoryIo() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) { return static_cast<sf_count_t>(static_cast<VirtualFile*>(user)->data->size()); };
  io.seek = [](sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<VirtualFile*>(user);
    const sf_count_t size = static_cast<sf_count_t>(f->data->size());
    const sf_count_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? size : 0;
    f->at = std::clamp<sf_count_t>(base + offset, 0, size);
    return f->at;
  };
  io.read = [](void* out, sf_count_t count, void* user) {
    auto* f = static_cast<VirtualFile*>(user);
    const sf_count_t n = std::min(count, static_cast<sf_count_t>(f->data->size()) - f->at);
    std::memcpy(out, f->data->data() + f->at, static_cast<size_t>(n));
    f->at += n;
    return n;
  };
  io.tell = [](void* user) { return static_cast<VirtualFile*>(user)->at; };
  return io;
}
void SndfileRead(benchmark::State& state, const std::vector<uint8_t>& image) {
  SF_VIRTUAL_IO io = MemoryIo();
  for (auto _ : state) {
    VirtualFile file{&image, 0};
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (!f) {
      state.SkipWithError("libsndfile cannot open the file");
      break;
    }
    std::vector<short> pcm(static_cast<size_t>(info.frames) * info.channels);
    sf_count_t got = sf_readf_short(f, pcm.data(), info.frames);
    benchmark::DoNotOptimize(pcm[static_cast<size_t>(got) / 2]);
    sf_close(f);
  }
}
void BM_SndfileImaAdpcm(benchmark::State& state) { SndfileRead(state, Encoded().imaBytes); }
void BM_SndfileMsAdpcm(benchmark::State& state) { SndfileRead(state, Encoded().msBytes); }

#define ZT_DECODE_BENCHMARK(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)
ZT_DECODE_BENCHMARK(BM_AcmMp3);
// The graph decodes on threads of its own: both sides of that pair count
// the CPU time of the whole process.
ZT_DECODE_BENCHMARK(BM_BareMpg123Read)->MeasureProcessCPUTime();
ZT_DECODE_BENCHMARK(BM_GraphMp3)->MeasureProcessCPUTime();
ZT_DECODE_BENCHMARK(BM_AcmImaAdpcm);
ZT_DECODE_BENCHMARK(BM_SndfileImaAdpcm);
ZT_DECODE_BENCHMARK(BM_AcmMsAdpcm);
ZT_DECODE_BENCHMARK(BM_SndfileMsAdpcm);

// The whole piece played through a stream-like sound: every refill of the
// ring (decoding included) and every mixing pass, at the sound thread's pace.
void BM_StreamPlayback(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const auto& ogg = ThreeMinuteOgg();
  zt::g_log.disabled = 1;
  zt::SystemCore().processorCount = 1;
  plat::RegisterPlatformFamilies();
  zt::LoadEarlyLibraries();
  plat::CoInitializeEx(nullptr, 0);
  if (zt::InitSound() != 0) {
    state.SkipWithError("no sound");
    return;
  }
  plat::knobs::SetManualAudioClock(true);
  int h = zt::CreateHandle(&zt::SoundCore().soundHandles);
  zt::SoundLoadParams params;
  zt::GetSoundLoadParams(&params);
  if (zt::AddStreamSoundImage(&params, ogg.data(), static_cast<int>(ogg.size()), 0, h, 2, -1, 0) != 0) {
    state.SkipWithError("no stream");
    return;
  }
  const int frames = zt::GetSoundHandleTotalSamples(h);
  constexpr int kStep = 1323;  // 30 ms: how often the sound thread refills
  for (auto _ : state) {
    zt::PlaySoundHandle(h, zt::kPlayTypeBack, zt::kPlayFromTheTop);
    for (int done = 0; done < frames; done += kStep) {
      plat::knobs::MixAudioFrames(kStep);
      zt::RefillAllStreamSounds();
    }
  }
  zt::DeleteSoundHandle(h, 0);
  plat::knobs::SetManualAudioClock(false);
  zt::EndSound();
  plat::CoUninitialize();
  zt::FreeOptionalLibraries();
}
BENCHMARK(BM_StreamPlayback)->Unit(benchmark::kMillisecond);

// The 32 sources both mixers play: one second each, looped.
struct Source {
  int channels;
  int rate;       // the data's rate
  int frequency;  // the rate it plays at
  int volume;     // hundredths of a decibel
  int pan;
  std::vector<int16_t> samples;
};

const std::vector<Source>& Sources() {
  static const std::vector<Source> sources = [] {
    std::vector<Source> v;
    const int rates[] = {11025, 22050, 44100, 48000};
    for (int i = 0; i < kVoices; ++i) {
      Source s;
      s.channels = i % 3 == 0 ? 2 : 1;
      s.rate = rates[i % 4];
      s.frequency = s.rate * (60 + (i * 37) % 90) / 100;
      s.volume = -((i * 311) % 3000);
      s.pan = s.channels == 1 ? ((i * 1231) % 20001) - 10000 : 0;
      s.samples.resize(static_cast<size_t>(s.rate) * s.channels);
      for (size_t k = 0; k < s.samples.size(); ++k)
        s.samples[k] = static_cast<int16_t>(12000 * std::sin(0.001 * (i + 3) * static_cast<double>(k)));
      v.push_back(std::move(s));
    }
    return v;
  }();
  return sources;
}

void BM_StandInMixer(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  plat::RegisterDirectSoundFamily();
  plat::IDirectSound* ds = nullptr;
  if (plat::DirectSoundCreate(nullptr, &ds, nullptr) != plat::DS_OK) {
    state.SkipWithError("no DirectSound object");
    return;
  }
  ds->SetCooperativeLevel(plat::GetDesktopWindow(), plat::DSSCL_PRIORITY);
  plat::DSBUFFERDESC pd{sizeof pd, plat::DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
  plat::IDirectSoundBuffer* primary = nullptr;
  ds->CreateSoundBuffer(&pd, &primary, nullptr);
  plat::WAVEFORMATEX out{plat::WAVE_FORMAT_PCM, 2, kOutputRate, kOutputRate * 4, 4, 16, 0};
  primary->SetFormat(&out);
  plat::knobs::SetManualAudioClock(true);
  std::vector<plat::IDirectSoundBuffer*> buffers;
  for (const Source& s : Sources()) {
    auto block = static_cast<plat::WORD>(2 * s.channels);
    plat::WAVEFORMATEX f{plat::WAVE_FORMAT_PCM,
                         static_cast<plat::WORD>(s.channels),
                         static_cast<plat::DWORD>(s.rate),
                         static_cast<plat::DWORD>(s.rate) * block,
                         block,
                         16,
                         0};
    auto bytes = static_cast<plat::DWORD>(s.samples.size() * 2);
    plat::DSBUFFERDESC d{
        sizeof d, plat::DSBCAPS_CTRLFREQUENCY | plat::DSBCAPS_CTRLPAN | plat::DSBCAPS_CTRLVOLUME, bytes, 0, &f, {}};
    plat::IDirectSoundBuffer* b = nullptr;
    ds->CreateSoundBuffer(&d, &b, nullptr);
    void *p1, *p2;
    plat::DWORD n1, n2;
    b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0);
    std::memcpy(p1, s.samples.data(), n1);
    b->Unlock(p1, n1, p2, n2);
    b->SetFrequency(static_cast<plat::DWORD>(s.frequency));
    b->SetVolume(s.volume);
    b->SetPan(s.pan);
    b->Play(0, 0, plat::DSBPLAY_LOOPING);
    buffers.push_back(b);
  }
  for (auto _ : state) plat::knobs::MixAudioFrames(kOutputRate);
  for (auto* b : buffers) b->Release();
  primary->Release();
  ds->Release();
  plat::knobs::SetManualAudioClock(false);
}
BENCHMARK(BM_StandInMixer)->Unit(benchmark::kMillisecond);

void BM_OpenAlSoftLoopback(benchmark::State& state) {
  auto openLoopback =
      reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  ALCdevice* device = openLoopback ? openLoopback(nullptr) : nullptr;
  if (!device || !render) {
    state.SkipWithError("OpenAL Soft has no loopback device");
    return;
  }
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                               ALC_STEREO_SOFT,
                               ALC_FORMAT_TYPE_SOFT,
                               ALC_SHORT_SOFT,
                               ALC_FREQUENCY,
                               kOutputRate,
                               ALC_HRTF_SOFT,
                               ALC_FALSE,
                               ALC_OUTPUT_LIMITER_SOFT,
                               ALC_FALSE,
                               ALC_MONO_SOURCES,
                               kVoices,
                               0};
  ALCcontext* context = alcCreateContext(device, attributes);
  alcMakeContextCurrent(context);
  // The linear resampler, found by name.
  auto resamplerName = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
  ALint linear = -1;
  ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
  for (ALint i = 0; resamplerName && i < count; ++i)
    if (std::string(resamplerName(AL_RESAMPLER_NAME_SOFT, i)) == "Linear") linear = i;
  std::vector<ALuint> sources(kVoices), buffers(kVoices);
  alGenSources(kVoices, sources.data());
  alGenBuffers(kVoices, buffers.data());
  for (int i = 0; i < kVoices; ++i) {
    const Source& s = Sources()[static_cast<size_t>(i)];
    alBufferData(buffers[i], s.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, s.samples.data(),
                 static_cast<ALsizei>(s.samples.size() * 2), s.rate);
    alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffers[i]));
    alSourcei(sources[i], AL_LOOPING, AL_TRUE);
    if (linear >= 0) alSourcei(sources[i], AL_SOURCE_RESAMPLER_SOFT, linear);
    alSourcef(sources[i], AL_PITCH, static_cast<float>(s.frequency) / static_cast<float>(s.rate));
    alSourcef(sources[i], AL_GAIN, static_cast<float>(std::pow(10.0, s.volume / 2000.0)));
    // A pan as a place on a circle around the listener.
    float angle = static_cast<float>(s.pan) / 10000.0f * 1.5707963f;
    alSourcei(sources[i], AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(sources[i], AL_POSITION, std::sin(angle), 0.0f, -std::cos(angle));
    alSourcePlay(sources[i]);
  }
  std::vector<int16_t> output(static_cast<size_t>(kOutputRate) * 2);
  for (auto _ : state) {
    render(device, output.data(), kOutputRate);
    benchmark::DoNotOptimize(output.data());
  }
  if (linear < 0) state.SetLabel("no linear resampler found: the default one");
  alDeleteSources(kVoices, sources.data());
  alDeleteBuffers(kVoices, buffers.data());
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}
BENCHMARK(BM_OpenAlSoftLoopback)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("three-minute Ogg: %zu bytes\n", ThreeMinuteOgg().size());
  RatioReporter reporter("median");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double convert = reporter.cpu["BM_ConvertSoundAtOnce"], bare = reporter.cpu["BM_BareOvRead"];
  if (convert > 0 && bare > 0)
    std::printf("ConvertSoundAtOnce %.1f ms, bare ov_read %.1f ms: overhead %.2f%% (goal: under 3%%)\n", convert, bare,
                100.0 * (convert / bare - 1.0));
  double stream = reporter.cpu["BM_StreamPlayback"];
  if (stream > 0 && bare > 0)
    std::printf("stream-like playback %.1f ms, bare ov_read %.1f ms: overhead %.2f%% (goal: under 10%%)\n", stream,
                bare, 100.0 * (stream / bare - 1.0));
  double mine = reporter.cpu["BM_StandInMixer"], openal = reporter.cpu["BM_OpenAlSoftLoopback"];
  if (mine > 0 && openal > 0)
    std::printf(
        "mixing one second of 32 buffers: stand-in %.2f ms CPU, OpenAL Soft %.2f ms CPU: ratio %.2f (goal: at "
        "most 1)\n",
        mine, openal, mine / openal);
  auto ratio = [&](const char* what, const char* a, const char* b, const char* goal) {
    double x = reporter.cpu[a], y = reporter.cpu[b];
    if (x > 0 && y > 0) std::printf("%s: %.1f ms against %.1f ms: ratio %.2f (goal: %s)\n", what, x, y, x / y, goal);
  };
  ratio("MP3 through the audio compression manager, bare mpg123_read", "BM_AcmMp3", "BM_BareMpg123Read", "under 1.10");
  ratio("MP3 through a filter graph, bare mpg123_read (process CPU)", "BM_GraphMp3", "BM_BareMpg123Read", "under 1.30");
  // The graph decodes as fast as it can, never at the sound's pace: the
  // three minutes take a small part of three minutes on the wall.
  if (double wall = reporter.real["BM_GraphMp3"]; wall > 0)
    std::printf(
        "MP3 through a filter graph: 180 s of sound in %.0f ms of wall time, %.0f times as fast as it plays "
        "(goal: at least 1.5)\n",
        wall, 180000.0 / wall);
  ratio("IMA ADPCM through the audio compression manager, libsndfile", "BM_AcmImaAdpcm", "BM_SndfileImaAdpcm",
        "at most 1");
  ratio("MS ADPCM through the audio compression manager, libsndfile", "BM_AcmMsAdpcm", "BM_SndfileMsAdpcm",
        "at most 1");
  if (g_ownFolder) std::system(("rm -rf '" + DataFolder() + "'").c_str());
  benchmark::Shutdown();
  return 0;
}
