// Owner of one OpenSSL client context (SSL_CTX), freed when replaced or
// destroyed. Held by the POP3 client from one TLS connect to the next.
#pragma once

#include <openssl/ssl.h>

class CTlsContextHolder {
public:
    CTlsContextHolder() = default;
    ~CTlsContextHolder() { Reset(); }
    CTlsContextHolder(const CTlsContextHolder&) = delete;
    CTlsContextHolder& operator=(const CTlsContextHolder&) = delete;

    // Frees the held context, then holds this one (which may be null).
    void Attach(SSL_CTX* context) {
        Reset();
        m_pContext = context;
    }
    // Holds this one without freeing the one held, which stays its
    // owner's to free.
    void Set(SSL_CTX* context) { m_pContext = context; }
    void Reset() {
        if (m_pContext) SSL_CTX_free(m_pContext);
        m_pContext = nullptr;
    }
    SSL_CTX* Detach() {
        SSL_CTX* c = m_pContext;
        m_pContext = nullptr;
        return c;
    }
    SSL_CTX* Get() const { return m_pContext; }

private:
    SSL_CTX* m_pContext = nullptr;
};
