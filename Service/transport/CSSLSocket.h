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
    // TCP connect, then the TLS handshake. When an I/O time-out is set, the
    // socket gets it as its send and receive time-out before the handshake,
    // so a silent server cannot hold the handshake or a record forever.
    bool Connect(LPCTSTR host, UINT port, int socketType = SOCK_STREAM);
    bool Connect(LPCTSTR host, LPCTSTR service, int socketType = SOCK_STREAM);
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

    CTlsConnectionHolder m_connection;
    CWSocket* m_pSocket = nullptr;
    DWORD m_dwIoTimeout = 0;
};
