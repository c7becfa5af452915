// Standard MIDI Files as the sequencer checks them before the synthesizer
// sees them: the header, every chunk inside the file, every event inside its
// track, and the tempo map that turns ticks into milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::winmm {

// Files larger than this are refused (no song needs more).
constexpr size_t kMaxMidiFileBytes = 16u << 20;

struct MidiSong {
  uint16_t format = 0;
  uint16_t tracks = 0;
  uint16_t division = 0;  // ticks per quarter note, or SMPTE when bit 15 is set
  uint32_t endTick = 0;   // the last track's end
  struct Tempo {
    uint32_t tick;
    uint32_t microsecondsPerQuarter;
  };
  std::vector<Tempo> tempos;  // sorted by tick; the first at tick 0
};

// False for anything that is not a whole, well-formed Standard MIDI File.
bool ReadMidiSong(const uint8_t* data, size_t size, MidiSong* song);
// Milliseconds at a tick, and the tick at a time, through the tempo map.
double MidiTickToMilliseconds(const MidiSong& song, uint32_t tick);
uint32_t MidiMillisecondsToTick(const MidiSong& song, double milliseconds);

}  // namespace plat::winmm
