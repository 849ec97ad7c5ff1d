// The client socket under the POP3 and SMTP clients: resolves a host,
// connects to the first address that accepts, sends, receives and waits for
// data with a time-out in milliseconds. One object, one connection, one
// thread. Every failure is thrown as a CWSocketException with the Winsock
// code; the object owns its socket and closes it in its destructor.
#pragma once

#include "Service/transport/CWSocketException.h"
#include "platform/strings/Strings.h"
#include "platform/winsock/Winsock.h"

// Looks up the process's IPv6 address-to-text converter. Called once during
// start-up, before any thread uses a socket; until then (or when the system
// has none) the address-to-text operations refuse IPv6 addresses with
// ERROR_CALL_NOT_IMPLEMENTED.
void LoadIpv6AddressToString();

class ReplyDeadline;

class CWSocket {
public:
    CWSocket() = default;
    virtual ~CWSocket();
    CWSocket(const CWSocket&) = delete;
    CWSocket& operator=(const CWSocket&) = delete;

    // The local address to bind to before each connect; empty binds nothing.
    void SetName(LPCTSTR name) { m_sBindAddress = name; }

    // Tries every address of the host in the resolver's order, each on a
    // new socket (bound first when a bind address is set); the last
    // attempt's code is thrown when none accepts.
    void Connect(LPCTSTR host, UINT port, int socketType);
    void Connect(LPCTSTR host, LPCTSTR service, int socketType = SOCK_STREAM);
    // Connects the socket already made (Create) as it is: no new socket, no
    // bind. Every address of the host in the socket's family is tried in
    // turn; the first that accepts ends, otherwise the last attempt's code
    // is thrown. Without a socket it throws the system's code for one.
    void Connect(LPCTSTR host, UINT port);

    // Sends every byte; returns count.
    int Send(const void* bytes, int count, int flags = 0);
    // One receive: the count, 0 when the peer has closed.
    int Receive(void* buffer, int size, int flags = 0);
    // Whether data (or the peer's close) can be read within the time-out.
    bool IsReadable(DWORD timeoutMs);
    bool IsWritable(DWORD timeoutMs);

    void Close();
    SOCKET GetSocket() const { return m_hSocket; }
    bool IsCreated() const { return m_hSocket != INVALID_SOCKET; }

    void Create(BOOL datagram = FALSE, BOOL ipv6 = FALSE);
    void Create(int type, int protocol, int family);
    // Closes the current socket, then takes this one.
    void Attach(SOCKET socket);
    // Gives the socket up without closing it.
    SOCKET Detach();
    void ShutDown(int how);
    // Windows forms: SO_RCVTIMEO and SO_SNDTIMEO take DWORD milliseconds.
    void SetSockOpt(int option, const void* value, int length, int level = SOL_SOCKET);
    void GetSockOpt(int option, void* value, int* length, int level = SOL_SOCKET);
    // FIONBIO_CMD, FIONREAD_CMD.
    void IOCtl(long command, ULONG* argument);

    // The general socket operations below serve servers and datagrams.
    void Bind(const sockaddr* address, int length);
    // An IPv4 address: null or empty text is any address; text that is not
    // a dotted IPv4 address throws WSAEINVAL.
    void Bind(UINT port, LPCTSTR address = nullptr);
    // With a bind address set, binds to its first resolved address with the
    // port; otherwise to the any-address of the family (AF_INET, AF_INET6).
    void CreateAndBind(UINT port, int socketType = SOCK_STREAM, int family = AF_INET);
    void Listen(int backlog = SOMAXCONN);
    // The new connection goes to connected (which closes what it held).
    // The first form takes an IPv4-sized (16-byte) address buffer.
    void Accept(CWSocket& connected, sockaddr* address);
    void Accept(CWSocket& connected, sockaddr* address, int* length);
    void GetPeerName(CString& address, UINT& port);
    void GetSockName(CString& address, UINT& port);
    // The connect loop with a time-out per address (WSAETIMEDOUT when it
    // passes); the socket stays non-blocking unless backToBlocking.
    void ConnectWithTimeout(LPCTSTR host, UINT port, DWORD timeoutMs, BOOL backToBlocking = TRUE,
                            int socketType = SOCK_STREAM);
    // A datagram to the first resolved address that takes it.
    int SendTo(const void* bytes, int count, UINT port, LPCTSTR host, int flags = 0);
    int ReceiveFrom(void* buffer, int size, CString& address, UINT& port, int flags = 0);
    // Numeric text of an IPv4 or IPv6 address; other families throw WSAEFAULT,
    // IPv6 without the converter ERROR_CALL_NOT_IMPLEMENTED.
    static CString AddressToString(const sockaddr* address);

