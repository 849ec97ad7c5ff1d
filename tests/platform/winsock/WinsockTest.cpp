/*
 * Exercises the winsock layer against a local ScriptedPeer: address resolution and its error
 * codes, a refused connect, one large send, readiness waits with time-outs, failures on sockets
 * that are not open, a receive time-out, and cancellation from another thread. Each test scripts
 * its peer, calls Start, and only then connects to the peer's port. The fixture brackets every
 * test with WSAStartup and WSACleanup, and the worker thread in the cancel test makes its own
 * matching pair of calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/winsock/Winsock.h"
#include "tests/peers/scripted/ScriptedPeer.h"

using kbo::test::ScriptedPeer;
using Clock = std::chrono::steady_clock;

namespace {

class Winsock : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }

    // A connected socket to 127.0.0.1:port.
    static SOCKET ConnectTo(uint16_t port) {
        CSocketAddr addr;
        // Returns 0 on success. With AF_UNSPEC the resolver picks the family, and only the first
        // entry of the list is used.
        EXPECT_EQ(addr.FindAddr("127.0.0.1", std::to_string(port).c_str(), 0, AF_UNSPEC, SOCK_STREAM, 0), 0);
        addrinfo* ai = addr.GetAddrInfoList();
        SOCKET s = winsock::socket(ai->ai_family, SOCK_STREAM, 0);
        EXPECT_NE(s, INVALID_SOCKET);
        // Streams the last error into the failure message if the connect fails.
        EXPECT_EQ(winsock::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)), 0) << WSAGetLastError();
        return s;
    }
};

// Uses the steady clock, so changes to the wall clock cannot skew the elapsed time.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

TEST_F(Winsock, ResolutionAsksForTheSocketTypeAndMapsResolverCodes) {
    CSocketAddr addr;
    ASSERT_EQ(addr.FindAddr("127.0.0.1", "110", 0, AF_UNSPEC, SOCK_STREAM, 0), 0);
    ASSERT_NE(addr.GetAddrInfoList(), nullptr);
    EXPECT_EQ(addr.GetAddrInfoList()->ai_next, nullptr);  // one entry, not one per socket type

    // AI_NUMERICHOST forbids a name lookup, so a non-numeric host fails. The same code is set as
    // the last error, and the list is emptied.
    EXPECT_EQ(addr.FindAddr("not-a-number", "110", AI_NUMERICHOST, AF_UNSPEC, SOCK_STREAM, 0), WSAHOST_NOT_FOUND);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_EQ(addr.GetAddrInfoList(), nullptr);
}

TEST_F(Winsock, RefusedConnectCarriesTheWinsockCode) {
    uint16_t port;
    {
        ScriptedPeer closed;  // take a free port, then close it
        port = closed.Port();
    }
    CSocketAddr addr;
    ASSERT_EQ(addr.FindAddr("127.0.0.1", std::to_string(port).c_str(), 0, AF_INET, SOCK_STREAM, 0), 0);
    SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    // Nothing listens on the freed port, so the connect is refused.
    EXPECT_EQ(winsock::connect(s, addr.GetAddrInfoList()->ai_addr, addr.GetAddrInfoList()->ai_addrlen), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(closesocket(s), 0);
}

TEST_F(Winsock, SendDeliversEveryByteOfALargeBuffer) {
    // 6 MiB of data. Every 997th byte is changed so that a chunk delivered out of place would not
    // compare equal.
    std::string big(6 * 1024 * 1024, 'x');
    for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    big += "\r\nEND\r\n";
    ScriptedPeer peer;
    peer.Stall(200).ReadUntil("\r\nEND\r\n");  // let the socket buffers fill first
    peer.Start();
    SOCKET s = ConnectTo(peer.Port());
    // A single call must report the whole length even though the peer stalls before it reads.
    EXPECT_EQ(winsock::send(s, big.data(), static_cast<int>(big.size()), 0), static_cast<int>(big.size()));
    ASSERT_TRUE(peer.WaitDone(10000));
    ASSERT_EQ(peer.Received().size(), 1u);
    // EXPECT_TRUE with == is used so a failure does not print two 6 MiB strings.
    EXPECT_TRUE(peer.Received()[0] == big);
    closesocket(s);
}

TEST_F(Winsock, WaitTimesOutThenSeesDataThenSeesTheClose) {
    ScriptedPeer peer;
    // The peer waits 300 ms, sends "hello" and then closes.
    peer.Stall(300).Send("hello").Close();
    peer.Start();
    SOCKET s = ConnectTo(peer.Port());
    auto t = Clock::now();
    // A zero time-out only polls, and no data has arrived yet.
    EXPECT_EQ(winsock::WaitForSocket(s, false, 0), 0);
    EXPECT_EQ(winsock::WaitForSocket(s, false, 100), 0);
    // The bound of 90 allows for timer slack against the 100 ms wait.
    EXPECT_GE(MsSince(t), 90);
    ASSERT_EQ(winsock::WaitForSocket(s, false, 5000), 1);
    char buf[16];
    int n = winsock::recv(s, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    // Waiting for the peer to finish makes sure that the rest of "hello" and the close have been
    // sent.
    ASSERT_TRUE(peer.WaitDone(5000));
    // The close makes the socket readable; the read returns 0.
    std::string got(buf, n);
    while (got.size() < 5 && (n = winsock::recv(s, buf, sizeof buf, 0)) > 0) got.append(buf, n);
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(winsock::WaitForSocket(s, false, 1000), 1);
    EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 0);
    closesocket(s);
}

// A wait on a socket that is not open fails at once, as select does on
// Windows, instead of waiting out its time: no socket at all, and a number
// whose descriptor has been closed.
TEST_F(Winsock, WaitOnASocketThatIsNotOpenFailsAtOnce) {
    // Created and then closed, so its number no longer names an open socket.
    SOCKET closed = winsock::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(closed, INVALID_SOCKET);
    ASSERT_EQ(closesocket(closed), 0);
    const struct {
        SOCKET s;
        bool forWrite;
    } cases[] = {{INVALID_SOCKET, false}, {INVALID_SOCKET, true}, {closed, false}, {closed, true}};
    // A wait that missed the closed socket would run out this time-out: the
    // case fails in seconds instead of hanging the test.
    constexpr DWORD kTimeoutMs = 2000;
    for (const auto& c : cases) {
        // Cleared so the check below sees only what the wait set.
        WSASetLastError(0);
        const auto t = Clock::now();
        const int rc = winsock::WaitForSocket(c.s, c.forWrite, kTimeoutMs);
        EXPECT_LT(MsSince(t), kTimeoutMs)
            << "WaitForSocket(" << c.s << ", " << c.forWrite << ") waited out its time-out";
        EXPECT_EQ(rc, SOCKET_ERROR) << c.s << " " << c.forWrite;
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK) << c.s << " " << c.forWrite;
    }
}

TEST_F(Winsock, ReceiveTimeoutIsMillisecondsAndReportsTimedOut) {
    ScriptedPeer peer;
    // This peer never sends, so the receive can only time out.
    peer.StallUntilClosed();
    peer.Start();
    SOCKET s = ConnectTo(peer.Port());
    const DWORD ms = 200;
    ASSERT_EQ(winsock::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms), 0);
    DWORD back = 0;
    int len = sizeof back;
    // The value reads back unchanged, in milliseconds.
    ASSERT_EQ(winsock::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&back), &len), 0);
    EXPECT_EQ(back, ms);
    char buf[8];
    auto t = Clock::now();
    EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_GE(MsSince(t), 150);
    // The upper bound would catch a value taken as seconds.
    EXPECT_LT(MsSince(t), 3000);
    closesocket(s);
}

// A terminate sets the thread's token: a blocked wait and a blocked receive
// both return at once with WSAEINTR.
TEST_F(Winsock, CancelEndsBlockedWaitsAndReceives) {
    // The first pass blocks in WaitForSocket and the second in recv.
    for (bool inWait : {true, false}) {
        ScriptedPeer peer;
        peer.StallUntilClosed();
        peer.Start();
        std::promise<std::shared_ptr<plat::CancelToken>> tokenOut;
        auto tokenReady = tokenOut.get_future();
        auto result = std::async(std::launch::async, [&] {
            WSADATA d;
            WSAStartup(MAKEWORD(2, 2), &d);
            SOCKET s = ConnectTo(peer.Port());
            // The worker publishes its own token only after connecting, so the cancel always comes
            // once the socket is open.
            tokenOut.set_value(plat::CurrentCancelToken());
            char buf[8];
            // A wait of 600000 ms would outlast the test unless the cancel ends it.
            int rc = inWait ? winsock::WaitForSocket(s, false, 600000) : winsock::recv(s, buf, sizeof buf, 0);
            // The error is read before closesocket and WSACleanup can change it.
            int err = WSAGetLastError();
            closesocket(s);
            WSACleanup();
            return std::make_pair(rc, err);
        });
        auto token = tokenReady.get();
        // Gives the worker time to block before the cancel.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto t = Clock::now();
        token->Cancel();
        // The bounded wait makes a missed cancel fail the test instead of hanging it.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_LT(MsSince(t), 1000);
        auto [rc, err] = result.get();
        EXPECT_EQ(rc, SOCKET_ERROR) << inWait;
        EXPECT_EQ(err, WSAEINTR) << inWait;
    }
}
