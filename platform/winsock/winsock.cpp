// ws2_32 over BSD sockets.
#include "platform/winsock/winsock.h"
#include "platform/window/family_hooks.h"
#include "platform/winsock/knobs.h"

// The Windows values, taken before the system headers define macros of the
// same names with their own values.
namespace plat::sockwin {
// Serves the WinSock calls with host BSD sockets, translating address families, addresses, flags
// and error codes between Windows and the host. A SOCKET has the same number as its host
// descriptor and is the key of an entry in g_sockets, which adds what the host does not track: the
// selected window and which events may be posted next. Calls take the descriptor under g_mutex,
// make the host call, then update that entry. Connect, receive and short or blocked sends
// re-enable events there; PollThreadSockets polls the sockets, uses up the flags and posts window
// messages. WSAStartup must come before socket calls, which otherwise fail with WSANOTINITIALISED.
constexpr int kAfUnspec = AF_UNSPEC;
constexpr int kAfInet = AF_INET;
constexpr int kAfInet6 = AF_INET6;
constexpr int kSoMaxConn = SOMAXCONN;
constexpr int kAiPassive = AI_PASSIVE;
constexpr int kAiCanonName = AI_CANONNAME;
constexpr int kAiNumericHost = AI_NUMERICHOST;
constexpr int kAiNumericServ = AI_NUMERICSERV;
}  // namespace plat::sockwin

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace plat {

using namespace sockwin;

namespace {

// The armed flags say that an event may be posted. PollThreadSockets clears one when it reports
// the event and the matching call sets it again, so a condition that persists does not fill the
// message queue.
struct Socket {
  int fd = -1;
  // Null when no events are selected; PollThreadSockets then skips the socket.
  HWND window = nullptr;
  UINT message = 0;
  LONG events = 0;
  DWORD thread = 0;  // the thread of the window
  bool nonBlocking = false;
  bool listening = false;
  // From the start of a connect until PollThreadSockets has fetched its result; connected is not
  // true during that time.
  bool connecting = false;
  bool connected = false;
  bool readArmed = true;
  bool readEdge = false;  // re-armed by a peek: only for data beyond peekAvail
  // Bytes that were waiting at the last peek. With readEdge set and 100 here, 100 waiting bytes
  // post nothing and 101 post FD_READ.
  int peekAvail = 0;
  bool writeArmed = false;
  bool acceptArmed = true;
  // Set with the first FD_CLOSE and not cleared by a new selection, so a socket reports its end
  // once.
  bool closeSent = false;
  int readEventsPosted = 0;
};

// The family's whole state, a few globals beside the code that uses them:
// the sockets and the lock that guards them, and the WSAStartup calls not
// yet ended (an atomic, read without the lock).
std::mutex g_mutex;
// Keyed by the descriptor number, so an entry has to go before its descriptor is closed and the
// number can be reused.
std::map<SOCKET, Socket> g_sockets;
std::atomic<int> g_started{0};

// The error goes into the thread's last-error value, which WSAGetLastError reads back. Callers
// that return a SOCKET cast the -1, which becomes INVALID_SOCKET.
int Fail(int code) {
  SetLastError(static_cast<DWORD>(code));
  return SOCKET_ERROR;
}

// Several host errors share one Windows code: ENFILE joins EMFILE, and ENOMEM joins ENOBUFS.
// EWOULDBLOCK has no case because it equals EAGAIN on Linux, and a second label of the same value
// would not compile. Unlisted errors become WSAEINVAL.
int WsaError(int error) {
  switch (error) {
    case EAGAIN: return WSAEWOULDBLOCK;
    // A non-blocking connect under way is EINPROGRESS on the host, but Windows programs expect
    // WSAEWOULDBLOCK for it.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case ENFILE: return WSAEMFILE;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAESHUTDOWN;
    case ENOBUFS: return WSAENOBUFS;
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// Must run before any call that could change errno.
int FailErrno() { return Fail(WsaError(errno)); }

// The family numbers differ between the systems (IPv6 is 23 on Windows and 10 on Linux), so they
// can't be passed through. An unknown family gives -1, which callers have to test.
int HostFamily(int windowsFamily) {
  if (windowsFamily == kAfInet) return AF_INET;
  if (windowsFamily == kAfInet6) return AF_INET6;
  if (windowsFamily == kAfUnspec) return AF_UNSPEC;
  return -1;
}

int WindowsFamily(int hostFamily) {
  if (hostFamily == AF_INET) return kAfInet;
  if (hostFamily == AF_INET6) return kAfInet6;
  return kAfUnspec;
}

// A Windows socket address as the host's; false for a bad one. The IPv4 and
// IPv6 layouts are the same on both sides apart from the family's number.
bool ToHost(const SOCKADDR* in, int length, sockaddr_storage* out, socklen_t* outLength) {
  // The family field takes the first two bytes, so a shorter address can't even be classified.
  if (!in || length < 2) return false;
  int family = HostFamily(in->sa_family);
  // An IPv4 address needs 16 bytes and an IPv6 one 28. A longer length is accepted and the excess
  // ignored; other families leave need at 0 and are refused.
  size_t need = family == AF_INET ? sizeof(sockaddr_in) : family == AF_INET6 ? sizeof(sockaddr_in6) : 0;
  if (need == 0 || static_cast<size_t>(length) < need) return false;
  std::memset(out, 0, sizeof *out);
  std::memcpy(out, in, need);
  // The copy brought the Windows family number along, so it is replaced after the memcpy, not
  // before.
  out->ss_family = static_cast<sa_family_t>(family);
  *outLength = static_cast<socklen_t>(need);
  return true;
}

// Writes a host address into a caller's Windows buffer; false when it is too small.
bool ToWindows(const sockaddr_storage& in, socklen_t inLength, SOCKADDR* out, int* outLength) {
  // A caller that passes no buffer doesn't want the address, which counts as success.
  if (!out || !outLength) return true;
  // Nothing is written on failure. A 16-byte buffer, for example, is refused for a 28-byte IPv6
  // address instead of receiving a cut one.
  if (*outLength < 0 || static_cast<socklen_t>(*outLength) < inLength) return false;
  std::memcpy(out, &in, inLength);
  out->sa_family = static_cast<u_short>(WindowsFamily(in.ss_family));
  *outLength = static_cast<int>(inLength);
  return true;
}

bool Started() { return g_started.load() > 0; }

// The registered socket (lock held), or null with WSAENOTSOCK.
Socket* Find(SOCKET s) {
  auto it = g_sockets.find(s);
  if (it == g_sockets.end()) {
    SetLastError(WSAENOTSOCK);
    return nullptr;
  }
  return &it->second;
}

// The descriptor of a socket for a call, or -1 with the error set.
int Descriptor(SOCKET s) {
  if (!Started()) {
    SetLastError(WSANOTINITIALISED);
    return -1;
  }
  std::lock_guard lock(g_mutex);
  Socket* k = Find(s);
  return k ? k->fd : -1;
}

// A failed query counts as no data, so it leads to no FD_READ.
int Available(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return 0;
  return n;
}

// A receive re-enables FD_READ; a peek only for data that arrives later.
void RearmRead(SOCKET s, bool peek) {
  std::lock_guard lock(g_mutex);
  Socket* k = Find(s);
  if (!k) return;
  k->readArmed = true;
  k->readEdge = peek;
  k->peekAvail = peek ? Available(k->fd) : 0;
}

// Called when the host took less than was offered or nothing at all; the next poll that finds room
// posts FD_WRITE.
void ArmWrite(SOCKET s) {
  std::lock_guard lock(g_mutex);
  if (Socket* k = Find(s)) k->writeArmed = true;
}

// The WSA code of a failed send. The host answers EPIPE both for a stream
// socket shut down for sending and for one that never had a connection;
// Windows answers WSAENOTCONN for the second, and a program told
// WSAESHUTDOWN there would take it for an end of sending it asked for.
int SendError(SOCKET s, int error) {
  // FD_WRITE has to be enabled here, or a program waiting for it after WSAEWOULDBLOCK would not be
  // told that it can send again.
  if (error == EAGAIN || error == EWOULDBLOCK) ArmWrite(s);
  if (error == EPIPE) {
    std::lock_guard lock(g_mutex);
    Socket* k = Find(s);
    if (k && !k->connected && !k->connecting) return Fail(WSAENOTCONN);
  }
  return Fail(WsaError(error));
}

// Of the caller's flags only MSG_OOB and the 0x4 bit reach the host. MSG_NOSIGNAL is added because
// a send on a broken stream would otherwise raise SIGPIPE, which by default ends the process; with
// it the send fails with EPIPE.
int SendFlags(int flags) { return (flags & (MSG_OOB | 0x4)) | MSG_NOSIGNAL; }
int RecvFlags(int flags) { return flags & (MSG_OOB | MSG_PEEK); }

}  // namespace

// ---------------------------------------------------------------- start-up

int WSAStartup(WORD version, WSADATA* data) {
  if (!data) return WSAEFAULT;
  std::memset(data, 0, sizeof *data);
  data->wVersion = version;
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  // Major version 0 is refused after data has been filled in, so the caller can still read the
  // highest version; the start count does not change.
  if ((version & 0xFF) < 1) return WSAVERNOTSUPPORTED;
  if ((version & 0xFF) > 2 || ((version & 0xFF) == 2 && (version >> 8) > 2)) data->wVersion = MAKEWORD(2, 2);
  g_started++;
  return 0;
}

// Starts are counted: after two successful WSAStartup calls the first WSACleanup leaves the count
// at 1 and the sockets stay usable.
int WSACleanup() {
  if (!Started()) return Fail(WSANOTINITIALISED);
  g_started--;
  return 0;
}

// Socket errors and other Windows errors share one value per thread, so it must be read before
// another call replaces it.
int WSAGetLastError() { return static_cast<int>(GetLastError()); }

// Replaces the socket's earlier selection as a whole. An event mask of 0 cancels it, but the
// socket stays non-blocking.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, LONG events) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  // The window's own thread is stored because PollThreadSockets handles a socket only on that
  // thread. A thread of 0 means there is no such window, and a selection with events then fails.
  DWORD thread = window ? GetWindowThreadProcessId(window, nullptr) : 0;
  if (events && (!window || thread == 0)) return Fail(WSAEINVAL);
  std::lock_guard lock(g_mutex);
  Socket* k = Find(s);
  if (!k) return SOCKET_ERROR;
  int flags = ::fcntl(k->fd, F_GETFL);
  // Done before the fields change, so a failure leaves the old selection intact.
  if (flags < 0 || ::fcntl(k->fd, F_SETFL, flags | O_NONBLOCK) < 0) return FailErrno();
  k->nonBlocking = true;
  k->window = events ? window : nullptr;
  k->message = message;
  k->events = events;
  k->thread = thread;
  // Every event is enabled again; a connected socket reports FD_WRITE once.
  k->readArmed = true;
  k->readEdge = false;
  k->acceptArmed = true;
  k->writeArmed = k->connected;
  return 0;
}

// ---------------------------------------------------------------- sockets

SOCKET socket(int af, int type, int protocol) {
  if (!Started()) return static_cast<SOCKET>(Fail(WSANOTINITIALISED));
  int family = HostFamily(af);
  if (family < 0 || family == AF_UNSPEC) return static_cast<SOCKET>(Fail(WSAEAFNOSUPPORT));
  // SOCK_CLOEXEC keeps the descriptor from passing to a program started with exec.
  int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return static_cast<SOCKET>(FailErrno());
  std::lock_guard lock(g_mutex);
  SOCKET s = static_cast<SOCKET>(fd);
  // A fresh entry resets the flags, so nothing carries over from an earlier socket with the same
  // number.
  g_sockets[s] = Socket{};
  g_sockets[s].fd = fd;
  return s;
}

int closesocket(SOCKET s) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  int fd;
  {
    std::lock_guard lock(g_mutex);
    Socket* k = Find(s);
    if (!k) return SOCKET_ERROR;
    fd = k->fd;
    // The entry goes before the descriptor is closed. In the other order another thread's socket()
    // could get the freed number and register it, and this erase would then remove the new socket.
    g_sockets.erase(s);
  }
  return ::close(fd) == 0 ? 0 : FailErrno();
}

int bind(SOCKET s, const SOCKADDR* address, int length) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  sockaddr_storage a;
  socklen_t al;
  if (!ToHost(address, length, &a, &al)) return Fail(WSAEFAULT);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&a), al) == 0 ? 0 : FailErrno();
}

