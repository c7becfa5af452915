// The least set-up of networking that lets its handlers run: WinSock, the
// handle manager, the network window, a listening and a connecting handle,
// and the ring read and write. The game never calls it.
#include "engine/network/network_setup.h"

#include <cstring>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/network/network.h"

namespace zt {

namespace {

using plat::SOCKET;

constexpr char kWindowClass[] = "ZtNetWorkWindow";

// Socket events registered with WSAAsyncSelect arrive here as kNetWorkMessage and go straight to
// HandleNetWorkMessage, whose result is the window's answer. WM_DESTROY leaves a mark in the
// shared state and still falls through to the default handling.
plat::LRESULT NetWorkWindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == kNetWorkMessage) return HandleNetWorkMessage(window, message, wParam, lParam);
  if (message == plat::WM_DESTROY) NetworkCore().windowDestroyed = 1;
  return plat::DefWindowProcA(window, message, wParam, lParam);
}

// Gives a new record the one socket value that CloseRecord skips, so a handle deleted before it
// gets a socket closes nothing. The cast needs header to stay the first member of
// NetWorkHandleRecord.
int OpenRecord(HandleHeader* header) {
  reinterpret_cast<NetWorkHandleRecord*>(header)->socket = plat::INVALID_SOCKET;
  return 0;
}

int CloseRecord(HandleHeader* header) {
  auto* r = reinterpret_cast<NetWorkHandleRecord*>(header);
  if (r->socket != plat::INVALID_SOCKET) {
    if (auto closesocket = LibraryFn<int (*)(SOCKET)>(kFnClosesocket)) closesocket(r->socket);
  }
  // Reset after the close, so that a second run on this record cannot close a socket number
  // WinSock may have handed out again.
  r->socket = plat::INVALID_SOCKET;
  TermRingBuffer(&r->receiveRing);
  TermRingBuffer(&r->sendRing);
  return 0;
}

// A new stream handle with its own socket and the default settings.
int NewStreamHandle(NetWorkHandleRecord** out) {
  auto& n = NetworkCore();
  auto socket = LibraryFn<SOCKET (*)(int, int, int)>(kFnSocket);
  if (!socket) return -1;
  int handle = CreateHandle(&n.handles);
  if (handle < 0) return -1;
  auto* r = GetNetWorkRecord(handle);
  r->socket = socket(plat::AF_INET, plat::SOCK_STREAM, plat::IPPROTO_TCP);
  // The handle already exists at this point, so it has to be deleted again. *out is written only
  // on success; callers must test the returned handle before they use the record.
  if (r->socket == plat::INVALID_SOCKET) {
    LogNetWorkError("ソケットの作成に失敗しました");
    DeleteHandle(&n.handles, handle);
    return -1;
  }
  r->framing = n.noFraming ? 0 : 1;
  r->autoDelete = n.noAutoDelete ? 0 : 1;
  *out = r;
  return handle;
}

// Port and address are both in network byte order in the result: port 80 (0x0050) is stored as the
// bytes 00 50, and the four address bytes are copied as given, 127 first for 127.0.0.1.
plat::SOCKADDR_IN Address(const uint8_t address[4], int port) {
  plat::SOCKADDR_IN a{};
  a.sin_family = plat::AF_INET;
  auto htons = LibraryFn<plat::u_short (*)(plat::u_short)>(kFnHtons);
  a.sin_port = htons(static_cast<plat::u_short>(port));
  std::memcpy(&a.sin_addr, address, 4);
  return a;
}

}  // namespace

// A repeated call returns 0 before it reaches the memset, which would wipe the live handle manager
// and window. The window belongs to the calling thread, so that thread must keep dispatching
// messages for socket events to be handled.
int InitNetWork() {
  auto& n = NetworkCore();
  if (n.initialised) return 0;
  auto startup = LibraryFn<int (*)(plat::WORD, plat::WSADATA*)>(kFnWSAStartup);
  plat::WSADATA data;
  if (!startup || startup(plat::MAKEWORD(2, 2), &data) != 0) {
    WriteLog("WinSock の初期化に失敗しました\n");
    return -1;
  }
  std::memset(&n, 0, sizeof n);
  // Has to follow the memset, which leaves 0 here. The value -1 stands for no listener, and
  // PrepareListenNetWork looks it up to refuse a second one.
  n.listenHandle = -1;
  if (InitHandleManager(&n.handles, kNetWorkTypeBits, sizeof(NetWorkHandleRecord), kMaxNetWorkHandles, OpenRecord,
                        CloseRecord, "ネットワーク") < 0)
    return -1;
  plat::WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = NetWorkWindowProc;
  wc.lpszClassName = kWindowClass;
  // The result is not tested: without the class the window creation below fails, and a class left
  // registered by an earlier attempt still serves.
  plat::RegisterClassExA(&wc);
  n.window = plat::CreateWindowExA(0, kWindowClass, "", plat::WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!n.window) {
    TermHandleManager(&n.handles);
    WriteLog("ネットワーク用のウインドウの作成に失敗しました\n");
    return -1;
  }
  n.initialised = 1;
  return 0;
}

