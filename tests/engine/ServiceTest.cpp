// The service main in this process against a real directory: which
// connectors it keeps and starts, the status it reports (recorded from the
// status calls), the events it writes and how it stops.
#include <thread>

#include "Service/engine/CKboService.h"
#include "tests/engine/EngineFixture.h"

namespace engine_test {
namespace {

using namespace std::chrono_literals;

struct Status {
    DWORD state, checkpoint, waitHint;
    bool operator==(const Status& o) const {
        return state == o.state && checkpoint == o.checkpoint && waitHint == o.waitHint;
    }
};

std::ostream& operator<<(std::ostream& os, const Status& s) {
    return os << "{" << s.state << "," << s.checkpoint << "," << s.waitHint << "}";
}

// The service with its status reports recorded.
class RecordingService : public CKboService {
public:
    RecordingService() : CKboService(u"engine tests") {}
    BOOL ReportStatus(DWORD state, DWORD checkpoint, DWORD waitHint, DWORD controls) override {
        std::lock_guard<std::mutex> lock(m_);
        reports_.push_back({state, checkpoint == 0xFFFFFFFF ? 0 : checkpoint, waitHint == 0xFFFFFFFF ? 0 : waitHint});
        return CKboService::ReportStatus(state, checkpoint, waitHint, controls);
    }
    std::vector<Status> Reports() {
        std::lock_guard<std::mutex> lock(m_);
        return reports_;
    }
    bool Running() {
        for (const Status& s : Reports())
            if (s.state == SERVICE_RUNNING) return true;
        return false;
    }

    // Runs the service main as the framework does; the failure the
    // framework would report, or 0.
    DWORD Run() {
        try {
            ServiceMain(0, nullptr);
        } catch (const CNTServiceTerminateException& e) {
            return e.m_dwServiceSpecificExitCode;
        }
        return 0;
    }

private:
    std::mutex m_;
    std::vector<Status> reports_;
};

class Service : public EngineTest {
protected:
    std::vector<DWORD> EventIds() {
        std::vector<DWORD> ids;
        for (const Event& e : Events()) ids.push_back(e.id);
        return ids;
    }
};

TEST_F(Service, RunsTheConnectorsItCanAndReportsEveryStopCheckpoint) {
    const std::string box = "msExchPollInterval: 4\n";
    server_->Apply(
        ConnectorLdif("First", 1, true, "msExchDataPath: " + dir_ + "/spool/\n") + MailboxLdif("First", 1, true, box) +
        // Enabled but without a number: it fails to start.
        ConnectorLdif("Second", 0, true) + ConnectorLdif("Third", 3, true, "msExchDataPath: " + dir_ + "/spool/\n") +
        // The number of the first again: left out.
        ConnectorLdif("Fourth", 1, true) + ConnectorLdif("Disabled", 5, false) + "dn: CN=Other," +
        SlapdServer::kConnectionsDn + "\nobjectClass: container\ncn: Other\n\n");
    RecordingService service;
    DWORD failure = 1;
    std::thread main([&] { failure = service.Run(); });
    ASSERT_TRUE(WaitFor([&] { return service.Running(); }, 20s));
    EXPECT_EQ(service.GetConnectorCount(), 3);
    EXPECT_EQ(service.GetContainerPath(), u"LDAP://" + W(SlapdServer::kConnectionsDn));
    service.OnStop();
    main.join();
    EXPECT_EQ(failure, 0u);

    const std::vector<Status> want = {
        {SERVICE_START_PENDING, 1, 1000}, {SERVICE_START_PENDING, 2, 3000}, {SERVICE_START_PENDING, 3, 5000},
        {SERVICE_RUNNING, 0, 0},          {SERVICE_STOP_PENDING, 1, 30000}, {SERVICE_STOP_PENDING, 2, 30000},
        {SERVICE_STOP_PENDING, 3, 30000}, {SERVICE_STOP_PENDING, 4, 10000},
    };
    EXPECT_EQ(service.Reports(), want);

    std::vector<Event> events = Events();
    std::vector<Event> problems;
    for (const Event& e : events)
        if (e.id == CKboService::kEventConnectorProblem) problems.push_back(e);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(problems[0].inserts.at(0), u"Fourth");
    EXPECT_NE(problems[0].inserts.at(1).find(u"used by an earlier connector"), std::u16string::npos);
    EXPECT_EQ(problems[1].inserts.at(0), u"Second");
    EXPECT_NE(problems[1].inserts.at(1).find(u"containerInfo"), std::u16string::npos);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().id, CKboService::kEventStopped);
    EXPECT_EQ(CountEvents(CKboService::kEventRunning), 1);
    EXPECT_EQ(CountEvents(CKboService::kEventFailed), 0);
    // The running connectors wrote their databases beside the program.
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/kbo1.db"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/kbo3.db"));
}

TEST_F(Service, StopsAtOnceWithoutAnErrorWhenEveryConnectorIsDisabled) {
    server_->Apply(ConnectorLdif("Off", 1, false) + ConnectorLdif("Off2", 2, false));
    RecordingService service;
    EXPECT_EQ(service.Run(), 0u);
    EXPECT_FALSE(service.Running());
    EXPECT_EQ(EventIds(), (std::vector<DWORD>{CKboService::kEventStopped}));
    EXPECT_EQ(service.Reports().back(), (Status{SERVICE_STOP_PENDING, 1, 10000}));
}

TEST_F(Service, StopsWithTheErrorEventWhenNoServerObjectNamesThisHost) {
    server_->Apply(ConnectorLdif("On", 1, true));
    // The NetBIOS form of the test's name (cut to 15 characters) is not in
    // the directory either: only the whole first label is.
    plat::test::SetHostName("relayhost-with-");
    RecordingService service;
    EXPECT_EQ(service.Run(), static_cast<DWORD>(E_ADS_PROPERTY_NOT_FOUND));
    EXPECT_FALSE(service.Running());
    std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, CKboService::kEventFailed);
    EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(events[0].inserts, (std::vector<std::u16string>{u"8000500D"}));
    EXPECT_EQ(events[1].id, CKboService::kEventStopped);
}

TEST_F(Service, StopsWithTheErrorEventWhenNoKeptConnectorStarts) {
    server_->Apply(ConnectorLdif("Unnumbered", 0, true) + ConnectorLdif("TooHigh", 256, true));
    RecordingService service;
    EXPECT_EQ(service.Run(), static_cast<DWORD>(E_FAIL));
    EXPECT_FALSE(service.Running());
    EXPECT_EQ(EventIds(), (std::vector<DWORD>{CKboService::kEventConnectorProblem, CKboService::kEventConnectorProblem,
                                              CKboService::kEventFailed, CKboService::kEventStopped}));
}

TEST_F(Service, TheHostNameIsEscapedInTheServerSearch) {
    // A name that would widen the filter's wildcard if it were not escaped.
    plat::test::SetHostName("relay*");
    RecordingService service;
    EXPECT_EQ(service.SetADsPath(), E_ADS_PROPERTY_NOT_FOUND);
    plat::test::SetHostName(std::string(kHostName) + ".example.test");
    EXPECT_EQ(service.SetADsPath(), S_OK);
    EXPECT_EQ(service.GetContainerPath(), u"LDAP://" + W(SlapdServer::kConnectionsDn));
}

}  // namespace
}  // namespace engine_test