int listen(SOCKET s, int backlog) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  // The Windows constant for the largest backlog is its own number, so it is mapped to the host's
  // maximum, as is any larger request.
  if (backlog == kSoMaxConn || backlog > SOMAXCONN) backlog = SOMAXCONN;
  if (::listen(fd, backlog) != 0) return FailErrno();
  std::lock_guard lock(g_mutex);
  // From here on PollThreadSockets reports incoming connections as FD_ACCEPT instead of FD_READ.
  if (Socket* k = Find(s)) k->listening = true;
  return 0;
}

SOCKET accept(SOCKET s, SOCKADDR* address, int* length) {
  int fd = Descriptor(s);
  if (fd < 0) return INVALID_SOCKET;
  // Checked before the host call, so a buffer too small even for IPv4 does not cost a waiting
  // connection.
  if (address && (!length || *length < static_cast<int>(sizeof(SOCKADDR_IN))))
    return static_cast<SOCKET>(Fail(WSAEFAULT));
  sockaddr_storage a;
  socklen_t al = sizeof a;
  int nfd = ::accept4(fd, reinterpret_cast<sockaddr*>(&a), &al, SOCK_CLOEXEC);
  // Locked only after accept4, which may block. Another thread may have closed the listener
  // meanwhile, hence the null checks on it.
  std::lock_guard lock(g_mutex);
  Socket* listener = Find(s);
  // Enabled again even when the accept failed; further waiting connections then post another
  // FD_ACCEPT.
  if (listener) listener->acceptArmed = true;
  if (nfd < 0) return static_cast<SOCKET>(FailErrno());
  if (!ToWindows(a, al, address, length)) {
    ::close(nfd);
    return static_cast<SOCKET>(Fail(WSAEFAULT));
  }
  // The new socket takes over the listener's selection.
  Socket k;
  k.fd = nfd;
  k.connected = true;
  if (listener && listener->nonBlocking) {
    // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so it is set
    // explicitly.
    int flags = ::fcntl(nfd, F_GETFL);
    if (flags >= 0) ::fcntl(nfd, F_SETFL, flags | O_NONBLOCK);
    k.nonBlocking = true;
    k.window = listener->window;
    k.message = listener->message;
    k.events = listener->events;
    k.thread = listener->thread;
    // The new socket is already connected, so its first event can be an FD_WRITE.
    k.writeArmed = true;
  }
  g_sockets[static_cast<SOCKET>(nfd)] = k;
  return static_cast<SOCKET>(nfd);
}

