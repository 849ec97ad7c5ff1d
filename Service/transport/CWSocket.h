// The client socket under the POP3 and SMTP clients: resolves a host,
// connects to the first address that accepts, sends, receives and waits for
// data with a time-out in milliseconds. One object, one connection, one
// thread. Every failure is thrown as a CWSocketException with the Winsock
// code; the object owns its socket and closes it in its destructor.
#pragma once

#include "Service/transport/CWSocketException.h"
#include "platform/strings/Strings.h"
#include "platform/winsock/Winsock.h"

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
    void Attach(SOCKET socket);
    SOCKET Detach();
    void ShutDown(int how);
    // Windows forms: SO_RCVTIMEO and SO_SNDTIMEO take DWORD milliseconds.
    void SetSockOpt(int option, const void* value, int length, int level = SOL_SOCKET);
    void GetSockOpt(int option, void* value, int* length, int level = SOL_SOCKET);

protected:
    SOCKET m_hSocket = INVALID_SOCKET;
    CString m_sBindAddress;
};
