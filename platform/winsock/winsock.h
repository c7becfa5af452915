// WinSock family of the platform stand-in: the ws2_32 calls the engine makes,
// backed by BSD sockets. Structures keep the 64-bit Windows layouts and
// address families their Windows numbers (AF_INET6 is 23); errors are the
// WSA codes, read with WSAGetLastError.
//
// WSAAsyncSelect is emulated by polling: whenever a thread peeks at its
// message queue, the sockets registered for its windows are polled and their
// events posted as WinSock would: FD_READ while data waits and the last
// receive re-enabled it, FD_WRITE once after a connection is made and then
// only after a send would have blocked (or placed only part of its bytes), FD_ACCEPT while a connection waits
// and the last accept re-enabled it, FD_CONNECT when a connect ends, FD_CLOSE
// once when the peer closes. One deviation: a receive with MSG_PEEK re-enables
// FD_READ only for data that arrives after it, so a reader that peeks at an
// incomplete header is not woken again until more bytes come.
#pragma once

#include "platform/window/window.h"

namespace plat {

using SOCKET = UINT_PTR;
using u_short = uint16_t;
using u_long = uint32_t;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;

constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int AF_INET6 = 23;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_UDP = 17;
constexpr u_long INADDR_ANY = 0x00000000u;
constexpr u_long INADDR_LOOPBACK = 0x7F000001u;
constexpr u_long INADDR_NONE = 0xFFFFFFFFu;
constexpr int SOMAXCONN = 0x7FFFFFFF;
constexpr int MSG_OOB = 0x1;
constexpr int MSG_PEEK = 0x2;
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;
constexpr int AI_PASSIVE = 0x1;
constexpr int AI_CANONNAME = 0x2;
constexpr int AI_NUMERICHOST = 0x4;
constexpr int AI_NUMERICSERV = 0x8;

// WSAAsyncSelect events; lParam = event in the low word, error in the high word.
constexpr LONG FD_READ = 0x01;
constexpr LONG FD_WRITE = 0x02;
constexpr LONG FD_OOB = 0x04;
constexpr LONG FD_ACCEPT = 0x08;
constexpr LONG FD_CONNECT = 0x10;
constexpr LONG FD_CLOSE = 0x20;
constexpr WORD WSAGETSELECTEVENT(LPARAM l) { return LOWORD(static_cast<uintptr_t>(l)); }
constexpr WORD WSAGETSELECTERROR(LPARAM l) { return HIWORD(static_cast<uintptr_t>(l)); }

// Error codes.
constexpr int WSA_NOT_ENOUGH_MEMORY = 8;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSATYPE_NOT_FOUND = 10109;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

constexpr WORD MAKEWORD(int low, int high) { return static_cast<WORD>((low & 0xFF) | ((high & 0xFF) << 8)); }

// The 64-bit layout.
struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[257];
  char szSystemStatus[129];
};

struct IN_ADDR {
  u_long s_addr;  // network byte order
};
struct IN6_ADDR {
  BYTE Byte[16];
};
struct SOCKADDR {
  u_short sa_family;
  char sa_data[14];
};
struct SOCKADDR_IN {
  short sin_family;
  u_short sin_port;  // network byte order
  IN_ADDR sin_addr;
  char sin_zero[8];
};
struct SOCKADDR_IN6 {
  short sin6_family;
  u_short sin6_port;
  u_long sin6_flowinfo;
  IN6_ADDR sin6_addr;
  u_long sin6_scope_id;
};
static_assert(sizeof(SOCKADDR_IN) == 16 && sizeof(SOCKADDR_IN6) == 28);

struct HOSTENT {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};

struct ADDRINFOA {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  size_t ai_addrlen;
  char* ai_canonname;
  SOCKADDR* ai_addr;
  ADDRINFOA* ai_next;
};

int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, LONG events);

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int bind(SOCKET s, const SOCKADDR* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, SOCKADDR* address, int* length);
int connect(SOCKET s, const SOCKADDR* address, int length);
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength);
int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength);
int shutdown(SOCKET s, int how);

int getaddrinfo(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result);
void freeaddrinfo(ADDRINFOA* list);
// The entry lives until the thread's next call of either function.
HOSTENT* gethostbyname(const char* name);
HOSTENT* gethostbyaddr(const char* address, int length, int type);
int gethostname(char* name, int length);
u_long inet_addr(const char* text);
u_short htons(u_short value);
u_short ntohs(u_short value);

// "ws2_32.dll", and PeekMessageA polling the calling thread's sockets
// (RegisterPlatformFamilies calls it).
void RegisterWinsockFamily();

namespace sock {
// Run by PeekMessageA: polls the sockets registered for the calling thread's
// windows and posts their events.
void PollThreadSockets();
}  // namespace sock

}  // namespace plat
