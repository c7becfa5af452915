// Networking: framed receiving and sending over a scripted transport, and two
// engine sockets talking over the loopback address (needs a display for the
// network window).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/network/network.h"
#include "engine/network/network_setup.h"
#include "platform/winsock/knobs.h"
#include "platform/winsock/winsock.h"
#include "tests/base/log_fixture.h"
#include "tests/wait_until.h"

namespace zt {
namespace {

using plat::SOCKET;

// Builds the four-byte length prefix low byte first, whatever the host's byte order: Header(1500),
// with 1500 = 0x5DC, gives DC 05 00 00. The payload follows it directly on the wire.
std::string Header(uint32_t length) {
  std::string h(4, '\0');
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(length >> (8 * i));
  return h;
}

// ---------------------------------------------------------------- scripted transport

struct Wire {
  std::string sent;         // what the handle sent
  std::string incoming;     // what the handle can receive
  int allowance = INT_MAX;  // bytes the sends may still place
  int lastError = 0;
  std::vector<SOCKET> closed;
};
// Global because the replacements below are plain functions with the socket calls' signatures and
// have no argument to carry state. SetUp assigns a fresh Wire, so no bytes or allowance leak from
// one test into the next.
Wire g_wire;

// A short allowance gives a partial send, and the failure comes only once nothing is left. With an
// allowance of 2, a four-byte header places two bytes and returns 2; the next call reports
// WSAEWOULDBLOCK. That lets a test cut the stream at an exact byte.
int FakeSend(SOCKET, const char* buffer, int length, int) {
  if (g_wire.allowance == 0) {
    g_wire.lastError = plat::WSAEWOULDBLOCK;
    return plat::SOCKET_ERROR;
  }
  int n = std::min(length, g_wire.allowance);
  g_wire.allowance -= n;
  g_wire.sent.append(buffer, static_cast<size_t>(n));
  return n;
}
// An empty wire reports would-block and not 0, since 0 from recv means that the peer closed. With
// MSG_PEEK the bytes stay in incoming, so a test can tell what was merely looked at from what was
// consumed.
int FakeRecv(SOCKET, char* buffer, int length, int flags) {
  if (g_wire.incoming.empty()) {
    g_wire.lastError = plat::WSAEWOULDBLOCK;
    return plat::SOCKET_ERROR;
  }
  int n = std::min(length, static_cast<int>(g_wire.incoming.size()));
  std::memcpy(buffer, g_wire.incoming.data(), static_cast<size_t>(n));
  if (!(flags & plat::MSG_PEEK)) g_wire.incoming.erase(0, static_cast<size_t>(n));
  return n;
}
int FakeLastError() { return g_wire.lastError; }
// Records each close, so that a test can compare the whole list and notice a missing or a repeated
// close.
int FakeClose(SOCKET s) {
  g_wire.closed.push_back(s);
  return 0;
}
int FakeShutdown(SOCKET, int) { return 0; }

template <class F>
void SetFn(LibraryFunction f, F* fn) {
  // The cast drops the signature, and callers cast back to the type they expect. The compiler
  // therefore cannot notice a replacement whose parameters differ from the real call.
  g_libraries.function[f] = reinterpret_cast<plat::FARPROC>(fn);
}
// SetUp saves and TearDown restores by position in this list. A function replaced in SetUp but not
// listed here would stay replaced for the tests that follow.
constexpr LibraryFunction kScripted[] = {kFnSend, kFnRecv, kFnWSAGetLastError, kFnClosesocket, kFnShutdown};

// With the socket calls replaced, only the value matters: FakeClose records it, and the message
// handler finds the handle by it.
constexpr SOCKET kSocket = 7;

// Runs the framing code without a network window or real sockets. The global network state is
// built by hand with one connected handle, and the tests call SendSocket and RecvSocket themselves
// where window events would otherwise do so.
class Framing : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    g_wire = Wire{};
    // The real entries must be saved before the first SetFn overwrites them.
    for (LibraryFunction f : kScripted) saved_.push_back(g_libraries.function[f]);
    SetFn(kFnSend, FakeSend);
    SetFn(kFnRecv, FakeRecv);
    SetFn(kFnWSAGetLastError, FakeLastError);
    SetFn(kFnClosesocket, FakeClose);
    SetFn(kFnShutdown, FakeShutdown);
    std::memset(&NetworkCore(), 0, sizeof(NetWorkState));
    ASSERT_EQ(InitHandleManager(&NetworkCore().handles, kNetWorkTypeBits, sizeof(NetWorkHandleRecord), 16, nullptr,
                                nullptr, "test"),
              0);
    NetworkCore().initialised = 1;  // no network window: nothing is pumped
    handle_ = CreateHandle(&NetworkCore().handles);
    ASSERT_GE(handle_, 0);
    NetWorkHandleRecord* r = Record();
    // Without this flag SendSocket rejects the handle as invalid and returns -1, as the dispatch
    // test checks.
    r->connected = 1;
    r->open = 1;
    r->framing = 1;
    r->socket = kSocket;
  }
  void TearDown() override {
    // Serves as an if with a scoped pointer: the body runs once, or not at all when the handle has
    // no record. The rings are freed first because the record that points to them cannot be
    // reached once the handle manager is gone.
    for (NetWorkHandleRecord* r = Record(); r; r = nullptr) {
      TermRingBuffer(&r->receiveRing);
      TermRingBuffer(&r->sendRing);
    }
    TermHandleManager(&NetworkCore().handles);
    std::memset(&NetworkCore(), 0, sizeof(NetWorkState));
    for (size_t i = 0; i < saved_.size(); ++i) g_libraries.function[kScripted[i]] = saved_[i];
    LogTest::TearDown();
  }
  NetWorkHandleRecord* Record() { return GetNetWorkRecord(handle_); }
  // Takes all completed payload bytes at once. Message boundaries are not kept, so messages of 6,
  // 0 and 2 bytes come out as one string of 8.
  std::string Take() {
    std::string out(static_cast<size_t>(Record()->receivedComplete), '\0');
    EXPECT_EQ(NetWorkRecv(handle_, out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    return out;
  }
  int handle_ = -1;
  std::vector<plat::FARPROC> saved_;
};

// While the send is blocked, both calls only add to the ring, and a sendLength of 0 shows that no
// length has been fixed yet. The header is made when sending can start, so it covers all that is
// held: 3 + 4 = 7.
TEST_F(Framing, EverythingQueuedBecomesOneMessage) {
  g_wire.allowance = 0;  // the header would block: nothing starts
  ASSERT_EQ(NetWorkSend(handle_, "abc", 3), 0);
  ASSERT_EQ(NetWorkSend(handle_, "defg", 4), 0);
  EXPECT_EQ(Record()->sendLength, 0);
  g_wire.allowance = INT_MAX;
  EXPECT_EQ(SendSocket(handle_), 0);
  EXPECT_EQ(g_wire.sent, Header(7) + "abcdefg");
  EXPECT_EQ(Record()->sendRing.held, 0);
}

// Two of the four header bytes are already with the receiver, so the next send must go on with the
// other two. Starting a new header would shift the stream, and the receiver would read a wrong
// length.
TEST_F(Framing, AHalfSentHeaderIsFinishedFirst) {
  g_wire.allowance = 2;
  ASSERT_EQ(NetWorkSend(handle_, "hello", 5), 0);
  EXPECT_EQ(g_wire.sent, Header(5).substr(0, 2));
  EXPECT_EQ(Record()->sendHeaderLeft, 2);
  g_wire.allowance = INT_MAX;
  EXPECT_EQ(SendSocket(handle_), 0);  // the next write event
  EXPECT_EQ(g_wire.sent, Header(5) + "hello");
  EXPECT_EQ(Record()->sendLength, 0);
  EXPECT_EQ(Record()->sendHeaderLeft, 0);
}

TEST_F(Framing, AnUnfinishedPayloadContinuesAcrossTheRingEnd) {
  // Room for the header and three payload bytes, which leaves 1500 - 3 = 1497 to send. The next
  // allowance of 600 leaves 897.
  g_wire.allowance = 4 + 3;
  std::string payload(1500, 'p');
  // The running letters make lost or reordered bytes show, which a constant fill would hide.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(NetWorkSend(handle_, payload.data(), static_cast<int>(payload.size())), 0);
  EXPECT_EQ(Record()->sendLength, 1497);
  g_wire.allowance = 600;
  SendSocket(handle_);
  // Queued behind the unfinished message, written across the ring's end.
  std::string second(700, 'z');
  ASSERT_EQ(NetWorkSend(handle_, second.data(), static_cast<int>(second.size())), 0);
  g_wire.allowance = INT_MAX;
  SendSocket(handle_);
  // The second text gets its own header: the first length, 1500, was announced before the text was
  // queued and cannot grow.
  EXPECT_EQ(g_wire.sent, Header(1500) + payload + Header(700) + second);
}

TEST_F(Framing, APayloadMissingItsTailIsCompletedByLaterReads) {
  // Six bytes are announced and two are there, so four are missing. After "cde" one is still
  // missing, and receivedComplete stays 0 because it counts whole messages only.
  g_wire.incoming = Header(6) + "ab";
  EXPECT_EQ(RecvSocket(handle_), 0);
  EXPECT_EQ(Record()->receivedComplete, 0);
  EXPECT_EQ(Record()->receiveMissing, 4);
  g_wire.incoming += "cde";
  EXPECT_EQ(RecvSocket(handle_), 0);
  EXPECT_EQ(Record()->receivedComplete, 0);  // only with the last byte
  // One read handles several messages: "f" completes the first six bytes, the zero length adds
  // nothing, and "gh" brings the total to 8.
  g_wire.incoming += "f" + Header(0) + Header(2) + "gh" + Header(3).substr(0, 2);
  EXPECT_EQ(RecvSocket(handle_), 0);
  EXPECT_EQ(Record()->receivedComplete, 8);
  EXPECT_EQ(g_wire.incoming, Header(3).substr(0, 2));  // half a header stays in the socket
  EXPECT_EQ(Take(), "abcdefgh");
}

TEST_F(Framing, AnOverlongLengthClosesTheConnectionBeforeAnyBufferGrows) {
  // One byte above the limit of 16777216. The capacity of 0 and the null data below show that the
  // length is checked before the ring is sized by it.
  g_wire.incoming = Header(kMaxNetWorkMessageSize + 1) + "xx";
  EXPECT_EQ(RecvSocket(handle_), -1);
  NetWorkHandleRecord* r = Record();
  EXPECT_EQ(r->receiveRing.capacity, 0);
  EXPECT_EQ(r->receiveRing.data, nullptr);
  EXPECT_EQ(r->error, 1);
  EXPECT_EQ(r->open, 0);
  EXPECT_EQ(r->socket, plat::INVALID_SOCKET);
  EXPECT_EQ(g_wire.closed, std::vector<SOCKET>{kSocket});
  EXPECT_NE(ReadLog().find("受信メッセージのサイズが上限を超えているため接続を閉じます(データサイズ 16777217 byte"),
            std::string::npos);
  // The error flag outlives the close: later calls fail at once and log the reason under their own
  // name.
  EXPECT_EQ(RecvSocket(handle_), -1);
  EXPECT_EQ(SendSocket(handle_), -1);
  EXPECT_NE(ReadLog().find("このネットワークハンドルにはエラーが発生しています in RecvSocket\r\n"), std::string::npos);
  EXPECT_NE(ReadLog().find("このネットワークハンドルにはエラーが発生しています in SendSocket\r\n"), std::string::npos);

  // The largest length allowed is taken.
  r->error = 0;
  // The close left INVALID_SOCKET here, so the handle is made usable again by hand. Only a header
  // arrives next, so the whole payload counts as missing.
  r->socket = kSocket;
  g_wire.incoming = Header(kMaxNetWorkMessageSize);
  EXPECT_EQ(RecvSocket(handle_), 0);
  EXPECT_EQ(r->receiveMissing, static_cast<int32_t>(kMaxNetWorkMessageSize));
}

TEST_F(Framing, MessageHandlerDispatchesByEvent) {
  // No handle owns socket 99, so the event is logged and reported as not handled.
  EXPECT_EQ(HandleNetWorkMessage(nullptr, kNetWorkMessage, 99, plat::FD_READ), 0);
  EXPECT_NE(ReadLog().find("通信エラー No.1\r\n"), std::string::npos);
  g_wire.incoming = Header(2) + "ok";
  EXPECT_EQ(HandleNetWorkMessage(nullptr, kNetWorkMessage, kSocket, plat::FD_READ), 1);
  EXPECT_EQ(Record()->receivedComplete, 2);
  // A close event clears open but keeps this record. The failed connect below needs that: open is
  // already 0, so a wrong change to 1 would show.
  EXPECT_EQ(HandleNetWorkMessage(nullptr, kNetWorkMessage, kSocket, plat::FD_CLOSE), 1);
  EXPECT_EQ(Record()->open, 0);
  // The low word carries the event and the high word the error, here 10061, connection refused. A
  // bare FD_CONNECT has error 0 and means success.
  EXPECT_EQ(HandleNetWorkMessage(nullptr, kNetWorkMessage, kSocket, plat::MAKELPARAM(plat::FD_CONNECT, 10061)), 1);
  EXPECT_EQ(Record()->open, 0);  // a failed connect does not open
  EXPECT_EQ(HandleNetWorkMessage(nullptr, kNetWorkMessage, kSocket, plat::FD_CONNECT), 1);
  EXPECT_EQ(Record()->open, 1);
  EXPECT_EQ(HandleNetWorkMessage(nullptr, kNetWorkMessage, kSocket, plat::FD_ACCEPT), -1);  // no listener
  Record()->connected = 0;
  EXPECT_EQ(SendSocket(handle_), -1);
  EXPECT_NE(ReadLog().find("有効なネットワークハンドルではありません in SendSocket\r\n"), std::string::npos);
}

TEST_F(Framing, WithoutInitialisationEverythingReturnsAtOnce) {
  NetworkCore().initialised = 0;
  std::string before = ReadLog();
  EXPECT_EQ(RecvSocket(handle_), -1);
  EXPECT_EQ(SendSocket(handle_), -1);
  EXPECT_EQ(AcceptNetWork(), -1);
  EXPECT_EQ(ProcessNetWorkMessage(1), 0);
  EXPECT_EQ(HandleNetWorkMessage(nullptr, kNetWorkMessage, kSocket, plat::FD_READ), 0);
  EXPECT_EQ(TerminateNetWork(), 0);
  // The log must be unchanged: these early returns are silent, unlike those for a bad handle.
  EXPECT_EQ(ReadLog(), before);
  NetworkCore().initialised = 1;
}

// ---------------------------------------------------------------- loopback

class Loopback : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    plat::knobs::SetManualClock(false);
    ASSERT_EQ(InitNetWork(), 0);
  }
  void TearDown() override {
    // Also runs after a test that has already terminated the network; the second call just returns
    // 0.
    TerminateNetWork();
    LogTest::TearDown();
  }
  // Pumps the network window until the condition holds.
  static bool PumpUntil(const std::function<bool()>& done) {
    // Socket events are handled inside ProcessNetWorkMessage, so a wait that did not call it would
    // leave accepts, reads and writes undone.
    return test::WaitUntil(done, [] { ProcessNetWorkMessage(1); });
  }
  static int ReadEvents(int handle) { return plat::knobs::GetReadEventsPosted(GetNetWorkRecord(handle)->socket); }
  static int AcceptedHandle() {
    HandleManager& m = NetworkCore().handles;
    // The head and tail nodes are part of the manager and hold no record, so the walk starts after
    // one and stops before the other. It returns the first accepted handle; the listener and the
    // connecting client are passed over.
    for (HandleListNode* n = m.head.next; n && n != &m.tail; n = n->next)
      if (reinterpret_cast<NetWorkHandleRecord*>(n->record)->accepted) return n->handle;
    return -1;
  }
  // Goes round NetWorkSend and its framing, so that a test can send half a header or a false
  // length. A failed ASSERT here leaves only this helper, not the calling test.
  static void SendRaw(int handle, const std::string& bytes) {
    auto send = LibraryFn<int (*)(SOCKET, const char*, int, int)>(kFnSend);
    ASSERT_EQ(send(GetNetWorkRecord(handle)->socket, bytes.data(), static_cast<int>(bytes.size()), 0),
              static_cast<int>(bytes.size()));
  }
  static std::string Take(int handle) {
    std::string out(static_cast<size_t>(GetNetWorkRecord(handle)->receivedComplete), '\0');
    NetWorkRecv(handle, out.data(), static_cast<int>(out.size()));
    return out;
  }
};

