// Whatever the umask, every file and folder the road creates holds mail or
// addresses for the service's own account alone: spool files, the BadMail
// folder and its files, the message database with its write-ahead log and
// shared memory, the protocol log and the debug trace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/MailboxOptionFlags.h"
#include "platform/registry/Registry.h"
#include "tests/engine/EngineFixture.h"
#include "tests/peers/org/LocalOrg.h"

namespace fs = std::filesystem;
using kbo::test::LocalOrg;

namespace {

using engine_test::WaitFor;
using namespace std::chrono_literals;

// The process's umask for the holder's life.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }

private:
    mode_t previous_;
};

// The relay's debug trace on, in the organisation's registry.
void EnableTrace(const LocalOrg& org) {
    const char* before = std::getenv("KBO_REGISTRY");
    const std::string saved = before ? before : "";
    ::setenv("KBO_REGISTRY", (org.Dir() + "/registry.db").c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KboRelay\\Parameters", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(key, u"EnableDebugLogging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
    RegCloseKey(key);
    if (before)
        ::setenv("KBO_REGISTRY", saved.c_str(), 1);
    else
        ::unsetenv("KBO_REGISTRY");
}

std::vector<fs::path> Emls(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ".eml") out.push_back(e.path());
    return out;
}

bool Marked(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

// Everything under the folders the relay writes into, but the program copy
// the test made: with its mode and whether it is a folder.
struct Entry {
    std::string path;
    mode_t mode;
    bool folder;
};
std::vector<Entry> Written(const LocalOrg& org) {
    std::vector<Entry> out;
    for (const char* folder : {"/bin", "/logs", "/spool"}) {
        for (const auto& e : fs::recursive_directory_iterator(org.Dir() + folder)) {
            if (e.path() == org.Dir() + "/bin/KboRelay") continue;
            struct stat st;
            if (::lstat(e.path().c_str(), &st) == 0)
                out.push_back({e.path().string(), static_cast<mode_t>(st.st_mode & 07777), S_ISDIR(st.st_mode)});
        }
    }
    return out;
}

// A folder is exactly 0700 and a file exactly 0600; a spool file may also
// carry its archive mark (the owner-execute bit). Otherwise the fault.
std::string Fault(const Entry& e) {
    const bool spool = fs::path(e.path).extension() == ".eml";
    const mode_t mode = spool ? e.mode & ~S_IXUSR : e.mode;
    if (mode == (e.folder ? 0700 : 0600)) return {};
    std::ostringstream text;
    text << e.path << " has mode " << std::oct << e.mode;
    return text.str();
}

// The entry at path, or a note that it is missing.
std::string FaultAt(const std::vector<Entry>& written, const std::string& path) {
    for (const Entry& e : written)
        if (e.path == path) return Fault(e);
    return path + " is missing";
}

// The road under the umask the relay starts with: a spool file kept by a
// transient refusal, moved to BadMail by a refusal for good, and the next
// message delivered after a restart, every file and folder it wrote checked
// while it runs.
void TheRoadUnder(mode_t mask) {
    LocalOrg org(LocalOrg::Receiver::Recording, 2);
    org.AddMailbox({"box", MBO_SINGLE_RECIPIENT | (3L << MBO_LOG_LEVEL_SHIFT), "bob@example.test", {}, {}});
    org.Drop("box", "From: someone@outside.example\r\nTo: bob@example.test\r\nSubject: private\r\n\r\nbody\r\n");
    EnableTrace(org);
    // Refused for now: the spool file stays in the folder.
    org.Recorder().SetReply("451 4.3.0 not now");
    // The relay inherits the umask; the peers keep theirs.
    auto start = [&] {
        const Umask relays(mask);
        org.StartRelay();
    };
    start();

    const fs::path spool = org.SpoolDir();
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto files = Emls(spool);
            return files.size() == 1 && Marked(files[0]) &&
                   org.ProtocolLog().find("451 4.3.0 not now") != std::string::npos;
        },
        60s))
        << org.RelayOutput() << org.ProtocolLog();
    const fs::path spooled = Emls(spool).at(0);
    struct stat st;
    ASSERT_EQ(::stat(spooled.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << spooled << " has mode " << std::oct << (st.st_mode & 07777);

    // Refused for good: the next pass moves it to BadMail. Its attributes
    // touched (the mode set as it is) wake the delivery loop.
    org.Recorder().SetReply("550 5.7.1 refused");
    ASSERT_EQ(::chmod(spooled.c_str(), st.st_mode & 07777), 0);
    ASSERT_TRUE(WaitFor([&] { return Emls(spool / "BadMail").size() == 1; }, 60s))
        << org.RelayOutput() << org.ProtocolLog();

    // Looked at while the relay runs: its database connections keep the
    // write-ahead log and the shared memory in place.
    auto written = Written(org);
    std::string trace;
    for (const Entry& e : written)
        if (e.path.rfind(org.Dir() + "/bin/KboRelay.", 0) == 0 && e.path.size() > 4 &&
            e.path.substr(e.path.size() - 4) == ".log")
            trace = e.path;
    EXPECT_NE(trace, "") << "no trace file";
    const std::string bad = (spool / "BadMail").string();
    for (const std::string& path :
         {bad, Emls(spool / "BadMail").at(0).string(), org.Dir() + "/bin/kbo1.db", org.Dir() + "/bin/kbo1.db-wal",
          org.Dir() + "/bin/kbo1.db-shm", org.Dir() + "/logs/kbo1.log", trace})
        EXPECT_EQ(FaultAt(written, path), "");
    for (const Entry& e : written) EXPECT_EQ(Fault(e), "");
    EXPECT_TRUE(Marked(Emls(spool / "BadMail").at(0)));

    // And the road still delivers: the next message, taken when the
    // relay starts again, arrives.
    EXPECT_EQ(org.StopRelay(), 0) << org.RelayOutput();
    org.Recorder().SetReply("");
    org.Drop("box", "From: someone@outside.example\r\nTo: bob@example.test\r\nSubject: next\r\n\r\nbody\r\n");
    start();
    ASSERT_TRUE(org.Recorder().WaitForMessages(1, 60000)) << org.RelayOutput() << org.ProtocolLog();
    ASSERT_TRUE(WaitFor([&] { return Emls(spool).empty(); }, 60s)) << org.RelayOutput();
    written = Written(org);
    for (const Entry& e : written) EXPECT_EQ(Fault(e), "");
    EXPECT_EQ(org.StopRelay(), 0) << org.RelayOutput();
}

TEST(PrivateFiles, EverythingTheRoadWritesIsTheServicesAlone) {
    // No umask, and one that takes the owner's own write and execute bits
    // as well.
    for (const mode_t mask : {0, 0277}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        TheRoadUnder(mask);
    }
}

}  // namespace
