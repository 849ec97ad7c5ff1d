/*
 * Implements the client socket over the winsock wrappers. Every connect form goes into
 * ConnectLoop, which resolves the host once and walks the address list. It either makes a socket
 * for each address or reuses the one it holds, and it uses TimedConnect when a time-out is given.
 * Each failing call throws through ThrowWSocketException, with 0 or an explicit code. The IPv6
 * text converter is a process-wide pointer, set by LoadIpv6AddressToString and read by
 * AddressToString.
 */
#include "Service/transport/CWSocket.h"

namespace {

// The IPv6 address-to-text converter; null until LoadIpv6AddressToString.
using Ipv6ToText = const char* (*)(const in6_addr* address, char* text, socklen_t size);
// Wraps inet_ntop with the IPv6 family fixed, so it fits the Ipv6ToText signature.
const char* Ipv6Text(const in6_addr* address, char* text, socklen_t size) {
    return inet_ntop(AF_INET6, address, text, size);
}
// Shared by every thread; only LoadIpv6AddressToString writes it, and AddressToString reads it.
Ipv6ToText g_ipv6ToText = nullptr;

// The port as decimal text, the service string the resolver takes; 25 becomes "25".
CString PortText(UINT port) {
    CString text;
    text.Format(u"%d", static_cast<int>(port));
    return text;
}

// Resolves host and service, given to the resolver as 8-bit text in the
// ANSI code page; a failed lookup throws the resolver's code.
void Resolve(CSocketAddr& addresses, LPCTSTR host, LPCTSTR service, int flags, int family, int socketType) {
    // A nonzero result and an empty list both throw, so callers may use the first entry of the
    // list without a check.
    if (addresses.FindAddr(CStringA(host), CStringA(service), flags, family, socketType, 0) != 0 ||
        !addresses.GetAddrInfoList())
        ThrowWSocketException(0);
}

}  // namespace

void LoadIpv6AddressToString() {
    g_ipv6ToText = nullptr;
    g_ipv6ToText = &Ipv6Text;
}

// Destruction closes the held socket, so Detach is needed to keep it open.
CWSocket::~CWSocket() { Close(); }

void CWSocket::Connect(LPCTSTR host, UINT port, int socketType) { Connect(host, PortText(port), socketType); }

void CWSocket::Connect(LPCTSTR host, LPCTSTR service, int socketType) {
    // AF_UNSPEC takes IPv4 and IPv6 addresses alike; a time-out of 0 means a plain blocking
    // connect.
    ConnectLoop(host, service, AF_UNSPEC, socketType, 0, TRUE, true);
}

// A time-out of 0 lets each attempt block as long as the system allows.
void CWSocket::Connect(LPCTSTR host, UINT port) { ConnectExisting(host, port, 0); }

void CWSocket::ConnectWithTimeout(LPCTSTR host, UINT port, DWORD timeoutMs, BOOL backToBlocking, int socketType) {
    // A time-out of 0 would mean "none" below: the shortest real one instead.
    ConnectLoop(host, PortText(port), AF_UNSPEC, socketType, timeoutMs ? timeoutMs : 1, backToBlocking, true);
}

void CWSocket::ConnectExisting(LPCTSTR host, UINT port, DWORD timeoutMs) {
    // Only addresses of the socket's own family can connect it, and its own
    // type lists each address once.
    sockaddr_storage own{};
    int length = sizeof own;
    // getsockname gives the family of the held socket; it throws when no socket is held.
    if (winsock::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&own), &length) == SOCKET_ERROR)
        ThrowWSocketException(0);
    int type = 0;
    int size = sizeof type;
    GetSockOpt(SO_TYPE, &type, &size);
    // With newSocket false, each address is tried on this same socket, with no bind.
    ConnectLoop(host, PortText(port), own.ss_family, type, timeoutMs, TRUE, false);
}

