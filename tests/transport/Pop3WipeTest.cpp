// Credentials leave no copy behind: while the POP3 login runs, every block
// the test thread frees is searched for the password (and the user name),
// which must have been wiped before its memory went back to the heap (a
// program of its own, as the freed blocks are watched through the global
// allocation functions).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Service/transport/CHUXPOP3Connection.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/support/FreedBlocks.h"
#include "tests/transport/Caught.h"
#include "tests/support/Winsock.h"

namespace {

// Longer than any string kept inside its object, so both live on the heap.
const char kUser[] = "user-marker-0123456789-abcdefghij";
const char kPassword[] = "password-marker-0123456789-abcdefghij";

thread_local bool t_watch = false;
std::atomic<int> g_freedWithUser{0};
std::atomic<int> g_freedWithPassword{0};

void Inspect(const void* p, size_t n) {
    if (!t_watch) return;
    if (memmem(p, n, kUser, sizeof kUser - 1)) ++g_freedWithUser;
    if (memmem(p, n, kPassword, sizeof kPassword - 1)) ++g_freedWithPassword;
}

const auto* const g_winsock = ::testing::AddGlobalTestEnvironment(new kbo::test::WinsockEnvironment);

}  // namespace

TEST(Pop3Credentials, LoginFreesNoUnwipedCopyOfUserOrPassword) {
    kbo::test::ScriptedPeer peer;
    peer.Send("+OK ready\r\n")
        .ExpectLine(std::string("USER ") + kUser)
        .Send("+OK\r\n")
        .ExpectLine(std::string("PASS ") + kPassword)
        .Send("+OK in\r\n")
        .ExpectLine("QUIT")
        .Send("+OK bye\r\n");
    peer.Start();
    {
        const CString user(kUser);
        const CString password(kPassword);
        kbo::test::InspectFreedBlocks(Inspect);
        t_watch = true;
        {
            CHUXPOP3Connection pop;
            pop.SetTimeout(10000);
            auto e = Caught<CHUXPOP3Exception>([&] { pop.Connect(u"127.0.0.1", user, password, peer.Port()); });
            EXPECT_FALSE(e);
            pop.Disconnect(TRUE);
        }
        t_watch = false;
        kbo::test::InspectFreedBlocks(nullptr);
    }
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
    EXPECT_EQ(g_freedWithUser.load(), 0);
    EXPECT_EQ(g_freedWithPassword.load(), 0);
}
