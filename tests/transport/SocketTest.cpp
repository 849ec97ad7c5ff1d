#include <gtest/gtest.h>

#include "Service/transport/CWSocket.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/transport/Caught.h"

using kbo::test::ScriptedPeer;

namespace {
class Socket : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};
}  // namespace

TEST_F(Socket, FailedConnectsCarryTheCodeAndLeaveTheLastSocketToClose) {
    uint16_t port;
    {
        ScriptedPeer gone;
        port = gone.Port();
    }
    CWSocket s;
    auto refused = Caught<CWSocketException>([&] { s.Connect(u"127.0.0.1", port); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->m_nError, WSAECONNREFUSED);
    EXPECT_TRUE(s.IsCreated());
    s.Close();
    EXPECT_FALSE(s.IsCreated());
    s.Close();

    auto noService = Caught<CWSocketException>([&] { s.Connect(u"127.0.0.1", u"kbo-no-such-service"); });
    ASSERT_TRUE(noService);
    EXPECT_EQ(noService->m_nError, WSATYPE_NOT_FOUND);
}

TEST_F(Socket, SendReceiveAndTheWaitForAClose) {
    ScriptedPeer peer;
    peer.ExpectLine("hello").Send("world\r\n").Close();
    peer.Start();
    CWSocket s;
    s.Connect(u"127.0.0.1", peer.Port());
    EXPECT_FALSE(s.IsReadable(0));
    EXPECT_EQ(s.Send("hello\r\n", 7), 7);
    std::string got;
    char buf[64];
    while (got.size() < 7 && s.IsReadable(5000)) {
        const int n = s.Receive(buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, n);
    }
    EXPECT_EQ(got, "world\r\n");
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_TRUE(s.IsReadable(5000));
    EXPECT_EQ(s.Receive(buf, sizeof buf), 0);
    EXPECT_EQ(peer.Error(), "");
}
