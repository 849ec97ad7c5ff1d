/*
 * Checks CHUXMD5 against published digest and HMAC vectors and against OpenSSL's own HMAC. It also
 * covers its incremental HashData handle and its failure when no MD5 implementation is available.
 * Last, it checks that CSecureStringA converts through the ANSI code page and wipes its storage.
 */
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "Service/transport/CHUXMD5.h"
#include "Service/transport/CSecureStringA.h"

namespace {
// Format yields wide text; copying each code unit into std::string narrows it, which keeps hex
// digits intact.
std::string Hex(const CHUXMD5Hash& h, bool upper = false) {
    const CString text = h.Format(upper);
    return std::string(text.GetString(), text.GetString() + text.GetLength());
}
const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }
}  // namespace

TEST(MD5, DigestsMatchThePublishedVectors) {
    struct Case {
        std::string input;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // The APOP example of RFC 1939.
        {"<1896.697170952@dbc.mtview.ca.us>tanstaaf", "c4c9334bac560ecc979e58001b3e22fb"},
    };
    CHUXMD5 md5;
    for (const auto& c : cases) {
        CHUXMD5Hash h;
        ASSERT_TRUE(md5.Hash(Bytes(c.input), static_cast<DWORD>(c.input.size()), h)) << c.input;
        EXPECT_EQ(Hex(h), c.md5) << c.input;
    }
    // Format(true) gives upper-case digits.
    CHUXMD5Hash h;
    ASSERT_TRUE(md5.Hash(Bytes("abc"), 3, h));
    EXPECT_EQ(Hex(h, true), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(MD5, HashDataFeedsOneDigestInPieces) {
    CHUXMD5 md5;
    // The handle starts null, so the first HashData starts a digest and stores its handle, and the
    // second adds to the same digest.
    CHUXMD5::HashHandle hash = nullptr;
    ASSERT_TRUE(md5.HashData(Bytes("message "), 8, hash));
    ASSERT_TRUE(md5.HashData(Bytes("digest"), 6, hash));
    CHUXMD5Hash whole;
    ASSERT_TRUE(md5.Hash(Bytes("message digest"), 14, whole));
    unsigned char out[16];
    unsigned int len = 0;
    // The digest is finished with OpenSSL directly, so the handle must be an OpenSSL digest
    // context. It must then equal the one-shot Hash of the whole text.
    ASSERT_EQ(EVP_DigestFinal_ex(hash, out, &len), 1);
    // DestroyHash frees the context and sets the caller's handle to null, as the next check shows.
    CHUXMD5::DestroyHash(hash);
    EXPECT_EQ(hash, nullptr);
    EXPECT_EQ(0, memcmp(out, whole.m_bytes, 16));
}

TEST(MD5, HmacMatchesRfcVectorsAndHandlesKeyLengthsAroundTheBlock) {
    struct Case {
        std::string key, data;
        const char* mac;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    CHUXMD5 md5;
    for (const auto& c : cases) {
        CHUXMD5Hash h;
        ASSERT_TRUE(md5.HMAC(Bytes(c.data), static_cast<DWORD>(c.data.size()), Bytes(c.key),
                             static_cast<DWORD>(c.key.size()), h));
        EXPECT_EQ(Hex(h), c.mac);
    }
    // 64 bytes are used as they are, 65 are hashed first: both agree with
    // OpenSSL's own HMAC.
    for (size_t keyLength : {0, 1, 63, 64, 65, 200}) {
        std::string key(keyLength, '\0');
        // Byte i is i*7+1 modulo 256. For example, i=36 gives 253, and i=37 gives 260, which wraps
        // to 4.
        for (size_t i = 0; i < keyLength; ++i) key[i] = static_cast<char>(i * 7 + 1);
        const std::string data = "challenge <1234.5678@example.org>";
        CHUXMD5Hash h;
        ASSERT_TRUE(
            md5.HMAC(Bytes(data), static_cast<DWORD>(data.size()), Bytes(key), static_cast<DWORD>(keyLength), h));
        unsigned char ref[EVP_MAX_MD_SIZE];
        unsigned int refLength = 0;
        // OpenSSL's one-shot HMAC with EVP_md5 is the reference. A refLength of 16 confirms an
        // MD5-sized result.
        HMAC(EVP_md5(), key.data(), static_cast<int>(keyLength), Bytes(data), data.size(), ref, &refLength);
        ASSERT_EQ(refLength, 16u);
        EXPECT_EQ(0, memcmp(ref, h.m_bytes, 16)) << keyLength;
    }
}

TEST(MD5, WithoutAnImplementationEveryHashFails) {
    // With this string no MD5 implementation is available, so each call below must fail.
    CHUXMD5 md5("provider=kbo-no-such-provider");
    CHUXMD5Hash h;
    // The last error is cleared first, so a nonzero value afterwards shows that Hash set it.
    SetLastError(0);
    EXPECT_FALSE(md5.Hash(Bytes("abc"), 3, h));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_FALSE(md5.HMAC(Bytes("abc"), 3, Bytes("key"), 3, h));
    // A 65-byte key takes the hash-the-key-first path, which must fail as well.
    EXPECT_FALSE(md5.HMAC(Bytes("abc"), 3, Bytes(std::string(65, 'k')), 65, h));
    // h formats as 32 zero digits, so the failed calls leave no partial digest in it.
    EXPECT_EQ(Hex(h), std::string(32, '0'));
}

TEST(SecureString, ConvertsThroughTheAnsiCodePageAndWipesWhenDestroyed) {
    // Each character below U+0100 becomes the byte of the same value, U+0080 included.
    const CSecureStringA bytes(u"p\u00e4ss\u00ff\u0080");
    EXPECT_EQ(std::string(bytes.GetString(), bytes.GetLength()), "p\xe4ss\xff\x80");

    // A short secret lives inside the object: once destroyed, the object's
    // own storage no longer holds it.
    alignas(CSecureStringA) unsigned char storage[sizeof(CSecureStringA)];
    // Placement new into local storage lets the bytes be read after the destructor runs, with no
    // memory being freed.
    auto* secret = new (storage) CSecureStringA(u"hunter2");
    ASSERT_EQ(secret->GetLength(), 7);
    secret->~CSecureStringA();
    // Every byte of the object's own storage is searched, padding included.
    const std::string raw(reinterpret_cast<const char*>(storage), sizeof storage);
    EXPECT_EQ(raw.find("hunter2"), std::string::npos);
}
