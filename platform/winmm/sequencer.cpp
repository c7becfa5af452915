// The MCI sequencer: each open device holds the file's bytes, a FluidSynth
// synthesizer with the General MIDI font and, while it plays, a FluidSynth
// player that the synthesizer's rendering drives (the player runs on the
// sample clock, so the song moves exactly as fast as the output mixes).
// The device renders into the DirectSound family's mixer as a mixer source.
#include <fluidsynth.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dsound/family_hooks.h"
#include "platform/kernel/kernel.h"
#include "platform/winmm/midi_file.h"
#include "platform/winmm/winmm.h"

namespace plat {

namespace winmm {

namespace {

constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kRenderFrames = 256;  // frames rendered per FluidSynth call

struct Device {
  MCIDEVICEID id = 0;
  std::vector<uint8_t> file;
  MidiSong song;
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  fluid_player_t* player = nullptr;
  double rate = 0;
  bool playing = false;
  double fromMs = 0;            // where the running play started
  uint64_t played = 0;          // frames rendered since then
  double stoppedMs = 0;         // the position while stopped
  HWND notifyWindow = nullptr;  // a pending notification's window, or null
  std::vector<float> left, right;
};

// The family's state.
struct SequencerRecord {
  // Guards every device and the fields below; the mixer takes it inside the
  // DirectSound family's lock, so no DirectSound call is made while it is
  // held.
  std::mutex mutex;
  std::map<MCIDEVICEID, std::unique_ptr<Device>> devices;
  MCIDEVICEID nextId = 1;
  std::string soundFont = kDefaultSoundFont;  // the font the next open loads
};

// Never destroyed: SDL's audio thread may still render a device while the
// program ends.
SequencerRecord& SequencerState() {
  static auto* state = new SequencerRecord();
  return *state;
}

void Notify(Device* d, WPARAM result) {
  if (!d->notifyWindow) return;
  PostMessageA(d->notifyWindow, MM_MCINOTIFY, result, static_cast<LPARAM>(d->id));
  d->notifyWindow = nullptr;
}

double PositionMs(const Device* d) {
  if (!d->playing) return d->stoppedMs;
  return d->fromMs + static_cast<double>(d->played) * 1000.0 / d->rate;
}

double LengthMs(const Device* d) { return MidiTickToMilliseconds(d->song, d->song.endTick); }

void DropPlayer(Device* d) {
  if (!d->player) return;
  fluid_player_stop(d->player);
  delete_fluid_player(d->player);
  d->player = nullptr;
}

void StopLocked(Device* d, WPARAM notifyResult) {
  if (d->playing) d->stoppedMs = PositionMs(d);
  d->playing = false;
  DropPlayer(d);
  fluid_synth_all_notes_off(d->synth, -1);
  Notify(d, notifyResult);
}

void Render(int32_t* sum, int frames, int channels, DWORD rate, void* user) {
  std::lock_guard locked(SequencerState().mutex);
  auto* d = static_cast<Device*>(user);
  if (!d->synth) return;
  if (static_cast<double>(rate) != d->rate) {
    // The output's rate changed under the device: the synthesizer follows,
    // so that pitch and tempo stay true.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    fluid_synth_set_sample_rate(d->synth, static_cast<float>(rate));
#pragma GCC diagnostic pop
    if (d->playing) {
      d->fromMs = PositionMs(d);
      d->played = 0;
    }
    d->rate = rate;
  }
  for (int done = 0; done < frames;) {
    int n = std::min(kRenderFrames, frames - done);
    d->left.assign(static_cast<size_t>(n), 0.0f);
    d->right.assign(static_cast<size_t>(n), 0.0f);
    fluid_synth_write_float(d->synth, n, d->left.data(), 0, 1, d->right.data(), 0, 1);
    for (int i = 0; i < n; ++i) {
      auto l = static_cast<int32_t>(d->left[i] * 32768.0f);
      auto r = static_cast<int32_t>(d->right[i] * 32768.0f);
      int32_t* out = sum + static_cast<size_t>(done + i) * channels;
      if (channels == 2) {
        out[0] += l;
        out[1] += r;
      } else {
        out[0] += (l + r) / 2;
      }
    }
    if (d->playing) {
      d->played += static_cast<uint64_t>(n);
      // The song ends with its last event; FluidSynth's player would run on
      // until the last note has died away.
      if (PositionMs(d) >= LengthMs(d) || !d->player || fluid_player_get_status(d->player) == FLUID_PLAYER_DONE) {
        d->playing = false;
        d->stoppedMs = LengthMs(d);
        DropPlayer(d);
        Notify(d, MCI_NOTIFY_SUCCESSFUL);
      }
    }
    done += n;
  }
}

bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes, MCIERROR* error) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    *error = MCIERR_FILE_NOT_FOUND;
    return false;
  }
  DWORD high = 0;
  DWORD size = GetFileSize(f, &high);
  bool ok = high == 0 && size <= kMaxMidiFileBytes;
  if (ok) {
    bytes->resize(size);
    DWORD got = 0;
    ok = size == 0 || (ReadFile(f, bytes->data(), size, &got, nullptr) && got == size);
  }
  CloseHandle(f);
  *error = MCIERR_INVALID_FILE;
  return ok;
}