int connect(SOCKET s, const SOCKADDR* address, int length) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  sockaddr_storage a;
  socklen_t al;
  if (!ToHost(address, length, &a, &al)) return Fail(WSAEFAULT);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), al);
  // Saved at once, because taking the lock and looking up the socket may change errno.
  int error = errno;
  std::lock_guard lock(g_mutex);
  Socket* k = Find(s);
  if (!k) return SOCKET_ERROR;
  if (rc == 0) {
    // A selected socket still reports the end of its connect as an event.
    k->connecting = k->nonBlocking;
    k->connected = !k->nonBlocking;
    return 0;
  }
  // The caller gets WSAEWOULDBLOCK, and a later poll delivers the real outcome as FD_CONNECT.
  if (error == EINPROGRESS) k->connecting = true;
  return Fail(WsaError(error));
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (length < 0 || (!buffer && length > 0)) return Fail(WSAEFAULT);
  ssize_t n = ::send(fd, buffer, static_cast<size_t>(length), SendFlags(flags));
  if (n >= 0 && n < length) ArmWrite(s);  // the buffer is full: as a send that would block
  if (n >= 0) return static_cast<int>(n);
  return SendError(s, errno);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (length < 0 || (!buffer && length > 0)) return Fail(WSAEFAULT);
  ssize_t n = ::recv(fd, buffer, static_cast<size_t>(length), RecvFlags(flags));
  // Saved before RearmRead, whose ioctl may change errno.
  int error = errno;
  RearmRead(s, (flags & MSG_PEEK) != 0);
  if (n >= 0) return static_cast<int>(n);
  return Fail(WsaError(error));
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength) {
  // Without a destination this is a plain send, which relies on the socket being connected.
  if (!to) return send(s, buffer, length, flags);
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (length < 0 || (!buffer && length > 0)) return Fail(WSAEFAULT);
  sockaddr_storage a;
  socklen_t al;
  if (!ToHost(to, toLength, &a, &al)) return Fail(WSAEFAULT);
  ssize_t n = ::sendto(fd, buffer, static_cast<size_t>(length), SendFlags(flags), reinterpret_cast<sockaddr*>(&a), al);
  if (n >= 0 && n < length) ArmWrite(s);
  if (n >= 0) return static_cast<int>(n);
  return SendError(s, errno);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (length < 0 || (!buffer && length > 0) || (from && !fromLength)) return Fail(WSAEFAULT);
  // Zeroed so that the family reads as AF_UNSPEC when the host supplies no sender address.
  sockaddr_storage a{};
  socklen_t al = sizeof a;
  ssize_t n =
      ::recvfrom(fd, buffer, static_cast<size_t>(length), RecvFlags(flags), reinterpret_cast<sockaddr*>(&a), &al);
  int error = errno;
  RearmRead(s, (flags & MSG_PEEK) != 0);
  if (n < 0) return Fail(WsaError(error));
  if (from && !ToWindows(a, al, from, fromLength)) return Fail(WSAEFAULT);
  return static_cast<int>(n);
}