    // Proxy tunnels: after one returns, the socket carries the mail
    // protocol to host:port exactly as a direct connection would. Each wait
    // for the proxy's reply is bounded by timeoutMs (ERROR_TIMEOUT); a proxy
    // that closes during its reply gives ERROR_GRACEFUL_DISCONNECT. A
    // failure after the proxy connection is open closes the socket; a
    // failure to reach the proxy leaves the socket to its owner. The
    // connection to the proxy waits at most timeoutMs as well.
    // SOCKS4 on the socket made by Create(FALSE, FALSE), without binding; a
    // refusal is ERROR_BAD_NET_RESP.
    void TunnelSocks4(LPCTSTR host, UINT port, LPCTSTR proxyServer, UINT proxyPort, DWORD timeoutMs);
    // SOCKS5, with user name and password when userName is given (null or
    // empty: none). No acceptable method is WSAECONNREFUSED, refused
    // credentials ERROR_ACCESS_DENIED, a credential or host over 255 bytes
    // ERROR_INVALID_PARAMETER, a refused request ERROR_BAD_NET_RESP.
    void TunnelSocks5(LPCTSTR host, UINT port, LPCTSTR proxyServer, UINT proxyPort, LPCTSTR userName, LPCTSTR password,
                      DWORD timeoutMs, BOOL udp = FALSE);
    // HTTP CONNECT with Basic authorisation when userName is given. reply
    // receives the proxy's status line and headers. A status other than 200
    // is ERROR_CONNECTION_REFUSED; a reply that is not HTTP or passes
    // kMaxHttpTunnelReply bytes is ERROR_BAD_NET_RESP.
    void TunnelHttpConnect(LPCTSTR host, UINT port, LPCTSTR proxyServer, UINT proxyPort, CStringA& reply,
                           LPCTSTR userName, LPCTSTR password, DWORD timeoutMs, LPCTSTR userAgent);
    static constexpr int kMaxHttpTunnelReply = 8 * 1024;

protected:
    // Reads the reply to a SOCKS5 request, exactly its length, so nothing
    // the mail server sends through the tunnel is taken with it.
    void ReadSocks5Reply(DWORD timeoutMs);
    // Reads the proxy's reply through its empty line, byte by byte.
    void ReadHttpTunnelReply(DWORD timeoutMs, CStringA& reply);
    // Exactly count bytes within timeoutMs in all, so a proxy that trickles
    // its reply cannot hold the connect for longer.
    void ReceiveExactly(void* buffer, int count, DWORD timeoutMs);
    void ReceiveExactly(void* buffer, int count, const ReplyDeadline& deadline);
    // Waits for data until the deadline; false when it has passed.
    bool IsReadableBefore(const ReplyDeadline& deadline);
    // Runs the exchange on an open proxy connection: a socket failure in it
    // closes the socket and is thrown again with its code.
    template <class F>
    void OverProxy(F&& exchange);

    // Connect(host, port) on the existing socket, each attempt waiting at
    // most timeoutMs (0: as long as the system does).
    void ConnectExisting(LPCTSTR host, UINT port, DWORD timeoutMs);
    // The connect loop over the host's addresses of the family (AF_UNSPEC:
    // all); with newSocket each attempt makes (and binds) its own socket,
    // without it every attempt uses the one the object holds. timeoutMs 0
    // connects without a time-out.
    void ConnectLoop(LPCTSTR host, LPCTSTR service, int family, int socketType, DWORD timeoutMs, BOOL backToBlocking,
                     bool newSocket);
    void TimedConnect(const sockaddr* address, int length, DWORD timeoutMs, BOOL backToBlocking);
    void NameOf(bool peer, CString& address, UINT& port);

    SOCKET m_hSocket = INVALID_SOCKET;
    CString m_sBindAddress;
};
