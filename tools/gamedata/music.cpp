// The music: a small sequencer (chords, bass, arpeggio, lead, drums) whose
// notes are rendered additively. A looping piece is an intro that lasts
// exactly its loop point and a body of whole bars rendered into a ring, so
// the notes that ring over the body's end sound again at its start and the
// file's end runs straight into the loop point.
#include <algorithm>
#include <cmath>

#include "tools/gamedata/basics.h"
#include "tools/gamedata/sound.h"

namespace zt::gamedata {

namespace {

enum class Voice { kBass, kPad, kArp, kLead, kKick, kSnare, kHat, kBell };

struct Note {
  double start, length;  // seconds
  Voice voice;
  int midi;
  double level, pan;  // pan -1 left .. 1 right
};

struct Style {
  const char* name;
  int loopMs;  // 0: a finish piece
  int introBars, bodyBars;
  int root;  // MIDI note of the key
  std::vector<int> scale;
  std::vector<int> progression;  // scale degrees, one chord per bar
  double leadLevel, drive;       // melody level; drum density 0..1
  double secondsPerBar;          // finish pieces only
};

const std::vector<int> kMajor{0, 2, 4, 5, 7, 9, 11};
const std::vector<int> kMinor{0, 2, 3, 5, 7, 8, 10};
const std::vector<int> kMiyako{0, 1, 5, 7, 8, 12 - 2, 12 + 0};  // a Japanese-sounding minor

Style StyleOf(const std::string& file) {
  std::string base = file.substr(0, file.find('.'));
  bool finish = base.size() > 2 && base.compare(base.size() - 2, 2, "_F") == 0;
  if (finish) base = base.substr(0, base.size() - 2);
  Style s;
  // clang-format off
  if (base == "gear") s = {"gear", 16346, 8, 16, 50, kMajor, {0, 4, 5, 3}, 0.5, 0.7, 0};
  else if (base == "BlueSky") s = {"BlueSky", 65120, 32, 24, 55, kMajor, {0, 4, 5, 3, 0, 4, 3, 4}, 0.55, 0.8, 0};
  else if (base == "Gen-ou") s = {"Gen-ou", 34353, 16, 16, 52, kMiyako, {0, 5, 3, 4}, 0.6, 0.6, 0};
  else if (base == "lost_shrine") s = {"lost_shrine", 56882, 24, 16, 45, kMinor, {0, 5, 2, 6}, 0.5, 0.55, 0};
  else s = {"scramble", 31021, 16, 24, 53, kMinor, {0, 6, 5, 6, 0, 3, 4, 4}, 0.55, 1.0, 0};
  // clang-format on
  s.secondsPerBar = static_cast<double>(s.loopMs) / 1000.0 / s.introBars;
  if (finish) s.loopMs = 0;
  return s;
}

double Hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

int ScaleNote(const Style& s, int degree, int octave) {
  int n = static_cast<int>(s.scale.size());
  int o = degree >= 0 ? degree / n : -((-degree + n - 1) / n);
  int d = degree - o * n;
  return s.root + 12 * (octave + o) + s.scale[d];
}

// Adds one note into a stereo buffer; with `wrap` the buffer is a ring.
void Render(std::vector<float>& buf, const Note& n, bool wrap, uint64_t seed) {
  size_t frames = buf.size() / 2;
  double hz = Hz(n.midi);
  double release = n.voice == Voice::kPad ? 0.35 : 0.05;
  double total = n.length + release;
  size_t count = static_cast<size_t>(total * kRate);
  size_t from = static_cast<size_t>(std::llround(n.start * kRate));
  double gl = n.level * std::sqrt((1 - n.pan) / 2), gr = n.level * std::sqrt((1 + n.pan) / 2);
  Random rng(seed);
  double lp = 0, hpPrev = 0, hp = 0, phase = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t at = from + i;
    if (at >= frames) {
      if (!wrap) break;
      at %= frames;
    }
    double t = static_cast<double>(i) / kRate;
    double gate = t < n.length ? 1.0 : std::max(0.0, 1 - (t - n.length) / release);
    double v = 0;
    switch (n.voice) {
      case Voice::kBass: {
        phase += hz / kRate;
        double saw = 2 * (phase - std::floor(phase)) - 1;
        lp += 0.09 * (saw - lp);
        v = lp * std::min(1.0, t / 0.004) * (0.6 + 0.4 * std::exp(-t / 0.15));
        break;
      }
      case Voice::kPad: {
        double env = std::min(1.0, t / 0.25);
        for (double det : {-0.004, 0.0, 0.005}) {
          double ph = 2 * kPi * hz * (1 + det) * t;
          v += std::sin(ph) + 0.3 * std::sin(2 * ph) + 0.12 * std::sin(3 * ph);
        }
        v *= env / 3;
        break;
      }
      case Voice::kArp:
      case Voice::kBell: {
        double ph = 2 * kPi * hz * t;
        double d = n.voice == Voice::kArp ? 0.18 : 0.6;
        v = (std::sin(ph) + 0.4 * std::sin(2 * ph) * std::exp(-t / 0.05) + 0.2 * std::sin(3.01 * ph)) *
            std::min(1.0, t / 0.002) * std::exp(-t / d);
        break;
      }
      case Voice::kLead: {
        double vib = 1 + 0.006 * std::sin(2 * kPi * 5.5 * t) * std::min(1.0, t / 0.3);
        phase += hz * vib / kRate;
        double ph = 2 * kPi * phase;
        v = std::sin(ph) + std::sin(3 * ph) / 3 + std::sin(5 * ph) / 5 + 0.5 * std::sin(2 * ph) / 2;
        v *= std::min(1.0, t / 0.012) * (0.75 + 0.25 * std::exp(-t / 0.2));
        break;
      }
      case Voice::kKick: {
        double f = 45 + 90 * std::exp(-t / 0.03);
        phase += f / kRate;
        v = std::sin(2 * kPi * phase) * std::exp(-t / 0.22);
        break;
      }
      case Voice::kSnare: {
        double x = rng.Range(-1, 1);
        hp = 0.92 * (hp + x - hpPrev);
        hpPrev = x;
        v = (0.8 * hp * std::exp(-t / 0.11) + 0.5 * std::sin(2 * kPi * 190 * t) * std::exp(-t / 0.05));
        break;
      }
      case Voice::kHat: {
        double x = rng.Range(-1, 1);
        hp = 0.6 * (hp + x - hpPrev);
        hpPrev = x;
        v = hp * std::exp(-t / 0.03);
        break;
      }
    }
    v *= gate;
    buf[at * 2] += static_cast<float>(v * gl);
    buf[at * 2 + 1] += static_cast<float>(v * gr);
  }
}

// The notes of bars [first, first + count) at `bar` seconds per bar; `part`
// 0..3 grows the arrangement (0 pads only ... 3 everything with the lead).
void Compose(const Style& s, int first, int count, double bar, int part, double origin, double cutoff, Random& rng,
             std::vector<Note>& out, std::vector<std::vector<int>>& motifs) {
  double beat = bar / 4, step = bar / 16;
  auto add = [&](double start, double length, Voice v, int midi, double level, double pan) {
    if (cutoff > 0) {
      double release = v == Voice::kPad ? 0.35 : 0.05;
      if (start >= cutoff) return;
      length = std::min(length, cutoff - start - release - 0.01);
      if (length <= 0.005) return;
    }
    out.push_back({start, length, v, midi, level, pan});
  };
  for (int b = first; b < first + count; ++b) {
    double t0 = origin + (b - first) * bar;
    int degree = s.progression[static_cast<size_t>(b) % s.progression.size()];
    // Pad: the triad held for the bar.
    for (int k = 0; k < 3; ++k) add(t0, bar * 0.98, Voice::kPad, ScaleNote(s, degree + 2 * k, 0), 0.09, (k - 1) * 0.5);
    if (part >= 1) {
      // Arpeggio of sixteenths.
      for (int i = 0; i < 16; ++i) {
        int k = (i * 3 + b) % 4;
        int deg = degree + (k == 3 ? 7 : 2 * k);
        add(t0 + i * step, step * 0.9, Voice::kArp, ScaleNote(s, deg, 1), i % 4 == 0 ? 0.11 : 0.07, 0.35);
      }
      // Bass on eighths.
      for (int i = 0; i < 8; ++i) {
        int midi = ScaleNote(s, degree, -2) + (i % 4 == 3 ? 12 : 0);
        add(t0 + i * bar / 8, bar / 8 * 0.85, Voice::kBass, midi, 0.32, 0);
      }
    }
    if (part >= 2 && s.drive > 0) {
      for (int i = 0; i < 4; ++i) add(t0 + i * beat, 0.3, Voice::kKick, 36, 0.6, 0);
      for (int i : {1, 3}) add(t0 + i * beat, 0.2, Voice::kSnare, 38, 0.28 * s.drive, -0.1);
      int hats = s.drive > 0.75 ? 16 : 8;
      for (int i = 0; i < hats; ++i) add(t0 + i * bar / hats, 0.05, Voice::kHat, 42, i % 2 ? 0.06 : 0.1, 0.3);
    } else if (part >= 1 && s.drive > 0) {
      for (int i = 0; i < 8; ++i) add(t0 + i * bar / 8, 0.05, Voice::kHat, 42, 0.05, 0.3);
    }
    if (part >= 3) {
      // Melody: two-bar motifs from the scale around the chord, repeated with
      // a varied ending.
      int phrase = (b / 2) % 4;
      if (static_cast<int>(motifs.size()) <= phrase) {
        std::vector<int> m;
        int deg = 4;
        for (int i = 0; i < 16; ++i) {
          if (rng.Unit() < 0.3) {
            m.push_back(-100);  // rest
            continue;
          }
          deg = std::clamp(deg + rng.Below(5) - 2, 0, 10);
          m.push_back(deg);
        }
        motifs.push_back(m);
      }
      const std::vector<int>& m = motifs[phrase];
      for (int i = 0; i < 8; ++i) {
        int d = m[(b % 2) * 8 + i];
        if (d == -100) continue;
        int len = 1;
        while (i + len < 8 && m[(b % 2) * 8 + i + len] == -100 && len < 3) ++len;
        add(t0 + i * bar / 8, bar / 8 * len * 0.92, Voice::kLead, ScaleNote(s, d + degree % 2, 1), s.leadLevel * 0.3,
            -0.25);
      }
    }
  }
}

}  // namespace

