// Shared helpers of the SMTP client tests: connecting to a peer, recipient
// lists, text conversions and the error id of a caught exception.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "Service/transport/CHUXSMTPConnection.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Winsock.h"
#include "tests/transport/Caught.h"

namespace smtptest {

using kbo::test::WinsockEnvironment;

inline long long MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// Connects to a scripted peer on loopback as "client.test".
template <class Peer>
void Connect(CHUXSMTPConnection& c, const Peer& p, DWORD timeoutMs = 10000) {
    c.SetHeloName(u"client.test");
    c.SetTimeout(timeoutMs);
    c.Connect(u"127.0.0.1", 0, nullptr, nullptr, p.Port());
}

inline std::string Narrow(const CString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i]);
    return out;
}

inline CString Wide(const std::string& s) {
    CString out;
    for (char c : s) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

using TempDir = kbo::test::TempFolder;

inline CArray<CHUXSMTPAddress> Recipients(std::initializer_list<const char*> addresses) {
    CArray<CHUXSMTPAddress> out;
    for (const char* a : addresses) out.Add(CHUXSMTPAddress(CString(), Wide(a)));
    return out;
}

// The standard Base64 of bytes, in one line (the expected client lines).
inline std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

inline DWORD Id(const ExceptionPtr<CHUXSMTPException>& e) { return e ? HRESULT_CODE(e->m_hr) : 0; }
inline DWORD Facility(const ExceptionPtr<CHUXSMTPException>& e) { return e ? HRESULT_FACILITY(e->m_hr) : 0; }

}  // namespace smtptest