// The values of how (0 receive, 1 send, 2 both) are the same on both systems and need no
// translation.
int shutdown(SOCKET s, int how) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  return ::shutdown(fd, how) == 0 ? 0 : FailErrno();
}

// ---------------------------------------------------------------- names

namespace {

// Resolver failures are EAI codes, not errno values, so WsaError can't translate them. Codes
// without a case become WSANO_RECOVERY.
int WsaAddrInfoError(int code) {
  switch (code) {
    case 0: return 0;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_BADFLAGS: return WSAEINVAL;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_MEMORY: return WSA_NOT_ENOUGH_MEMORY;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_SERVICE: return WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    default: return WSANO_RECOVERY;
  }
}

// One list node with its address and name in the same block.
struct AddrInfoNode {
  ADDRINFOA info;
  sockaddr_storage address;
  char canonicalName[NI_MAXHOST];
};

// The pointers in entry lead into the other members, so the result lasts as long as they are
// unchanged. The addresses are raw bytes and may contain zeros, which std::string keeps.
struct HostEntry {
  std::string name;
  std::vector<std::string> addresses;
  std::vector<char*> addressList;
  char* aliases[1] = {nullptr};
  HOSTENT entry{};
};
// What gethostbyname or gethostbyaddr last returned on this thread: the
// system keeps it per thread until the thread's next call.
thread_local HostEntry t_host;

HOSTENT* FillHost(const std::string& name, const std::vector<std::string>& addresses) {
  HostEntry& h = t_host;
  h.name = name;
  h.addresses = addresses;
  h.addressList.clear();
  // The pointers are taken from the stored copies once that vector has its final size. Two
  // addresses give a list of three entries, the last one null.
  for (std::string& a : h.addresses) h.addressList.push_back(a.data());
  h.addressList.push_back(nullptr);
  h.entry.h_name = h.name.data();
  h.entry.h_aliases = h.aliases;
  h.entry.h_addrtype = static_cast<short>(kAfInet);
  h.entry.h_length = 4;
  h.entry.h_addr_list = h.addressList.data();
  return &h.entry;
}

}  // namespace

