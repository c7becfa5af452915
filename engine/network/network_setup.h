// The least set-up the network handlers need: WinSock, the handle manager,
// the network window, a loopback listener, a connect and the ring read and
// write. The game never starts networking; the tests do.
#pragma once

#include <cstdint>

#include "engine/network/network.h"

namespace zt {

// WinSock, the handle manager and the network window.
int InitNetWork();
// A listening handle on 127.0.0.1:port (accepted connections arrive through
// AcceptNetWork); -1 when the port is taken.
int PrepareListenNetWork(int port);
// A handle connecting to an IPv4 address and port; it opens with the connect event.
int ConnectNetWork(const uint8_t address[4], int port);
// Queues bytes as one message on the next send and sends what it can.
int NetWorkSend(int handle, const void* data, int size);
// Takes up to size bytes of completed messages; the bytes taken.
int NetWorkRecv(int handle, void* buffer, int size);

}  // namespace zt
