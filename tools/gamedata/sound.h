// The game's sounds, synthesised and encoded as Ogg Vorbis at 44.1 kHz.
// Everything is computed from seeded generators, and the encoder's stream
// serial is fixed, so the files are the same on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt::gamedata {

constexpr int kRate = 44100;

struct Pcm {
  int channels = 1;
  std::vector<float> samples;  // interleaved, -1..1
  size_t frames() const { return samples.size() / static_cast<size_t>(channels); }
};

std::vector<uint8_t> EncodeOgg(const Pcm& pcm, float quality, uint32_t serial);

// Sample frames of a loop start given in milliseconds, as the engine
// converts them (truncated).
size_t LoopFrames(int milliseconds);

// The effects by file name ("engine1.ogg", "Count123.ogg", ...); empty for
// a name that is not a sound effect.
Pcm SoundEffect(const std::string& name);

// Race and menu music by file name ("BlueSky.ogg", "BlueSky_F.ogg", ...):
// the intro lasts exactly the loop point, the rest is whole bars that run
// back into their own start.
Pcm Music(const std::string& name);
// The loop point of a looping piece in ms, 0 for the finish pieces.
int MusicLoopMs(const std::string& name);
// The sample frames Music(name) gives, without making them.
size_t MusicFrames(const std::string& name);

}  // namespace zt::gamedata
