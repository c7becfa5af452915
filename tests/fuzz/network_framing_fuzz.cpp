// Framed receiving of a peer's bytes, delivered in pieces of every size: the
// handle never reads or writes outside its ring, and a completed total never
// exceeds what arrived.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/libraries.h"
#include "engine/network/network.h"
#include "engine/network/network_setup.h"

namespace {

// Bytes that have arrived but are not yet received: the harness appends at the back, FakeRecv
// takes from the front.
std::string g_incoming;

// An empty queue gives SOCKET_ERROR with FakeLastError's WSAEWOULDBLOCK, so running dry looks like
// a quiet non-blocking socket and not like a closed one, which recv reports as 0. A peek copies
// without consuming.
int FakeRecv(plat::SOCKET, char* buffer, int length, int flags) {
  if (g_incoming.empty()) return plat::SOCKET_ERROR;
  int n = std::min(length, static_cast<int>(g_incoming.size()));
  std::memcpy(buffer, g_incoming.data(), static_cast<size_t>(n));
  if (!(flags & plat::MSG_PEEK)) g_incoming.erase(0, static_cast<size_t>(n));
  return n;
}
int FakeClose(plat::SOCKET) { return 0; }
int FakeShutdown(plat::SOCKET, int) { return 0; }
int FakeLastError() { return plat::WSAEWOULDBLOCK; }

// Runs once per process, before the first handle is made; the socket number set below then only
// reaches the fakes.
bool Setup() {
  zt::g_libraries.function[zt::kFnRecv] = reinterpret_cast<plat::FARPROC>(&FakeRecv);
  zt::g_libraries.function[zt::kFnClosesocket] = reinterpret_cast<plat::FARPROC>(&FakeClose);
  zt::g_libraries.function[zt::kFnShutdown] = reinterpret_cast<plat::FARPROC>(&FakeShutdown);
  zt::g_libraries.function[zt::kFnWSAGetLastError] = reinterpret_cast<plat::FARPROC>(&FakeLastError);
  zt::InitHandleManager(&zt::NetworkCore().handles, zt::kNetWorkTypeBits, sizeof(zt::NetWorkHandleRecord), 4, nullptr,
                        nullptr, "fuzz");
  zt::NetworkCore().initialised = 1;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size == 0) return 0;
  // From 1 to 16 bytes arrive per round: a first byte of 37 gives 37 % 16 + 1 = 6.
  size_t piece = data[0] % 16 + 1;
  ++data;
  --size;
  int handle = zt::CreateHandle(&zt::NetworkCore().handles);
  zt::NetWorkHandleRecord* r = zt::GetNetWorkRecord(handle);
  r->connected = 1;
  r->open = 1;
  r->framing = 1;
  r->socket = 7;
  g_incoming.clear();
  size_t delivered = 0;
  int64_t taken = 0;
  std::vector<char> out(64);
  while (delivered < size && !r->error) {
    size_t n = std::min(piece, size - delivered);
    g_incoming.append(reinterpret_cast<const char*>(data) + delivered, n);
    delivered += n;
    zt::RecvSocket(handle);
    // Checked before NetWorkRecv takes data out: the completed total counts bytes that the ring
    // must still hold.
    if (r->receivedComplete < 0 || r->receiveRing.held < r->receivedComplete) abort();
    int got = zt::NetWorkRecv(handle, out.data(), static_cast<int>(out.size()));
    if (got < 0) abort();
    taken += got;
  }
  if (taken > static_cast<int64_t>(size)) abort();
  // The rings are released while r still points at a live record, so this comes before
  // DeleteHandle.
  zt::TermRingBuffer(&r->receiveRing);
  zt::TermRingBuffer(&r->sendRing);
  zt::DeleteHandle(&zt::NetworkCore().handles, handle);
  return 0;
}
