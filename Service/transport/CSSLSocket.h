// A TLS client connection over a CWSocket that it does not own, used by the
// POP3 client for sessions in TLS from the first byte. Any server
// certificate is accepted (no verification, no server name). Results are
// OpenSSL's, unchanged; a TCP failure under it is a CWSocketException.
#pragma once

#include "Service/transport/CTlsConnectionHolder.h"
#include "Service/transport/CTlsContextHolder.h"
#include "Service/transport/CWSocket.h"

class CSSLSocket {
public:
    CSSLSocket() = default;
    virtual ~CSSLSocket() { Close(); }
    CSSLSocket(const CSSLSocket&) = delete;
    CSSLSocket& operator=(const CSSLSocket&) = delete;

    // A new connection from the held context, bound to the socket's handle.
    bool Create(CTlsContextHolder& context, CWSocket* socket);
    // TCP connect, then the TLS handshake. With an I/O time-out set, the
    // connect waits at most that long, the handshake as a whole ends within
    // it, and the socket stays non-blocking afterwards: a receive returns
    // the library's want-read result rather than waiting inside a record
    // (the caller waits with IsReadable), and a send waits at most the
    // time-out for room each time it cannot go on.
    bool Connect(LPCTSTR host, UINT port, int socketType = SOCK_STREAM);
    bool Connect(LPCTSTR host, LPCTSTR service, int socketType = SOCK_STREAM);
    // The socket's tunnel (whose failures are CWSocketException), then the
    // TLS handshake with the mail server inside it.
    bool TunnelSocks4(LPCTSTR host, UINT port, LPCTSTR proxyServer, UINT proxyPort, DWORD timeoutMs);
    bool TunnelSocks5(LPCTSTR host, UINT port, LPCTSTR proxyServer, UINT proxyPort, LPCTSTR userName, LPCTSTR password,
                      DWORD timeoutMs, BOOL udp = FALSE);
    bool TunnelHttpConnect(LPCTSTR host, UINT port, LPCTSTR proxyServer, UINT proxyPort, CStringA& reply,
                           LPCTSTR userName, LPCTSTR password, DWORD timeoutMs, LPCTSTR userAgent);
    void SetIoTimeout(DWORD timeoutMs) { m_dwIoTimeout = timeoutMs; }

    int Send(const void* bytes, int count);
    int Receive(void* buffer, int size);
    // Readable at once when decrypted bytes already wait in the library.
    bool IsReadable(DWORD timeoutMs);
    // The server side of the handshake, on a connection made by Create over
    // an accepted socket: tried again while the library wants more data and
    // the socket becomes readable within the time-out; false otherwise.
    bool Accept(DWORD timeoutMs);

    SSL* GetSSL() const { return m_connection.Get(); }
    CWSocket* GetSocket() const { return m_pSocket; }
    // Frees the connection, then closes the socket and forgets it.
    void Close();

private:
    bool Handshake();
    // After a result of the library that is not success: waits until the
    // socket can do what the library wants, at most timeoutMs; false when
    // the library failed or the time ran out.
    bool WaitForLibrary(int result, DWORD timeoutMs);

    CTlsConnectionHolder m_connection;
    CWSocket* m_pSocket = nullptr;
    DWORD m_dwIoTimeout = 0;
};
