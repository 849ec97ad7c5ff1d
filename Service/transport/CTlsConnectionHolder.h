// Owner of one OpenSSL connection (SSL). Freeing sends the TLS close
// notification once, without waiting for the peer's, then frees it.
#pragma once

#include <openssl/ssl.h>

class CTlsConnectionHolder {
public:
    CTlsConnectionHolder() = default;
    ~CTlsConnectionHolder() { Free(); }
    CTlsConnectionHolder(const CTlsConnectionHolder&) = delete;
    CTlsConnectionHolder& operator=(const CTlsConnectionHolder&) = delete;

    void Attach(SSL* connection) {
        Free();
        m_pConnection = connection;
    }
    // Holds this one without freeing the one held, which stays its
    // owner's to free.
    void Set(SSL* connection) { m_pConnection = connection; }
    void Free();
    SSL* Detach() {
        SSL* c = m_pConnection;
        m_pConnection = nullptr;
        return c;
    }
    SSL* Get() const { return m_pConnection; }

private:
    SSL* m_pConnection = nullptr;
};
