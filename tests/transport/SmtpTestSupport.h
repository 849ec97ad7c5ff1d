// Shared helpers of the SMTP client tests: Winsock start-up, a private
// temporary folder with spool files, and text conversions.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "Service/transport/CHUXSMTPConnection.h"
#include "tests/transport/Caught.h"

namespace smtptest {

class WinsockEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};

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

// A folder of its own for one test, removed at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/kbo-smtp-test-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        return p;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline CArray<CHUXSMTPAddress> Recipients(std::initializer_list<const char*> addresses) {
    CArray<CHUXSMTPAddress> out;
    for (const char* a : addresses) out.Add(CHUXSMTPAddress(CString(), Wide(a)));
    return out;
}

inline DWORD Id(const ExceptionPtr<CHUXSMTPException>& e) { return e ? HRESULT_CODE(e->m_hr) : 0; }
inline DWORD Facility(const ExceptionPtr<CHUXSMTPException>& e) { return e ? HRESULT_FACILITY(e->m_hr) : 0; }

}  // namespace smtptest
