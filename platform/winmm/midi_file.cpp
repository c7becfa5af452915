/*
 * Parses a Standard MIDI File held in memory into a MidiSong, then converts between ticks and
 * milliseconds from it. ReadMidiSong checks the header and walks the chunks, handing each MTrk
 * body to ReadTrack, which validates the events but keeps just the tempo changes and the latest
 * end tick. The gathered tempos become one sorted map starting at tick 0. Both conversions rely on
 * that map and on a nonzero division, so call them with a song that ReadMidiSong accepted; a
 * refused one may be partly filled.
 */
#include "platform/winmm/midi_file.h"

#include <algorithm>
#include <string_view>

namespace plat::winmm {

namespace {

constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note (120 bpm)

uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// A variable-length number of at most four bytes inside [at, end).
bool ReadNumber(const uint8_t*& at, const uint8_t* end, uint32_t* value) {
  *value = 0;
  // Seven bits per byte, high bits first: 0x81 0x48 gives (1 << 7) | 0x48 = 200. Four bytes make
  // 28 bits, so the value cannot overflow.
  for (int i = 0; i < 4; ++i) {
    if (at >= end) return false;
    uint8_t b = *at++;
    *value = (*value << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// One track's events; its tempo changes are added to the song.
bool ReadTrack(const uint8_t* at, const uint8_t* end, MidiSong* song) {
  uint64_t tick = 0;
  uint8_t running = 0;
  bool ended = false;
  while (at < end && !ended) {
    uint32_t delta;
    if (!ReadNumber(at, end, &delta)) return false;
    tick += delta;
    // The bound keeps the narrowing casts of tick below lossless. A delta with no event after it
    // is refused too.
    if (tick > UINT32_MAX / 2 || at >= end) return false;
    uint8_t status = *at;
    if (status & 0x80) {
      ++at;
    } else if (running) {
      // The byte stays unconsumed, so the data check below reads it as the event's first data
      // byte.
      status = running;  // running status: the byte is data
    } else {
      return false;
    }
    if (status == 0xFF) {
      if (at >= end) return false;
      uint8_t type = *at++;
      uint32_t length;
      if (!ReadNumber(at, end, &length) || length > static_cast<size_t>(end - at)) return false;
      if (type == 0x51) {
        if (length != 3) return false;
        // Big-endian: 07 A1 20 is 500000.
        uint32_t tempo = (static_cast<uint32_t>(at[0]) << 16) | (at[1] << 8) | at[2];
        if (tempo == 0) return false;
        song->tempos.push_back({static_cast<uint32_t>(tick), tempo});
      }
      // Anything after this event in the chunk is ignored.
      if (type == 0x2F) ended = true;
      at += length;
      running = 0;
    } else if (status == 0xF0 || status == 0xF7) {
      uint32_t length;
      if (!ReadNumber(at, end, &length) || length > static_cast<size_t>(end - at)) return false;
      at += length;
      running = 0;
    } else if (status >= 0xF0) {
      return false;  // system common and real-time messages do not belong in a file
    } else {
      // Program change (0xC0) and channel pressure (0xD0) carry one data byte, other channel
      // messages two.
      int data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
      if (end - at < data) return false;
      for (int i = 0; i < data; ++i)
        if (at[i] & 0x80) return false;
      at += data;
      running = status;
    }
  }
  song->endTick = std::max(song->endTick, static_cast<uint32_t>(tick));
  return true;
}

double SmpteTicksPerSecond(uint16_t division) {
  // The high byte is the negated frame rate, the low byte ticks per frame: 0xE728 is 25 * 40 =
  // 1000 ticks per second.
  int frames = -static_cast<int8_t>(division >> 8);
  double fps = frames == 29 ? 29.97 : frames;
  return fps * (division & 0xFF);
}

}  // namespace

bool ReadMidiSong(const uint8_t* data, size_t size, MidiSong* song) {
  *song = MidiSong{};
  if (!data || size < 14 || size > kMaxMidiFileBytes) return false;
  if (std::string_view(reinterpret_cast<const char*>(data), 4) != "MThd") return false;
  uint32_t headerBytes = Be32(data + 4);
  if (headerBytes < 6 || headerBytes > size - 8) return false;
  song->format = Be16(data + 8);
  song->tracks = Be16(data + 10);
  song->division = Be16(data + 12);
  if (song->format > 2 || song->tracks == 0 || song->division == 0) return false;
  if ((song->division & 0x8000) && ((song->division & 0xFF) == 0 || SmpteTicksPerSecond(song->division) <= 0))
    return false;
  size_t at = 8 + static_cast<size_t>(headerBytes);
  int found = 0;
  while (at + 8 <= size && found < song->tracks) {
    uint32_t bytes = Be32(data + at + 4);
    // Subtracting cannot wrap, since the loop condition guarantees at + 8 <= size.
    if (bytes > size - at - 8) return false;
    if (std::string_view(reinterpret_cast<const char*>(data + at), 4) == "MTrk") {
      if (!ReadTrack(data + at + 8, data + at + 8 + bytes, song)) return false;
      ++found;
    }
    at += 8 + static_cast<size_t>(bytes);
  }
  if (found != song->tracks) return false;
  // Stable, so of several tempos at one tick the last read takes effect; the earlier ones span
  // zero ticks.
  std::stable_sort(song->tempos.begin(), song->tempos.end(),
                   [](const MidiSong::Tempo& a, const MidiSong::Tempo& b) { return a.tick < b.tick; });
  if (song->tempos.empty() || song->tempos.front().tick != 0)
    song->tempos.insert(song->tempos.begin(), {0, kDefaultTempo});
  return true;
}

// With division 480, tempo 500000 at tick 0 and 250000 at tick 480, tick 960 is 500 + 250 = 750
// ms.
double MidiTickToMilliseconds(const MidiSong& song, uint32_t tick) {
  if (song.division & 0x8000) return tick * 1000.0 / SmpteTicksPerSecond(song.division);
  double ms = 0;
  for (size_t i = 0; i < song.tempos.size(); ++i) {
    uint32_t from = song.tempos[i].tick;
    if (from >= tick) break;
    uint32_t to = i + 1 < song.tempos.size() ? std::min(song.tempos[i + 1].tick, tick) : tick;
    ms += static_cast<double>(to - from) * song.tempos[i].microsecondsPerQuarter / 1000.0 / song.division;
  }
  return ms;
}

uint32_t MidiMillisecondsToTick(const MidiSong& song, double milliseconds) {
  if (milliseconds <= 0) return 0;
  if (song.division & 0x8000) return static_cast<uint32_t>(milliseconds * SmpteTicksPerSecond(song.division) / 1000);
  double ms = 0;
  for (size_t i = 0; i < song.tempos.size(); ++i) {
    double perTick = song.tempos[i].microsecondsPerQuarter / 1000.0 / song.division;
    bool last = i + 1 == song.tempos.size();
    double span = last ? 0 : (song.tempos[i + 1].tick - song.tempos[i].tick) * perTick;
    // The last tempo has no end and takes all remaining time. In the same example 501 ms passes
    // the first 500 ms span, and 1 ms / 0.52 truncates to 1, giving tick 481.
    if (last || ms + span > milliseconds)
      return song.tempos[i].tick + static_cast<uint32_t>((milliseconds - ms) / perTick);
    ms += span;
  }
  return 0;
}

}  // namespace plat::winmm
