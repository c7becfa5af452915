// The WinSock family's failures: every call the host refuses answers
// SOCKET_ERROR (INVALID_SOCKET for the calls that make a socket) with the
// WSA code of the host's reason, as a program that checks the result relies
// on. Loopback only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/winsock/winsock.h"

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

// A numeric host and service resolve to that one address.
TEST(WinsockNames, ANumericLoopbackAddressResolvesToItself) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  ADDRINFOA hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  ADDRINFOA* list = nullptr;
  ASSERT_EQ(getaddrinfo("127.0.0.1", "8080", &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_family, AF_INET);
  const auto* a = reinterpret_cast<const SOCKADDR_IN*>(list->ai_addr);
  EXPECT_EQ(a->sin_family, AF_INET);
  EXPECT_EQ(a->sin_port, htons(8080));
  EXPECT_EQ(a->sin_addr.s_addr, inet_addr("127.0.0.1"));
  freeaddrinfo(list);
  EXPECT_EQ(WSACleanup(), 0);
}

}  // namespace
}  // namespace plat