int MusicLoopMs(const std::string& name) { return StyleOf(name).loopMs; }

namespace {

// A finish piece: four bars, then a held chord that rings out for 3.5 s.
size_t FinishFrames(const Style& s) { return static_cast<size_t>((4 * s.secondsPerBar + 3.5) * kRate); }
// A looping piece's body: whole bars, run back into their own start.
size_t BodyFrames(const Style& s) { return static_cast<size_t>(std::llround(s.bodyBars * s.secondsPerBar * kRate)); }

}  // namespace

size_t MusicFrames(const std::string& name) {
  Style s = StyleOf(name);
  return s.loopMs == 0 ? FinishFrames(s) : LoopFrames(s.loopMs) + BodyFrames(s);
}

Pcm Music(const std::string& name) {
  Style s = StyleOf(name);
  Random rng(SeedOf(name.c_str()));
  Random motifRng(SeedOf(s.name));
  std::vector<std::vector<int>> motifs;
  double bar = s.secondsPerBar;
  Pcm pcm;
  pcm.channels = 2;
  if (s.loopMs == 0) {
    // Finish piece: four bars of the tune's chords, then a held chord that rings out.
    pcm.samples.assign(FinishFrames(s) * 2, 0.0f);
    std::vector<Note> notes;
    Compose(s, 0, 4, bar, 3, 0, 4 * bar, motifRng, notes, motifs);
    for (int k = 0; k < 4; ++k) {
      notes.push_back({4 * bar, 2.8, Voice::kPad, ScaleNote(s, 2 * k, 0), 0.12, (k - 1.5) * 0.3});
      notes.push_back({4 * bar + 0.03 * k, 2.5, Voice::kBell, ScaleNote(s, 2 * k, 1), 0.12, 0.2});
    }
    notes.push_back({4 * bar, 0.4, Voice::kKick, 36, 0.7, 0});
    notes.push_back({4 * bar, 2.8, Voice::kBass, ScaleNote(s, 0, -2), 0.3, 0});
    for (size_t i = 0; i < notes.size(); ++i) Render(pcm.samples, notes[i], false, rng.Next());
  } else {
    size_t intro = LoopFrames(s.loopMs);
    size_t body = BodyFrames(s);
    std::vector<float> a(intro * 2, 0.0f), ring(body * 2, 0.0f);
    std::vector<Note> notes;
    double introEnd = static_cast<double>(intro) / kRate;
    // Intro: pads, then the groove builds; nothing rings past the loop point.
    int quarter = s.introBars / 4;
    Compose(s, 0, quarter, bar, 0, 0, introEnd, motifRng, notes, motifs);
    Compose(s, quarter, quarter, bar, 1, quarter * bar, introEnd, motifRng, notes, motifs);
    Compose(s, 2 * quarter, s.introBars - 2 * quarter, bar, 2, 2 * quarter * bar, introEnd, motifRng, notes, motifs);
    for (const Note& n : notes) Render(a, n, false, rng.Next());
    notes.clear();
    Compose(s, 0, s.bodyBars, bar, 3, 0, 0, motifRng, notes, motifs);
    for (const Note& n : notes) Render(ring, n, true, rng.Next());
    pcm.samples = std::move(a);
    pcm.samples.insert(pcm.samples.end(), ring.begin(), ring.end());
  }
  double peak = 1e-9;
  for (float v : pcm.samples) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  for (float& v : pcm.samples) v = static_cast<float>(v * 0.85 * kMixLevel / peak);
  return pcm;
}

}  // namespace zt::gamedata
