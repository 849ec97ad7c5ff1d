// The command line's password leaves no copy behind: while the switches are
// parsed and the parsed switches go away, every block the test thread frees
// is searched for the password, which must have been wiped before its
// memory went back to the heap (a program of its own, as the freed blocks
// are watched through the global allocation functions).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Service/framework/CNTService.h"
#include "Service/framework/CNTServiceCommandLineInfo.h"
#include "platform/process/Process.h"
#include "tests/support/FreedBlocks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

thread_local bool t_watch = false;
thread_local std::u16string t_secret;
std::atomic<int> g_freedWithSecret{0};

void Inspect(const void* p, size_t n) {
    if (t_watch && memmem(p, n, t_secret.data(), t_secret.size() * sizeof(char16_t))) ++g_freedWithSecret;
}

class Unit : public CNTService {
public:
    Unit() : CNTService(u"KboWipe", u"Korbano Wipe", SERVICE_ACCEPT_STOP, u"") {}
};

}  // namespace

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
        kbo::test::InspectFreedBlocks(Inspect);
        t_watch = true;
        {
            CNTServiceCommandLineInfo info;
            service.ParseCommandLine(info);
            EXPECT_EQ(info.m_nShellCommand, CNTServiceCommandLineInfo::InstallService);
            EXPECT_EQ(info.m_sPassword.Str(), t_secret);
        }
        t_watch = false;
        kbo::test::InspectFreedBlocks(nullptr);
        EXPECT_EQ(g_freedWithSecret.load(), 0) << c.form << c.password;
    }
}
