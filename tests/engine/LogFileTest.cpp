/*
 * Tests CLogFile, which writes tab-separated lines stamped with the date and time under a header,
 * in files named from a folder prefix, a name and a mode. Each test opens a CLogFile in a
 * temporary folder, sets the fake clock where the time matters, and logs lines. It then closes the
 * log and compares the files on disk byte for byte. Log must be called after a successful Open or
 * after a Close; these tests show it reopening the file itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Service/engine/CLogFile.h"
#include "platform/time/TimeSeams.h"
#include "tests/engine/FileSizeLimit.h"
#include "tests/support/TempFolder.h"

namespace {

// kHeader is what Open receives; kHeaderLine is how it appears on disk: the same columns as narrow
// text ending in CRLF.
const char16_t kHeader[] = u"date\ttime\tprotocol\tmailbox\tdirection\tinformation";
const std::string kHeaderLine = "date\ttime\tprotocol\tmailbox\tdirection\tinformation\r\n";

// 10 December 2026 (a Thursday), UTC, in milliseconds.
constexpr std::int64_t k135959 = 1796911199000;
// One second after k135959 and across the hour, so only the hourly mode splits the two lines of
// the first test.
constexpr std::int64_t k140000 = 1796911200000;

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Binary mode keeps the CR of each CRLF, so comparisons see the exact bytes written.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LogFileTest : public ::testing::Test {
protected:
    // Clears the fake clock a test may have set, so the next test does not inherit it.
    void TearDown() override { plat::test::ClearClockOverride(); }
    // Every file of the folder by name, with its content.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
            out[e.path().filename().string()] = ReadAll(e.path());
        return out;
    }
    // Trailing slash needed: the open file's name is this prefix followed directly by the file
    // name, as GetOpenFileName shows below.
    std::u16string Folder() const { return dir.Path().u16string() + u"/"; }
    std::filesystem::path File(const std::string& name) const { return dir.Path() / name; }

    kbo::test::TempFolder dir{"kbo-logs"};
};

TEST_F(LogFileTest, EachModeNamesItsFilesFromTheClock) {
    struct Case {
        DWORD mode;
        std::string first;   // the file of the line at 13:59:59
        std::string second;  // the file of the line at 14:00:00
    } cases[] = {
        {1, "kbo7.log", "kbo7.log"},
        {7, "kbo7.log", "kbo7.log"},
        {2, "kbo7-0.log", "kbo7-0.log"},
        {3, "kbo7-26121013.log", "kbo7-26121014.log"},
        {4, "kbo7-261210.log", "kbo7-261210.log"},
        {5, "kbo7-26124.log", "kbo7-26124.log"},  // weekday 4, Thursday
        {6, "kbo7-2612.log", "kbo7-2612.log"},
    };
    // A fresh folder per mode, so files left by one case never count in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        kbo::test::TempFolder folder{"kbo-logs"};
        std::u16string prefix = folder.Path().u16string() + u"/";
        plat::test::SetClockOverride(k135959, true);
        CLogFile log;
        ASSERT_TRUE(log.Open(prefix.c_str(), u"kbo7", 1, c.mode, kHeader));
        ASSERT_TRUE(log.Log(u"POP3\tbox\t>>>\tLIST"));
        plat::test::SetClockOverride(k140000, true);
        ASSERT_TRUE(log.Log(u"POP3\tbox\t<<<\tLIST OK"));
        log.Close();

        const std::string line1 = "10.12.2026\t13:59:59\tPOP3\tbox\t>>>\tLIST\r\n";
        const std::string line2 = "10.12.2026\t14:00:00\tPOP3\tbox\t<<<\tLIST OK\r\n";
        std::map<std::string, std::string> expected;
        // Mode 3 gives two files (hours 13 and 14), each with its own header; in every other mode
        // both lines share one file and one header.
        if (c.first == c.second) {
            expected[c.first] = kHeaderLine + line1 + line2;
        } else {
            expected[c.first] = kHeaderLine + line1;
            expected[c.second] = kHeaderLine + line2;
        }
        std::map<std::string, std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(folder.Path()))
            found[e.path().filename().string()] = ReadAll(e.path());
        EXPECT_EQ(found, expected);
    }
}

// Mode 0 still creates the file with its header, yet Log reports success while writing nothing.
TEST_F(LogFileTest, ModeZeroLeavesTheFileWithItsHeaderOnly) {
    CLogFile log;
    ASSERT_TRUE(log.Open(Folder().c_str(), u"kbo7", 1, 0, kHeader));
    EXPECT_TRUE(log.Log(u"never written"));
    log.Close();
    EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"kbo7.log", kHeaderLine}}));
}

TEST_F(LogFileTest, AnExistingFileIsAppendedToWithoutASecondHeader) {
    { std::ofstream(File("kbo7.log"), std::ios::binary) << kHeaderLine << "old line\r\n"; }
    plat::test::SetClockOverride(k135959, true);
    CLogFile log;
    ASSERT_TRUE(log.Open(Folder().c_str(), u"kbo7", 1, 1, kHeader));
    ASSERT_TRUE(log.Log(u"new"));
    log.Close();
    EXPECT_EQ(ReadAll(File("kbo7.log")), kHeaderLine + "old line\r\n10.12.2026\t13:59:59\tnew\r\n");
}

TEST_F(LogFileTest, TextCannotForgeLinesAndUnknownCharactersStay) {
    plat::test::SetClockOverride(k135959, true);
    CLogFile log;
    ASSERT_TRUE(log.Open(Folder().c_str(), u"kbo7", 1, 1, kHeader));
    // CR and LF are written as \x0D and \x0A, so one call stays one line; tabs pass through as
    // column separators.
    ASSERT_TRUE(log.Log(u"+OK hi\r\n10.12.2026\t00:00:00\tforged\nend"));
    // The Latin-1 é is written as the single byte 0xE9; the CJK character has no such byte and
    // becomes '?'.
    ASSERT_TRUE(log.Log(u"caf\u00e9 \u65e5 done"));
    log.Close();
    EXPECT_EQ(ReadAll(File("kbo7.log")),
              kHeaderLine +
                  "10.12.2026\t13:59:59\t+OK hi\\x0D\\x0A10.12.2026\t00:00:00\tforged\\x0Aend\r\n"
                  "10.12.2026\t13:59:59\tcaf\xe9 ? done\r\n");
}

// Size rotation with limits of 0 (which counts as 1) and 1 megabyte.
TEST_F(LogFileTest, BySizeMovesOnOnceTheFileHasReachedItsLimit) {
    // Limit 0 behaves like 1: both cases move on at the same size.
    for (DWORD megabytes : {0u, 1u}) {
        SCOPED_TRACE(megabytes);
        kbo::test::TempFolder folder{"kbo-logs"};
        std::u16string prefix = folder.Path().u16string() + u"/";
        CLogFile log;
        ASSERT_TRUE(log.Open(prefix.c_str(), u"kbo7", megabytes, 2, kHeader));
        const std::u16string text(1000, u'x');
        auto zero = folder.Path() / "kbo7-0.log";
        // Each 1000-character line adds 1022 bytes (a 20-byte stamp, the text and CRLF); while the
        // first file is below the limit no second file may appear.
        while (std::filesystem::file_size(zero) < CLogFile::kBytesPerMegabyte) {
            ASSERT_TRUE(log.Log(text.c_str()));
            ASSERT_FALSE(std::filesystem::exists(folder.Path() / "kbo7-1.log"));
        }
        ASSERT_TRUE(log.Log(u"next"));
        std::string second = ReadAll(folder.Path() / "kbo7-1.log");
        EXPECT_EQ(second.substr(0, kHeaderLine.size()), kHeaderLine);
        EXPECT_NE(second.find("\tnext\r\n"), std::string::npos);
        // The first file passes its limit by at most one line, so 1022 bytes stay under the 1100
        // allowed.
        EXPECT_LT(std::filesystem::file_size(zero), CLogFile::kBytesPerMegabyte + 1100);
    }
}

// After a restart the count starts at 0 again and moves on line by line
// through the files that are already full.
TEST_F(LogFileTest, BySizeAfterARestartWalksPastFullFiles) {
    // Both files are padded to exactly the limit, standing for files filled before a restart.
    for (const char* name : {"kbo7-0.log", "kbo7-1.log"}) {
        std::ofstream(File(name), std::ios::binary) << kHeaderLine;
        std::filesystem::resize_file(File(name), CLogFile::kBytesPerMegabyte);
    }
    CLogFile log;
    ASSERT_TRUE(log.Open(Folder().c_str(), u"kbo7", 1, 2, kHeader));
    // Open starts at file 0 even though it is full; moving on happens at Log time.
    EXPECT_EQ(log.GetOpenFileName(), CString(Folder().c_str()) + u"kbo7-0.log");
    ASSERT_TRUE(log.Log(u"a"));
    ASSERT_TRUE(log.Log(u"b"));
    log.Close();
    EXPECT_EQ(std::filesystem::file_size(File("kbo7-0.log")), CLogFile::kBytesPerMegabyte);
    // 23 bytes is the 20-byte stamp plus "a" and CRLF. "a" moved one step from the full file 0 to
    // file 1. "b" then found file 1 over its limit and moved on to file 2: one step per line.
    EXPECT_EQ(std::filesystem::file_size(File("kbo7-1.log")), CLogFile::kBytesPerMegabyte + 23);
    std::string third = ReadAll(File("kbo7-2.log"));
    EXPECT_EQ(third.substr(0, kHeaderLine.size()), kHeaderLine);
    EXPECT_EQ(third.size(), kHeaderLine.size() + 23);
}

// Limits of 4096 megabytes and more are counted in 64 bits (sparse files).
TEST_F(LogFileTest, BySizeLimitsBeyondFourGigabytes) {
    CLogFile log;
    ASSERT_TRUE(log.Open(Folder().c_str(), u"kbo7", 4097, 2, kHeader));
    // resize_file makes sparse files, so sizes of gigabytes cost no writing.
    std::filesystem::resize_file(File("kbo7-0.log"), 2 * CLogFile::kBytesPerMegabyte);
    ASSERT_TRUE(log.Log(u"stays"));
    EXPECT_FALSE(std::filesystem::exists(File("kbo7-1.log")));
    std::filesystem::resize_file(File("kbo7-0.log"), 4097 * CLogFile::kBytesPerMegabyte);
    ASSERT_TRUE(log.Log(u"moves"));
    EXPECT_NE(ReadAll(File("kbo7-1.log")).find("\tmoves\r\n"), std::string::npos);
}

TEST_F(LogFileTest, AFileThatCannotBeOpenedFailsEachLineUntilItCan) {
    // The logs subfolder does not exist yet, so Open cannot create the file.
    std::u16string missing = Folder() + u"logs/";
    CLogFile log;
    EXPECT_FALSE(log.Open(missing.c_str(), u"kbo7", 1, 1, kHeader));
    EXPECT_FALSE(log.Log(u"lost"));
    log.Flush();
    log.Close();
    // Once the folder exists, the next Log opens the file itself, writing the header first; the
    // lost line is not kept for later.
    std::filesystem::create_directory(File("logs"));
    EXPECT_TRUE(log.Log(u"kept"));
    log.Close();
    std::string text = ReadAll(File("logs/kbo7.log"));
    EXPECT_EQ(text.substr(0, kHeaderLine.size()), kHeaderLine);
    EXPECT_EQ(text.find("lost"), std::string::npos);
    EXPECT_NE(text.find("\tkept\r\n"), std::string::npos);
}

// A file that takes no bytes (a full disk): every write fails and is
// reported, and nothing is thrown at the caller.
TEST_F(LogFileTest, WriteErrorsAreReportedAsFalse) {
    // The test needs the device that refuses every write, and is skipped without it.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::filesystem::create_symlink("/dev/full", File("kbo7.log"));
    CLogFile log;
    // Open fails because even the header cannot be written.
    EXPECT_FALSE(log.Open(Folder().c_str(), u"kbo7", 1, 1, kHeader));
    EXPECT_FALSE(log.Log(u"lost"));
    log.Flush();
    log.Close();
}

// A write that fails part way (the file may grow by only a few bytes) must
// not leave the front of its line behind: the next line would be glued to
// it.
TEST_F(LogFileTest, AFailedWriteLeavesNoPartOfItsLine) {
    plat::test::SetClockOverride(k135959, true);
    CLogFile log;
    ASSERT_TRUE(log.Open(Folder().c_str(), u"kbo7", 1, 1, kHeader));
    ASSERT_TRUE(log.Log(u"first"));
    const auto size = std::filesystem::file_size(File("kbo7.log"));

    bool logged = true;
    {
        // While the limit is in scope only ten more bytes fit; leaving the block lifts it before
        // "second" is logged.
        FileSizeLimit limit(size + 10);
        ASSERT_TRUE(limit.IsSet());
        logged = log.Log(u"a line longer than the ten bytes left");
    }

    EXPECT_FALSE(logged);
    EXPECT_TRUE(log.Log(u"second"));
    log.Close();
    // Nothing of the failed line is left between "first" and "second".
    EXPECT_EQ(ReadAll(File("kbo7.log")),
              kHeaderLine + "10.12.2026\t13:59:59\tfirst\r\n10.12.2026\t13:59:59\tsecond\r\n");
}

TEST_F(LogFileTest, ThreadsSharingTheLogNeverMixTheirLines) {
    CLogFile log;
    ASSERT_TRUE(log.Open(Folder().c_str(), u"kbo7", 1, 1, kHeader));
    constexpr int kThreads = 6, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            // Each thread repeats its own letter 200 times, so a line mixing two threads shows
            // other letters.
            std::u16string text(200, static_cast<char16_t>(u'a' + t));
            for (int i = 0; i < kLines; ++i) log.Log(text.c_str());
        });
    for (auto& t : threads) t.join();
    log.Flush();
    log.Close();
    std::string text = ReadAll(File("kbo7.log"));
    ASSERT_EQ(text.substr(0, kHeaderLine.size()), kHeaderLine);
    size_t start = kHeaderLine.size(), count = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2, ++count) {
        std::string line = text.substr(start, end - start);
        // Every line must be exactly the 20-byte stamp plus the 200 letters.
        ASSERT_EQ(line.size(), 20u + 200u) << line;
        EXPECT_EQ(line.substr(20), std::string(200, line[20]));
    }
    // The file must end at the last CRLF, with no partial line after it; 6 × 300 = 1800 lines in
    // all.
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
}

}  // namespace
