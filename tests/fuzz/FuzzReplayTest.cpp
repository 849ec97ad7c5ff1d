// The fuzz targets in the ordinary builds: the inputs that found faults
// replay as a table, and every seed of every corpus runs through its
// target; a broken promise of a target is a test failure.
#include <dirent.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"
#include "platform/eventlog/EventLog.h"

namespace {

void RecordFailure(const std::string& what) { ADD_FAILURE() << "broken promise: " << what; }

class FuzzReplay : public ::testing::Test {
protected:
    void SetUp() override { kbofuzz::SetFailureHandler(RecordFailure); }
    void TearDown() override { kbofuzz::SetFailureHandler(nullptr); }
};

const kbofuzz::TargetInfo* FindTarget(const std::string& name) {
    for (const auto& t : kbofuzz::kTargets)
        if (name == t.name) return &t;
    return nullptr;
}

template <class T>
std::string Le(T value) {
    std::string out(sizeof value, '\0');
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

std::string Utf16(const std::string& narrow) {
    std::string out;
    for (char c : narrow) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Bytes from their hexadecimal text, as a fuzzer's finding is reported.
std::string Hex(const char* text) {
    std::string out;
    for (const char* p = text; p[0] && p[1]; p += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

// One counter instance request of the counter_blocks target.
std::string Request(uint8_t object, uint32_t instance) {
    return std::string(1, static_cast<char>(object)) + Le(instance);
}

// One event record of source "Kbo" on computer "PC", without strings or
// data, numbered as asked.
std::string EventRecord(uint32_t number) {
    const std::string names = Utf16(std::string("Kbo\0PC\0", 7)) + std::string(2, '\0');  // padded to 4
    EVENTLOGRECORD r{};
    r.Length = static_cast<DWORD>(sizeof r + names.size() + 4);
    r.Reserved = ELF_LOG_SIGNATURE;
    r.RecordNumber = number;
    r.EventID = 100;
    r.EventType = EVENTLOG_INFORMATION_TYPE;
    r.StringOffset = r.UserSidOffset = r.DataOffset = static_cast<DWORD>(sizeof r + names.size());
    return Le(r) + names + Le(r.Length);
}

// An input of the eventlog_file target: the mode, the header's next and
// oldest record numbers, the records.
std::string EventLogInput(char mode, uint32_t next, uint32_t oldest, const std::string& records) {
    return mode + Le(next) + Le(oldest) + records;
}

// The selectors of the variants target (its order of types).
constexpr char kR4 = 12, kR8 = 13, kDate = 14, kI4 = 6, kI8 = 8, kUI1 = 3;

TEST_F(FuzzReplay, InputsThatFoundFaults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* fault;
        const char* target;
        std::string input;
    } cases[] = {
        {"instance id 0 after 0x7FFFFFFF", "counter_blocks",
         Request(3, 0x7FFFFFFF) + Request(3, 0) + Request(3, 0) + Request(3, 0xFFFFFFFF) + Request(3, 0) +
             Request(3, 0)},
        {"NaN to a 64-bit integer", "variants", kR8 + Le(nan) + kI8 + '\0'},
        {"NaN to a date", "variants", kR8 + Le(nan) + kDate + '\0'},
        {"NaN date to an integer", "variants", kDate + Le(nan) + kI4 + '\0'},
        {"infinity to a byte", "variants", kR8 + Le(inf) + kUI1 + '\0'},
        {"float NaN to an integer", "variants", kR4 + Le(nanF) + std::string(4, '\0') + kI4 + '\0'},
        {"a quoted NUL as the whole entry", "addresses", Utf16(std::string("\"\0\"", 3))},
        {"a quoted NUL inside angle brackets", "addresses", Utf16(std::string("<\"a\0b\">, c@x", 12))},
        {"a NUL in a quoted name", "addresses", Utf16(std::string("\"A\0B\" <a@x>", 11))},
        {"the last record numbered 0xFFFFFFFF", "eventlog_file",
         EventLogInput(0, 0xFFFFFFFF, 0xFFFFFFFF, EventRecord(0xFFFFFFFF))},
        {"records 1 and 0xFFFFFFFF, read both ways", "eventlog_file",
         EventLogInput(2, 3, 1, EventRecord(1) + EventRecord(0xFFFFFFFF))},
        {"a map without names whose entry fills block 000", "counter_map",
         Hex("2c00000001000000010000000100000064000000ffffffff0000000088ff0000140000003864203300005100")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const kbofuzz::TargetInfo* target = FindTarget(c.target);
        ASSERT_NE(target, nullptr) << c.target;
        target->run(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size());
    }
}

TEST_F(FuzzReplay, EverySeedOfEveryCorpus) {
    for (const auto& target : kbofuzz::kTargets) {
        const std::string dir = std::string(KBO_FUZZ_CORPUS_DIR) + "/" + target.name;
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr) << "no corpus for " << target.name;
        int seeds = 0;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(std::string(target.name) + "/" + e->d_name);
            target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++seeds;
        }
        closedir(d);
        EXPECT_GT(seeds, 0) << "an empty corpus for " << target.name;
    }
}

}  // namespace
