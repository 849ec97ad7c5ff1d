/*
 * Computes MD5 digests and HMAC-MD5 through one fetched EVP MD5 object. HashData creates a digest
 * context when the caller's handle is null and feeds bytes into it, Finish takes out the 16 bytes,
 * and DestroyHash frees the context and nulls the handle so it can be used again. Hash and HMAC
 * chain these three calls, and HMAC wipes its key pads and inner digest before returning.
 */
#include "Service/transport/CHUXMD5.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {
constexpr size_t kBlock = 64;

// Clears key material on every way out.
struct Pads {
    BYTE inner[kBlock] = {};
    BYTE outer[kBlock] = {};
    BYTE key[16] = {};
    ~Pads() {
        OPENSSL_cleanse(inner, sizeof inner);
        OPENSSL_cleanse(outer, sizeof outer);
        OPENSSL_cleanse(key, sizeof key);
    }
};
}  // namespace

CHUXMD5::CHUXMD5() : m_md(EVP_MD_fetch(nullptr, "MD5", nullptr)) {}

CHUXMD5::CHUXMD5(const char* propertyQuery) : m_md(EVP_MD_fetch(nullptr, "MD5", propertyQuery)) {}

CHUXMD5::~CHUXMD5() {
    if (m_md) EVP_MD_free(m_md);
}

// Nulling the handle lets the next HashData start a fresh context.
void CHUXMD5::DestroyHash(HashHandle& hash) {
    if (hash) EVP_MD_CTX_free(hash);
    hash = nullptr;
}

bool CHUXMD5::HashData(const BYTE* bytes, DWORD count, HashHandle& hash) {
    if (!hash) {
        if (!m_md) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
        hash = EVP_MD_CTX_new();
        if (!hash) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        // A context that fails to initialise is freed, so the caller never holds a half-made
        // handle.
        if (EVP_DigestInit_ex(hash, m_md, nullptr) != 1) {
            DestroyHash(hash);
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
    }
    // A null pointer is accepted only with zero bytes.
    if (count && !bytes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (EVP_DigestUpdate(hash, bytes, count) != 1) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

bool CHUXMD5::Finish(HashHandle hash, CHUXMD5Hash& digest) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Any digest length other than 16 bytes is refused.
    if (EVP_DigestFinal_ex(hash, out, &len) != 1 || len != sizeof digest.m_bytes) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    std::memcpy(digest.m_bytes, out, sizeof digest.m_bytes);
    return true;
}

bool CHUXMD5::Hash(const BYTE* bytes, DWORD count, CHUXMD5Hash& digest) {
    HashHandle hash = nullptr;
    const bool ok = HashData(bytes, count, hash) && Finish(hash, digest);
    DestroyHash(hash);
    return ok;
}

bool CHUXMD5::HMAC(const BYTE* message, DWORD messageCount, const BYTE* key, DWORD keyCount, CHUXMD5Hash& digest) {
    Pads p;
    // A key longer than the 64-byte block is replaced by its 16-byte MD5, as RFC 2104 requires.
    if (keyCount > kBlock) {
        CHUXMD5Hash keyDigest;
        if (!Hash(key, keyCount, keyDigest)) return false;
        std::memcpy(p.key, keyDigest.m_bytes, sizeof p.key);
        OPENSSL_cleanse(keyDigest.m_bytes, sizeof keyDigest.m_bytes);
        key = p.key;
        keyCount = sizeof p.key;
    }
    // A shorter key leaves the rest of both pads zero, so the XOR turns those bytes into the plain
    // pad bytes.
    if (keyCount) {
        std::memcpy(p.inner, key, keyCount);
        std::memcpy(p.outer, key, keyCount);
    }
    for (size_t i = 0; i < kBlock; ++i) {
        p.inner[i] ^= 0x36;
        p.outer[i] ^= 0x5C;
    }

    CHUXMD5Hash inner;
    HashHandle hash = nullptr;
    bool ok = HashData(p.inner, kBlock, hash) && HashData(message, messageCount, hash) && Finish(hash, inner);
    DestroyHash(hash);
    if (!ok) return false;
    // The handle is null again after DestroyHash, so this pass gets a new context.
    ok = HashData(p.outer, kBlock, hash) && HashData(inner.m_bytes, sizeof inner.m_bytes, hash) && Finish(hash, digest);
    DestroyHash(hash);
    OPENSSL_cleanse(inner.m_bytes, sizeof inner.m_bytes);
    return ok;
}
