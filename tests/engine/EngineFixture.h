// Shared pieces of the engine's tests: a private installation per test (a
// temporary folder as the program's folder, its own registry and event
// log), a private slapd whose Exchange server object names this test's
// host, connector and mailbox objects written as LDIF, the engine's events
// read back, and a controllable fake download behind the scheduler's seam.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Service/engine/CConnector.h"
#include "Service/framework/CEventLogReader.h"
#include "platform/adsi/Adsi.h"
#include "platform/base/Utf.h"
#include "platform/files/Files.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/time/TimeSeams.h"
#include "tests/peers/slapd/SlapdServer.h"
#include "tests/support/TempFolder.h"

namespace engine_test {

using kbo::test::SlapdServer;

inline std::u16string W(const std::string& s) { return plat::Utf8ToUtf16(s); }
inline std::string ConnectorDn(const std::string& cn) { return "CN=" + cn + "," + SlapdServer::kConnectionsDn; }
inline std::u16string ConnectorPath(const std::string& cn) { return u"LDAP://" + W(ConnectorDn(cn)); }

// The host name the tests give this computer: longer than a NetBIOS name,
// so a search by the cut name would miss the server object.
constexpr const char* kHostName = "relayhost-with-long-name";

// One connector object's LDIF; extra lines are appended as they are.
inline std::string ConnectorLdif(const std::string& cn, int number, bool enabled, const std::string& extra = {}) {
    std::string s = "dn: " + ConnectorDn(cn) + "\nobjectClass: vantrelltdKbo2\ncn: " + cn +
                    "\nadminDisplayName: " + cn + "\nEnabled: " + (enabled ? "TRUE" : "FALSE") + "\noptions: 1\n";
    if (number > 0) s += "containerInfo: " + std::to_string(number) + "\n";
    return s + extra + "\n";
}

// One mailbox object (CN=n under the connector).
inline std::string MailboxLdif(const std::string& connector, int n, bool enabled, const std::string& extra = {}) {
    return "dn: CN=" + std::to_string(n) + "," + ConnectorDn(connector) +
           "\nobjectClass: vantrelltdKbo2Mailbox\ncn: " + std::to_string(n) + "\nadminDisplayName: box" +
           std::to_string(n) + "\nEnabled: " + (enabled ? "TRUE" : "FALSE") + "\n" + extra + "\n";
}

// A private installation with its directory.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KBO_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
        setenv("KBO_EVENTLOG_DIR", (dir_ + "/eventlog").c_str(), 1);
        setenv("KBO_SCM_DIR", (dir_ + "/scm").c_str(), 1);
        std::filesystem::create_directories(dir_ + "/spool");
        plat::test::SetModuleFileName(W(dir_ + "/KboRelay"));
        plat::test::SetHostName(kHostName);
        server_ = std::make_unique<SlapdServer>(kHostName);
        server_->UseForDirectory();
    }
    void TearDown() override {
        plat::adsi::CloseThreadConnections();
        plat::test::SetModuleFileName(u"");
        plat::test::SetHostName("");
        plat::test::SetTickOffset(0);
        plat::test::ClearClockOverride();
        server_.reset();
    }

    // The engine's events in the Application log, in order.
    struct Event {
        DWORD id;
        WORD type;
        std::vector<std::u16string> inserts;
    };
    static std::vector<Event> Events() {
        std::vector<Event> out;
        CEventLogReader reader;
        if (!reader.OpenApplication(nullptr)) return out;
        CEventLogEntry e;
        while (reader.ReadNext(e)) {
            Event ev{e.m_dwEventID, e.m_wEventType, {}};
            for (INT_PTR i = 0; i < e.m_Strings.GetSize(); ++i) ev.inserts.push_back(e.m_Strings[i].Str());
            out.push_back(ev);
        }
        return out;
    }
    static int CountEvents(DWORD id) {
        int n = 0;
        for (const Event& e : Events()) n += e.id == id;
        return n;
    }

    kbo::test::TempFolder temp_{"kbo-engine"};
    std::string dir_ = temp_.String();
    std::unique_ptr<SlapdServer> server_;
};

