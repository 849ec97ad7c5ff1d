// The event-log file store: exact records written and read back in both
// directions, buffer sizing, backup and clear, concurrent writers in
// separate processes, and a broken file refused.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/eventlog/EventLog.h"
#include "platform/threads/Threads.h"
#include "tests/support/TempFolder.h"

namespace {

class EventLog : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("KBO_EVENTLOG_DIR", (dir_ + "/logs").c_str(), 1); }
    static bool Report(DWORD id, std::vector<const char16_t*> strings, std::string data = {}) {
        HANDLE h = RegisterEventSourceW(nullptr, u"Tester");
        if (!h) return false;
        BOOL ok = ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 3, id, nullptr, static_cast<WORD>(strings.size()),
                               static_cast<DWORD>(data.size()), strings.data(), data.empty() ? nullptr : data.data());
        DeregisterEventSource(h);
        return ok;
    }
    // Reads one record; empty on failure (the error in GetLastError).
    static std::vector<BYTE> ReadOne(HANDLE log, DWORD flags) {
        std::vector<BYTE> buf(sizeof(EVENTLOGRECORD));
        DWORD read = 0, need = 0;
        if (ReadEventLogW(log, flags, 0, buf.data(), static_cast<DWORD>(buf.size()), &read, &need)) return buf;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
        buf.resize(need);
        if (!ReadEventLogW(log, flags, 0, buf.data(), need, &read, &need)) return {};
        buf.resize(read);
        return buf;
    }
    static std::u16string Text(const std::vector<BYTE>& rec, DWORD offset) {
        return std::u16string(reinterpret_cast<const char16_t*>(rec.data() + offset));
    }
    kbo::test::TempFolder temp_{"kbo-evt"};
    std::string dir_ = temp_.String();
};

constexpr DWORD kForward = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
constexpr DWORD kBackward = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;

