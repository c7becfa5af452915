// The WinSock family: every call the host refuses answers SOCKET_ERROR
// (INVALID_SOCKET for the calls that make a socket) with the WSA code of the
// host's reason, as a program that checks the result relies on; a selected
// socket is told of data that waits; names resolve to their addresses.
// Loopback only.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/winsock/knobs.h"
#include "platform/winsock/winsock.h"
#include "tests/wait_until.h"

namespace plat {
namespace {

SOCKADDR_IN Loopback(int port) {
  SOCKADDR_IN a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  return a;
}

int Bind(SOCKET s, int port) {
  SOCKADDR_IN a = Loopback(port);
  return bind(s, reinterpret_cast<const SOCKADDR*>(&a), sizeof a);
}

class WinsockFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    // A port of this process's own, held by a listening socket.
    for (int i = 0; i < 64 && port_ == 0; ++i) {
      int port = 20000 + (getpid() * 11 + i * 137) % 40000;
      SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      ASSERT_NE(s, INVALID_SOCKET);
      if (Bind(s, port) == 0 && listen(s, SOMAXCONN) == 0) {
        holder_ = s;
        port_ = port;
      } else {
        closesocket(s);
      }
    }
    ASSERT_NE(port_, 0) << "no free loopback port";
  }
  void TearDown() override {
    if (holder_ != INVALID_SOCKET) {
      EXPECT_EQ(closesocket(holder_), 0);
    }
    EXPECT_EQ(WSACleanup(), 0);
  }

  SOCKET holder_ = INVALID_SOCKET;
  int port_ = 0;
};

