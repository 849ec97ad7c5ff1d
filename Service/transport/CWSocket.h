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

class CWSocket {
public:
    CWSocket() = default;
    virtual ~CWSocket();
    CWSocket(const CWSocket&) = delete;
    CWSocket& operator=(const CWSocket&) = delete;

    // The local address to bind to before each connect; empty binds nothing.
    void SetName(LPCTSTR name) { m_sBindAddress = name; }

    // Tries every address of the host in the resolver's order; the last
    // attempt's code is thrown when none accepts.
    void Connect(LPCTSTR host, UINT port, int socketType = SOCK_STREAM);
    void Connect(LPCTSTR host, LPCTSTR service, int socketType = SOCK_STREAM);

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

protected:
    // The connect loop; timeoutMs 0 connects without a time-out.
    void ConnectLoop(LPCTSTR host, LPCTSTR service, int socketType, DWORD timeoutMs, BOOL backToBlocking);
    void TimedConnect(const sockaddr* address, int length, DWORD timeoutMs, BOOL backToBlocking);
    void NameOf(bool peer, CString& address, UINT& port);

    SOCKET m_hSocket = INVALID_SOCKET;
    CString m_sBindAddress;
};