TEST_F(Loopback, TwoEngineSocketsExchangeFramedMessagesAndRefuseAnOverlongOne) {
  // A free port of this process's own.
  int listener = -1, port = 0;
  for (int i = 0; i < 64 && listener < 0; ++i) {
    // Starting from the process id keeps parallel runs apart. Process 1000 tries 27000, then
    // 27131, and so on, within 20000 to 59999.
    port = 20000 + (getpid() * 7 + i * 131) % 40000;
    listener = PrepareListenNetWork(port);
  }
  ASSERT_GE(listener, 0);
  const uint8_t loopback[4] = {127, 0, 0, 1};
  int client = ConnectNetWork(loopback, port);
  ASSERT_GE(client, 0);
  // The two ends become ready through separate events, in either order, so both are awaited.
  ASSERT_TRUE(PumpUntil([&] { return GetNetWorkRecord(client)->open && AcceptedHandle() >= 0; }));
  int server = AcceptedHandle();
  NetWorkHandleRecord* s = GetNetWorkRecord(server);
  EXPECT_EQ(std::vector<int>(s->peerAddress.v4, s->peerAddress.v4 + 4), (std::vector<int>{127, 0, 0, 1}));

  ASSERT_EQ(NetWorkSend(client, "hello", 5), 0);
  ASSERT_EQ(NetWorkSend(client, " world", 6), 0);
  ASSERT_TRUE(PumpUntil([&] { return GetNetWorkRecord(server)->receivedComplete == 11; }));
  EXPECT_EQ(Take(server), "hello world");

  // Larger than the socket buffers: the sender waits for write events.
  std::string big(6 * 1024 * 1024, '\0');
  // The multiplier repeats every 256 bytes; the second term shifts the pattern every 4093, so that
  // a block misplaced by a multiple of 256 still shows.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 4093);
  ASSERT_EQ(NetWorkSend(server, big.data(), static_cast<int>(big.size())), 0);
  ASSERT_TRUE(PumpUntil([&] { return GetNetWorkRecord(client)->receivedComplete == static_cast<int>(big.size()); }))
      << GetNetWorkRecord(client)->receivedComplete << " missing " << GetNetWorkRecord(client)->receiveMissing
      << " held " << GetNetWorkRecord(client)->receiveRing.held << " server sendLength "
      << GetNetWorkRecord(server)->sendLength << " ring " << GetNetWorkRecord(server)->sendRing.held;
  // Compared as a bool so that a failure does not print megabytes of bytes.
  EXPECT_TRUE(Take(client) == big);

  // Half a header wakes the server once, and nobody in a loop after its
  // look at it; the rest completes the message.
  const int reads = ReadEvents(server);
  SendRaw(client, Header(3).substr(0, 2));
  ASSERT_TRUE(PumpUntil([&] { return ReadEvents(server) == reads + 1; }));
  // Further pumping gives a repeated read event the chance to appear; the count must stay where it
  // was.
  for (int i = 0; i < 20; ++i) ProcessNetWorkMessage(1);
  EXPECT_EQ(ReadEvents(server), reads + 1);
  EXPECT_EQ(GetNetWorkRecord(server)->receivedComplete, 0);
  SendRaw(client, Header(3).substr(2) + "abc");
  ASSERT_TRUE(PumpUntil([&] { return GetNetWorkRecord(server)->receivedComplete == 3; }));
  EXPECT_EQ(Take(server), "abc");

  // An overlong length: the server closes that connection and drops its handle,
  // the client sees the close.
  SendRaw(client, Header(0x7FFFFFF0u) + "junk");
  // The server's record is gone after the close, so the test looks for null and does not read its
  // fields.
  ASSERT_TRUE(PumpUntil([&] { return GetNetWorkRecord(server) == nullptr && !GetNetWorkRecord(client)->open; }));
  EXPECT_NE(ReadLog().find("受信メッセージのサイズが上限を超えているため接続を閉じます(データサイズ 2147483632 byte"),
            std::string::npos);
  EXPECT_NE(GetNetWorkRecord(listener), nullptr);

  EXPECT_EQ(TerminateNetWork(), 0);
  EXPECT_EQ(NetworkCore().initialised, 0);
  std::string log = ReadLog();
  size_t begin = log.find("ネットワーク関連の終了処理を行います \r\n");
  EXPECT_NE(begin, std::string::npos);
  // Searching from begin checks the order as well: the completion line must come after the
  // starting line.
  EXPECT_NE(log.find("ネットワーク関連の終了処理は完了しました\r\n", begin), std::string::npos);
}

