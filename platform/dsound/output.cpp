// The output: one SDL audio device in the primary format, the list of
// playing voices, and the mixing pass SDL's audio thread runs (or a test
// runs through the manual audio clock).
//
// The device opens on a thread of its own: a sound system can take a good
// part of a second to open (and closing waits for its audio thread), and
// nobody needs to wait for that. Until it runs, the voices wait as they would
// for a device that starts late.
#include <SDL2/SDL.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/dsound/family_hooks.h"
#include "platform/dsound/internal.h"
#include "platform/dsound/knobs.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/codepage.h"

namespace plat::dsound {

namespace {

// Whether anything SDL could play through is there: an ALSA PCM device node,
// or a PulseAudio or PipeWire server's socket (or a PulseAudio server named
// in PULSE_SERVER). Without one, SDL tries the sound servers and ALSA's
// cards in turn, and alsa-lib writes a line to stderr for each card it cannot
// find, before the open fails.
bool SoundDeviceAround() {
  if (GetState().soundDevicesHidden) return false;
  glob_t nodes{};
  const bool node = glob("/dev/snd/pcmC*", 0, nullptr, &nodes) == 0;
  globfree(&nodes);
  if (node) return true;
  if (const char* server = std::getenv("PULSE_SERVER"); server && server[0]) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder =
      runtime && runtime[0] ? std::string(runtime) : "/run/user/" + std::to_string(static_cast<unsigned>(getuid()));
  for (const char* socket : {"/pulse/native", "/pipewire-0"}) {
    struct stat st;
    if (stat((folder + socket).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
  }
  return false;
}

// SDL's dummy driver keeps the same pace silently; the sound's silence is
// told once on stderr, with the reason.
void ChooseSilentDriverLocked(State& o, const std::string& why) {
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  if (o.silenceTold) return;
  o.silenceTold = true;
  std::fprintf(stderr, "dsound: %s; the sound plays silently through SDL's dummy audio driver\n", why.c_str());
}

bool StartSdlAudioLocked(State& o) {
  if (o.sdlUp) return true;
  // A driver chosen by the user (SDL_AUDIODRIVER) is left to SDL.
  if (!SDL_GetHint(SDL_HINT_AUDIODRIVER) && !SoundDeviceAround())
    ChooseSilentDriverLocked(o, "no sound device (no ALSA card, no PulseAudio or PipeWire server)");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return o.sdlUp = true;
  ChooseSilentDriverLocked(o, std::string("no sound system starts (") + SDL_GetError() + ")");
  return o.sdlUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

// Every mixed frame goes out as the device's bytes: 16-bit signed or 8-bit
// unsigned, the sums clamped to 16 bits.
void MixLocked(State& o, uint8_t* out, int frames) {
  const int channels = o.format.nChannels;
  o.sum.assign(static_cast<size_t>(frames) * channels, 0);
  for (Voice* v : o.voices) MixVoice(v, o.sum.data(), frames, channels, o.openLocks);
  std::erase_if(o.voices, [](const Voice* v) { return !v->playing; });
  for (const auto& [source, user] : o.sources) source(o.sum.data(), frames, channels, o.format.nSamplesPerSec, user);
  const size_t samples = o.sum.size();
  if (o.format.wBitsPerSample == 16) {
    // Little-endian like the device's bytes: one store per sample.
    const int32_t* sum = o.sum.data();
    for (size_t i = 0; i < samples; ++i) {
      auto s = static_cast<int16_t>(std::clamp<int32_t>(sum[i], -32768, 32767));
      std::memcpy(out + 2 * i, &s, 2);
    }
  } else {
    for (size_t i = 0; i < samples; ++i)
      out[i] = static_cast<uint8_t>((std::clamp<int32_t>(o.sum[i], -32768, 32767) >> 8) + 128);
  }
  if (o.tap) o.tap(out, samples * (o.format.wBitsPerSample / 8), o.tapUser);
}

void AudioCallback(void*, Uint8* stream, int length) {
  State& o = GetState();
  std::lock_guard locked(o.lock);
  const int block = o.format.nBlockAlign;
  if (o.manualClock || block == 0 || std::memcmp(&o.format, &o.deviceFormat, 16) != 0) {
    std::memset(stream, o.format.wBitsPerSample == 8 ? 0x80 : 0, static_cast<size_t>(length));
    return;
  }
  MixLocked(o, stream, length / block);
}

// Called with the device mutex held. A device that cannot be opened even
// with the dummy driver stays closed: the voices wait, as they would for a
// device that never starts.
void OpenDevice(State& o) {
  {
    std::lock_guard sdl(o.sdlMutex);
    if (!StartSdlAudioLocked(o)) return;
  }
  SDL_AudioSpec want{}, have{};
  WAVEFORMATEX opened;
  {
    std::lock_guard locked(o.lock);
    opened = o.format;
    want.freq = static_cast<int>(o.format.nSamplesPerSec);
    want.format = o.format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(o.format.nChannels);
  }
  want.samples = kPeriodFrames;
  want.callback = &AudioCallback;
  // SDL converts to whatever the device takes, so the mixer's format holds.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    std::lock_guard sdl(o.sdlMutex);
    const std::string driver = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
    if (driver != "dummy") {
      const std::string why = "the " + driver + " sound device does not open (" + SDL_GetError() + ")";
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      o.sdlUp = false;
      ChooseSilentDriverLocked(o, why);
      if (StartSdlAudioLocked(o)) id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
  }
  if (id == 0) return;
  {
    std::lock_guard locked(o.lock);
    o.device = id;
    o.deviceFormat = opened;
    o.periodFrames = have.samples ? have.samples : kPeriodFrames;
    for (Voice* v : o.voices) UpdateVoiceStep(v, o.format.nSamplesPerSec);
  }
  SDL_PauseAudioDevice(id, 0);
}

// Called with the device mutex held and without the family lock: closing
// waits for SDL's audio thread, which may be waiting for that lock.
void CloseDevice(State& o) {
  SDL_AudioDeviceID id;
  {
    std::lock_guard locked(o.lock);
    id = o.device;
    o.device = 0;
  }
  if (id) SDL_CloseAudioDevice(id);
}

// Output frames that have passed at `rate` when the clock reads `time`
// (split so that the product stays in 64 bits for any reading).
uint64_t FramesAt(uint64_t time, uint64_t rate) {
  constexpr uint64_t kSecond = 1000000000;  // ns
  return time / kSecond * rate + time % kSecond * rate / kSecond;
}

// The manual audio clock's part in virtual time: the span mixed in periods,
// as the device would have taken it.
void FollowVirtualClock(uint64_t from, uint64_t to, void*) {
  State& o = GetState();
  std::lock_guard locked(o.lock);
  if (!o.manualClock || o.format.nBlockAlign == 0) return;
  uint64_t frames = FramesAt(to, o.format.nSamplesPerSec) - FramesAt(from, o.format.nSamplesPerSec);
  while (frames > 0) {
    int n = static_cast<int>(std::min<uint64_t>(frames, static_cast<uint64_t>(o.periodFrames)));
    o.scratch.resize(static_cast<size_t>(n) * o.format.nBlockAlign);
    MixLocked(o, o.scratch.data(), n);
    frames -= static_cast<uint64_t>(n);
  }
}

// Brings the device in line with the users and the format: open while
// anybody uses the output, in the format set last; closed otherwise. Called
// with the device mutex held.
void UpdateDevice(State& o) {
  int users;
  {
    std::lock_guard request(o.requestMutex);
    users = o.users;
  }
  bool current;
  {
    std::lock_guard locked(o.lock);
    current = o.device != 0 && std::memcmp(&o.format, &o.deviceFormat, 16) == 0;
  }
  if (users > 0 && current) return;
  CloseDevice(o);
  if (users > 0) OpenDevice(o);
}

// A request coming with others (a first user, then the primary format a
// moment later) is taken as one: the opener waits until they stop for this
// long, so the device opens once, in the format that is wanted.
constexpr auto kRequestSettle = std::chrono::milliseconds(20);

void OpenerLoop(State* o) {
  for (;;) {
    {
      std::unique_lock request(o->requestMutex);
      o->requested.wait(request, [o] { return o->pending; });
      do {
        o->pending = false;
        o->requested.wait_for(request, kRequestSettle, [o] { return o->pending; });
      } while (o->pending);
    }
    std::lock_guard device(o->deviceMutex);
    UpdateDevice(*o);
  }
}

void RequestDeviceUpdate(State& o) {
  std::lock_guard request(o.requestMutex);
  o.pending = true;
  if (!o.openerStarted) {
    // Lives as long as the program; it holds nothing between requests.
    std::thread(&OpenerLoop, &o).detach();
    o.openerStarted = true;
  }
  o.requested.notify_one();
}

}  // namespace

State& GetState() {
  static auto* state = new State();
  return *state;
}

std::mutex& FamilyLock() { return GetState().lock; }
std::vector<OpenLock>& OpenLocksLocked() { return GetState().openLocks; }

bool EnsureSdlAudio() {
  State& o = GetState();
  std::lock_guard sdl(o.sdlMutex);
  return StartSdlAudioLocked(o);
}

bool AddOutputUser() {
  State& o = GetState();
  // The sound system itself starts here, so that a machine without one is
  // told at once; only the device opens later.
  if (!EnsureSdlAudio()) return false;
  {
    std::lock_guard request(o.requestMutex);
    if (o.users++ > 0) return true;
  }
  RequestDeviceUpdate(o);
  return true;
}

void RemoveOutputUser() {
  State& o = GetState();
  {
    std::lock_guard request(o.requestMutex);
    if (o.users == 0 || --o.users > 0) return;
  }
  // The last user gone: the device closes before this returns, as a program
  // that ends right after expects.
  std::lock_guard device(o.deviceMutex);
  UpdateDevice(o);
}

const WAVEFORMATEX& OutputFormatLocked() { return GetState().format; }

int OutputPeriodFramesLocked() { return GetState().periodFrames; }

HRESULT SetOutputFormat(const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels < 1 || format.nChannels > 2 ||
      (format.wBitsPerSample != 8 && format.wBitsPerSample != 16) || format.nSamplesPerSec < DSBFREQUENCY_MIN ||
      format.nSamplesPerSec > DSBFREQUENCY_MAX || format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8 ||
      format.nAvgBytesPerSec != format.nSamplesPerSec * format.nBlockAlign)
    return DSERR_BADFORMAT;
  State& o = GetState();
  {
    std::lock_guard locked(o.lock);
    if (std::memcmp(&o.format, &format, 16) == 0) return DS_OK;
    o.format = format;
    o.format.cbSize = 0;
    for (Voice* v : o.voices) UpdateVoiceStep(v, o.format.nSamplesPerSec);
  }
  // An open device is reopened in the new format by the opener.
  RequestDeviceUpdate(o);
  return DS_OK;
}

void StartVoiceLocked(Voice* voice) {
  State& o = GetState();
  if (!voice->playing) o.voices.push_back(voice);
  voice->playing = true;
}

void StopVoiceLocked(Voice* voice) {
  State& o = GetState();
  voice->playing = false;
  std::erase(o.voices, voice);
}

void DescribeOutputDevice(char* name, size_t nameSize, char* module, size_t moduleSize) {
  std::string deviceName, driver;
  {
    State& o = GetState();
    std::lock_guard sdl(o.sdlMutex);
    if (StartSdlAudioLocked(o)) {
      char* defaultName = nullptr;
      SDL_AudioSpec spec;
      if (SDL_GetDefaultAudioInfo(&defaultName, &spec, 0) == 0 && defaultName) {
        deviceName = defaultName;
        SDL_free(defaultName);
      } else if (SDL_GetNumAudioDevices(0) > 0 && SDL_GetAudioDeviceName(0, 0)) {
        deviceName = SDL_GetAudioDeviceName(0, 0);
      }
      if (const char* d = SDL_GetCurrentAudioDriver()) driver = d;
    }
  }
  if (deviceName.empty()) deviceName = driver.empty() ? "SDL audio" : driver;
  auto copy = [](char* out, size_t size, const std::string& utf8) {
    if (size == 0) return;
    std::string text = Utf8ToCp932Text(utf8.c_str());
    size_t n = 0;
    while (n < text.size() && n + Cp932CharBytes(text.c_str() + n) < size) n += Cp932CharBytes(text.c_str() + n);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
  };
  copy(name, nameSize, deviceName);
  copy(module, moduleSize, driver);
}

bool AddMixerSource(MixerSource source, void* user) {
  if (!AddOutputUser()) return false;
  State& o = GetState();
  std::lock_guard locked(o.lock);
  o.sources.emplace_back(source, user);
  return true;
}

void RemoveMixerSource(MixerSource source, void* user) {
  State& o = GetState();
  bool removed;
  {
    std::lock_guard locked(o.lock);
    auto it = std::find(o.sources.begin(), o.sources.end(), std::pair{source, user});
    removed = it != o.sources.end();
    if (removed) o.sources.erase(it);
  }
  if (removed) RemoveOutputUser();
}

DWORD GetMixerOutputRate() {
  State& o = GetState();
  std::lock_guard locked(o.lock);
  return o.format.nSamplesPerSec;
}

}  // namespace plat::dsound

namespace plat::knobs {

void SetManualAudioClock(bool on) {
  auto& o = dsound::GetState();
  {
    std::lock_guard locked(o.lock);
    o.manualClock = on;
  }
  kernel::SetVirtualClockListener(on ? &dsound::FollowVirtualClock : nullptr, nullptr);
}

void MixAudioFrames(int frames) {
  auto& o = dsound::GetState();
  std::lock_guard locked(o.lock);
  if (frames <= 0) return;
  o.scratch.resize(static_cast<size_t>(frames) * o.format.nBlockAlign);
  dsound::MixLocked(o, o.scratch.data(), frames);
}

void HideSoundDevices(bool hidden) { dsound::GetState().soundDevicesHidden = hidden; }

void SetAudioOutputTap(AudioTap tap, void* user) {
  auto& o = dsound::GetState();
  std::lock_guard locked(o.lock);
  o.tap = tap;
  o.tapUser = user;
}

WAVEFORMATEX GetAudioOutputFormat() {
  auto& o = dsound::GetState();
  std::lock_guard locked(o.lock);
  return o.format;
}

}  // namespace plat::knobs
