// The socket side of networking: the message handler, accepting, receiving,
// sending, the per-pass pump and the end.
#include "engine/network/network.h"

#include <cstdarg>
#include <cstring>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/section_lock.h"
#include "engine/base/text.h"

namespace zt {

namespace {

// Turns window messages about sockets into framed traffic. A handler finds the connection record
// for the socket in the message and starts an accept, a receive or a send; received payload
// collects in one ring buffer per connection, and outgoing data waits in another. On the wire a
// framed message is a 4-byte little-endian length followed by that many bytes, and both directions
// can stop midway and resume from counters kept in the record. The state below is shared by all of
// it, guarded by the handle manager's lock. Accepting, receiving and sending pump the window
// first, which can re-enter the handler on the same thread, so that lock must allow nesting.
NetWorkState g_netWork;

using plat::SOCKET;

// The ws2_32 entry points, null without "ws2_32.dll".
template <class F>
F Ws(LibraryFunction f) {
  return LibraryFn<F>(f);
}
// Without the library this looks like a failed receive, so callers need no separate test for it.
int WsRecv(SOCKET s, void* buffer, int length, int flags) {
  auto f = Ws<int (*)(SOCKET, char*, int, int)>(kFnRecv);
  return f ? f(s, static_cast<char*>(buffer), length, flags) : plat::SOCKET_ERROR;
}
int WsSend(SOCKET s, const void* buffer, int length) {
  auto f = Ws<int (*)(SOCKET, const char*, int, int)>(kFnSend);
  return f ? f(s, static_cast<const char*>(buffer), length, 0) : plat::SOCKET_ERROR;
}
int WsLastError() {
  auto f = Ws<int (*)()>(kFnWSAGetLastError);
  return f ? f() : 0;
}
// Events arrive at the network window as kNetWorkMessage. Winsock also makes the socket
// non-blocking here, which is why the receive and send loops can run until a call gives nothing,
// and a new call replaces the events chosen earlier.
int WsAsyncSelect(SOCKET s, plat::LONG events) {
  auto f = Ws<int (*)(SOCKET, plat::HWND, plat::UINT, plat::LONG)>(kFnWSAAsyncSelect);
  return f ? f(s, NetworkCore().window, kNetWorkMessage, events) : plat::SOCKET_ERROR;
}

// Walks the list between its head and tail nodes; the caller holds the lock so that no record goes
// away meanwhile.
NetWorkHandleRecord* FindBySocket(SOCKET s) {
  HandleManager& m = NetworkCore().handles;
  for (HandleListNode* n = m.head.next; n && n != &m.tail; n = n->next) {
    auto* r = reinterpret_cast<NetWorkHandleRecord*>(n->record);
    if (r && r->socket == s) return r;
  }
  return nullptr;
}

// The peer broke the framing: no buffer grows for it, the connection ends.
void CloseOverlongMessage(NetWorkHandleRecord* r, uint32_t length) {
  WriteLogFmt("受信メッセージのサイズが上限を超えているため接続を閉じます(データサイズ %u byte 上限 %u byte)", length,
              kMaxNetWorkMessageSize);
  if (auto shutdown = Ws<int (*)(SOCKET, int)>(kFnShutdown)) shutdown(r->socket, plat::SD_BOTH);
  if (auto closesocket = Ws<int (*)(SOCKET)>(kFnClosesocket)) closesocket(r->socket);
  // With the socket value cleared, messages still queued for the old socket no longer find this
  // record. The error flag makes later receives and sends refuse it and lets the deleting pass of
  // ProcessNetWorkMessage remove it.
  r->socket = plat::INVALID_SOCKET;
  r->error = 1;
  r->open = 0;
}

// Free bytes that follow the write position in one piece.
int WritablePiece(const RingBuffer& ring) {
  // Equal positions mean either empty or full, so the held count has to decide first. With
  // capacity 100, write at 80 and read at 30 the piece is 20 up to the end; with write at 10 and
  // read at 30 it is the 20 before the unread data.
  if (ring.held == ring.capacity) return 0;
  return ring.writePos >= ring.readPos ? ring.capacity - ring.writePos : ring.readPos - ring.writePos;
}

// Receives the missing bytes of the current message; false when nothing more
// can be read now.
bool ReceivePayload(NetWorkHandleRecord* r) {
  RingBuffer& ring = r->receiveRing;
  while (r->receiveMissing > 0) {
    RingBufferWrapIndices(&ring);
    int piece = WritablePiece(ring);
    if (piece > r->receiveMissing) piece = r->receiveMissing;
    int got = WsRecv(r->socket, ring.data + ring.writePos, piece, 0);
    if (got <= 0) return false;
    ring.writePos += got;
    ring.held += got;
    r->receiveMissing -= got;
    // A short read means the socket is drained for now; receiveMissing keeps the rest for the next
    // FD_READ.
    if (got < piece) return false;
  }
  return true;
}

// Takes messages until the socket runs dry. A receiveMissing of 0 means the next bytes are a
// header; otherwise a payload is resumed. Returns 0 when it has to wait and -1 when the connection
// is marked with an error.
int ReceiveFramed(NetWorkHandleRecord* r) {
  for (;;) {
    if (r->receiveMissing == 0) {
      unsigned char header[4];
      // Peeking leaves a partial header in the socket, so no header bytes need storing between
      // calls.
      if (WsRecv(r->socket, header, 4, plat::MSG_PEEK) < 4) return 0;
      if (WsRecv(r->socket, header, 4, 0) < 4) return 0;
      uint32_t length = static_cast<uint32_t>(header[0]) | (static_cast<uint32_t>(header[1]) << 8) |
                        (static_cast<uint32_t>(header[2]) << 16) | (static_cast<uint32_t>(header[3]) << 24);
      // Compared while still unsigned and before any space is reserved, so a huge length neither
      // turns negative nor grows the buffer.
      if (length > kMaxNetWorkMessageSize) {
        CloseOverlongMessage(r, length);
        return -1;
      }
      r->receiveLength = static_cast<int32_t>(length);
      r->receiveMissing = static_cast<int32_t>(length);
      if (ReserveRingBuffer(&r->receiveRing, r->receiveMissing) < 0) {
        WriteLogFmt("受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)",
                    r->receiveLength);
        r->error = 1;
        return -1;
      }
    }
    bool complete = ReceivePayload(r);
    // The count grows by whole messages only: of a 300-byte message with 200 bytes in, the ring
    // holds 200 but receivedComplete is unchanged. A zero-length message adds nothing and the loop
    // goes on to the next header.
    if (r->receiveMissing == 0) r->receivedComplete += r->receiveLength;
    if (!complete || r->receiveMissing > 0) return 0;
  }
}

// Sends from the read position (in two pieces across the end); the bytes sent.
int SendFromRing(NetWorkHandleRecord* r, int count) {
  RingBuffer& ring = r->sendRing;
  int sent = 0;
  while (sent < count) {
    RingBufferWrapIndices(&ring);
    // With capacity 100, read at 90 and count 30, the first piece is 10 bytes and, after the wrap,
    // the second is 20. The count must not exceed the held bytes.
    int piece = ring.capacity - ring.readPos;
    if (piece > count - sent) piece = count - sent;
    int n = WsSend(r->socket, ring.data + ring.readPos, piece);
    if (n <= 0) break;
    ring.readPos += n;
    ring.held -= n;
    sent += n;
    if (n < piece) break;
  }
  return sent;
}

// 300 becomes 2C 01 00 00, the order ReceiveFramed puts together again.
void LittleEndian(uint32_t value, unsigned char out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Sends what the ring holds as one message, then starts another if data remains. Returning early
// is normal: sendHeaderLeft and sendLength tell the next FD_WRITE or call where to go on.
void SendFramed(NetWorkHandleRecord* r) {
  while (r->sendRing.held > 0) {
    unsigned char header[4];
    if (r->sendHeaderLeft > 0) {
      LittleEndian(static_cast<uint32_t>(r->sendLength), header);
      // Resumes a split header. If 1 byte went out, sendHeaderLeft is 3 and sending restarts at
      // header + 1; sendLength has not changed since, so the rebuilt bytes match. No payload may
      // go out before the header is complete.
      int n = WsSend(r->socket, header + 4 - r->sendHeaderLeft, r->sendHeaderLeft);
      if (n > 0) r->sendHeaderLeft -= n;
      if (r->sendHeaderLeft > 0) return;
    }
    if (r->sendLength == 0) {
      // The length is fixed here because it is announced to the peer. Bytes queued while this
      // message is still going out belong to the next one.
      r->sendLength = r->sendRing.held;
      LittleEndian(static_cast<uint32_t>(r->sendLength), header);
      int n = WsSend(r->socket, header, 4);
      if (n == plat::SOCKET_ERROR || n <= 0) {
        // Nothing of the header went out, so the message is dropped as a unit and a later call
        // measures the ring afresh.
        r->sendLength = 0;
        return;
      }
      if (n < 4) {
        r->sendHeaderLeft = 4 - n;
        return;
      }
    }
    int sent = SendFromRing(r, r->sendLength);
    r->sendLength -= sent;
    if (sent == 0 || r->sendLength > 0) return;
  }
}

// Checks a handle for the receive and send functions.
NetWorkHandleRecord* CheckedRecord(int handle, const char* notConnected, const char* failed) {
  NetWorkHandleRecord* r = GetNetWorkRecord(handle);
  if (!r) return nullptr;
  if (!r->connected) {
    WriteLog(notConnected);
    return nullptr;
  }
  if (r->error) {
    WriteLog(failed);
    return nullptr;
  }
  return r;
}

}  // namespace

NetWorkState& NetworkCore() { return g_netWork; }

NetWorkHandleRecord* GetNetWorkRecord(int handle) {
  if (!NetworkCore().initialised) return nullptr;
  return HandleRecord<NetWorkHandleRecord>(&NetworkCore().handles, handle);
}

// wParam carries the socket and lParam the event and error. Stream sockets are served at once,
// while datagram sockets only get a flag set.
plat::LRESULT HandleNetWorkMessage(plat::HWND, plat::UINT, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (!NetworkCore().initialised) return 0;
  SectionLock lock(NetworkCore().handles.lock);
  NetWorkHandleRecord* r = FindBySocket(static_cast<SOCKET>(wParam));
  if (!r) {
    WriteLog("通信エラー No.1\n");
    return 0;
  }
  int handle = r->header.handle;
  int event = plat::WSAGETSELECTEVENT(lParam);
  int error = plat::WSAGETSELECTERROR(lParam);
  plat::LRESULT result = 1;
  if (!r->datagram) {
    switch (event) {
      case plat::FD_READ: RecvSocket(handle); break;
      case plat::FD_WRITE: SendSocket(handle); break;
      case plat::FD_ACCEPT: result = AcceptNetWork(); break;
      case plat::FD_CONNECT:
        if (!error) r->open = 1;
        break;
      case plat::FD_CLOSE:
        r->open = 0;
        // Clearing the request keeps the deleting pass from removing a connection the peer ended,
        // unless the flag is set again afterwards or an error is marked.
        r->closeRequested = 0;
        break;
      default: break;
    }
  } else {
    if (event == plat::FD_READ) r->dataWaiting = 1;
    if (event == plat::FD_WRITE) r->writable = 1;
  }
  return result;
}

int AcceptNetWork() {
  auto& n = NetworkCore();
  if (!n.initialised) return -1;
  SectionLock lock(NetworkCore().handles.lock);
  ProcessNetWorkMessage(0);
  NetWorkHandleRecord* listener = GetNetWorkRecord(n.listenHandle);
  if (!listener) return -1;
  // The record is made before the accept call, so each failure from here on must delete the handle
  // again.
  int handle = CreateHandle(&n.handles);
  if (handle < 0) {
    WriteLog("accept 用のハンドル作成に失敗しました \n");
    return -1;
  }
  auto* r = GetNetWorkRecord(handle);
  r->datagram = 0;
  r->ipv6 = listener->ipv6;
  r->error = 0;
  r->connected = 1;
  r->open = 1;
  r->closeRequested = 0;
  r->reserved = 0;
  r->accepted = 1;
  r->framing = n.noFraming ? 0 : 1;
  r->autoDelete = n.noAutoDelete ? 0 : 1;
  if (r->framing) {
    InitRingBuffer(&r->receiveRing);
    InitRingBuffer(&r->sendRing);
    r->receiveMissing = r->receiveLength = r->receivedComplete = 0;
    r->sendLength = r->sendHeaderLeft = 0;
  }
  unsigned char address[28] = {};
  // The sizes of the IPv6 and IPv4 socket addresses; the listener's family decides which one
  // applies.
  int length = r->ipv6 ? 28 : 16;
  auto accept = Ws<SOCKET (*)(SOCKET, plat::SOCKADDR*, int*)>(kFnAccept);
  SOCKET s =
      accept ? accept(listener->socket, reinterpret_cast<plat::SOCKADDR*>(address), &length) : plat::INVALID_SOCKET;
  if (s == plat::INVALID_SOCKET) {
    LogNetWorkError("acceptに失敗しました");
    DeleteHandle(&n.handles, handle);
    return -1;
  }
  r->socket = s;
  if (r->ipv6) {
    plat::SOCKADDR_IN6 a;
    std::memcpy(&a, address, sizeof a);
    std::memcpy(r->peerAddress.v6, &a.sin6_addr, sizeof r->peerAddress.v6);
    r->peerPort = a.sin6_port;
  } else {
    plat::SOCKADDR_IN a;
    std::memcpy(&a, address, sizeof a);
    std::memcpy(r->peerAddress.v4, &a.sin_addr, sizeof r->peerAddress.v4);
    r->peerPort = a.sin_port;
  }
  // An accepted socket inherits the listener's event selection, so it is replaced by the events of
  // a connection.
  if (WsAsyncSelect(s, plat::FD_READ | plat::FD_WRITE | plat::FD_CLOSE) == plat::SOCKET_ERROR) {
    LogNetWorkError("WSAAsyncSelectのエラー in AcceptNetWork");
    DeleteHandle(&n.handles, handle);
    return -1;
  }
  return 1;
}

int RecvSocket(int handle) {
  auto& n = NetworkCore();
  if (!n.initialised) return -1;
  SectionLock lock(NetworkCore().handles.lock);
  NetWorkHandleRecord* r = GetNetWorkRecord(handle);
  if (!r || r->datagram || n.receiving) return -1;
  // The pump below may dispatch another FD_READ; the flag turns that nested call away with -1,
  // whichever handle it is for. It must be cleared on the way out or receiving stops for all
  // connections.
  n.receiving = 1;
  ProcessNetWorkMessage(0);
  int result = -1;
  // Looked up again because handlers run by the pump may have changed the record. Without framing
  // nothing is read here and the result is 0.
  if ((r = CheckedRecord(handle, "有効なネットワークハンドルではありません in RecvSocket\n",
                         "このネットワークハンドルにはエラーが発生しています in RecvSocket\n")) != nullptr)
    result = r->framing ? ReceiveFramed(r) : 0;
  n.receiving = 0;
  return result;
}

int SendSocket(int handle) {
  auto& n = NetworkCore();
  if (!n.initialised) return -1;
  SectionLock lock(NetworkCore().handles.lock);
  NetWorkHandleRecord* r = GetNetWorkRecord(handle);
  if (!r || r->datagram || n.sending) return -1;
  // Guards against nested sends as the receiving flag does for receives.
  n.sending = 1;
  ProcessNetWorkMessage(0);
  int result = -1;
  if ((r = CheckedRecord(handle, "有効なネットワークハンドルではありません in SendSocket\n",
                         "このネットワークハンドルにはエラーが発生しています in SendSocket\n")) != nullptr) {
    if (r->framing) SendFramed(r);
    result = 0;
  }
  n.sending = 0;
  return result;
}

// Only a value of 1 removes finished connections; the calls in this file pass 0, so a record in
// use is not swept under them.
int ProcessNetWorkMessage(int deleteClosed) {
  auto& n = NetworkCore();
  if (!n.initialised || !n.window) return 0;
  SectionLock lock(NetworkCore().handles.lock);
  if (deleteClosed == 1) {
    HandleManager& m = n.handles;
    for (HandleListNode* node = m.head.next; node && node != &m.tail;) {
      auto* r = reinterpret_cast<NetWorkHandleRecord*>(node->record);
      // Steps on before the deletion, which would take the current node with it.
      node = node->next;
      if (r && r->connected && (r->error || (!r->open && r->closeRequested && r->autoDelete)))
        DeleteHandle(&m, r->header.handle);
    }
  }
  plat::MSG msg;
  // The window is tested on each round because a dispatched handler may have cleared the state.
  while (n.window && plat::PeekMessageA(&msg, n.window, 0, 0, plat::PM_REMOVE)) {
    plat::TranslateMessage(&msg);
    plat::DispatchMessageA(&msg);
  }
  return 0;
}

int TerminateNetWork() {
  auto& n = NetworkCore();
  if (!n.initialised) return 0;
  WriteLog("ネットワーク関連の終了処理を行います \n");
  if (n.thread) {
    // The thread has to end before the handles it could be using are torn down.
    n.threadStopRequest = 1;
    while (!n.threadEnded) plat::Sleep(1);
    plat::CloseHandle(n.thread);
  }
  TermHandleManager(&n.handles);
  if (n.window) {
    // The close message is posted and then pumped here, while the window handle is still known;
    // the memset below forgets it.
    plat::PostMessageA(n.window, plat::WM_CLOSE, 0, 0);
    plat::MSG msg;
    while (plat::PeekMessageA(&msg, n.window, 0, 0, plat::PM_REMOVE)) {
      plat::TranslateMessage(&msg);
      plat::DispatchMessageA(&msg);
    }
  }
  // Also clears the initialised flag, so later calls return early.
  std::memset(&n, 0, sizeof n);
  if (auto cleanup = Ws<int (*)()>(kFnWSACleanup)) cleanup();
  WriteLog("ネットワーク関連の終了処理は完了しました\n");
  return 0;
}

// Adds the last Winsock error in brackets, or 0 without the library. The constant -1 lets a caller
// log and fail in one statement.
int LogNetWorkError(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  FormatTextV(text, sizeof text, format, args);
  va_end(args);
  WriteLogFmt("ネットワークログ。%s[%d]", text, WsLastError());
  return -1;
}

}  // namespace zt