void FreeDevice(Device* d) {
  DropPlayer(d);
  if (d->synth) delete_fluid_synth(d->synth);
  if (d->settings) delete_fluid_settings(d->settings);
  d->synth = nullptr;
  d->settings = nullptr;
}

void QuietFluidSynth() {
  // FluidSynth's log functions, set once for the process.
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) fluid_set_log_function(level, nullptr, nullptr);
  });
}

MCIERROR Open(DWORD flags, MCI_OPEN_PARMSA* p) {
  if (!p) return MCIERR_MISSING_PARAMETER;
  if (!(flags & MCI_OPEN_TYPE) || !p->lpstrDeviceType) return MCIERR_MISSING_PARAMETER;
  std::string type = p->lpstrDeviceType;
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type != "sequencer") return MCIERR_INVALID_DEVICE_NAME;
  if (!(flags & MCI_OPEN_ELEMENT) || !p->lpstrElementName) return MCIERR_MISSING_PARAMETER;

  auto d = std::make_unique<Device>();
  MCIERROR error;
  if (!ReadWholeFile(p->lpstrElementName, &d->file, &error)) return error;
  // Only a whole, well-formed file goes on to the synthesizer.
  if (!ReadMidiSong(d->file.data(), d->file.size(), &d->song)) return MCIERR_INVALID_FILE;
  QuietFluidSynth();
  std::string font;
  {
    std::lock_guard locked(SequencerState().mutex);
    font = SequencerState().soundFont;
  }
  d->rate = dsound::GetMixerOutputRate();
  d->settings = new_fluid_settings();
  if (!d->settings) return MCIERR_OUT_OF_MEMORY;
  fluid_settings_setnum(d->settings, "synth.sample-rate", d->rate);
  fluid_settings_setstr(d->settings, "player.timing-source", "sample");
  fluid_settings_setint(d->settings, "synth.threadsafe-api", 0);
  d->synth = new_fluid_synth(d->settings);
  if (!d->synth) {
    FreeDevice(d.get());
    return MCIERR_OUT_OF_MEMORY;
  }
  if (fluid_synth_sfload(d->synth, font.c_str(), 1) == FLUID_FAILED) {
    FreeDevice(d.get());
    return MCIERR_CANNOT_LOAD_DRIVER;
  }
  // FluidSynth must take the file too: one it refuses fails the open. Its
  // player reads the file at its first step, and ends at once on one it
  // cannot read.
  fluid_player_t* probe = new_fluid_player(d->synth);
  bool taken = probe && fluid_player_add_mem(probe, d->file.data(), d->file.size()) == FLUID_OK &&
               fluid_player_play(probe) == FLUID_OK;
  if (taken) {
    float scratch[2][64];
    fluid_synth_write_float(d->synth, 64, scratch[0], 0, 1, scratch[1], 0, 1);
    taken = d->song.endTick == 0 || fluid_player_get_status(probe) != FLUID_PLAYER_DONE;
  }
  if (probe) {
    fluid_player_stop(probe);
    delete_fluid_player(probe);
  }
  fluid_synth_system_reset(d->synth);
  if (!taken) {
    FreeDevice(d.get());
    return MCIERR_INVALID_FILE;
  }
  Device* device = d.get();
  {
    std::lock_guard locked(SequencerState().mutex);
    SequencerRecord& r = SequencerState();
    device->id = r.nextId++;
    r.devices[device->id] = std::move(d);
  }
  if (!dsound::AddMixerSource(&Render, device)) {
    std::lock_guard locked(SequencerState().mutex);
    FreeDevice(device);
    SequencerState().devices.erase(device->id);
    return MCIERR_CANNOT_LOAD_DRIVER;
  }
  p->wDeviceID = device->id;
  return 0;
}

MCIERROR Close(MCIDEVICEID id, DWORD flags, MCI_GENERIC_PARMS* p) {
  Device* device;
  {
    std::lock_guard locked(SequencerState().mutex);
    auto& devices = SequencerState().devices;
    auto it = devices.find(id);
    if (it == devices.end()) return MCIERR_INVALID_DEVICE_ID;
    device = it->second.get();
    StopLocked(device, MCI_NOTIFY_ABORTED);
  }
  // Off the mixer first: after this no pass renders the device.
  dsound::RemoveMixerSource(&Render, device);
  std::lock_guard locked(SequencerState().mutex);
  FreeDevice(device);
  if ((flags & MCI_NOTIFY) && p && p->dwCallback) {
    device->notifyWindow = reinterpret_cast<HWND>(p->dwCallback);
    Notify(device, MCI_NOTIFY_SUCCESSFUL);
  }
  SequencerState().devices.erase(id);
  return 0;
}

