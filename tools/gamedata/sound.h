// The game's sounds, synthesised and encoded as Ogg Vorbis at 44.1 kHz.
// Everything is computed from seeded generators, and the encoder's stream
// serial is fixed, so the files are the same on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt::gamedata {

constexpr int kRate = 44100;

// Each sound is made at this share of the level it has in the game's own
// balance. The mixer adds its voices as they are and clamps the sum, and the
// race plays the music, the engine, a squeal or the brake and a hit or the
// crash at once, all at full volume (and the countdown three copies of its
// beep, in phase, with the music and the engine): their peaks together must
// stay below full scale, which the loudest of them, at their balance, reach
// about three times over.
constexpr double kMixLevel = 0.3;

struct Pcm {
  int channels = 1;
  std::vector<float> samples;  // interleaved, -1..1
  size_t frames() const { return samples.size() / static_cast<size_t>(channels); }
};

std::vector<uint8_t> EncodeOgg(const Pcm& pcm, float quality, uint32_t serial);

// Sample frames of a loop start given in milliseconds, as the engine
// converts them (truncated).
size_t LoopFrames(int milliseconds);

// The effects by file name ("engine1.ogg", "Count123.ogg", ...), at
// kMixLevel; empty for a name that is not a sound effect.
Pcm SoundEffect(const std::string& name);

// Race and menu music by file name ("BlueSky.ogg", "BlueSky_F.ogg", ...),
// at kMixLevel: the intro lasts exactly the loop point, the rest is whole
// bars that run back into their own start.
Pcm Music(const std::string& name);
// The loop point of a looping piece in ms, 0 for the finish pieces.
int MusicLoopMs(const std::string& name);
// The sample frames Music(name) gives, without making them.
size_t MusicFrames(const std::string& name);

}  // namespace zt::gamedata
