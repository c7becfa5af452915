// The layout of the engine's shader packs, shared by the engine and the tool
// that builds them. A pack file is its code sizes (u16, little-endian) and
// then the code of every non-empty entry back to back in entry order; the
// default pack holds the vertex entries first, then the pixel entries.
//
// Each entry's code is the Direct3D stand-in's reference form: a version
// token, a constant table ('CTAB', second token), and a reference to a
// program of the engine's source library with the entry's index, so that
// the whole pack maps onto a few programs.
#pragma once

#include <cstdint>

namespace zt {

constexpr int kDefaultPackVertexEntries = 98304;
constexpr int kDefaultPackPixelEntries = 41472;
constexpr int kDefaultPackEntries = kDefaultPackVertexEntries + kDefaultPackPixelEntries;
constexpr int kRgbaMixPackEntries = 256;

constexpr const char* kDefaultPackFile = "MV1DefaultShaderPack.bin";
constexpr const char* kRgbaMixPackFile = "ZtRgbaMixShaderPack.bin";

// The source libraries the entries refer to ('ZtMV', 'ZtRM').
constexpr uint32_t kDefaultPackLibrary = 0x564D745Au;
constexpr uint32_t kRgbaMixPackLibrary = 0x4D52745Au;

// Which default-pack vertex entries exist: the unlit and lit ones, and the
// toon outline's ((fog mode + 0x60) x 0x200 + 0x2000 x skinning).
constexpr bool DefaultPackVertexEntryExists(int index) {
  int mode = (index >> 12) / 6;
  if (mode < 2) return true;
  return mode == 2 && (index & 0x19FF) == 0;
}

}  // namespace zt
