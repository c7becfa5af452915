// The LZ decoder on arbitrary blocks, and the encoder's output read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/files/archive.h"
#include "tools/archive_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (mode & 1) {
    // Whatever the bytes say, the decoder stays inside both buffers; the
    // destination is cut to the announced size (at most 1 MiB) or shorter.
    int64_t announced = zt::GetArchiveLzDecodedSize(data, size);
    if (announced < 0) return 0;
    size_t room = static_cast<size_t>(announced > (1 << 20) ? (1 << 20) : announced);
    if (mode & 2) room = room / 2;
    std::vector<uint8_t> out(room + 1);  // never a null destination, which asks for the size only
    int64_t r = zt::DecodeArchiveLz(data, size, out.data(), room);
    if (r >= 0 && static_cast<size_t>(r) > room) abort();
  } else {
    // Round trip: the encoder's block decodes to the input.
    std::vector<uint8_t> block = zt::EncodeArchiveLz(data, size);
    std::vector<uint8_t> out(size);
    if (zt::DecodeArchiveLz(block.data(), block.size(), out.data(), out.size()) != static_cast<int64_t>(size)) abort();
    if (size && std::memcmp(out.data(), data, size) != 0) abort();
  }
  return 0;
}
