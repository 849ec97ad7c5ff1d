/*
 * Create makes an SSL object from the context and binds it to the socket. The Connect and Tunnel
 * methods set up TCP through CWSocket and then call Handshake, which runs SSL_connect either
 * blocking or, with a time-out, non-blocking against one deadline. WaitForLibrary turns the
 * library's want-read and want-write results into socket waits, and both Handshake and Send use
 * it. The error queue is cleared before each library call, so SSL_get_error sees only that call's
 * errors.
 */
#include "Service/transport/CSSLSocket.h"

#include <openssl/err.h>

#include <climits>

#include "Service/transport/ReplyDeadline.h"

bool CSSLSocket::Create(CTlsContextHolder& context, CWSocket* socket) {
    ERR_clear_error();
    SSL* ssl = context.Get() ? SSL_new(context.Get()) : nullptr;
    if (!ssl) return false;
    // The object is attached before the bind, so Close frees it if the bind fails.
    m_connection.Attach(ssl);
    if (SSL_set_fd(ssl, socket->GetSocket()) != 1) {
        Close();
        return false;
    }
    m_pSocket = socket;
    return true;
}

bool CSSLSocket::Handshake() {
    // The socket's handle is bound as it stands after the connect or tunnel.
    if (SSL_set_fd(m_connection.Get(), m_pSocket->GetSocket()) != 1) {
        Close();
        return false;
    }
    ERR_clear_error();
    // Without a time-out the handshake blocks in the library until it finishes.
    if (!m_dwIoTimeout) return SSL_connect(m_connection.Get()) == 1;
    // Non-blocking from here on: each of the library's waits becomes one of
    // ours against the deadline, so neither a silent server nor one that
    // sends a byte just before each wait runs out holds the handshake.
    ULONG nonBlocking = 1;
    m_pSocket->IOCtl(FIONBIO_CMD, &nonBlocking);
    // A single deadline covers every round of the loop, so the retries cannot add up past the
    // time-out.
    const ReplyDeadline deadline(m_dwIoTimeout, false);
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_connect(m_connection.Get());
        if (rc == 1) return true;
        // Once the deadline has passed, RemainingMs gives 0, which makes WaitForLibrary return
        // false.
        if (!WaitForLibrary(rc, deadline.RemainingMs())) return false;
    }
}

bool CSSLSocket::WaitForLibrary(int result, DWORD timeoutMs) {
    const int kind = SSL_get_error(m_connection.Get(), result);
    if (timeoutMs == 0) return false;
    if (kind == SSL_ERROR_WANT_READ) return m_pSocket->IsReadable(timeoutMs);
    if (kind == SSL_ERROR_WANT_WRITE) return m_pSocket->IsWritable(timeoutMs);
    // Any other kind of result, such as a protocol error or a closed connection, is a failure.
    return false;
}

bool CSSLSocket::Connect(LPCTSTR host, UINT port, int socketType) {
    if (!m_pSocket || !m_connection.Get()) return false;
    if (m_dwIoTimeout)
        m_pSocket->ConnectWithTimeout(host, port, m_dwIoTimeout, TRUE, socketType);
    else
        m_pSocket->Connect(host, port, socketType);
    return Handshake();
}

bool CSSLSocket::Connect(LPCTSTR host, LPCTSTR service, int socketType) {
    if (!m_pSocket || !m_connection.Get()) return false;
    m_pSocket->Connect(host, service, socketType);
    return Handshake();
}

bool CSSLSocket::TunnelSocks4(LPCTSTR host, UINT port, LPCTSTR proxyServer, UINT proxyPort, DWORD timeoutMs) {
    if (!m_pSocket || !m_connection.Get()) return false;
    m_pSocket->TunnelSocks4(host, port, proxyServer, proxyPort, timeoutMs);
    return Handshake();
}

bool CSSLSocket::TunnelSocks5(LPCTSTR host, UINT port, LPCTSTR proxyServer, UINT proxyPort, LPCTSTR userName,
                              LPCTSTR password, DWORD timeoutMs, BOOL udp) {
    if (!m_pSocket || !m_connection.Get()) return false;
    m_pSocket->TunnelSocks5(host, port, proxyServer, proxyPort, userName, password, timeoutMs, udp);
    return Handshake();
}

bool CSSLSocket::TunnelHttpConnect(LPCTSTR host, UINT port, LPCTSTR proxyServer, UINT proxyPort, CStringA& reply,
                                   LPCTSTR userName, LPCTSTR password, DWORD timeoutMs, LPCTSTR userAgent) {
    if (!m_pSocket || !m_connection.Get()) return false;
    m_pSocket->TunnelHttpConnect(host, port, proxyServer, proxyPort, reply, userName, password, timeoutMs, userAgent);
    return Handshake();
}

int CSSLSocket::Send(const void* bytes, int count) {
    if (!m_connection.Get()) return -1;
    for (;;) {
        ERR_clear_error();
        const int n = SSL_write(m_connection.Get(), bytes, count);
        // Returns the byte count, or a result at once when there is no time-out; otherwise it
        // waits for room and writes the same bytes again.
        if (n > 0 || !m_dwIoTimeout || !WaitForLibrary(n, m_dwIoTimeout)) return n;
    }
}

int CSSLSocket::Receive(void* buffer, int size) {
    if (!m_connection.Get()) return -1;
    ERR_clear_error();
    // Never waits: on a non-blocking socket a record still in flight gives a negative want-read
    // result.
    return SSL_read(m_connection.Get(), buffer, size);
}

bool CSSLSocket::IsReadable(DWORD timeoutMs) {
    // Bytes already decrypted inside the library are invisible to the socket's own wait, so they
    // are checked first.
    if (m_connection.Get() && SSL_pending(m_connection.Get()) != 0) return true;
    if (!m_pSocket) ThrowWSocketException(WSAENOTSOCK);
    return m_pSocket->IsReadable(timeoutMs);
}

bool CSSLSocket::Accept(DWORD timeoutMs) {
    if (!m_pSocket || !m_connection.Get()) return false;
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_accept(m_connection.Get());
        if (rc == 1) return true;
        // Only want-read is retried, and each retry gets the full time-out again.
        if (SSL_get_error(m_connection.Get(), rc) != SSL_ERROR_WANT_READ || !m_pSocket->IsReadable(timeoutMs))
            return false;
    }
}

void CSSLSocket::Close() {
    // The SSL object is freed before the socket it refers to is closed.
    m_connection.Free();
    if (m_pSocket) {
        m_pSocket->Close();
        m_pSocket = nullptr;
    }
}
