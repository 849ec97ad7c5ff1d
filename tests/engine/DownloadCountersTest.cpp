// The counter events of a download session: a session of two messages from
// Dovecot changes connector 1's published counters exactly as the events of
// the download tables, posted by hand to connector 2, change that one's.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "Service/engine/CPerfCounters.h"
#include "tests/counters/CountersTestSupport.h"
#include "tests/engine/DownloadHarness.h"
#include "tests/peers/dovecot/DovecotServer.h"

namespace {

// Instance name -> (object, counter) -> value.
using Values = std::map<std::u16string, std::map<std::pair<DWORD, std::u16string>, DWORD>>;

Values Read() {
    CKBOTallixer reader;
    Values v;
    if (!reader.OpenReaderBlocks()) return v;
    for (const ObjectDefinition& o : reader.Schema().objects)
        reader.ForEachInstance(o, [&](const BYTE* entry) {
            const std::u16string instance = CPerfMon::EntryName(entry, o);
            for (const CounterDefinition& c : o.counters) {
                DWORD value = 0;
                std::memcpy(&value, entry + c.offset, 4);
                v[instance][{o.id, c.name}] = value;
            }
        });
    return v;
}

class DownloadCounters : public ctest::Installation {
protected:
    void SetUp() override {
        ctest::Installation::SetUp();
        ctest::WriteTallixMap();
        if (HasFatalFailure()) return;
        CPerfCounters::ReleaseInstance();
        CPerfCounters& counters = CPerfCounters::Instance();
        ASSERT_TRUE(counters.IsStarted());
        ASSERT_EQ(counters.AddInstance(-5, u"_Total"), S_OK);
        ASSERT_EQ(counters.AddInstance(1, u"One"), S_OK);
        ASSERT_EQ(counters.AddInstance(2, u"Two"), S_OK);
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

    Values v = Read();
    ASSERT_FALSE(v[u"One"].empty());
    EXPECT_EQ(v[u"One"], v[u"Two"]);
    // Something was counted at all.
    DWORD sum = 0;
    for (const auto& [key, value] : v[u"One"]) sum += value;
    EXPECT_GT(sum, 0u);
}

}  // namespace
