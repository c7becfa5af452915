#include "tools/gamedata/sound.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "tools/gamedata/basics.h"

namespace zt::gamedata {

// ---------------------------------------------------------------- encoding

std::vector<uint8_t> EncodeOgg(const Pcm& pcm, float quality, uint32_t serial) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, pcm.channels, kRate, quality) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, static_cast<int>(serial));
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  auto put = [&](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  while (ogg_stream_flush(&os, &page)) put(page);
  // Blocks come out as the analysis gets samples; the last ones, and the
  // end-of-stream flag on the last page, only after the end is announced
  // (wrote 0), so the announcement comes once after the last chunk whatever
  // the sound's length.
  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &page)) put(page);
      }
    }
  };
  const size_t frames = pcm.frames(), chunk = 4096;
  for (size_t at = 0; at < frames; at += chunk) {
    size_t n = std::min(chunk, frames - at);
    float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
    for (size_t i = 0; i < n; ++i) {
      for (int c = 0; c < pcm.channels; ++c) buffer[c][i] = pcm.samples[(at + i) * pcm.channels + c];
    }
    vorbis_analysis_wrote(&vd, static_cast<int>(n));
    drain();
  }
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &page)) put(page);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

size_t LoopFrames(int ms) { return static_cast<size_t>(static_cast<int64_t>(ms) * kRate / 1000); }

// ---------------------------------------------------------------- building blocks