void CWSocket::ConnectLoop(LPCTSTR host, LPCTSTR service, int family, int socketType, DWORD timeoutMs,
                           BOOL backToBlocking, bool newSocket) {
    CSocketAddr addresses;
    // Asking for the socket type lists each address once (not once per
    // socket type), so an unreachable address is tried once.
    Resolve(addresses, host, service, 0, family, socketType);

    // Holds the code of the last caught attempt; it is thrown after the loop when no address
    // accepts.
    int lastError = 0;
    for (addrinfo* ai = addresses.GetAddrInfoList(); ai; ai = ai->ai_next) {
        try {
            if (newSocket) {
                // Closes the previous attempt's socket before making the next, so at most one
                // socket is held at a time.
                Close();
                m_hSocket = winsock::socket(ai->ai_family, socketType, 0);
                if (m_hSocket == INVALID_SOCKET) ThrowWSocketException(0);
                if (!m_sBindAddress.IsEmpty()) {
                    CSocketAddr local;
                    // The bind address is resolved again for each attempt, with that attempt's
                    // family and the same service text, so each socket is bound to a local address
                    // of its own family.
                    Resolve(local, m_sBindAddress, service, AI_PASSIVE, ai->ai_family, socketType);
                    // Only the first local address is bound; Resolve has already thrown if there
                    // was none.
                    Bind(local.GetAddrInfoList()->ai_addr, static_cast<int>(local.GetAddrInfoList()->ai_addrlen));
                }
            }
            if (timeoutMs) {
                TimedConnect(ai->ai_addr, static_cast<int>(ai->ai_addrlen), timeoutMs, backToBlocking);
            } else if (winsock::connect(m_hSocket, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == SOCKET_ERROR) {
                ThrowWSocketException(0);
            }
            // The first success ends the loop, with the connected socket left in m_hSocket.
            return;
        } catch (CWSocketException* e) {
            const ExceptionPtr<CWSocketException> failure(e);
            lastError = failure->m_nError;
            // A cancelled thread tries no further address; nor does a socket
            // of its own whose connect timed out, as it is still connecting.
            if (lastError == WSAEINTR || (!newSocket && lastError == WSAETIMEDOUT)) break;
        }
    }
    // For example, with new sockets, WSAECONNREFUSED on the first address and WSAETIMEDOUT on the
    // second throws WSAETIMEDOUT; WSAEINTR on the first means the second is never tried.
    ThrowWSocketException(lastError);
}

void CWSocket::TimedConnect(const sockaddr* address, int length, DWORD timeoutMs, BOOL backToBlocking) {
    // The connect must be non-blocking, so that the wait below can bound it by timeoutMs.
    ULONG nonBlocking = 1;
    IOCtl(FIONBIO_CMD, &nonBlocking);
    if (winsock::connect(m_hSocket, address, length) == SOCKET_ERROR) {
        // WSAEWOULDBLOCK is the normal result while the connect is in progress; any other error
        // fails at once.
        if (WSAGetLastError() != WSAEWOULDBLOCK) ThrowWSocketException(0);
        // Being writable within the time-out shows that the attempt has finished, not that it
        // succeeded; hence the SO_ERROR check next.
        if (!IsWritable(timeoutMs)) ThrowWSocketException(WSAETIMEDOUT);
        int error = 0;
        int size = sizeof error;
        // SO_ERROR holds the connect's outcome, such as WSAECONNREFUSED; a nonzero value means it
        // failed.
        GetSockOpt(SO_ERROR, &error, &size);
        if (error != 0) ThrowWSocketException(error);
    }
    // After a failure above, the socket stays non-blocking; blocking mode is restored only after
    // success, and only when asked.
    if (backToBlocking) {
        ULONG blocking = 0;
        IOCtl(FIONBIO_CMD, &blocking);
    }
}

int CWSocket::Send(const void* bytes, int count, int flags) {
    // The result of one send call is returned unchanged; SOCKET_ERROR throws.
    const int n = winsock::send(m_hSocket, static_cast<const char*>(bytes), count, flags);
    if (n == SOCKET_ERROR) ThrowWSocketException(0);
    return n;
}

int CWSocket::Receive(void* buffer, int size, int flags) {
    // 0 is returned, not thrown, when the peer has closed.
    const int n = winsock::recv(m_hSocket, static_cast<char*>(buffer), size, flags);
    if (n == SOCKET_ERROR) ThrowWSocketException(0);
    return n;
}

bool CWSocket::IsReadable(DWORD timeoutMs) {
    // Any positive result counts as ready and SOCKET_ERROR throws; anything else means the
    // time-out passed.
    const int rc = winsock::WaitForSocket(m_hSocket, false, timeoutMs);
    if (rc == SOCKET_ERROR) ThrowWSocketException(0);
    return rc > 0;
}

bool CWSocket::IsWritable(DWORD timeoutMs) {
    // The write-side twin, which TimedConnect uses to see a connect finish.
    const int rc = winsock::WaitForSocket(m_hSocket, true, timeoutMs);
    if (rc == SOCKET_ERROR) ThrowWSocketException(0);
    return rc > 0;
}

void CWSocket::Close() {
    // A second Close finds INVALID_SOCKET and does nothing; the result of closesocket is not
    // checked.
    if (m_hSocket != INVALID_SOCKET) {
        closesocket(m_hSocket);
        m_hSocket = INVALID_SOCKET;
    }
}

void CWSocket::Create(BOOL datagram, BOOL ipv6) {
    // Any held socket is closed first, so Create replaces it rather than adding one.
    Close();
    // For example, Create(TRUE, TRUE) makes an AF_INET6 SOCK_DGRAM socket with the default
    // protocol.
    m_hSocket = winsock::socket(ipv6 ? AF_INET6 : AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (m_hSocket == INVALID_SOCKET) ThrowWSocketException(0);
}

void CWSocket::Attach(SOCKET socket) {
    Close();
    m_hSocket = socket;
}

SOCKET CWSocket::Detach() {
    const SOCKET s = m_hSocket;
    m_hSocket = INVALID_SOCKET;
    // After Detach the destructor no longer closes the socket; the caller owns it.
    return s;
}

void CWSocket::ShutDown(int how) {
    if (winsock::shutdown(m_hSocket, how) == SOCKET_ERROR) ThrowWSocketException(0);
}

void CWSocket::SetSockOpt(int option, const void* value, int length, int level) {
    if (winsock::setsockopt(m_hSocket, level, option, static_cast<const char*>(value), length) == SOCKET_ERROR)
        ThrowWSocketException(0);
}

void CWSocket::GetSockOpt(int option, void* value, int* length, int level) {
    if (winsock::getsockopt(m_hSocket, level, option, static_cast<char*>(value), length) == SOCKET_ERROR)
        ThrowWSocketException(0);
}

void CWSocket::Create(int type, int protocol, int family) {
    Close();
    m_hSocket = winsock::socket(family, type, protocol);
    if (m_hSocket == INVALID_SOCKET) ThrowWSocketException(0);
}

void CWSocket::IOCtl(long command, ULONG* argument) {
    if (ioctlsocket(m_hSocket, command, argument) == SOCKET_ERROR) ThrowWSocketException(0);
}

void CWSocket::Bind(const sockaddr* address, int length) {
    if (winsock::bind(m_hSocket, address, length) == SOCKET_ERROR) ThrowWSocketException(0);
}

void CWSocket::Bind(UINT port, LPCTSTR address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address && *address) {
        const CStringA text(address);
        in_addr parsed{};
        // Dotted IPv4 text only; a name is refused, as the class always did.
        if (inet_pton(AF_INET, text, &parsed) != 1) ThrowWSocketException(WSAEINVAL);
        a.sin_addr = parsed;
    }
    Bind(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

void CWSocket::CreateAndBind(UINT port, int socketType, int family) {
    // When a bind address is set, the family comes from its first resolved entry, and the family
    // argument is not used.
    if (!m_sBindAddress.IsEmpty()) {
        CSocketAddr local;
        Resolve(local, m_sBindAddress, PortText(port), AI_PASSIVE, AF_UNSPEC, socketType);
        const addrinfo* ai = local.GetAddrInfoList();
        Create(socketType, 0, ai->ai_family);
        Bind(ai->ai_addr, static_cast<int>(ai->ai_addrlen));
        return;
    }
    // Any family other than AF_INET or AF_INET6 creates and binds nothing, without throwing.
    if (family == AF_INET) {
        Create(socketType, 0, AF_INET);
        Bind(port, nullptr);
    } else if (family == AF_INET6) {
        Create(socketType, 0, AF_INET6);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_any;
        Bind(reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
}

void CWSocket::Listen(int backlog) {
    if (winsock::listen(m_hSocket, backlog) == SOCKET_ERROR) ThrowWSocketException(0);
}

void CWSocket::Accept(CWSocket& connected, sockaddr* address) {
    // Passes the size of sockaddr_in, so address must hold at least that many bytes.
    int length = sizeof(sockaddr_in);
    Accept(connected, address, &length);
}

void CWSocket::Accept(CWSocket& connected, sockaddr* address, int* length) {
    const SOCKET s = winsock::accept(m_hSocket, address, length);
    if (s == INVALID_SOCKET) ThrowWSocketException(0);
    // Attach closes whatever connected held before it takes the new socket.
    connected.Attach(s);
}

void CWSocket::NameOf(bool peer, CString& address, UINT& port) {
    sockaddr_storage a{};
    // 128 is the size reported to the call; the assertion makes sure sockaddr_storage is at least
    // that large.
    int length = 128;
    static_assert(sizeof a >= 128);
    const int rc = peer ? winsock::getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&a), &length)
                        : winsock::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&a), &length);
    if (rc == SOCKET_ERROR) ThrowWSocketException(0);
    char host[1025];
    // Flags 0 let getnameinfo return a host name when it can find one, and the numeric address
    // otherwise.
    if (winsock::getnameinfo(reinterpret_cast<sockaddr*>(&a), length, host, sizeof host, nullptr, 0, 0) != 0)
        ThrowWSocketException(0);
    address = CString(static_cast<const char*>(host));
    // Any family other than AF_INET6 is read as IPv4.
    port = a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

void CWSocket::GetPeerName(CString& address, UINT& port) { NameOf(true, address, port); }

void CWSocket::GetSockName(CString& address, UINT& port) { NameOf(false, address, port); }

int CWSocket::SendTo(const void* bytes, int count, UINT port, LPCTSTR host, int flags) {
    CSocketAddr addresses;
    // SOCK_DGRAM lists each resolved address once for datagrams.
    Resolve(addresses, host, PortText(port), 0, AF_UNSPEC, SOCK_DGRAM);
    int lastError = 0;
    for (addrinfo* ai = addresses.GetAddrInfoList(); ai; ai = ai->ai_next) {
        const int n = winsock::sendto(m_hSocket, static_cast<const char*>(bytes), count, flags, ai->ai_addr,
                                      static_cast<int>(ai->ai_addrlen));
        if (n != SOCKET_ERROR) return n;
        // Each failed address overwrites lastError; the datagram goes to the first address that
        // accepts it.
        lastError = WSAGetLastError();
    }
    ThrowWSocketException(lastError);
}

int CWSocket::ReceiveFrom(void* buffer, int size, CString& address, UINT& port, int flags) {
    sockaddr_storage a{};
    int length = sizeof a;
    const int n =
        winsock::recvfrom(m_hSocket, static_cast<char*>(buffer), size, flags, reinterpret_cast<sockaddr*>(&a), &length);
    if (n == SOCKET_ERROR) ThrowWSocketException(0);
    // IPv6 senders need LoadIpv6AddressToString to have run; otherwise this throws after the data
    // has been received.
    address = AddressToString(reinterpret_cast<const sockaddr*>(&a));
    port = a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    return n;
}

CString CWSocket::AddressToString(const sockaddr* address) {
    // INET6_ADDRSTRLEN fits the text of both families, and the zeroed buffer stays empty if the
    // conversion writes nothing.
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        // Reads the shared pointer set at start-up; while it is null, this throws
        // ERROR_CALL_NOT_IMPLEMENTED.
        if (!g_ipv6ToText) ThrowWSocketException(ERROR_CALL_NOT_IMPLEMENTED);
        g_ipv6ToText(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    } else {
        ThrowWSocketException(WSAEFAULT);
    }
    return CString(static_cast<const char*>(text));
}
