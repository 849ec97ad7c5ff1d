// Who may write the published counters: the service's blocks and their
// mutex belong to the service's account, which alone writes them, and are
// read by every other account, whatever the umask. A block or mutex that
// someone made first under the service's names is made the service's own
// (and read-only for the rest) when it is the service's account's; one of
// another account is refused: the counters stay off and the service says so.
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "CountersTestSupport.h"
#include "Service/engine/CKboService.h"
#include "Service/engine/CPerfCounters.h"
#include "Service/framework/CEventLogReader.h"
#include "platform/base/UniqueFd.h"
#include "platform/perf/Perf.h"

namespace {

constexpr uid_t kOtherAccount = 65534;  // nobody

class Rights : public ctest::Installation {
protected:
    void SetUp() override {
        ctest::Installation::SetUp();
        setenv("KBO_EVENTLOG_DIR", (dir_ + "/eventlog").c_str(), 1);
        ctest::WriteTallixMap();
    }
    void TearDown() override {
        CPerfCounters::ReleaseInstance();
        LeaveSquats();
        ctest::Installation::TearDown();
    }

    std::string Path(const char16_t* name, const char* suffix) const { return plat::SharedObjectPath(name, suffix); }
    std::string Block000() const { return Path(u"Global\\ATLPERF_KboRelay_000", ""); }
    std::string Mutex() const { return Path(u"Global\\ATLPERF_KboRelay_LOCK", ".mutex"); }

    // An object made first under one of the service's names by an account,
    // writable by all and (held) still open, as a local user who got there
    // first leaves it: size 0 for the mutex.
    void Squat(const std::string& path, uid_t owner, off_t size, bool held = true) {
        Squatter s{path, plat::UniqueFd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666))};
        ASSERT_TRUE(s.fd.ok()) << path;
        ASSERT_EQ(fchmod(s.fd.get(), 0666), 0);
        ASSERT_EQ(ftruncate(s.fd.get(), size), 0);
        ASSERT_EQ(fchown(s.fd.get(), owner, owner), 0);
        if (held) ASSERT_TRUE(plat::LockFileByte(s.fd.get(), F_RDLCK, plat::kHolderLockByte, false));
        squatters_.push_back(std::move(s));
    }

    // The other account closes and removes what it made.
    void LeaveSquats() {
        for (Squatter& s : squatters_) {
            s.fd.reset();
            unlink(s.path.c_str());
        }
        squatters_.clear();
    }

    static struct stat Stat(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st;
    }

private:
    struct Squatter {
        std::string path;
        plat::UniqueFd fd;
    };
    std::vector<Squatter> squatters_;
};

TEST_F(Rights, TheServiceMakesItsObjectsReadableByAllAndWritableByItselfWhateverTheUmask) {
    const mode_t umaskWas = umask(0);
    auto counters = std::make_unique<CPerfCounters>();
    umask(umaskWas);
    ASSERT_TRUE(counters->IsStarted());
    ASSERT_EQ(counters->AddInstance(-5, u"_Total"), S_OK);
    for (const std::string& path : {Block000(), Mutex()}) {
        const struct stat st = Stat(path);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
        EXPECT_EQ(st.st_uid, geteuid()) << path;
    }
}

TEST_F(Rights, ObjectsOfTheServicesAccountFoundWritableByAllAreMadeItsOwn) {
    Squat(Block000(), geteuid(), kCounterBlockSize);
    Squat(Mutex(), geteuid(), 0);
    auto counters = std::make_unique<CPerfCounters>();
    ASSERT_TRUE(counters->IsStarted());
    EXPECT_EQ(counters->StartResult(), S_OK);
    for (const std::string& path : {Block000(), Mutex()}) {
        const struct stat st = Stat(path);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
        EXPECT_EQ(st.st_uid, geteuid()) << path;
    }
    // The counters publish into the block found.
    ASSERT_EQ(counters->AddInstance(-5, u"_Total"), S_OK);
    counters->UpdateReceive(-5, PERF_RECV_CONNECT, false, 0);
    CKBOTallixer reader;
    ASSERT_TRUE(reader.OpenReaderBlocks());
    int instances = 0;
    reader.ForEachInstance(reader.Schema().objects.at(0), [&](const BYTE*) { ++instances; });
    EXPECT_EQ(instances, 1);
}

TEST_F(Rights, ObjectsOfAnotherAccountAreRefusedAndLeftAlone) {
    for (const bool mutex : {false, true}) {
        SCOPED_TRACE(mutex ? "the mutex" : "block 000");
        const std::string path = mutex ? Mutex() : Block000();
        Squat(path, kOtherAccount, mutex ? 0 : kCounterBlockSize);
        if (HasFatalFailure()) return;
        auto counters = std::make_unique<CPerfCounters>();
        EXPECT_FALSE(counters->IsStarted());
        EXPECT_EQ(counters->StartResult(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        EXPECT_NE(counters->AddInstance(-5, u"_Total"), S_OK);
        counters.reset();
        const struct stat st = Stat(path);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        EXPECT_EQ(st.st_uid, kOtherAccount);
        // Nothing of the service's went in.
        if (!mutex) {
            std::vector<char> bytes(kCounterBlockSize);
            plat::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(pread(fd.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size()));
        }
        LeaveSquats();
        EXPECT_TRUE(SharedFiles().empty()) << "the refused writer left nothing behind";
    }
}

// What another account made and no longer holds is a leftover: the service
// puts its own block in its place.
TEST_F(Rights, ALeftoverOfAnotherAccountIsReplaced) {
    Squat(Block000(), kOtherAccount, kCounterBlockSize, false);
    auto counters = std::make_unique<CPerfCounters>();
    EXPECT_TRUE(counters->IsStarted());
    const struct stat st = Stat(Block000());
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, geteuid());
}

// The service's start reports refused counters with its start-up failure
// warning, and runs on without them.
TEST_F(Rights, TheServiceSaysWhyItsCountersAreOff) {
    Squat(Block000(), kOtherAccount, kCounterBlockSize);
    CPerfCounters::ReleaseInstance();
    {
        CKboService service(u"counter tests");
        service.StartConnectors();  // no container: the counters' start is all there is
    }
    EXPECT_FALSE(CPerfCounters::Instance().IsStarted());
    CEventLogReader log;
    ASSERT_TRUE(log.OpenApplication(nullptr));
    CEventLogEntry e;
    int warnings = 0;
    while (log.ReadNext(e)) {
        if (e.m_dwEventID != CKboService::kEventConnectorProblem) continue;
        ++warnings;
        EXPECT_EQ(e.m_wEventType, EVENTLOG_WARNING_TYPE);
        ASSERT_EQ(e.m_Strings.GetSize(), 2);
        EXPECT_EQ(std::u16string(e.m_Strings[0].Str()), u"Performance counters");
        EXPECT_NE(std::u16string(e.m_Strings[1].Str()).find(u"belongs to another account"), std::u16string::npos);
    }
    EXPECT_EQ(warnings, 1);
}

}  // namespace
