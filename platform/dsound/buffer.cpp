// Sound buffer objects: secondary buffers (and their duplicates) over a voice
// of the mixer, and the primary buffer, which stands for the output.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/dsound/internal.h"
#include "platform/dsound/knobs.h"

namespace plat::dsound {

namespace {

// Creates sound buffers and carries out calls on them. Each secondary buffer wraps a Voice, the
// record the mixer plays from; its methods check their arguments, take the family lock, change the
// voice and have its gains or step recomputed. Buffers enter the family's live list when
// constructed and leave it when destroyed, so pointers from callers and the knobs' queries can be
// checked against that list. Sample memory is reference counted, which lets a duplicate share it
// while keeping its own cursor and play state. The primary buffer mixes nothing itself: it passes
// format changes on to the output and keeps a playing flag.
constexpr DWORD kSilenceCheckBytes = 4096;

// The family's buffers, primary and secondary (the family lock held).
std::vector<IDirectSoundBuffer*>& LiveBuffersLocked() { return GetState().liveBuffers; }

// Accepts a format only if its derived fields agree with its basic ones. 16-bit stereo at 22050 Hz
// must give a block of 2 * 16 / 8 = 4 bytes and 22050 * 4 = 88200 bytes per second. Later code
// divides by nBlockAlign and relies on this check to keep it from being zero.
bool ValidBufferFormat(const WAVEFORMATEX* f) {
  if (!f || f->wFormatTag != WAVE_FORMAT_PCM || f->nChannels < 1 || f->nChannels > 2) return false;
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16 && f->wBitsPerSample != 24 && f->wBitsPerSample != 32)
    return false;
  if (f->nSamplesPerSec < DSBFREQUENCY_MIN || f->nSamplesPerSec > DSBFREQUENCY_MAX) return false;
  return f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8 &&
         f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

class SecondaryBuffer final : public ComObject<IDirectSoundBuffer> {
 public:
  // Takes its serial and joins the live list under one hold of the lock, so serials follow
  // creation order. The caller must already have gained an output user, because the destructor
  // gives one back.
  SecondaryBuffer(const Voice& voice, int duplicateOf)
      : ComObject(IID_IDirectSoundBuffer), v_(voice), duplicateOf_(duplicateOf) {
    std::lock_guard locked(FamilyLock());
    serial_ = ++GetState().lastSerial;
    LiveBuffersLocked().push_back(this);
  }

  const Voice& voice() const { return v_; }
  int serial() const { return serial_; }
  // What the sound-observation knob reports. Called under the family lock.
  knobs::SoundBufferState ObservedLocked() {
    knobs::SoundBufferState s{};
    s.buffer = this;
    s.serial = serial_;
    s.duplicateOf = duplicateOf_;
    s.format = v_.format;
    s.bytes = v_.bytes;
    s.flags = v_.flags;
    s.playing = v_.playing;
    s.looping = v_.looping;
    // A stored frequency of 0 means the format's own rate, so the rate is reported in its place.
    s.frequency = v_.frequency ? v_.frequency : v_.format.nSamplesPerSec;
    s.volume = v_.volume;
    s.pan = v_.pan;
    s.playPosition = PlayFrameLocked() * v_.format.nBlockAlign;
    s.plays = plays_;
    s.stops = stops_;
    s.locks = locks_;
    s.locksIntoNextMix = locksIntoNextMix_;
    return s;
  }
  // Its memory is about to be shared. Called under the family lock.
  void NotSilent() { v_.silent = false; }