TEST_F(Loopback, ListeningOnABusyPortIsRefusedWithTheReason) {
  // Another socket of the process holds the port.
  SOCKET holder = plat::socket(plat::AF_INET, plat::SOCK_STREAM, plat::IPPROTO_TCP);
  ASSERT_NE(holder, plat::INVALID_SOCKET);
  int port = 0;
  for (int i = 0; i < 64 && port == 0; ++i) {
    int candidate = 20000 + (getpid() * 13 + i * 139) % 40000;
    plat::SOCKADDR_IN a{};
    a.sin_family = plat::AF_INET;
    a.sin_port = plat::htons(static_cast<plat::u_short>(candidate));
    a.sin_addr.s_addr = plat::inet_addr("127.0.0.1");
    // A failed bind leaves the socket unbound, so the same one can try the next candidate.
    if (plat::bind(holder, reinterpret_cast<plat::SOCKADDR*>(&a), sizeof a) == 0) port = candidate;
  }
  ASSERT_NE(port, 0);
  ASSERT_EQ(plat::listen(holder, 1), 0);
  const int handles = NetworkCore().handles.count;
  EXPECT_EQ(PrepareListenNetWork(port), -1);
  // 10048 is the Winsock code for an address already in use.
  EXPECT_NE(ReadLog().find("ネットワークログ。接続待ちの準備に失敗しました[10048]"), std::string::npos) << ReadLog();
  EXPECT_EQ(NetworkCore().handles.count, handles);  // no handle left behind
  EXPECT_EQ(plat::closesocket(holder), 0);
  // Free again, the port listens.
  EXPECT_GE(PrepareListenNetWork(port), 0);
}

}  // namespace
}  // namespace zt