// Waits until pred holds (checked every 20 ms) or the time passes.
inline bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        usleep(20000);
    }
    return true;
}

// The download the scheduler starts, under the test's control: it records
// each start, and while held it waits on the release event (or, with
// ignoreStop clear, also on the connector's stop event). A terminated
// download sees its wait fail and leaves; either way it hands its ticket
// back as the real download does.
class FakeDownloads {
public:
    struct Start {
        int mailbox;
        DWORD ticket;
    };

    FakeDownloads() {
        release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        s_current = this;
        previous_ = CConnector::SetDownloadProc(&Proc);
    }
    ~FakeDownloads() {
        SetEvent(release_);
        // Every fake has left before this object goes.
        WaitFor([this] { return Running() == 0; }, std::chrono::seconds(30));
        CConnector::SetDownloadProc(previous_);
        s_current = nullptr;
        CloseHandle(release_);
    }

    void Hold(bool hold, bool ignoreStop = false) {
        std::lock_guard<std::mutex> lock(m_);
        hold_ = hold;
        ignoreStop_ = ignoreStop;
        if (hold)
            ResetEvent(release_);
        else
            SetEvent(release_);
    }
    // Lets the running downloads end.
    void ReleaseAll() { SetEvent(release_); }

    std::vector<Start> Starts() {
        std::lock_guard<std::mutex> lock(m_);
        return starts_;
    }
    int StartsOf(int mailbox) {
        int n = 0;
        for (const Start& s : Starts()) n += s.mailbox == mailbox;
        return n;
    }
    int Running() {
        std::lock_guard<std::mutex> lock(m_);
        return running_;
    }
    // The most downloads that held a unit at once: a download counts from
    // its start until it hands its unit back, not until its thread has left.
    int MaxRunning() {
        std::lock_guard<std::mutex> lock(m_);
        return maxRunning_;
    }
    // Downloads whose wait failed (terminated), and those whose end was
    // refused by EndDownload (the scheduler had taken over).
    int Cancelled() {
        std::lock_guard<std::mutex> lock(m_);
        return cancelled_;
    }
    int EndsRefused() {
        std::lock_guard<std::mutex> lock(m_);
        return refused_;
    }
    bool WaitStarts(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return WaitFor([&] { return Starts().size() >= n; }, limit);
    }

private:
    static UINT Proc(LPVOID p) {
        auto* param = static_cast<CTosserParam*>(p);
        CConnector* c = param->m_pConnector;
        int mailbox = param->m_nMailbox;
        DWORD ticket = param->m_dwTicket;
        delete param;
        FakeDownloads* self = s_current;
        bool hold, ignoreStop;
        {
            std::lock_guard<std::mutex> lock(self->m_);
            self->starts_.push_back({mailbox, ticket});
            ++self->running_;
            if (++self->holding_ > self->maxRunning_) self->maxRunning_ = self->holding_;
            hold = self->hold_;
            ignoreStop = self->ignoreStop_;
        }
        bool failed = false;
        if (hold) {
            HANDLE handles[2] = {self->release_, c->m_hStopEvent};
            failed = WaitForMultipleObjects(ignoreStop ? 1 : 2, handles, FALSE, INFINITE) == WAIT_FAILED;
        }
        {
            // EndDownload gives the unit back, and the scheduler may start
            // the next download before this thread goes on.
            std::lock_guard<std::mutex> lock(self->m_);
            --self->holding_;
        }
        bool owned = c->EndDownload(mailbox, ticket);
        std::lock_guard<std::mutex> lock(self->m_);
        self->cancelled_ += failed;
        self->refused_ += !owned;
        --self->running_;
        return 0;
    }

    static inline FakeDownloads* s_current = nullptr;
    AFX_THREADPROC previous_ = nullptr;
    HANDLE release_ = nullptr;
    std::mutex m_;
    bool hold_ = false, ignoreStop_ = false;
    std::vector<Start> starts_;
    int running_ = 0, holding_ = 0, maxRunning_ = 0, cancelled_ = 0, refused_ = 0;
};

}  // namespace engine_test