// Returns its error code directly and does not set the last error. The host's list is copied into
// nodes of the Windows layout and then freed.
int getaddrinfo(const char* node, const char* service, const ADDRINFOA* hints, ADDRINFOA** result) {
  if (!result) return WSAEINVAL;
  *result = nullptr;
  addrinfo h{};
  if (hints) {
    int family = HostFamily(hints->ai_family);
    if (family < 0) return WSAEAFNOSUPPORT;
    h.ai_family = family;
    h.ai_socktype = hints->ai_socktype;
    h.ai_protocol = hints->ai_protocol;
    // The flags are translated one by one because their bits may differ between the systems; other
    // flags are dropped.
    if (hints->ai_flags & kAiPassive) h.ai_flags |= AI_PASSIVE;
    if (hints->ai_flags & kAiCanonName) h.ai_flags |= AI_CANONNAME;
    if (hints->ai_flags & kAiNumericHost) h.ai_flags |= AI_NUMERICHOST;
    if (hints->ai_flags & kAiNumericServ) h.ai_flags |= AI_NUMERICSERV;
  }
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(node, service, hints ? &h : nullptr, &list);
  if (rc != 0) return WsaAddrInfoError(rc);
  ADDRINFOA* head = nullptr;
  // Points to the link to be filled next, first head and then the last node's ai_next, so the
  // host's order is kept without a special case for the first node.
  ADDRINFOA** tail = &head;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    // The parentheses zero the node, so the last ai_next stays null and ends the list.
    auto* n = new (std::nothrow) AddrInfoNode();
    if (!n) break;
    std::memcpy(&n->address, a->ai_addr, a->ai_addrlen);
    // The copied address still has the host's family number; the rest of its layout already
    // matches.
    reinterpret_cast<SOCKADDR*>(&n->address)->sa_family = static_cast<u_short>(WindowsFamily(a->ai_family));
    if (a->ai_canonname) {
      std::strncpy(n->canonicalName, a->ai_canonname, sizeof n->canonicalName - 1);
      n->canonicalName[sizeof n->canonicalName - 1] = '\0';
    }
    n->info.ai_flags = hints ? hints->ai_flags : 0;
    n->info.ai_family = WindowsFamily(a->ai_family);
    n->info.ai_socktype = a->ai_socktype;
    n->info.ai_protocol = a->ai_protocol;
    n->info.ai_addrlen = a->ai_addrlen;
    n->info.ai_canonname = a->ai_canonname ? n->canonicalName : nullptr;
    n->info.ai_addr = reinterpret_cast<SOCKADDR*>(&n->address);
    *tail = &n->info;
    tail = &n->info.ai_next;
  }
  ::freeaddrinfo(list);
  *result = head;
  // A lookup that succeeded but left no IPv4 or IPv6 entry counts as host not found.
  return head ? 0 : WSAHOST_NOT_FOUND;
}

