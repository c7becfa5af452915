// Little-endian field reads for the PMD, PMX and VMD readers. The file image
// has no alignment to rely on, so every field is assembled byte by byte, also
// through the records the readers keep pointers to. A cursor never reads past
// its end: a short read marks it and yields zeros, and the reader fails on the
// mark; a float that is not finite marks it as a bad number.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/math/math_api.h"

namespace zt {

inline uint16_t LoadLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline float LoadLeFloat(const unsigned char* p) {
  const uint32_t bits = LoadLe32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

struct ByteCursor {
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
  bool shortRead = false;
  bool badNumber = false;

  uint64_t Remaining() const { return position < size ? size - position : 0; }
  const unsigned char* Here() const { return data + position; }
  // Whether n more bytes are there; marks the cursor when not.
  bool Need(uint64_t n) {
    if (n <= Remaining()) return true;
    shortRead = true;
    position = size;
    return false;
  }
  // Whether count records of at least recordBytes each can still follow
  // (the product taken in 64 bits).
  bool CanHold(uint64_t count, uint64_t recordBytes) {
    if (recordBytes == 0 || count <= Remaining() / recordBytes) return true;
    shortRead = true;
    return false;
  }
  void Skip(uint64_t n) {
    if (Need(n)) position += n;
  }
  uint8_t U8() { return Need(1) ? data[position++] : 0; }
  uint16_t U16() {
    if (!Need(2)) return 0;
    position += 2;
    return LoadLe16(data + position - 2);
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    position += 4;
    return LoadLe32(data + position - 4);
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32() {
    if (!Need(4)) return 0.0f;
    position += 4;
    return Checked(LoadLeFloat(data + position - 4));
  }
  Vector3 Vec3() {
    Vector3 v;
    v.x = F32();
    v.y = F32();
    v.z = F32();
    return v;
  }
  void Floats(float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = F32();
  }
  // A float read elsewhere (through a kept record) joins the check.
  float Checked(float f) {
    if (!std::isfinite(f)) badNumber = true;
    return f;
  }
  bool Ok() const { return !shortRead && !badNumber; }
};

}  // namespace zt