TEST_F(EventLog, RecordsReadBackExactlyInBothDirections) {
    ASSERT_TRUE(Report(0x60000001, {u"first", u"zweite \u00fc"}, "\x01\x02\x03"));
    ASSERT_TRUE(Report(0xE000000A, {}));
    HANDLE log = OpenEventLogW(nullptr, u"APPLICATION");
    ASSERT_NE(log, nullptr);
    DWORD count = 0, oldest = 0;
    ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
    ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(oldest, 1u);

    auto rec = ReadOne(log, kForward);
    ASSERT_FALSE(rec.empty());
    EVENTLOGRECORD head;
    std::memcpy(&head, rec.data(), sizeof head);
    EXPECT_EQ(head.Length, rec.size());
    EXPECT_EQ(head.Length % 4, 0u);
    EXPECT_EQ(head.Reserved, ELF_LOG_SIGNATURE);
    EXPECT_EQ(head.RecordNumber, 1u);
    EXPECT_EQ(head.EventID, 0x60000001u);
    EXPECT_EQ(head.EventType, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(head.EventCategory, 3);
    EXPECT_EQ(head.NumStrings, 2);
    EXPECT_EQ(Text(rec, sizeof head), u"Tester");
    EXPECT_EQ(Text(rec, head.StringOffset), u"first");
    EXPECT_EQ(Text(rec, head.StringOffset + 12), u"zweite \u00fc");
    EXPECT_EQ(head.DataLength, 3u);
    EXPECT_EQ(std::memcmp(rec.data() + head.DataOffset, "\x01\x02\x03", 3), 0);
    DWORD tail;
    std::memcpy(&tail, rec.data() + rec.size() - 4, 4);
    EXPECT_EQ(tail, head.Length);

    rec = ReadOne(log, kForward);
    ASSERT_FALSE(rec.empty());
    std::memcpy(&head, rec.data(), sizeof head);
    EXPECT_EQ(head.RecordNumber, 2u);
    EXPECT_EQ(head.NumStrings, 0);
    EXPECT_TRUE(ReadOne(log, kForward).empty());
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    CloseEventLog(log);

    log = OpenEventLogW(nullptr, u"Application");
    rec = ReadOne(log, kBackward);
    ASSERT_FALSE(rec.empty());
    std::memcpy(&head, rec.data(), sizeof head);
    EXPECT_EQ(head.RecordNumber, 2u);
    CloseEventLog(log);
}

TEST_F(EventLog, BackupReadsBackEqualAndClearEmpties) {
    for (DWORD i = 0; i < 5; ++i) ASSERT_TRUE(Report(i, {u"x"}));
    HANDLE log = OpenEventLogW(nullptr, u"Application");
    std::u16string backup = plat::Utf8ToUtf16(dir_ + "/saved.evt");
    ASSERT_TRUE(BackupEventLogW(log, backup.c_str()));
    EXPECT_FALSE(BackupEventLogW(log, backup.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(ClearEventLogW(log, nullptr));
    DWORD count = 9;
    ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
    EXPECT_EQ(count, 0u);
    CloseEventLog(log);

    HANDLE saved = OpenBackupEventLogW(nullptr, backup.c_str());
    ASSERT_NE(saved, nullptr);
    ASSERT_TRUE(GetNumberOfEventLogRecords(saved, &count));
    EXPECT_EQ(count, 5u);
    DWORD id = 0;
    std::vector<BYTE> rec;
    while (!(rec = ReadOne(saved, kForward)).empty()) {
        EVENTLOGRECORD head;
        std::memcpy(&head, rec.data(), sizeof head);
        EXPECT_EQ(head.EventID, id++);
    }
    EXPECT_EQ(id, 5u);
    CloseEventLog(saved);
}

TEST_F(EventLog, WritersInSeparateProcessesNeverInterleave) {
    constexpr int kProcs = 4, kEach = 50;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < kEach; ++i)
                if (!Report(static_cast<DWORD>(p), {u"a fairly long insert string to widen the record"})) _exit(1);
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    HANDLE log = OpenEventLogW(nullptr, u"Application");
    int read = 0;
    DWORD expect = 1;
    std::vector<BYTE> rec;
    while (!(rec = ReadOne(log, kForward)).empty()) {
        EVENTLOGRECORD head;
        std::memcpy(&head, rec.data(), sizeof head);
        EXPECT_EQ(head.RecordNumber, expect++);
        ++read;
    }
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    EXPECT_EQ(read, kProcs * kEach);
    CloseEventLog(log);
}

TEST_F(EventLog, BrokenFramingIsRefusedAsCorrupt) {
    ASSERT_TRUE(Report(1, {u"one"}));
    ASSERT_TRUE(Report(2, {u"two"}));
    std::string path = dir_ + "/logs/application.evt";
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(48 + 4);  // the first record's signature
        f.write("XXXX", 4);
    }
    HANDLE log = OpenEventLogW(nullptr, u"Application");
    EXPECT_TRUE(ReadOne(log, kForward).empty());
    EXPECT_EQ(GetLastError(), ERROR_EVENTLOG_FILE_CORRUPT);
    CloseEventLog(log);

    std::ofstream(dir_ + "/junk.evt") << "not a log at all, just text";
    EXPECT_EQ(OpenBackupEventLogW(nullptr, plat::Utf8ToUtf16(dir_ + "/junk.evt").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_EVENTLOG_FILE_CORRUPT);
    EXPECT_EQ(OpenBackupEventLogW(nullptr, u"/nonexistent/kbo.evt"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(EventLog, ChangeNotificationSeesAnotherProcessWrite) {
    HANDLE log = OpenEventLogW(nullptr, u"Application");
    HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(NotifyChangeEventLog(log, changed));
    EXPECT_EQ(WaitForSingleObject(changed, 100), WAIT_TIMEOUT);
    pid_t pid = ::fork();
    if (pid == 0) _exit(Report(9, {u"from a child"}) ? 0 : 1);
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_EQ(WaitForSingleObject(changed, 5000), WAIT_OBJECT_0);
    CloseEventLog(log);
    CloseHandle(changed);
}

TEST_F(EventLog, FullLogMakesRoomByDroppingTheOldest) {
    ::setenv("KBO_EVENTLOG_MAX_SIZE", "65536", 1);
    for (DWORD i = 0; i < 1000; ++i) ASSERT_TRUE(Report(i, {u"an insert long enough to fill the log in a while"}));
    EXPECT_LE(std::filesystem::file_size(dir_ + "/logs/application.evt"), 65536u);
    HANDLE log = OpenEventLogW(nullptr, u"Application");
    DWORD count = 0, oldest = 0;
    ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
    ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
    EXPECT_GT(count, 100u);
    EXPECT_LT(count, 1000u);
    EXPECT_EQ(oldest + count, 1001u);
    DWORD expect = oldest, read = 0;
    std::vector<BYTE> rec;
    EVENTLOGRECORD head{};
    while (!(rec = ReadOne(log, kForward)).empty()) {
        std::memcpy(&head, rec.data(), sizeof head);
        EXPECT_EQ(head.RecordNumber, expect++);
        ++read;
    }
    EXPECT_EQ(read, count);
    EXPECT_EQ(head.EventID, 999u);
    CloseEventLog(log);
}

// Record numbers at the top of their range: a read that has passed the
// last number ends, in either direction, instead of wrapping to the first
// record and reading the log for ever.
TEST_F(EventLog, ReadingPastTheHighestRecordNumberEnds) {
    const std::vector<std::vector<DWORD>> logs = {{0xFFFFFFFF}, {0xFFFFFFFE, 0xFFFFFFFF}};
    for (const auto& numbers : logs) {
        std::string path = dir_ + "/logs/application.evt";
        std::filesystem::remove(path);
        for (size_t i = 0; i < numbers.size(); ++i) ASSERT_TRUE(Report(static_cast<DWORD>(i), {u"x"}));
        {
            // Renumber the records and the header as a log that has come
            // this far would have them.
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            DWORD at = 48;
            for (DWORD number : numbers) {
                EVENTLOGRECORD head{};
                f.seekg(at);
                f.read(reinterpret_cast<char*>(&head), sizeof head);
                f.seekp(at + offsetof(EVENTLOGRECORD, RecordNumber));
                f.write(reinterpret_cast<const char*>(&number), sizeof number);
                at += head.Length;
            }
            // The header's next number cannot follow 0xFFFFFFFF: it stays
            // at the last, as a fuzzer's file has it.
            const DWORD currentAndOldest[2] = {numbers.back(), numbers.front()};
            f.seekp(24);
            f.write(reinterpret_cast<const char*>(currentAndOldest), sizeof currentAndOldest);
        }
        for (DWORD flags : {kForward, kBackward}) {
            HANDLE log = OpenEventLogW(nullptr, u"Application");
            size_t read = 0;
            while (read <= numbers.size() + 2 && !ReadOne(log, flags).empty()) ++read;
            EXPECT_EQ(read, numbers.size()) << numbers.size() << " records, flags " << flags;
            EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
            EXPECT_TRUE(ReadOne(log, flags).empty());
            EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
            CloseEventLog(log);
        }
    }
}

// A reader keeps its place between reads; when the log changes under it
// it goes on by record number after room was made, and from the start after
// a clear (through any handle), never from a stale offset.
TEST_F(EventLog, ReaderKeepsItsPlaceAcrossMakingRoomAndClearing) {
    ::setenv("KBO_EVENTLOG_MAX_SIZE", "65536", 1);
    for (DWORD i = 0; i < 10; ++i) ASSERT_TRUE(Report(i, {u"an insert long enough to fill the log in a while"}));
    HANDLE log = OpenEventLogW(nullptr, u"Application");
    auto numberOf = [](const std::vector<BYTE>& rec) {
        EVENTLOGRECORD head{};
        if (rec.size() >= sizeof head) std::memcpy(&head, rec.data(), sizeof head);
        return head.RecordNumber;
    };
    for (DWORD want = 1; want <= 5; ++want) ASSERT_EQ(numberOf(ReadOne(log, kForward)), want);
    // Enough records to make room twice: records 1 to 10 are dropped.
    DWORD oldest = 1;
    for (DWORD i = 10; oldest <= 10; ++i) {
        ASSERT_TRUE(Report(i, {u"an insert long enough to fill the log in a while"}));
        ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
    }
    EXPECT_EQ(numberOf(ReadOne(log, kForward)), oldest);
    EXPECT_EQ(numberOf(ReadOne(log, kForward)), oldest + 1);
    EXPECT_EQ(numberOf(ReadOne(log, kBackward)), oldest + 2);  // the other way round starts at the place
    EXPECT_EQ(numberOf(ReadOne(log, kBackward)), oldest + 1);

    ASSERT_TRUE(ClearEventLogW(log, nullptr));
    for (DWORD i = 0; i < 3; ++i) ASSERT_TRUE(Report(i, {u"after the clear"}));
    EXPECT_EQ(numberOf(ReadOne(log, kForward)), 1u);
    CloseEventLog(log);

    // Cleared through another handle while the reader keeps its place, then
    // written again with records of the same size (other text): the record
    // at the kept place bears the very number the reader expects next, but
    // the records read are gone. The reader starts again at record 1 (at
    // the newest reading backwards), also when the new log has not yet
    // reached the number of its place.
    const std::u16string before(40, u'b'), after(40, u'a');
    struct Case {
        DWORD flags;
        DWORD written;  // records after the clear
        DWORD expected;
    } const cases[] = {{kForward, 6, 1}, {kForward, 2, 1}, {kBackward, 6, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", " << c.written << " written");
        HANDLE admin = OpenEventLogW(nullptr, u"Application");
        ASSERT_TRUE(ClearEventLogW(admin, nullptr));
        for (DWORD i = 0; i < 6; ++i) ASSERT_TRUE(Report(i, {before.c_str()}));
        log = OpenEventLogW(nullptr, u"Application");
        for (DWORD k = 0; k < 3; ++k) ASSERT_NE(numberOf(ReadOne(log, c.flags)), 0u);
        ASSERT_TRUE(ClearEventLogW(admin, nullptr));
        for (DWORD i = 0; i < c.written; ++i) ASSERT_TRUE(Report(i, {after.c_str()}));
        EXPECT_EQ(numberOf(ReadOne(log, c.flags)), c.expected);
        CloseEventLog(log);
        CloseEventLog(admin);
    }
}

// A writer stopped at any step of making room leaves a log that reads
// whole: the old one or the new one.
TEST_F(EventLog, WriterStoppedWhileMakingRoomLeavesAWholeLog) {
    ::setenv("KBO_EVENTLOG_MAX_SIZE", "65536", 1);
    const std::string path = dir_ + "/logs/application.evt";
    const std::string full = dir_ + "/full.evt";
    // Fill the log to just below its limit: the next record makes room.
    ASSERT_TRUE(Report(0, {u"an insert long enough to fill the log in a while"}));
    const auto recordSize = std::filesystem::file_size(path) - 48;
    for (DWORD i = 1; std::filesystem::file_size(path) + recordSize <= 65536; ++i)
        ASSERT_TRUE(Report(i, {u"an insert long enough to fill the log in a while"}));
    std::filesystem::copy_file(path, full);
    const auto before = std::filesystem::file_size(path);

    static int stopAt;
    for (stopAt = 1;; ++stopAt) {
        std::filesystem::copy_file(full, path, std::filesystem::copy_options::overwrite_existing);
        pid_t pid = ::fork();
        if (pid == 0) {
            plat::test::SetEventLogCompactionStep([](int step) {
                if (step == stopAt) _exit(3);
            });
            _exit(Report(7777, {u"an insert long enough to fill the log in a while"}) ? 0 : 1);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st));
        const bool stopped = WEXITSTATUS(st) == 3;
        ASSERT_TRUE(stopped || WEXITSTATUS(st) == 0);

        HANDLE log = OpenEventLogW(nullptr, u"Application");
        DWORD count = 0, oldest = 0;
        ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
        ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
        DWORD expect = oldest, read = 0;
        std::vector<BYTE> rec;
        while (!(rec = ReadOne(log, kForward)).empty()) {
            EVENTLOGRECORD head{};
            std::memcpy(&head, rec.data(), sizeof head);
            EXPECT_EQ(head.RecordNumber, expect++);
            ++read;
        }
        EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF) << "stopped at step " << stopAt;
        EXPECT_EQ(read, count) << "stopped at step " << stopAt;
        if (stopped) {
            // Before the rename the old log, after it the new one.
            EXPECT_EQ(oldest == 1, stopAt == 1) << "stopped at step " << stopAt;
            if (stopAt == 1) {
                EXPECT_EQ(std::filesystem::file_size(path), before);
            }
        }
        CloseEventLog(log);
        // The log goes on taking records.
        ASSERT_TRUE(Report(8888, {u"after the stop"})) << "stopped at step " << stopAt;
        if (!stopped) break;
    }
    EXPECT_GT(stopAt, 2);  // every step was tried
}

}  // namespace
