// MD5 digests and HMAC-MD5 (RFC 1321, RFC 2104) for the APOP and CRAM-MD5
// logins, over OpenSSL's EVP interface. Failures are results (false) with
// the thread's last error set; an object whose MD5 implementation could not
// be fetched fails every hash.
#pragma once

#include <openssl/evp.h>

#include "Service/transport/CHUXMD5Hash.h"
#include "platform/base/Base.h"

class CHUXMD5 {
public:
    // A running digest; 0 until HashData creates it.
    using HashHandle = EVP_MD_CTX*;

    CHUXMD5();
    // Fetches MD5 under the given provider property query; a query that no
    // provider satisfies leaves the object without MD5 (a failure seam).
    explicit CHUXMD5(const char* propertyQuery);
    virtual ~CHUXMD5();
    CHUXMD5(const CHUXMD5&) = delete;
    CHUXMD5& operator=(const CHUXMD5&) = delete;

    // Feeds bytes into the digest behind hash, creating it first when hash
    // is 0. The caller frees a created handle with DestroyHash.
    bool HashData(const BYTE* bytes, DWORD count, HashHandle& hash);
    static void DestroyHash(HashHandle& hash);

    bool Hash(const BYTE* bytes, DWORD count, CHUXMD5Hash& digest);
    bool HMAC(const BYTE* message, DWORD messageCount, const BYTE* key, DWORD keyCount, CHUXMD5Hash& digest);

private:
    bool Finish(HashHandle hash, CHUXMD5Hash& digest);

    EVP_MD* m_md = nullptr;  // null when MD5 is not available
};
