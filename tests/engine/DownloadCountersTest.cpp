// The counter events of a download session: a session of two messages from
// Dovecot changes connector 1's published counters exactly as the events of
// the download tables, posted by hand to connector 2, change that one's.
#include <gtest/gtest.h>

#include <string>

#include "Service/engine/CPerfCounters.h"
#include "tests/counters/CountersTestSupport.h"
#include "tests/engine/CounterValues.h"
#include "tests/engine/DownloadHarness.h"
#include "tests/peers/dovecot/DovecotServer.h"

namespace {

using kbo::test::ReadCounterValues;

class DownloadCounters : public ctest::Installation {
protected:
    void SetUp() override {
        ctest::Installation::SetUp();
        kbo::test::StartComparedInstances();
    }
    void TearDown() override {
        CPerfCounters::ReleaseInstance();
        ctest::Installation::TearDown();
    }
};

TEST_F(DownloadCounters, ASessionPostsTheEventsOfItsSteps) {
    const std::string first = "Subject: one\r\n\r\nbody one\r\n";
    const std::string second = "Subject: two\r\n\r\nbody two, longer\r\n";
    kbo::test::DovecotServer server;
    server.AddUser("ann", "pw");
    server.DropMessage("ann", first);
    server.DropMessage("ann", second);
    server.Start();
    {
        kbo::test::DownloadHarness h;
        int box = h.AddMailbox("ann", server.PlainPort(), 0);
        ASSERT_TRUE(h.Download(box));
    }

    // The same steps by hand: retrieved sizes are the messages without
    // their last line end.
    CPerfCounters& c = CPerfCounters::Instance();
    c.UpdateService(2, PERF_SVC_MAILBOX, false, 0);
    c.UpdateReceive(2, PERF_RECV_CONNECT, false, 0);
    c.UpdateReceive(2, PERF_RECV_LIST, false, 0);
    for (const std::string* m : {&first, &second}) {
        c.UpdateReceive(2, PERF_RECV_RETR, false, 0);
        c.UpdateReceive(2, PERF_RECV_BYTES, false, static_cast<DWORD>(m->size() - 2));
        c.UpdateReceive(2, PERF_RECV_MESSAGE, false, 0);
        c.UpdateService(2, PERF_SVC_SPOOL_WRITTEN, false, 0);
    }
    c.UpdateReceive(2, PERF_RECV_DELE, false, 0);
    c.UpdateReceive(2, PERF_RECV_DELE, false, 0);
    c.UpdateReceive(2, PERF_RECV_DISCONNECT, false, 0);
    c.UpdateService(2, PERF_SVC_THREAD_END, false, 0);

    kbo::test::CounterValues v = ReadCounterValues();
    ASSERT_FALSE(v[u"One"].empty());
    EXPECT_EQ(v[u"One"], v[u"Two"]);
    // Something was counted at all.
    DWORD sum = 0;
    for (const auto& [key, value] : v[u"One"]) sum += value;
    EXPECT_GT(sum, 0u);
}

}  // namespace