// Accepts only lists made by getaddrinfo above, since it deletes whole AddrInfoNode blocks. A null
// list does nothing.
void freeaddrinfo(ADDRINFOA* list) {
  while (list) {
    // Read before the delete, because the link lies inside the node being freed.
    ADDRINFOA* next = list->ai_next;
    delete reinterpret_cast<AddrInfoNode*>(list);  // info is the node's first member
    list = next;
  }
}

HOSTENT* gethostbyname(const char* name) {
  if (!Started()) {
    SetLastError(WSANOTINITIALISED);
    return nullptr;
  }
  char own[256];
  // A null or empty name asks for the local machine, so its own name is looked up.
  if (!name || !*name) {
    if (::gethostname(own, sizeof own) != 0) return nullptr;
    own[sizeof own - 1] = '\0';
    name = own;
  }
  addrinfo h{};
  h.ai_family = AF_INET;
  // One socket type is requested because the resolver would otherwise list an address once for
  // each type.
  h.ai_socktype = SOCK_STREAM;
  h.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &h, &list);
  if (rc != 0) {
    SetLastError(static_cast<DWORD>(WsaAddrInfoError(rc)));
    return nullptr;
  }
  std::vector<std::string> addresses;
  for (addrinfo* a = list; a; a = a->ai_next) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    addresses.emplace_back(reinterpret_cast<const char*>(&in->sin_addr), 4);
  }
  // Copied before the list is freed, since ai_canonname belongs to it. Without a canonical name
  // the requested one is used.
  std::string canonical = list && list->ai_canonname ? list->ai_canonname : name;
  ::freeaddrinfo(list);
  return FillHost(canonical, addresses);
}

