// Credentials leave no copy behind: while the POP3 login runs, every block
// the test thread frees is searched for the password (and the user name),
// which must have been wiped before its memory went back to the heap. The
// program replaces the global allocation functions for that, so this test
// is a program of its own.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Service/transport/CHUXPOP3Connection.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/transport/Caught.h"

namespace {

// Longer than any string kept inside its object, so both live on the heap.
const char kUser[] = "user-marker-0123456789-abcdefghij";
const char kPassword[] = "password-marker-0123456789-abcdefghij";

thread_local bool t_watch = false;
std::atomic<int> g_freedWithUser{0};
std::atomic<int> g_freedWithPassword{0};

void Inspect(void* p) {
    if (!p || !t_watch) return;
    const size_t n = malloc_usable_size(p);
    if (memmem(p, n, kUser, sizeof kUser - 1)) ++g_freedWithUser;
    if (memmem(p, n, kPassword, sizeof kPassword - 1)) ++g_freedWithPassword;
}

void* Allocate(size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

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

TEST(Pop3Credentials, LoginFreesNoUnwipedCopyOfUserOrPassword) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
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
        t_watch = true;
        {
            CHUXPOP3Connection pop;
            pop.SetTimeout(10000);
            auto e = Caught<CHUXPOP3Exception>([&] { pop.Connect(u"127.0.0.1", user, password, peer.Port()); });
            EXPECT_FALSE(e);
            pop.Disconnect(TRUE);
        }
        t_watch = false;
    }
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
    EXPECT_EQ(g_freedWithUser.load(), 0);
    EXPECT_EQ(g_freedWithPassword.load(), 0);
    WSACleanup();
}
