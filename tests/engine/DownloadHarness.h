// A connector set up for download tests without a directory: the connector
// object and its mailboxes are filled in memory, the protocol log, message
// database and spool folder live in a temporary folder, and one download
// runs through RemoteTosser on the calling thread (or on a thread of its
// own) with the tables the scheduler would have made.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Service/engine/CConnector.h"
#include "Service/engine/CMessageDB.h"
#include "Service/engine/RemoteTosser.h"
#include "common/MailboxOptionFlags.h"
#include "platform/com/Com.h"
#include "platform/files/Files.h"
#include "tests/engine/ProtocolTestSupport.h"

namespace kbo::test {

constexpr char16_t kBoxGuid[] = u"0123456789abcdef0123456789abcdef";

class DownloadHarness {
public:
    DownloadHarness() : connector_(u"LDAP://127.0.0.1/cn=test") {
        std::filesystem::create_directories(folder_.Path() / "spool");
        spool_ = folder_.Path() / "spool";
        connector_.GetConnector().SetValue(u"containerInfo", CComVariant(1));
        connector_.GetConnector().SetValue(u"msExchDataPath", CComVariant((spool_.u16string() + u"/").c_str()));
        connector_.m_nConnectorNumber = 1;
        connector_.m_sDatabasePath = (folder_.Path() / "kbo1.db").u16string().c_str();
        CMessageDB db;
        db.Create(connector_.m_sDatabasePath);
        connector_.m_LogFile.Open(folder_.Prefix().c_str(), u"kbo1", 1, CO_LOG_SINGLE_FILE,
                                  u"date\ttime\tprotocol\tmailbox\tdirection\tinformation");
        semaphore_ = CreateSemaphoreW(nullptr, 0, 64, nullptr);
        connector_.m_hWaitHandles[1] = semaphore_;
    }
    ~DownloadHarness() {
        connector_.m_hWaitHandles[1] = nullptr;
        CloseHandle(semaphore_);
    }

    // A mailbox on 127.0.0.1:port for the user (password "pw"), log level 2
    // unless the options say otherwise; returns its index.
    int AddMailbox(const std::string& user, int port, LONG options, LPCWSTR guid = kBoxGuid) {
        ADMailbox box(u"LDAP://127.0.0.1/cn=box");
        box.m_sGUID = guid;
        if (!(static_cast<DWORD>(options) & MBO_LOG_LEVEL)) options |= 2 << MBO_LOG_LEVEL_SHIFT;
        box.SetValue(u"adminDisplayName", CComVariant(std::u16string(user.begin(), user.end()).c_str()));
        box.SetValue(u"serverName", CComVariant(u"127.0.0.1"));
        box.SetValue(u"portNumber", CComVariant(port));
        box.SetValue(u"authorizedUser", CComVariant(std::u16string(user.begin(), user.end()).c_str()));
        box.SetBinaryString(u"authorizedPassword", u"pw");
        box.SetValue(u"options", CComVariant(static_cast<int>(options)));
        box.SetValue(u"msExchIncomingConnectionTimeout", CComVariant(10));
        connector_.m_mailboxes.Add(box);
        return connector_.GetMailboxCount() - 1;
    }
    ADMailbox& Mailbox(int index) { return connector_.GetMailbox(index); }
    CConnector& Connector() { return connector_; }

    // One download of the mailbox on this thread; true when its end
    // returned the scheduler's unit (nobody had terminated it).
    bool Download(int index) {
        PrepareTables(index);
        RemoteTosser(new CTosserParam{&connector_, index, 7});
        return connector_.m_pTables->running[index].load() == 0 && Released();
    }
    void PrepareTables(int index) {
        if (!connector_.m_pTables ||
            static_cast<int>(connector_.m_pTables->running.size()) != connector_.GetMailboxCount())
            connector_.m_pTables = std::make_unique<CMailboxTables>(connector_.GetMailboxCount());
        connector_.m_pTables->running[index].store(7);
    }
    bool Released() { return WaitForSingleObject(semaphore_, 0) == WAIT_OBJECT_0; }

    // Spool file names (sorted) and their bytes.
    std::vector<std::string> SpoolNames() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(spool_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string SpoolBytes(const std::string& name) const {
        std::ifstream in(spool_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    DWORD Attributes(const std::string& name) const { return GetFileAttributesW((spool_ / name).u16string().c_str()); }
    const std::filesystem::path& Spool() const { return spool_; }
    std::string DatabasePath() const { return (folder_.Path() / "kbo1.db").string(); }
    // Runs SQL on the database directly; the first column of each row.
    std::vector<std::string> Sql(const std::string& statement) const {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        sqlite3_open(DatabasePath().c_str(), &db);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, statement.c_str(), -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW) {
                auto* t = sqlite3_column_text(s, 0);
                out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }

    // Protocol-log lines without date and time.
    std::vector<std::string> LogLines() {
        connector_.m_LogFile.Flush();
        return ReadLogLines(folder_);
    }
    // The texts of the lines of one direction (">>>", "!!!"...) that start
    // with the prefix.
    std::vector<std::string> Lines(const std::string& direction, const std::string& prefix = "") {
        std::vector<std::string> out;
        for (const auto& l : LogLines()) {
            std::vector<std::string> fields;
            size_t from = 0;
            for (int i = 0; i < 3; ++i) {
                size_t tab = l.find('\t', from);
                if (tab == std::string::npos) break;
                fields.push_back(l.substr(from, tab - from));
                from = tab + 1;
            }
            if (fields.size() == 3 && fields[2] == direction && l.compare(from, prefix.size(), prefix) == 0)
                out.push_back(l.substr(from));
        }
        return out;
    }

private:
    TempFolder folder_;
    std::filesystem::path spool_;
    CConnector connector_;
    HANDLE semaphore_ = nullptr;
};

}  // namespace kbo::test