TEST_F(WinsockFailures, ABusyPortIsRefused) {
  SOCKET second = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(second, INVALID_SOCKET);
  SetLastError(0);
  EXPECT_EQ(Bind(second, port_), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  EXPECT_EQ(closesocket(second), 0);
  // The holder still takes connections: the refusal took nothing from it.
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKADDR_IN a = Loopback(port_);
  EXPECT_EQ(connect(client, reinterpret_cast<const SOCKADDR*>(&a), sizeof a), 0);
  SOCKET accepted = accept(holder_, nullptr, nullptr);
  EXPECT_NE(accepted, INVALID_SOCKET);
  EXPECT_EQ(closesocket(accepted), 0);
  EXPECT_EQ(closesocket(client), 0);
}

// Each call on a socket in a state where the host refuses it.
TEST_F(WinsockFailures, RefusedCallsReportTheirReason) {
  SOCKET tcp = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKET udp = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(tcp, INVALID_SOCKET);
  ASSERT_NE(udp, INVALID_SOCKET);
  char byte = 'x';
  struct Case {
    const char* what;
    int (*call)(SOCKET tcp, SOCKET udp, char* byte);
    int error;
  };
  const Case cases[] = {
      {"listen on a datagram socket", [](SOCKET, SOCKET u, char*) { return listen(u, 1); }, WSAEOPNOTSUPP},
      {"accept on a socket that does not listen",
       [](SOCKET t, SOCKET, char*) { return static_cast<int>(accept(t, nullptr, nullptr)); }, WSAEINVAL},
      {"receive before any connection", [](SOCKET t, SOCKET, char* b) { return recv(t, b, 1, 0); }, WSAENOTCONN},
      {"shutdown before any connection", [](SOCKET t, SOCKET, char*) { return shutdown(t, SD_BOTH); }, WSAENOTCONN},
      {"send before any connection", [](SOCKET t, SOCKET, char* b) { return send(t, b, 1, 0); }, WSAENOTCONN},
      {"send to an address before any connection",
       [](SOCKET t, SOCKET, char* b) {
         SOCKADDR_IN a = Loopback(9);
         return sendto(t, b, 1, 0, reinterpret_cast<const SOCKADDR*>(&a), sizeof a);
       },
       WSAENOTCONN},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.call(tcp, udp, &byte), SOCKET_ERROR) << c.what;
    EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
  }
  EXPECT_EQ(closesocket(udp), 0);

  // A protocol the socket type does not carry, an IPv6 address for an IPv4
  // socket, and a socket already closed.
  SetLastError(0);
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_UDP), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEPROTONOSUPPORT);
  SOCKADDR_IN6 six{};
  six.sin6_family = AF_INET6;
  six.sin6_addr.Byte[15] = 1;  // ::1
  SetLastError(0);
  EXPECT_EQ(bind(tcp, reinterpret_cast<const SOCKADDR*>(&six), sizeof six), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  SetLastError(0);
  EXPECT_EQ(listen(udp, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

  // A send after the sending side was shut down.
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKADDR_IN held = Loopback(port_);
  ASSERT_EQ(connect(client, reinterpret_cast<const SOCKADDR*>(&held), sizeof held), 0);
  SOCKET accepted = accept(holder_, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  ASSERT_EQ(shutdown(client, SD_SEND), 0);
  SetLastError(0);
  EXPECT_EQ(send(client, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
  EXPECT_EQ(closesocket(accepted), 0);
  EXPECT_EQ(closesocket(client), 0);

  // A connect to a loopback port nobody listens on any more.
  EXPECT_EQ(closesocket(holder_), 0);
  holder_ = INVALID_SOCKET;
  SOCKADDR_IN a = Loopback(port_);
  SetLastError(0);
  EXPECT_EQ(connect(tcp, reinterpret_cast<const SOCKADDR*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  EXPECT_EQ(closesocket(tcp), 0);
}

// The peer ended the connection with a reset (it closed with bytes it never
// read): the next receive says so, not that nothing went wrong.
TEST_F(WinsockFailures, AReceiveAfterThePeerResetSaysSo) {
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKADDR_IN held = Loopback(port_);
  ASSERT_EQ(connect(client, reinterpret_cast<const SOCKADDR*>(&held), sizeof held), 0);
  SOCKET accepted = accept(holder_, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  char byte = 'x';
  ASSERT_EQ(send(client, &byte, 1, 0), 1);
  ASSERT_EQ(recv(accepted, &byte, 1, MSG_PEEK), 1);  // it arrived, and stays unread
  ASSERT_EQ(closesocket(accepted), 0);
  SetLastError(0);
  EXPECT_EQ(recv(client, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  EXPECT_EQ(closesocket(client), 0);
}

// A window for the selection's messages, and a pass over its thread's queue
// (which is when the selected sockets are looked at).
HWND SelectionWindow() {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "WinsockTestWindow";
  RegisterClassExA(&wc);
  return CreateWindowExA(0, "WinsockTestWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// Pumps until the socket has been told of waiting data `events` times in all.
bool ToldOfData(SOCKET s, int events) {
  return zt::test::WaitUntil([&] { return knobs::GetReadEventsPosted(s) >= events; }, Pump);
}

// A selected socket is told of waiting data again after a receive that left
// some unread, as a reader that takes a little per FD_READ relies on; after
// a peek, only once more bytes come.
TEST_F(WinsockFailures, AReceiveThatLeavesDataIsToldOfItAgain) {
  HWND window = SelectionWindow();
  ASSERT_NE(window, nullptr);
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKADDR_IN held = Loopback(port_);
  ASSERT_EQ(connect(client, reinterpret_cast<const SOCKADDR*>(&held), sizeof held), 0);
  SOCKET accepted = accept(holder_, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  ASSERT_EQ(WSAAsyncSelect(accepted, window, WM_USER + 1, FD_READ), 0);

  ASSERT_EQ(send(client, "0123456789", 10, 0), 10);
  ASSERT_TRUE(ToldOfData(accepted, 1));
  char bytes[10];
  ASSERT_EQ(recv(accepted, bytes, 4, 0), 4);
  EXPECT_TRUE(ToldOfData(accepted, 2)) << "six bytes wait, and no FD_READ said so";
  ASSERT_EQ(recv(accepted, bytes, 6, MSG_PEEK), 6);
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_EQ(knobs::GetReadEventsPosted(accepted), 2) << "a peek woke the reader again for the bytes it saw";
  ASSERT_EQ(send(client, "a", 1, 0), 1);
  EXPECT_TRUE(ToldOfData(accepted, 3));
  ASSERT_EQ(recv(accepted, bytes, 7, 0), 7);
  EXPECT_EQ(std::string(bytes, 7), "456789a");

  EXPECT_EQ(closesocket(accepted), 0);
  EXPECT_EQ(closesocket(client), 0);
  EXPECT_TRUE(DestroyWindow(window));
}

// The same for datagrams: taking one of two leaves the other to be told of.
TEST_F(WinsockFailures, ADatagramLeftWaitingIsToldOfAgain) {
  HWND window = SelectionWindow();
  ASSERT_NE(window, nullptr);
  SOCKET receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(receiver, INVALID_SOCKET);
  ASSERT_NE(sender, INVALID_SOCKET);
  int port = 0;
  for (int i = 0; i < 64 && port == 0; ++i) {
    const int candidate = 20000 + (getpid() * 13 + i * 149) % 40000;
    if (Bind(receiver, candidate) == 0) port = candidate;
  }
  ASSERT_NE(port, 0) << "no free loopback port";
  ASSERT_EQ(WSAAsyncSelect(receiver, window, WM_USER + 1, FD_READ), 0);
  const SOCKADDR_IN to = Loopback(port);
  for (const char* datagram : {"one", "two"})
    ASSERT_EQ(sendto(sender, datagram, 3, 0, reinterpret_cast<const SOCKADDR*>(&to), sizeof to), 3);
  ASSERT_TRUE(ToldOfData(receiver, 1));
  char bytes[8];
  ASSERT_EQ(recvfrom(receiver, bytes, sizeof bytes, 0, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(bytes, 3), "one");
  EXPECT_TRUE(ToldOfData(receiver, 2)) << "a datagram waits, and no FD_READ said so";
  ASSERT_EQ(recvfrom(receiver, bytes, sizeof bytes, 0, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(bytes, 3), "two");

  EXPECT_EQ(closesocket(receiver), 0);
  EXPECT_EQ(closesocket(sender), 0);
  EXPECT_TRUE(DestroyWindow(window));
}

// A descriptor closed behind the family's back (as a double close elsewhere
// in the process would) makes the socket's own close fail, and says so.
TEST_F(WinsockFailures, AFailedCloseIsReported) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(::close(static_cast<int>(s)), 0);  // a SOCKET is the host descriptor
  SetLastError(0);
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  // The family forgot the socket all the same.
  SetLastError(0);
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

// Name look-ups, each between a start and an end of the family.
class WinsockNames : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { EXPECT_EQ(WSACleanup(), 0); }

  // A numeric host with the service 8080, for a stream socket of `family`.
  static int Resolve(const char* host, int family, ADDRINFOA** list) {
    ADDRINFOA hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    *list = nullptr;
    return getaddrinfo(host, "8080", &hints, list);
  }
};

// A numeric host and service resolve to that one address.
TEST_F(WinsockNames, ANumericLoopbackAddressResolvesToItself) {
  ADDRINFOA* list;
  ASSERT_EQ(Resolve("127.0.0.1", AF_INET, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_family, AF_INET);
  const auto* a = reinterpret_cast<const SOCKADDR_IN*>(list->ai_addr);
  EXPECT_EQ(a->sin_family, AF_INET);
  EXPECT_EQ(a->sin_port, htons(8080));
  EXPECT_EQ(a->sin_addr.s_addr, inet_addr("127.0.0.1"));
  freeaddrinfo(list);
}

// An IPv6 address resolves too, with the Windows family number.
TEST_F(WinsockNames, ANumericIpv6AddressResolvesToItself) {
  ADDRINFOA* list;
  ASSERT_EQ(Resolve("::1", AF_UNSPEC, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_family, AF_INET6);
  const auto* a = reinterpret_cast<const SOCKADDR_IN6*>(list->ai_addr);
  EXPECT_EQ(a->sin6_family, AF_INET6);
  EXPECT_EQ(a->sin6_port, htons(8080));
  const BYTE one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(a->sin6_addr.Byte, one, sizeof one), 0);
  EXPECT_EQ(list->ai_next, nullptr);
  freeaddrinfo(list);
}

// A family the call does not know is refused, with no list.
TEST_F(WinsockNames, AnUnknownFamilyIsRefused) {
  ADDRINFOA* list;
  EXPECT_EQ(Resolve("127.0.0.1", 99, &list), WSAEAFNOSUPPORT);
  EXPECT_EQ(list, nullptr);
}

// A host name resolves to its IPv4 addresses in a host entry.
TEST_F(WinsockNames, ANumericHostHasOneEntry) {
  HOSTENT* host = gethostbyname("127.0.0.1");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->h_addrtype, AF_INET);
  EXPECT_EQ(host->h_length, 4);
  ASSERT_NE(host->h_addr_list[0], nullptr);
  EXPECT_EQ(std::memcmp(host->h_addr_list[0], "\x7F\0\0\1", 4), 0);
  EXPECT_EQ(host->h_addr_list[1], nullptr);
}

// The machine's own name, as the system tells it; a buffer too small for it
// is refused.
TEST_F(WinsockNames, TheHostNameIsTheSystems) {
  utsname system{};
  ASSERT_EQ(uname(&system), 0);
  char name[256];
  EXPECT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_STREQ(name, system.nodename);
  const int tooSmall = static_cast<int>(std::strlen(system.nodename));
  SetLastError(0);
  EXPECT_EQ(gethostname(name, tooSmall), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

}  // namespace
}  // namespace plat