int PrepareListenNetWork(int port) {
  auto& n = NetworkCore();
  if (!n.initialised || GetNetWorkRecord(n.listenHandle)) return -1;
  NetWorkHandleRecord* r;
  int handle = NewStreamHandle(&r);
  if (handle < 0) return -1;
  const uint8_t loopback[4] = {127, 0, 0, 1};
  plat::SOCKADDR_IN a = Address(loopback, port);
  auto bind = LibraryFn<int (*)(SOCKET, const plat::SOCKADDR*, int)>(kFnBind);
  auto listen = LibraryFn<int (*)(SOCKET, int)>(kFnListen);
  // The steps run in this order and stop at the first failure: bind, listen, then the request for
  // accept events. Deleting the handle on failure also closes the socket through CloseRecord.
  if (!bind || !listen || bind(r->socket, reinterpret_cast<plat::SOCKADDR*>(&a), sizeof a) != 0 ||
      listen(r->socket, plat::SOMAXCONN) != 0 ||
      LibraryFn<int (*)(SOCKET, plat::HWND, plat::UINT, plat::LONG)>(kFnWSAAsyncSelect)(
          r->socket, n.window, kNetWorkMessage, plat::FD_ACCEPT) != 0) {
    LogNetWorkError("接続待ちの準備に失敗しました");
    DeleteHandle(&n.handles, handle);
    return -1;
  }
  n.listenHandle = handle;
  return handle;
}

int ConnectNetWork(const uint8_t address[4], int port) {
  auto& n = NetworkCore();
  if (!n.initialised) return -1;
  NetWorkHandleRecord* r;
  int handle = NewStreamHandle(&r);
  if (handle < 0) return -1;
  // Set before the connection is even tried, so it does not show that the peer has answered; open
  // does that.
  r->connected = 1;
  std::memcpy(r->peerAddress.v4, address, 4);
  plat::SOCKADDR_IN a = Address(address, port);
  r->peerPort = a.sin_port;
  auto select = LibraryFn<int (*)(SOCKET, plat::HWND, plat::UINT, plat::LONG)>(kFnWSAAsyncSelect);
  auto connect = LibraryFn<int (*)(SOCKET, const plat::SOCKADDR*, int)>(kFnConnect);
  auto lastError = LibraryFn<int (*)()>(kFnWSAGetLastError);
  constexpr plat::LONG kEvents = plat::FD_CONNECT | plat::FD_READ | plat::FD_WRITE | plat::FD_CLOSE;
  // WSAAsyncSelect comes first because it makes the socket non-blocking and ensures the connect
  // event is reported. connect then normally fails with WSAEWOULDBLOCK, which means in progress,
  // so a returned handle may still fail to connect later.
  if (select(r->socket, n.window, kNetWorkMessage, kEvents) != 0 ||
      (connect(r->socket, reinterpret_cast<plat::SOCKADDR*>(&a), sizeof a) != 0 &&
       lastError() != plat::WSAEWOULDBLOCK)) {
    LogNetWorkError("接続に失敗しました");
    DeleteHandle(&n.handles, handle);
    return -1;
  }
  return handle;
}

int NetWorkSend(int handle, const void* data, int size) {
  NetWorkHandleRecord* r = GetNetWorkRecord(handle);
  // Space is reserved before capacity and writePos are read, as the call works on the ring itself
  // and may change them.
  if (!r || size < 0 || ReserveRingBuffer(&r->sendRing, size) < 0) return -1;
  // Nothing is queued for size 0, so data may be null; the call only pushes on what is already
  // waiting. Here a send failure is returned, while after queueing it is not.
  if (size == 0) return SendSocket(handle) < 0 ? -1 : 0;
  RingBuffer& ring = r->sendRing;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The write may wrap: with capacity 1000, writePos 900 and size 250, 100 bytes go to the end,
  // 150 to the start, and writePos becomes 150.
  int first = ring.capacity - ring.writePos;
  if (first > size) first = size;
  std::memcpy(ring.data + ring.writePos, bytes, static_cast<size_t>(first));
  std::memcpy(ring.data, bytes + first, static_cast<size_t>(size - first));
  ring.writePos = (ring.writePos + size) % ring.capacity;
  ring.held += size;
  SendSocket(handle);
  return 0;
}

int NetWorkRecv(int handle, void* buffer, int size) {
  NetWorkHandleRecord* r = GetNetWorkRecord(handle);
  if (!r || size < 0) return -1;
  // Bytes of a message still arriving are held back by this limit. With 10 completed bytes, a size
  // of 4 takes 4 and leaves 6; message boundaries are not reported.
  int n = size < r->receivedComplete ? size : r->receivedComplete;
  if (n > 0 && ReadRingBuffer(&r->receiveRing, buffer, n, 0) < 0) return -1;
  r->receivedComplete -= n;
  return n;
}

}  // namespace zt
