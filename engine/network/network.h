// Networking: TCP connections as network handles whose sockets report their
// events to the network window as message 0x505, with per-handle receive and
// send rings and, by default, length-prefixed messages (a u32 little-endian
// length, then the payload).
//
// The game never starts networking: its handlers return at once while the
// initialised flag is 0, and engine end then does nothing for it. The set-up
// below (start, a listening and a connecting handle, the ring read and write)
// is the least that lets the handlers run; it listens on the loopback address
// only.
#pragma once

#include <cstdint>

#include "engine/base/handle.h"
#include "engine/base/numbers.h"
#include "engine/network/network_api.h"
#include "platform/window/window.h"
#include "platform/winsock/winsock.h"

namespace zt {

constexpr plat::UINT kNetWorkMessage = 0x505;
constexpr int32_t kNetWorkTypeBits = 10 << kHandleTypeShift;
constexpr int kMaxNetWorkHandles = 8192;
// The largest message a peer may announce; a longer one closes the connection.
constexpr uint32_t kMaxNetWorkMessageSize = 16u * 1024 * 1024;

struct NetWorkHandleRecord {
  HandleHeader header;
  int datagram;
  int connected;
  int ipv6;
  int error;
  int open;  // set by accept and the connect event, cleared by the close event
  int closeRequested;
  int reserved;  // cleared at accept
  int accepted;  // set at accept
  int framing;   // 1: length-prefixed messages
  int autoDelete;
  plat::SOCKET socket;
  int32_t receiveMissing;  // bytes still missing of the message being received
  RingBuffer receiveRing;
  int32_t receiveLength;     // of the message being received
  int32_t receivedComplete;  // bytes of completed received messages
  RingBuffer sendRing;
  int32_t sendLength;      // of the message being sent (0: none started)
  int32_t sendHeaderLeft;  // header bytes still to send
  union {
    uint8_t v4[4];
    uint16_t v6[8];
  } peerAddress;
  uint16_t peerPort;  // as carried in the socket address
  int dataWaiting;    // datagram sockets
  int writable;
};

// The network's whole state, reached through NetworkCore().
struct NetWorkState {
  HandleManager handles;  // its lock guards every function below
  int initialised;
  plat::HWND window;
  int windowDestroyed;
  plat::HANDLE thread;
  int threadEnded;
  int threadStopRequest;
  int listenHandle;
  int noFraming;
  int noAutoDelete;
  int receiving;  // each refuses re-entry
  int sending;
};

NetWorkState& NetworkCore();

plat::LRESULT HandleNetWorkMessage(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
int ProcessNetWorkMessage(int deleteClosed);
int TerminateNetWork();
NetWorkHandleRecord* GetNetWorkRecord(int handle);
int LogNetWorkError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zt