HOSTENT* gethostbyaddr(const char* address, int length, int type) {
  if (!Started()) {
    SetLastError(WSANOTINITIALISED);
    return nullptr;
  }
  if (!address || type != kAfInet || length < 4) {
    SetLastError(type != kAfInet ? WSAEAFNOSUPPORT : WSAEFAULT);
    return nullptr;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr, address, 4);
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes a missing name an error; otherwise the numeric address would come back as
  // the host name.
  int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) {
    SetLastError(static_cast<DWORD>(WsaAddrInfoError(rc)));
    return nullptr;
  }
  return FillHost(host, {std::string(address, 4)});
}

int gethostname(char* name, int length) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  if (!name || length <= 0) return Fail(WSAEFAULT);
  char own[256];
  if (::gethostname(own, sizeof own) != 0) return FailErrno();
  // A truncated host name may arrive without its terminator.
  own[sizeof own - 1] = '\0';
  // The terminator needs room too: a name of 3 characters requires a length of at least 4.
  if (std::strlen(own) >= static_cast<size_t>(length)) return Fail(WSAEFAULT);
  std::strcpy(name, own);
  return 0;
}

u_long inet_addr(const char* text) {
  if (!text) return 0xFFFFFFFFu;
  return static_cast<u_long>(::inet_addr(text));
}

// In parentheses: the C library may define these names as macros.
u_short(htons)(u_short value) { return static_cast<u_short>((value >> 8) | (value << 8)); }
// Swapping two bytes is its own inverse, so this is the same operation as htons: 0x1234 becomes
// 0x3412 and back.
u_short(ntohs)(u_short value) { return static_cast<u_short>((value >> 8) | (value << 8)); }

// ---------------------------------------------------------------- selection

