// The Windows Sockets calls the mail clients make, over BSD sockets. Each
// call fails like Winsock: SOCKET_ERROR (or INVALID_SOCKET) with the Winsock
// code in the thread's last error. Every blocking call also watches the
// calling thread's cancel token, so a cooperatively terminated thread leaves
// its socket calls at once with WSAEINTR.
//
// Names that POSIX already takes (socket, send, recv, ...) live in the
// namespace winsock and are called qualified (winsock::send); the
// Windows-only names (WSAStartup, closesocket) are global as on Windows.
// The option and protocol names (SOL_SOCKET, IPPROTO_TCP, TCP_NODELAY) come
// from here too, so callers include no host header of their own.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/base/Base.h"
#include "platform/winsock/SocketAddr.h"

// A socket is its descriptor; INVALID_SOCKET and SOCKET_ERROR keep their
// Windows meaning.
using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};
using LPWSADATA = WSADATA*;

// Starts and stops the process's use of sockets (counted, as on Windows).
// WSAStartup also makes sure a peer's close cannot kill the process with
// SIGPIPE. Returns 0 or a Winsock code; a version below 1.1 gives
// WSAVERNOTSUPPORTED.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();

// Closes a socket created by winsock::socket: drops its cancel registration
// first, then closes the descriptor.
int closesocket(SOCKET s);

constexpr long FIONBIO_CMD = 0x8004667E;
constexpr long FIONREAD_CMD = 0x4004667F;
// FIONBIO (argument non-zero: non-blocking) and FIONREAD (bytes waiting).
int ioctlsocket(SOCKET s, long command, ULONG* argument);

namespace winsock {

// socket(): the new socket is registered with the calling thread's cancel
// token until closesocket, so a terminate shuts it down even while a library
// (TLS) blocks on it.
SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const sockaddr* address, int length);
// A blocking connect (no time-out of its own) that still ends at once when
// the thread is cancelled.
int connect(SOCKET s, const sockaddr* address, int length);
// Sends every byte (looping over partial writes, never raising SIGPIPE) and
// returns count, or SOCKET_ERROR. A send time-out is WSAETIMEDOUT.
int send(SOCKET s, const char* bytes, int count, int flags);
// One receive of at most size bytes: the count, 0 when the peer closed, or
// SOCKET_ERROR. A receive time-out is WSAETIMEDOUT.
int recv(SOCKET s, char* buffer, int size, int flags);
int shutdown(SOCKET s, int how);
int listen(SOCKET s, int backlog);
// Waits (cancel-aware) for a connection; the new socket is registered with
// the calling thread's cancel token like one from socket().
SOCKET accept(SOCKET s, sockaddr* address, int* length);
int sendto(SOCKET s, const char* bytes, int count, int flags, const sockaddr* to, int toLength);
int recvfrom(SOCKET s, char* buffer, int size, int flags, sockaddr* from, int* fromLength);
int getpeername(SOCKET s, sockaddr* address, int* length);
int getsockname(SOCKET s, sockaddr* address, int* length);
// Returns 0 or the Winsock code of the resolver (also set as last error).
int getnameinfo(const sockaddr* address, int length, char* host, DWORD hostLength, char* service, DWORD serviceLength,
                int flags);
// Windows option forms: SO_RCVTIMEO and SO_SNDTIMEO take a DWORD of
// milliseconds (0 = none); SO_ERROR gives a Winsock code.
int setsockopt(SOCKET s, int level, int option, const char* value, int length);
int getsockopt(SOCKET s, int level, int option, char* value, int* length);
int gethostname(char* name, int length);

// The wait of select() over one socket, done with poll: 1 when the socket
// is readable (or writable) now or becomes so within timeoutMs, 0 when the
// time ran out, SOCKET_ERROR on failure (WSAEINTR when the thread was
// cancelled, WSAENOTSOCK at once when the socket is not open). A time-out
// of 0 only looks.
int WaitForSocket(SOCKET s, bool forWrite, DWORD timeoutMs);

}  // namespace winsock