Device* Find(MCIDEVICEID id) {
  auto& devices = SequencerState().devices;
  auto it = devices.find(id);
  return it == devices.end() ? nullptr : it->second.get();
}

MCIERROR Play(MCIDEVICEID id, DWORD flags, MCI_PLAY_PARMS* p) {
  std::lock_guard locked(SequencerState().mutex);
  Device* d = Find(id);
  if (!d) return MCIERR_INVALID_DEVICE_ID;
  if ((flags & (MCI_FROM | MCI_TO | MCI_NOTIFY)) && !p) return MCIERR_MISSING_PARAMETER;
  if (flags & MCI_TO) return MCIERR_UNSUPPORTED_FUNCTION;
  const double length = LengthMs(d);
  double from = (flags & MCI_FROM) ? p->dwFrom : PositionMs(d);
  if (from > length) return MCIERR_OUTOFRANGE;
  if (!(flags & MCI_FROM) && from >= length) from = 0;  // a finished song plays again from its start
  Notify(d, MCI_NOTIFY_SUPERSEDED);
  DropPlayer(d);
  fluid_synth_all_notes_off(d->synth, -1);
  d->player = new_fluid_player(d->synth);
  if (!d->player || fluid_player_add_mem(d->player, d->file.data(), d->file.size()) != FLUID_OK ||
      fluid_player_play(d->player) != FLUID_OK) {
    DropPlayer(d);
    d->playing = false;
    return MCIERR_INVALID_FILE;
  }
  if (from > 0) fluid_player_seek(d->player, static_cast<int>(MidiMillisecondsToTick(d->song, from)));
  d->playing = true;
  d->fromMs = from;
  d->played = 0;
  if (flags & MCI_NOTIFY) d->notifyWindow = reinterpret_cast<HWND>(p->dwCallback);
  return 0;
}

MCIERROR Stop(MCIDEVICEID id, DWORD flags, MCI_GENERIC_PARMS* p) {
  std::lock_guard locked(SequencerState().mutex);
  Device* d = Find(id);
  if (!d) return MCIERR_INVALID_DEVICE_ID;
  StopLocked(d, MCI_NOTIFY_ABORTED);
  if ((flags & MCI_NOTIFY) && p && p->dwCallback) {
    d->notifyWindow = reinterpret_cast<HWND>(p->dwCallback);
    Notify(d, MCI_NOTIFY_SUCCESSFUL);
  }
  return 0;
}

MCIERROR Status(MCIDEVICEID id, DWORD flags, MCI_STATUS_PARMS* p) {
  std::lock_guard locked(SequencerState().mutex);
  Device* d = Find(id);
  if (!d) return MCIERR_INVALID_DEVICE_ID;
  if (!p || !(flags & MCI_STATUS_ITEM)) return MCIERR_MISSING_PARAMETER;
  switch (p->dwItem) {
    case MCI_STATUS_MODE: p->dwReturn = d->playing ? MCI_MODE_PLAY : MCI_MODE_STOP; break;
    case MCI_STATUS_POSITION: p->dwReturn = static_cast<DWORD_PTR>(PositionMs(d)); break;
    case MCI_STATUS_LENGTH: p->dwReturn = static_cast<DWORD_PTR>(LengthMs(d)); break;
    default: return MCIERR_UNSUPPORTED_FUNCTION;
  }
  return 0;
}

}  // namespace

}  // namespace winmm

MCIERROR mciSendCommandA(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parameters) {
  const auto f = static_cast<DWORD>(flags);
  switch (message) {
    case MCI_OPEN: return winmm::Open(f, reinterpret_cast<MCI_OPEN_PARMSA*>(parameters));
    case MCI_CLOSE: return winmm::Close(device, f, reinterpret_cast<MCI_GENERIC_PARMS*>(parameters));
    case MCI_PLAY: return winmm::Play(device, f, reinterpret_cast<MCI_PLAY_PARMS*>(parameters));
    case MCI_STOP: return winmm::Stop(device, f, reinterpret_cast<MCI_GENERIC_PARMS*>(parameters));
    case MCI_STATUS: return winmm::Status(device, f, reinterpret_cast<MCI_STATUS_PARMS*>(parameters));
    default: return MCIERR_UNRECOGNIZED_COMMAND;
  }
}

void SetMidiSoundFontPath(const char* path) {
  winmm::SequencerRecord& r = winmm::SequencerState();
  std::lock_guard locked(r.mutex);
  r.soundFont = path ? path : winmm::kDefaultSoundFont;
}

void RegisterWinmmFamily() {
  // The registration runs once, whoever asks first.
  static std::once_flag once;
  std::call_once(once, [] {
    const ModuleExport exports[] = {{"mciSendCommandA", ExportOf(&mciSendCommandA)}};
    RegisterPseudoModule("winmm.dll", exports, std::size(exports));
  });
}

}  // namespace plat