  // Takes no lock, since the flags and the size are settled at creation.
  HRESULT GetCaps(DSBCAPS* caps) override {
    if (!caps || caps->dwSize < sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = v_.flags | DSBCAPS_LOCSOFTWARE;
    caps->dwBufferBytes = v_.bytes;
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }

  HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override {
    std::lock_guard locked(FamilyLock());
    CursorsLocked(playCursor, writeCursor);
    return DS_OK;
  }
  HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override {
    if (!format) {
      if (!written) return DSERR_INVALIDPARAM;
      *written = sizeof(WAVEFORMATEX);
      return DS_OK;
    }
    // A short size truncates the copy and still succeeds; the caller learns from *written how much
    // arrived.
    DWORD n = std::min<DWORD>(size, sizeof(WAVEFORMATEX));
    std::memcpy(format, &v_.format, n);
    if (written) *written = n;
    return DS_OK;
  }

  HRESULT GetVolume(LONG* volume) override { return Read(DSBCAPS_CTRLVOLUME, volume, v_.volume); }
  HRESULT GetPan(LONG* pan) override { return Read(DSBCAPS_CTRLPAN, pan, v_.pan); }
  HRESULT GetFrequency(DWORD* frequency) override {
    if (!(v_.flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    if (!frequency) return DSERR_INVALIDPARAM;
    std::lock_guard locked(FamilyLock());
    *frequency = v_.frequency ? v_.frequency : v_.format.nSamplesPerSec;
    return DS_OK;
  }

  HRESULT GetStatus(DWORD* status) override {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard locked(FamilyLock());
    *status = 0;
    // A stopped buffer reports 0, without even the software location bit.
    if (v_.playing) *status = DSBSTATUS_PLAYING | DSBSTATUS_LOCSOFTWARE | (v_.looping ? DSBSTATUS_LOOPING : 0);
    return DS_OK;
  }

  HRESULT Initialize(IDirectSound*, const DSBUFFERDESC*) override { return DSERR_ALREADYINITIALIZED; }

  // Hands out the ring's own memory, split in two when the span runs past the end. In a buffer of
  // 1000 bytes, offset 900 with 300 bytes gives 100 bytes at 900 and 200 bytes at 0. Each part is
  // entered in the open lock list until Unlock or the destructor removes it.
  HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
               DWORD flags) override {
    if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
    // The write cursor replaces the caller's offset before the range check below.
    // GetCurrentPosition takes the family lock itself, so this call stands outside the locked
    // block.
    if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = v_.bytes;
    if (bytes == 0 || bytes > v_.bytes || offset >= v_.bytes) return DSERR_INVALIDPARAM;
    DWORD first = std::min(bytes, v_.bytes - offset);
    // A span that wraps needs somewhere to return its second part; without it the caller would not
    // learn that the first part is short.
    if (first < bytes && (!part2 || !bytes2)) return DSERR_INVALIDPARAM;
    // Drawn after the argument checks, so a rejected call does not use up one of the countdown's
    // successes.
    if (TakeBufferLockFailure()) return DSERR_BUFFERLOST;
    {
      std::lock_guard locked(FamilyLock());
      // The caller may now write sound at any moment, so the silent mark has to go before the
      // pointers are handed out. Unlock decides it afresh.
      v_.silent = false;
      ++locks_;
      if (ReachesIntoNextMixLocked(offset, bytes)) ++locksIntoNextMix_;
      const uint8_t* data = v_.samples.get();
      OpenLocksLocked().push_back({this, data + offset, data + offset + first});
      if (first < bytes) OpenLocksLocked().push_back({this, data, data + (bytes - first)});
    }
    *part1 = v_.samples.get() + offset;
    *bytes1 = first;
    if (part2) *part2 = first < bytes ? v_.samples.get() : nullptr;
    if (bytes2) *bytes2 = bytes - first;
    return DS_OK;
  }

  // Closes the parts by their start addresses and then looks at the contents again. A wrapped lock
  // made two entries, so both parts must be passed back to clear both.
  HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) override {
    // The parts must be those Lock handed out: inside the buffer's memory.
    auto inside = [&](void* p, DWORD n) {
      auto* b = static_cast<uint8_t*>(p);
      return b >= v_.samples.get() && b + n <= v_.samples.get() + v_.bytes;
    };
    if (!part1 || !inside(part1, bytes1) || (part2 && !inside(part2, bytes2))) return DSERR_INVALIDPARAM;
    // A small buffer that holds only silence (a keep-alive loop) costs the
    // mixer nothing. Shared memory is never marked: a duplicate's lock could
    // change it unseen.
    std::lock_guard locked(FamilyLock());
    CloseLockLocked(part1);
    if (part2) CloseLockLocked(part2);
    // A use count of 1 means no duplicate holds the memory. The size limit keeps the scan under
    // the lock short, as the mixer waits on that same lock.
    if (v_.bytes <= kSilenceCheckBytes && v_.samples.use_count() == 1) {
      // 8-bit PCM is unsigned with its midpoint at 0x80; the wider formats are signed and rest at
      // 0.
      const uint8_t quiet = v_.format.wBitsPerSample == 8 ? 0x80 : 0;
      v_.silent = std::all_of(v_.samples.get(), v_.samples.get() + v_.bytes, [&](uint8_t b) { return b == quiet; });
    }
    return DS_OK;
  }

  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override {
    // A nonzero priority is accepted only for a buffer created with DSBCAPS_LOCDEFER.
    if (reserved != 0 || (priority != 0 && !(v_.flags & DSBCAPS_LOCDEFER))) return DSERR_INVALIDPARAM;
    std::lock_guard locked(FamilyLock());
    // Set on every call, so playing a looping buffer again without the flag ends its looping.
    v_.looping = (flags & DSBPLAY_LOOPING) != 0;
    // The step depends on the output rate, which the primary buffer's SetFormat can change while
    // this voice is stopped. Creation does not compute it either, so it must be brought up to date
    // before the voice starts.
    if (!v_.playing) UpdateVoiceStep(&v_, OutputFormatLocked().nSamplesPerSec);
    StartVoiceLocked(&v_);
    ++plays_;
    return DS_OK;
  }

  HRESULT SetCurrentPosition(DWORD position) override {
    if (position >= v_.bytes) return DSERR_INVALIDPARAM;
    std::lock_guard locked(FamilyLock());
    // Rounds down to a whole frame: with 4-byte frames, position 10 becomes frame 2. The frame
    // number goes above the kPhaseShift fraction bits, which start at zero.
    v_.phase = static_cast<uint64_t>(position / v_.format.nBlockAlign) << kPhaseShift;
    return DS_OK;
  }

  HRESULT SetFormat(const WAVEFORMATEX*) override { return DSERR_INVALIDCALL; }

  HRESULT SetVolume(LONG volume) override {
    if (!(v_.flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard locked(FamilyLock());
    v_.volume = volume;
    // The gains are derived from volume and pan together, so each setter must have them recomputed
    // or the new value would not be heard.
    UpdateVoiceGains(&v_);
    return DS_OK;
  }

  HRESULT SetPan(LONG pan) override {
    if (!(v_.flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    std::lock_guard locked(FamilyLock());
    v_.pan = pan;
    UpdateVoiceGains(&v_);
    return DS_OK;
  }

  HRESULT SetFrequency(DWORD frequency) override {
    if (!(v_.flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    if (frequency != DSBFREQUENCY_ORIGINAL && (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
      return DSERR_INVALIDPARAM;
    std::lock_guard locked(FamilyLock());
    // DSBFREQUENCY_ORIGINAL is stored as 0 rather than turned into a rate; the readers put the
    // format's rate in its place.
    v_.frequency = frequency;
    UpdateVoiceStep(&v_, OutputFormatLocked().nSamplesPerSec);
    return DS_OK;
  }

  HRESULT Stop() override {
    std::lock_guard locked(FamilyLock());
    StopVoiceLocked(&v_);
    ++stops_;
    return DS_OK;
  }

  HRESULT Restore() override { return DS_OK; }

 private:
  // The cursors in bytes: the write cursor of a playing buffer lies one
  // mixing period ahead, the span the mixer takes when it next runs.
  void CursorsLocked(DWORD* playCursor, DWORD* writeCursor) {
    DWORD frame = PlayFrameLocked();
    DWORD write = frame;
    if (v_.playing && v_.frames) {
      // The step is source frames per output frame in fixed point. Adding one less than a whole
      // frame rounds up, so a partly consumed frame counts as taken: 3 output frames at a step of
      // one half are 1.5 source frames, giving 2.
      uint64_t ahead =
          (static_cast<uint64_t>(OutputPeriodFramesLocked()) * v_.step + (1ull << kPhaseShift) - 1) >> kPhaseShift;
      // The cursor wraps at the ring's end: frame 900 of 1000 with 256 frames ahead gives 156.
      write = static_cast<DWORD>((frame + ahead) % v_.frames);
    }
    if (playCursor) *playCursor = frame * v_.format.nBlockAlign;
    if (writeCursor) *writeCursor = write * v_.format.nBlockAlign;
  }
  // Gives the whole frame part of the phase, or 0 when it lies past the last whole frame. That can
  // happen when the size is no multiple of the frame: 10 bytes of 4-byte frames hold 2 frames, yet
  // SetCurrentPosition(9) yields frame 2.
  DWORD PlayFrameLocked() const {
    DWORD frame = static_cast<DWORD>(v_.phase >> kPhaseShift);
    return frame < v_.frames ? frame : 0;
  }
  // Whether bytes [offset, offset + bytes) of the ring meet the span the
  // mixer takes next (play cursor to write cursor) of a playing buffer.
  bool ReachesIntoNextMixLocked(DWORD offset, DWORD bytes) {
    if (!v_.playing || !v_.frames) return false;
    DWORD play = 0, write = 0;
    CursorsLocked(&play, &write);
    const uint64_t ring = v_.bytes;
    // Adding the ring before subtracting keeps the unsigned difference from going below zero. With
    // a ring of 1000, play at 900 and write at 100, the span is 200 bytes.
    const uint64_t next = (write + ring - play) % ring;
    // The locked span measured from the play cursor: it meets [0, next) when
    // it starts there or wraps round to the play cursor.
    const uint64_t start = (offset + ring - play) % ring;
    // With that ring and a play cursor at 900, offset 950 starts at 50, inside the 200 bytes.
    // Offset 300 starts at 400: 600 bytes end exactly at the play cursor and miss, while 700 bytes
    // wrap past it and meet the span.
    return start < next || start + bytes > ring;
  }

  ~SecondaryBuffer() override {
    {
      std::lock_guard locked(FamilyLock());
      // The voice is a member of this object, so it has to be stopped under the lock before its
      // storage goes away.
      StopVoiceLocked(&v_);
      std::erase(LiveBuffersLocked(), this);
      // Locks left open are dropped as well; an entry that stayed could be taken for one of a
      // later buffer allocated at the same address.
      std::erase_if(OpenLocksLocked(), [&](const OpenLock& l) { return l.buffer == this; });
    }
    RemoveOutputUser();
    CountLiveBuffer(-1);
  }

  // Gives back the open lock of this buffer that starts at `part`.
  void CloseLockLocked(const void* part) {
    auto& open = OpenLocksLocked();
    auto it =
        std::find_if(open.begin(), open.end(), [&](const OpenLock& l) { return l.buffer == this && l.begin == part; });
    if (it != open.end()) open.erase(it);
  }

  // The value comes by reference so that it is read under the lock; passed by value, it would be
  // fetched before the lock is taken.
  HRESULT Read(DWORD control, LONG* out, const LONG& value) {
    if (!(v_.flags & control)) return DSERR_CONTROLUNAVAIL;
    if (!out) return DSERR_INVALIDPARAM;
    std::lock_guard locked(FamilyLock());
    *out = value;
    return DS_OK;
  }

  Voice v_;
  int serial_ = 0;
  int duplicateOf_ = 0;
  int plays_ = 0, stops_ = 0;             // calls that succeeded
  int locks_ = 0, locksIntoNextMix_ = 0;  // for the sound-observation knob
};

// The primary buffer stands for the output: its format is the device's,
// set under DSSCL_PRIORITY. Nobody writes it; volume and pan are not offered.
class PrimaryBuffer final : public ComObject<IDirectSoundBuffer> {
 public:
  // Holds a reference to its owner, whose cooperative level Lock and SetFormat consult for as long
  // as this buffer lives.
  PrimaryBuffer(IDirectSound* owner, DWORD flags) : ComObject(IID_IDirectSoundBuffer), owner_(owner), flags_(flags) {
    owner_->AddRef();
    std::lock_guard locked(FamilyLock());
    LiveBuffersLocked().push_back(this);
  }

  HRESULT GetCaps(DSBCAPS* caps) override {
    if (!caps || caps->dwSize < sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    std::lock_guard locked(FamilyLock());
    caps->dwFlags = flags_ | DSBCAPS_LOCSOFTWARE;
    // The size is one mixing period in the current output format, so SetFormat can change it; 512
    // frames of 8-bit stereo would be 1024 bytes.
    caps->dwBufferBytes = static_cast<DWORD>(OutputPeriodFramesLocked()) * OutputFormatLocked().nBlockAlign;
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }
  HRESULT GetCurrentPosition(DWORD*, DWORD*) override { return DSERR_UNSUPPORTED; }
  HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override {
    if (!format) {
      if (!written) return DSERR_INVALIDPARAM;
      *written = sizeof(WAVEFORMATEX);
      return DS_OK;
    }
    std::lock_guard locked(FamilyLock());
    DWORD n = std::min<DWORD>(size, sizeof(WAVEFORMATEX));
    std::memcpy(format, &OutputFormatLocked(), n);
    if (written) *written = n;
    return DS_OK;
  }
  HRESULT GetVolume(LONG*) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT GetPan(LONG*) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT GetFrequency(DWORD*) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT GetStatus(DWORD* status) override {
    if (!status) return DSERR_INVALIDPARAM;
    *status = playing_ ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0;
    return DS_OK;
  }
  HRESULT Initialize(IDirectSound*, const DSBUFFERDESC*) override { return DSERR_ALREADYINITIALIZED; }
  // Refuses at every level; the level only decides whether the caller hears that access is
  // unsupported or that its priority is too low.
  HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override {
    return CooperativeLevelOf(owner_) == DSSCL_WRITEPRIMARY ? DSERR_UNSUPPORTED : DSERR_PRIOLEVELNEEDED;
  }
  // Only looping play is accepted. The call sets the flag that GetStatus reports and starts no
  // voice.
  HRESULT Play(DWORD reserved, DWORD, DWORD flags) override {
    if (reserved != 0 || !(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
    playing_ = true;
    return DS_OK;
  }
  HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT SetFormat(const WAVEFORMATEX* format) override {
    if (!format) return DSERR_INVALIDPARAM;
    // The levels are ordered numbers, so this admits DSSCL_PRIORITY and the two above it, and
    // refuses an owner whose level was never set.
    if (CooperativeLevelOf(owner_) < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
    return SetOutputFormat(*format);
  }
  HRESULT SetVolume(LONG) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT SetPan(LONG) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT SetFrequency(DWORD) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT Stop() override {
    playing_ = false;
    return DS_OK;
  }
  HRESULT Unlock(void*, DWORD, void*, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Restore() override { return DS_OK; }

 private:
  ~PrimaryBuffer() override {
    {
      std::lock_guard locked(FamilyLock());
      std::erase(LiveBuffersLocked(), this);
    }
    // Released after the locked block, since this may be the last reference and the owner's
    // destructor then gives up its output user.
    owner_->Release();
    CountLiveBuffer(-1);
  }

  IDirectSound* owner_;
  DWORD flags_;
  std::atomic<bool> playing_{false};
};

// Gains an output user for the new buffer, so the output stays in use even if the DirectSound
// object that made it is released first. When allocation fails no destructor will run, so the user
// is given back here.
HRESULT MakeSecondary(const Voice& voice, int duplicateOf, IDirectSoundBuffer** out) {
  if (!AddOutputUser()) return DSERR_NODRIVER;
  auto* buffer = new (std::nothrow) SecondaryBuffer(voice, duplicateOf);
  if (!buffer) {
    RemoveOutputUser();
    return DSERR_OUTOFMEMORY;
  }
  CountLiveBuffer(1);
  *out = buffer;
  return DS_OK;
}

}  // namespace

// Compares addresses without following the pointer, so a pointer the family did not make can be
// asked about.
bool IsFamilyBuffer(IDirectSoundBuffer* buffer) {
  std::lock_guard locked(FamilyLock());
  auto& live = LiveBuffersLocked();
  return std::find(live.begin(), live.end(), buffer) != live.end();
}

HRESULT CreateSecondaryBuffer(const DSBUFFERDESC& d, IDirectSoundBuffer** out) {
  if (!ValidBufferFormat(d.lpwfxFormat)) return DSERR_BADFORMAT;
  if (d.dwBufferBytes < DSBSIZE_MIN || d.dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
  if ((d.dwFlags & DSBCAPS_LOCHARDWARE) && (d.dwFlags & DSBCAPS_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
  // No hardware mixing, 3D, effects or position notification is offered.
  if (d.dwFlags & (DSBCAPS_LOCHARDWARE | DSBCAPS_CTRL3D | DSBCAPS_CTRLFX | DSBCAPS_CTRLPOSITIONNOTIFY))
    return DSERR_CONTROLUNAVAIL;
  if ((d.dwFlags & DSBCAPS_CTRLFREQUENCY) && !FrequencyControlAvailable()) return DSERR_CONTROLUNAVAIL;
  // Comes after all the argument checks, so only requests that would otherwise go on to allocate
  // count towards the forced failure.
  if (TakeBufferCreateFailure()) return DSERR_OUTOFMEMORY;
  Voice v;
  v.samples.reset(new (std::nothrow) uint8_t[d.dwBufferBytes]);
  if (!v.samples) return DSERR_OUTOFMEMORY;
  v.format = *d.lpwfxFormat;
  v.format.cbSize = 0;
  // New memory starts as silence, so a buffer played before its first Lock makes no noise.
  std::memset(v.samples.get(), v.format.wBitsPerSample == 8 ? 0x80 : 0, d.dwBufferBytes);
  v.bytes = d.dwBufferBytes;
  // Whole frames only; spare bytes at the end belong to no frame.
  v.frames = d.dwBufferBytes / v.format.nBlockAlign;
  v.flags = d.dwFlags;
  UpdateVoiceGains(&v);
  return MakeSecondary(v, 0, out);
}

HRESULT CreatePrimaryBuffer(IDirectSound* owner, DWORD flags, IDirectSoundBuffer** out) {
  auto* buffer = new (std::nothrow) PrimaryBuffer(owner, flags);
  if (!buffer) return DSERR_OUTOFMEMORY;
  CountLiveBuffer(1);
  *out = buffer;
  return DS_OK;
}

HRESULT DuplicateBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** out) {
  if (!original || !out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  // Must come before the cast, because dynamic_cast reads the object and needs a live one.
  if (!IsFamilyBuffer(original)) return DSERR_INVALIDPARAM;
  auto* source = dynamic_cast<SecondaryBuffer*>(original);
  if (!source) return DSERR_INVALIDCALL;  // the primary buffer has no duplicates
  if (TakeDuplicateRefusal()) return DSERR_ALLOCATED;
  Voice v;
  {
    std::lock_guard locked(FamilyLock());
    // The mark is cleared before the copy, so neither buffer carries it. Both steps share one hold
    // of the lock: once the copy exists the use count is above 1, and no Unlock in between can
    // mark the memory silent again.
    source->NotSilent();
    v = source->voice();
  }
  // The same memory and settings; play state of its own.
  v.playing = false;
  v.looping = false;
  v.phase = 0;
  // The serial is that of the buffer passed in, so a duplicate of a duplicate names the duplicate
  // it came from.
  return MakeSecondary(v, source->serial(), out);
}

}  // namespace plat::dsound

namespace plat::knobs {

// Takes every state under a single hold of the lock, so the entries belong to one moment.
// Destructors leave the list under that lock too, which keeps each listed pointer valid for the
// cast. Primary buffers are passed over.
std::vector<SoundBufferState> GetSoundBufferStates() {
  std::vector<SoundBufferState> states;
  std::lock_guard locked(dsound::FamilyLock());
  for (IDirectSoundBuffer* b : dsound::LiveBuffersLocked())
    if (auto* secondary = dynamic_cast<dsound::SecondaryBuffer*>(b)) states.push_back(secondary->ObservedLocked());
  std::sort(states.begin(), states.end(), [](const auto& a, const auto& b) { return a.serial < b.serial; });
  return states;
}

// Answers false for an unknown pointer and for a primary buffer. With a null out it simply tells
// whether the pointer is a live secondary buffer.
bool GetSoundBufferState(IDirectSoundBuffer* buffer, SoundBufferState* out) {
  std::lock_guard locked(dsound::FamilyLock());
  auto& live = dsound::LiveBuffersLocked();
  if (std::find(live.begin(), live.end(), buffer) == live.end()) return false;
  auto* secondary = dynamic_cast<dsound::SecondaryBuffer*>(buffer);
  if (!secondary) return false;
  if (out) *out = secondary->ObservedLocked();
  return true;
}

}  // namespace plat::knobs