namespace {

using Cx = std::complex<double>;

// In-place radix-2 FFT (inverse when sign is +1, unscaled).
void Fft(std::vector<Cx>& a, int sign) {
  size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    double ang = sign * 2 * kPi / static_cast<double>(len);
    Cx wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      Cx w(1);
      for (size_t j = 0; j < len / 2; ++j) {
        Cx u = a[i + j], v = a[i + j + len / 2] * w;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// A loop of n (a power of two) samples whose spectrum is gain(f) with random
// phases: noise, tones or both, periodic by construction. Peak-normalised.
std::vector<float> PeriodicSpectrum(size_t n, uint64_t seed, double (*gain)(double hz, void*), void* user) {
  Random rng(seed);
  std::vector<Cx> bins(n);
  for (size_t k = 1; k < n / 2; ++k) {
    double hz = static_cast<double>(k) * kRate / static_cast<double>(n);
    double g = gain(hz, user);
    double ph = rng.Range(0, 2 * kPi);
    if (g <= 0) continue;
    bins[k] = std::polar(g, ph);
    bins[n - k] = std::conj(bins[k]);
  }
  Fft(bins, 1);
  std::vector<float> out(n);
  double peak = 1e-9;
  for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(bins[i].real()));
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(bins[i].real() / peak);
  return out;
}

Pcm Mono(size_t frames) {
  Pcm p;
  p.channels = 1;
  p.samples.assign(frames, 0.0f);
  return p;
}

void Normalise(Pcm& p, double peak) {
  double m = 1e-9;
  for (float v : p.samples) m = std::max(m, static_cast<double>(std::fabs(v)));
  for (float& v : p.samples) v = static_cast<float>(v * peak / m);
}

double Env(double t, double attack, double decay) {
  if (t < 0) return 0;
  if (t < attack) return t / attack;
  return std::exp(-(t - attack) / decay);
}

// A tone of harmonics (amplitude 1/k^tilt) with an envelope, added at t0.
void Tone(Pcm& p, double t0, double hz, int harmonics, double tilt, double attack, double decay, double length,
          double level) {
  size_t from = static_cast<size_t>(t0 * kRate), count = static_cast<size_t>(length * kRate);
  for (size_t i = 0; i < count && from + i < p.samples.size(); ++i) {
    double t = static_cast<double>(i) / kRate;
    double v = 0;
    for (int k = 1; k <= harmonics; ++k) v += std::sin(2 * kPi * hz * k * t) / std::pow(k, tilt);
    double fadeOut = std::min(1.0, (length - t) / 0.01);
    p.samples[from + i] += static_cast<float>(level * v * Env(t, attack, decay) * fadeOut);
  }
}

// Noise through a one-pole low-pass and high-pass, with an envelope.
void NoiseBurst(Pcm& p, uint64_t seed, double t0, double length, double lowHz, double highHz, double attack,
                double decay, double level) {
  Random rng(seed);
  size_t from = static_cast<size_t>(t0 * kRate), count = static_cast<size_t>(length * kRate);
  double lp = 0, hpIn = 0, hp = 0;
  double al = 1 - std::exp(-2 * kPi * highHz / kRate), ah = std::exp(-2 * kPi * lowHz / kRate);
  for (size_t i = 0; i < count && from + i < p.samples.size(); ++i) {
    double t = static_cast<double>(i) / kRate;
    double x = rng.Range(-1, 1);
    lp += al * (x - lp);
    hp = ah * (hp + lp - hpIn);
    hpIn = lp;
    double fadeOut = std::min(1.0, (length - t) / 0.01);
    p.samples[from + i] += static_cast<float>(level * hp * Env(t, attack, decay) * fadeOut);
  }
}

// A looping sound: a periodic body of n samples, entered through a lead-in
// of `leadMs` that fades in out of the body's own last samples, so both the
// lead-in's end and the file's end run straight into the loop start.
Pcm LoopWithLeadIn(const std::vector<float>& body, int leadMs, double level) {
  size_t lead = LoopFrames(leadMs), n = body.size();
  Pcm p = Mono(lead + n);
  for (size_t i = 0; i < lead + n; ++i) {
    size_t k = (i + n - lead % n) % n;  // body phase: the lead-in ends on body[n - 1]
    double env = i < lead ? std::pow(static_cast<double>(i) / lead, 1.5) : 1.0;
    p.samples[i] = static_cast<float>(body[k] * level * env);
  }
  return p;
}

struct Band {
  double lo, hi, tilt;
};

double BandGain(double hz, void* user) {
  auto* b = static_cast<Band*>(user);
  if (hz < b->lo || hz > b->hi) return 0;
  return std::pow(hz / b->lo, -b->tilt);
}

struct Harmonic {
  double f0;      // fundamental in Hz
  double spread;  // +- Hz of noise around each harmonic
  double tilt;
  double noise;  // broadband floor
};

double HarmonicGain(double hz, void* user) {
  auto* h = static_cast<Harmonic*>(user);
  double k = std::round(hz / h->f0);
  double g = h->noise / std::max(1.0, hz / 200);
  if (k >= 1 && std::fabs(hz - k * h->f0) <= h->spread) g += std::pow(k, -h->tilt) * (k == 1 ? 0.6 : 1.0);
  return g;
}

// ---------------------------------------------------------------- effects

// Each effect at its level in the game's balance, 1 the loudest.
Pcm BalancedEffect(const std::string& name) {
  const uint64_t seed = SeedOf(name.c_str());
  if (name == "engine1.ogg") {
    // A whole-file loop: harmonics of a 45 Hz firing note, each smeared a
    // little by noise, over a low rumble. Every component lies on a bin of
    // the 65536-sample loop, so the file ends where it starts.
    Harmonic h{44.4, 1.2, 0.9, 0.05};
    std::vector<float> body = PeriodicSpectrum(65536, seed, HarmonicGain, &h);
    Pcm p = Mono(body.size());
    for (size_t i = 0; i < body.size(); ++i) p.samples[i] = body[i] * 0.8f;
    return p;
  }
  if (name == "brake.ogg") {
    Band b{900, 7000, 0.6};
    return LoopWithLeadIn(PeriodicSpectrum(65536, seed, BandGain, &b), 400, 0.5);
  }
  if (name == "squeal.ogg") {
    Harmonic h{1310, 14, 1.6, 0.02};
    return LoopWithLeadIn(PeriodicSpectrum(65536, seed, HarmonicGain, &h), 400, 0.45);
  }
  if (name == "hit.ogg") {
    Pcm p = Mono(kRate * 45 / 100);
    Tone(p, 0, 70, 3, 1.5, 0.002, 0.08, 0.4, 0.8);
    NoiseBurst(p, seed, 0, 0.3, 150, 3000, 0.001, 0.05, 0.9);
    Normalise(p, 0.85);
    return p;
  }
  if (name == "Crash.ogg") {
    Pcm p = Mono(kRate * 18 / 10);
    NoiseBurst(p, seed, 0, 1.7, 80, 6000, 0.002, 0.35, 1.0);
    NoiseBurst(p, seed + 1, 0.18, 1.2, 400, 9000, 0.002, 0.25, 0.6);
    Tone(p, 0, 55, 4, 1.2, 0.003, 0.25, 1.0, 0.6);
    Tone(p, 0.05, 1234, 2, 1, 0.001, 0.4, 1.5, 0.15);
    Tone(p, 0.12, 1777, 2, 1, 0.001, 0.3, 1.4, 0.1);
    Normalise(p, 0.9);
    return p;
  }
  if (name == "Gear.ogg") {
    Pcm p = Mono(kRate / 4);
    NoiseBurst(p, seed, 0, 0.08, 600, 5000, 0.0005, 0.015, 0.7);
    Tone(p, 0.01, 180, 4, 1.3, 0.001, 0.04, 0.2, 0.5);
    Normalise(p, 0.7);
    return p;
  }
  if (name == "Count123.ogg") {
    // Restarted every frame while the countdown is young: the first 100 ms
    // are silent, so the cut-off copies are never heard. The last three
    // starts, on the handle's three buffers, all play out, a frame or so
    // apart: where the frames and the mixer's periods put them, they add up
    // to three times one copy (on a multiple of 60 Hz, copies exactly a frame
    // apart are in phase) or partly cancel; on a sound device, where a voice
    // starts with the mixer's next 512-sample period, they come out about as
    // loud as one. So one copy is as loud as the brake, the quietest sound
    // the player must hear, and three in phase still fit beside the music and
    // the engine, which are all that sound with them.
    Pcm p = Mono(kRate * 26 / 10);
    for (double t : {0.1, 1.1, 2.1}) Tone(p, t, 840, 3, 1.5, 0.004, 0.12, 0.42, 0.5);
    Normalise(p, 0.5);
    return p;
  }
  if (name == "CountGO!.ogg") {
    Pcm p = Mono(kRate * 14 / 10);
    Tone(p, 0.0, 1680, 3, 1.5, 0.004, 0.35, 1.2, 0.5);
    Tone(p, 0.0, 840, 3, 1.5, 0.004, 0.35, 1.2, 0.3);
    Normalise(p, 0.7);
    return p;
  }
  if (name == "Check.ogg") {
    // A chime, then silence: it must outlast the checkpoint logo (about
    // 77 frames) or the race would start it again.
    Pcm p = Mono(kRate * 16 / 10);
    const double notes[3] = {1046.5, 1318.5, 1568.0};
    for (int k = 0; k < 3; ++k) Tone(p, 0.08 * k, notes[k], 3, 2, 0.003, 0.25, 0.9, 0.35);
    Normalise(p, 0.7);
    size_t tail = static_cast<size_t>(1.1 * kRate);
    for (size_t i = tail; i < p.samples.size(); ++i) p.samples[i] = 0;
    return p;
  }
  if (name == "AfterFire.ogg") {
    Pcm p = Mono(kRate * 7 / 10);
    for (int k = 0; k < 4; ++k) NoiseBurst(p, seed + k, 0.09 * k + 0.02 * (k % 2), 0.2, 60, 2500, 0.001, 0.03, 1.0);
    Normalise(p, 0.85);
    return p;
  }
  if (name == "StartAura.ogg") {
    Pcm p = Mono(kRate * 12 / 10);
    NoiseBurst(p, seed, 0, 1.2, 300, 4000, 0.35, 0.3, 0.8);
    Tone(p, 0.1, 440, 5, 1, 0.3, 0.4, 1.0, 0.2);
    Normalise(p, 0.7);
    return p;
  }
  if (name == "SELECT.ogg") {
    Pcm p = Mono(kRate * 15 / 100);
    Tone(p, 0, 1200, 2, 2, 0.002, 0.04, 0.14, 0.6);
    Normalise(p, 0.6);
    return p;
  }
  if (name == "OK.ogg") {
    Pcm p = Mono(kRate * 4 / 10);
    Tone(p, 0, 880, 3, 1.8, 0.002, 0.08, 0.2, 0.5);
    Tone(p, 0.09, 1318.5, 3, 1.8, 0.002, 0.12, 0.3, 0.5);
    Normalise(p, 0.65);
    return p;
  }
  if (name == "CANCEL.ogg") {
    Pcm p = Mono(kRate * 4 / 10);
    Tone(p, 0, 784, 3, 1.8, 0.002, 0.08, 0.2, 0.5);
    Tone(p, 0.09, 523.3, 3, 1.8, 0.002, 0.12, 0.3, 0.5);
    Normalise(p, 0.6);
    return p;
  }
  if (name == "EngineStart.ogg") {
    // Starter whine, the catch, and a rev that settles.
    Pcm p = Mono(kRate * 25 / 10);
    Random rng(seed);
    double phase = 0;
    for (size_t i = 0; i < p.samples.size(); ++i) {
      double t = static_cast<double>(i) / kRate;
      double hz, level;
      if (t < 0.6) {
        hz = 18 + 6 * std::sin(2 * kPi * 7 * t);
        level = 0.35;
      } else {
        double u = t - 0.6;
        hz = 40 + 90 * std::exp(-u * 2.5) * (1 - std::exp(-u * 14));
        level = 0.8 * std::min(1.0, u * 20) * (t > 2.2 ? (2.5 - t) / 0.3 : 1.0);
      }
      phase += 2 * kPi * hz / kRate;
      double v = 0;
      for (int k = 1; k <= 8; ++k) v += std::sin(k * phase) / k;
      v += 0.15 * rng.Range(-1, 1);
      p.samples[i] = static_cast<float>(v * level);
    }
    Normalise(p, 0.8);
    return p;
  }
  return Pcm{};
}

}  // namespace

Pcm SoundEffect(const std::string& name) {
  Pcm p = BalancedEffect(name);
  for (float& v : p.samples) v = static_cast<float>(v * kMixLevel);
  return p;
}

}  // namespace zt::gamedata
