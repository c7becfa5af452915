// The voice mixer: one loop per source sample size, source channels and
// output channels, each reading the buffer at its own rate with linear
// interpolation and adding its scaled samples into 32-bit sums.
#include <algorithm>
#include <cmath>

#include "platform/dsound/internal.h"

namespace plat::dsound {

namespace {

// Interpolation weights keep 15 bits, so that a sample difference (at most
// 65535) times a weight stays inside 32 bits.
constexpr int kWeightShift = 15;

// One channel's sample of a frame as a signed 16-bit value: 8-bit data is
// unsigned, 24- and 32-bit data keep their top 16 bits.
template <int Bits>
inline int32_t Fetch(const uint8_t* p) {
  if constexpr (Bits == 8)
    return (static_cast<int32_t>(p[0]) - 128) * 256;
  else if constexpr (Bits == 16)
    return static_cast<int16_t>(p[0] | (p[1] << 8));
  else if constexpr (Bits == 24)
    return static_cast<int16_t>(p[1] | (p[2] << 8));
  else
    return static_cast<int16_t>(p[2] | (p[3] << 8));
}

template <int Bits, int InChannels>
inline void Interpolate(const uint8_t* frame, const uint8_t* next, int32_t weight, int32_t out[2]) {
  constexpr int kBytes = Bits / 8;
  for (int c = 0; c < InChannels; ++c) {
    int32_t s0 = Fetch<Bits>(frame + c * kBytes);
    int32_t s1 = Fetch<Bits>(next + c * kBytes);
    out[c] = s0 + (((s1 - s0) * weight) >> kWeightShift);
  }
}

template <int InChannels, int OutChannels>
inline void Accumulate(const int32_t s[2], int32_t gainLeft, int32_t gainRight, int32_t gainMono, int32_t* sum) {
  if constexpr (OutChannels == 2) {
    int32_t left = s[0];
    int32_t right = InChannels == 2 ? s[1] : s[0];
    sum[0] += (left * gainLeft) >> 16;
    sum[1] += (right * gainRight) >> 16;
  } else {
    int32_t mono = InChannels == 2 ? (s[0] + s[1]) >> 1 : s[0];
    sum[0] += (mono * gainMono) >> 16;
  }
}

// Mixes up to `count` frames; returns the frames mixed, fewer when a voice
// that plays once reached its end.
template <int Bits, int InChannels, int OutChannels>
int MixFrames(Voice* v, int32_t* sum, int count) {
  constexpr uint32_t kBlock = Bits / 8 * InChannels;
  const uint8_t* data = v->samples.get();
  const uint64_t end = static_cast<uint64_t>(v->frames) << kPhaseShift;
  const uint64_t lastFrame = static_cast<uint64_t>(v->frames - 1) << kPhaseShift;
  const uint64_t step = v->step;
  const int32_t gl = v->gainLeft, gr = v->gainRight, gm = (v->gainLeft + v->gainRight) >> 1;
  uint64_t phase = v->phase;
  int done = 0;
  int32_t s[2];
  while (done < count) {
    if (phase >= end) {
      if (!v->looping) break;
      phase %= end;
    }
    if (step == (uint64_t{1} << kPhaseShift) && static_cast<uint32_t>(phase) == 0) {
      // At the output's own rate on a whole frame: every sample is taken as
      // it is (what interpolation with a weight of 0 gives), without reading
      // its successor.
      uint64_t room = (end - phase) >> kPhaseShift;
      int n = static_cast<int>(std::min<uint64_t>(room, static_cast<uint64_t>(count - done)));
      const uint8_t* frame = data + (phase >> kPhaseShift) * kBlock;
      for (int k = 0; k < n; ++k, frame += kBlock, sum += OutChannels) {
        for (int c = 0; c < InChannels; ++c) s[c] = Fetch<Bits>(frame + c * (Bits / 8));
        Accumulate<InChannels, OutChannels>(s, gl, gr, gm, sum);
      }
      phase += static_cast<uint64_t>(n) << kPhaseShift;
      done += n;
    } else if (phase < lastFrame) {
      // Every frame of this stretch has its successor inside the buffer.
      uint64_t room = (lastFrame - phase + step - 1) / step;
      int n = static_cast<int>(std::min<uint64_t>(room, static_cast<uint64_t>(count - done)));
      for (int k = 0; k < n; ++k) {
        const uint8_t* frame = data + (phase >> kPhaseShift) * kBlock;
        auto weight = static_cast<int32_t>(static_cast<uint32_t>(phase) >> (32 - kWeightShift));
        Interpolate<Bits, InChannels>(frame, frame + kBlock, weight, s);
        Accumulate<InChannels, OutChannels>(s, gl, gr, gm, sum);
        sum += OutChannels;
        phase += step;
      }
      done += n;
    } else {
      // The last frame leans towards the first when the buffer loops.
      const uint8_t* frame = data + (phase >> kPhaseShift) * kBlock;
      auto weight = static_cast<int32_t>(static_cast<uint32_t>(phase) >> (32 - kWeightShift));
      Interpolate<Bits, InChannels>(frame, v->looping ? data : frame, weight, s);
      Accumulate<InChannels, OutChannels>(s, gl, gr, gm, sum);
      sum += OutChannels;
      phase += step;
      ++done;
    }
  }
  v->phase = phase;
  return done;
}

using MixFunction = int (*)(Voice* v, int32_t* sum, int count);

template <int Bits>
MixFunction PickMix(int inChannels, int outChannels) {
  if (inChannels == 1) return outChannels == 1 ? &MixFrames<Bits, 1, 1> : &MixFrames<Bits, 1, 2>;
  return outChannels == 1 ? &MixFrames<Bits, 2, 1> : &MixFrames<Bits, 2, 2>;
}

MixFunction PickMix(const WAVEFORMATEX& format, int outChannels) {
  switch (format.wBitsPerSample) {
    case 8: return PickMix<8>(format.nChannels, outChannels);
    case 16: return PickMix<16>(format.nChannels, outChannels);
    case 24: return PickMix<24>(format.nChannels, outChannels);
    default: return PickMix<32>(format.nChannels, outChannels);
  }
}

// Whether a pass of `frames` output frames reads bytes of an open lock on the
// voice's memory: the frames from its position to where the pass ends, and
// one more for the interpolation, wrapping round the buffer.
bool PassReadsOpenLock(const Voice* v, int frames, const std::vector<OpenLock>& openLocks) {
  const auto data = reinterpret_cast<uintptr_t>(v->samples.get());
  const uint64_t block = v->format.nBlockAlign;
  const uint64_t first = v->phase >> kPhaseShift;
  const uint64_t stop = ((v->phase + v->step * static_cast<uint64_t>(frames)) >> kPhaseShift) + 2;
  for (const OpenLock& l : openLocks) {
    const auto begin = reinterpret_cast<uintptr_t>(l.begin), end = reinterpret_cast<uintptr_t>(l.end);
    if (end <= data || begin >= data + v->bytes) continue;  // other memory
    if (stop - first >= v->frames) return true;
    const uint64_t lockFirst = (begin - data) / block, lockStop = (end - data + block - 1) / block;
    auto reads = [&](uint64_t from, uint64_t to) { return from < lockStop && lockFirst < to; };
    if (stop <= v->frames ? reads(first, stop) : reads(first, v->frames) || reads(0, stop - v->frames)) return true;
  }
  return false;
}

// Moves the voice on by a pass without reading it.
void SkipPass(Voice* v, int frames) {
  const uint64_t end = static_cast<uint64_t>(v->frames) << kPhaseShift;
  const uint64_t next = v->phase + v->step * static_cast<uint64_t>(frames);
  if (v->looping) {
    v->phase = next % end;
  } else if (next >= end) {
    v->playing = false;
    v->phase = 0;
  } else {
    v->phase = next;
  }
}

}  // namespace

int32_t GainOfAttenuation(LONG hundredthsOfDecibel) {
  if (hundredthsOfDecibel <= DSBVOLUME_MIN) return 0;
  if (hundredthsOfDecibel >= 0) return kUnityGain;
  // Amplitude: 20 dB per decade, the value in hundredths of a decibel.
  return static_cast<int32_t>(std::lround(kUnityGain * std::pow(10.0, hundredthsOfDecibel / 2000.0)));
}

void UpdateVoiceGains(Voice* voice) {
  int64_t volume = GainOfAttenuation(voice->volume);
  int64_t left = volume, right = volume;
  // The pan attenuates the far side only.
  if (voice->pan > 0) left = left * GainOfAttenuation(-voice->pan) >> 16;
  if (voice->pan < 0) right = right * GainOfAttenuation(voice->pan) >> 16;
  voice->gainLeft = static_cast<int32_t>(left);
  voice->gainRight = static_cast<int32_t>(right);
}

void UpdateVoiceStep(Voice* voice, DWORD outputRate) {
  uint64_t rate = voice->frequency ? voice->frequency : voice->format.nSamplesPerSec;
  voice->step = outputRate ? (rate << kPhaseShift) / outputRate : 0;
}

void MixVoice(Voice* voice, int32_t* sum, int frames, int outputChannels, const std::vector<OpenLock>& openLocks) {
  if (!voice->playing || voice->frames == 0 || voice->step == 0) return;
  if ((voice->silent && voice->looping) || (!openLocks.empty() && PassReadsOpenLock(voice, frames, openLocks))) {
    SkipPass(voice, frames);
    return;
  }
  int mixed = PickMix(voice->format, outputChannels)(voice, sum, frames);
  if (mixed < frames || (!voice->looping && voice->phase >= static_cast<uint64_t>(voice->frames) << kPhaseShift)) {
    voice->playing = false;
    voice->phase = 0;
  }
}

}  // namespace plat::dsound
