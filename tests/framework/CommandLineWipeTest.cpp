// The command line's password leaves no copy behind: while the switches are
// parsed and the parsed switches go away, every block the test thread frees
// is searched for the password, which must have been wiped before its
// memory went back to the heap. The program replaces the global allocation
// functions for that, so this test is a program of its own.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Service/framework/CNTService.h"
#include "Service/framework/CNTServiceCommandLineInfo.h"
#include "platform/process/Process.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

thread_local bool t_watch = false;
thread_local std::u16string t_secret;
std::atomic<int> g_freedWithSecret{0};

void Inspect(void* p) {
    if (!p || !t_watch) return;
    const size_t n = malloc_usable_size(p);
    const size_t bytes = t_secret.size() * sizeof(char16_t);
    if (memmem(p, n, t_secret.data(), bytes)) ++g_freedWithSecret;
}

void* Allocate(size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

class Unit : public CNTService {
public:
    Unit() : CNTService(u"KboWipe", u"Korbano Wipe", SERVICE_ACCEPT_STOP, u"") {}
};

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept {
    Inspect(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    Inspect(p);
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    Inspect(p);
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    Inspect(p);
    std::free(p);
}

// A long password lives on the heap in every string; a short one inside the
// string objects themselves, so it is freed with whatever block holds them.
TEST(CommandLineCredentials, ParsingFreesNoUnwipedCopyOfThePassword) {
    struct Case {
        const char* password;
        const char* form;  // the switch as typed
    } cases[] = {
        {"password-marker-0123456789-abcdefghij", "/P:"},
        {"password-marker-0123456789-abcdefghij", "-p:"},
        {"Zq7#Xw", "/P:"},
    };
    for (const Case& c : cases) {
        std::string password = std::string(c.form) + c.password;
        char* argv[] = {const_cast<char*>("/opt/kbo/KboWipe"), const_cast<char*>("/install"),
                        const_cast<char*>("/U:svcuser"),       password.data(),
                        const_cast<char*>("/silent"),          nullptr};
        {
#if defined(__SANITIZE_ADDRESS__)
            // The arguments are kept for the life of the process; setting
            // them again for each case leaves the earlier ones behind.
            __lsan::ScopedDisabler kept;
#endif
            plat::SetProcessArguments(5, argv);
        }
        Unit service;
        t_secret = plat::Utf8ToUtf16(c.password);
        g_freedWithSecret = 0;
        t_watch = true;
        {
            CNTServiceCommandLineInfo info;
            service.ParseCommandLine(info);
            EXPECT_EQ(info.m_nShellCommand, CNTServiceCommandLineInfo::InstallService);
            EXPECT_EQ(info.m_sPassword.Str(), t_secret);
        }
        t_watch = false;
        EXPECT_EQ(g_freedWithSecret.load(), 0) << c.form << c.password;
    }
}