namespace sock {

// Turns socket states into window messages for the calling thread's windows. Registered as a hook
// by RegisterWinsockFamily; it polls with a timeout of 0 and so does not wait.
void PollThreadSockets() {
  DWORD me = GetCurrentThreadId();
  struct Post {
    HWND window;
    UINT message;
    SOCKET s;
    LONG event;
    int error;
  };
  std::vector<Post> posts;
  {
    std::lock_guard lock(g_mutex);
    std::vector<pollfd> fds;
    std::vector<SOCKET> ids;
    for (auto& [s, k] : g_sockets) {
      if (!k.window || !k.events || k.thread != me) continue;
      short wanted = POLLIN | POLLRDHUP;
      // POLLOUT is requested only while it is needed, since an idle connected socket is nearly
      // always writable.
      if (k.connecting || k.writeArmed) wanted |= POLLOUT;
      fds.push_back(pollfd{k.fd, wanted, 0});
      ids.push_back(s);
    }
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      short r = fds[i].revents;
      if (!r) continue;
      // The lock has been held since ids was filled, so the entry exists and this lookup can't
      // insert one.
      Socket& k = g_sockets[ids[i]];
      auto post = [&](LONG event, int error) {
        if (k.events & event) posts.push_back(Post{k.window, k.message, ids[i], event, error});
      };
      if (k.connecting) {
        if (!(r & (POLLOUT | POLLERR | POLLHUP))) continue;
        // SO_ERROR tells how the connect ended: 0 means connected, ECONNREFUSED becomes
        // WSAECONNREFUSED in the message.
        int error = 0;
        socklen_t el = sizeof error;
        ::getsockopt(k.fd, SOL_SOCKET, SO_ERROR, &error, &el);
        k.connecting = false;
        k.connected = error == 0;
        post(FD_CONNECT, error ? WsaError(error) : 0);
        k.writeArmed = k.connected;
        // Reading, writing and closing wait for the next poll, so FD_CONNECT is queued before
        // them.
        continue;
      }
      if (k.listening) {
        if (k.acceptArmed && (r & POLLIN)) {
          k.acceptArmed = false;
          post(FD_ACCEPT, 0);
        }
        continue;
      }
      if (k.readArmed && (r & POLLIN) && (k.events & FD_READ)) {
        int available = Available(k.fd);
        // At the end of a stream POLLIN is set with 0 bytes available; that is left to FD_CLOSE
        // below. After a peek the count must exceed the peeked one, or the same bytes would be
        // announced again.
        if (available > 0 && (!k.readEdge || available > k.peekAvail)) {
          k.readArmed = false;
          ++k.readEventsPosted;
          post(FD_READ, 0);
        }
      }
      if (k.writeArmed && k.connected && (r & POLLOUT) && (k.events & FD_WRITE)) {
        k.writeArmed = false;
        post(FD_WRITE, 0);
      }
      // The connected test matters because Linux also reports POLLHUP for a stream socket that was
      // never connected.
      if (!k.closeSent && k.connected && (r & (POLLRDHUP | POLLHUP | POLLERR))) {
        int error = 0;
        if (r & POLLERR) {
          socklen_t el = sizeof error;
          ::getsockopt(k.fd, SOL_SOCKET, SO_ERROR, &error, &el);
        }
        k.closeSent = true;
        post(FD_CLOSE, error ? WsaError(error) : 0);
      }
    }
  }
  // Posted after the lock is released, so no call into the window code runs under g_mutex. The low
  // word of lParam is the event and the high word the error.
  for (const Post& p : posts) PostMessageA(p.window, p.message, static_cast<WPARAM>(p.s), MAKELPARAM(p.event, p.error));
}

}  // namespace sock

void RegisterWinsockFamily() {
  // BSD sockets with the asynchronous selection emulated by polling.
  const ModuleExport ws2_32[] = {
      {"WSAGetLastError", ExportOf(&WSAGetLastError)},
      {"WSAStartup", ExportOf(&WSAStartup)},
      {"WSACleanup", ExportOf(&WSACleanup)},
      {"WSAAsyncSelect", ExportOf(&WSAAsyncSelect)},
      {"getaddrinfo", ExportOf(&getaddrinfo)},
      {"freeaddrinfo", ExportOf(&freeaddrinfo)},
      {"gethostbyaddr", ExportOf(&gethostbyaddr)},
      {"gethostbyname", ExportOf(&gethostbyname)},
      {"gethostname", ExportOf(&gethostname)},
      {"ntohs", ExportOf(&ntohs)},
      {"htons", ExportOf(&htons)},
      {"connect", ExportOf(&connect)},
      {"socket", ExportOf(&socket)},
      {"send", ExportOf(&send)},
      {"sendto", ExportOf(&sendto)},
      {"recvfrom", ExportOf(&recvfrom)},
      {"accept", ExportOf(&accept)},
      {"closesocket", ExportOf(&closesocket)},
      {"shutdown", ExportOf(&shutdown)},
      {"listen", ExportOf(&listen)},
      {"bind", ExportOf(&bind)},
      {"inet_addr", ExportOf(&inet_addr)},
      {"recv", ExportOf(&recv)},
  };
  RegisterPseudoModule("ws2_32.dll", ws2_32, std::size(ws2_32));
  // Nothing else here calls PollThreadSockets, so without this hook a selected socket would get no
  // messages.
  AddPeekPollHook(&sock::PollThreadSockets);
}

}  // namespace plat

namespace plat::knobs {

// Counts the FD_READ events since the entry was created; a new selection does not reset it.
int GetReadEventsPosted(SOCKET s) {
  std::lock_guard lock(g_mutex);
  Socket* k = Find(s);
  return k ? k->readEventsPosted : -1;
}

}  // namespace plat::knobs
