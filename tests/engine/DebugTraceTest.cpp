#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Service/engine/CDebugTrace.h"
#include "platform/files/Files.h"
#include "platform/time/TimeSeams.h"
#include "tests/engine/FileSizeLimit.h"
#include "tests/support/TempFolder.h"

namespace {

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// True when line (without its CR LF) matches shape, where in shape '9'
// stands for a digit, '#' for a lower-case hexadecimal digit, '+' for one
// or more digits, and every other character for itself.
bool HasShape(const std::string& line, const std::string& shape) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isHex = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); };
    size_t at = 0;
    for (char want : shape) {
        if (want == '+') {
            size_t from = at;
            while (at < line.size() && isDigit(line[at])) ++at;
            if (at == from) return false;
            continue;
        }
        if (at >= line.size()) return false;
        char c = line[at++];
        bool ok = want == '9' ? isDigit(c) : want == '#' ? isHex(c) : c == want;
        if (!ok) return false;
    }
    return at == line.size();
}

TEST(DebugTraceName, ReplacesAThreeCharacterExtensionOrAppends) {
    struct Case {
        std::u16string program;
        DWORD index;
        std::u16string expected;
    } cases[] = {
        {u"/opt/kbo/KboRelay.exe", 0, u"/opt/kbo/KboRelay.1234-0.log"},
        {u"/opt/kbo/KboRelay", 1, u"/opt/kbo/KboRelay.1234-1.log"},
        {u"C:\\Kbo\\KboRelay.EXE", 2, u"C:\\Kbo\\KboRelay.1234-2.log"},
        {u"/opt/k.bo/KboRelay", 0, u"/opt/k.bo/KboRelay.1234-0.log"},  // a dot in a folder name
        {u"/opt/kbo/relay.v2", 0, u"/opt/kbo/relay.v2.1234-0.log"},    // not three characters
        {u"/opt/kbo/.cfg", 0, u"/opt/kbo/.cfg.1234-0.log"},            // a hidden name, no extension
        {u"KboRelay.exe", 0, u"KboRelay.1234-0.log"},
        {u"/opt/kbo/", 0, u""},
        {u"", 0, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CDebugTrace::FileName(c.program, 1234, c.index), c.expected) << plat::Utf16ToUtf8(c.program);
    }
}

class DebugTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::test::SetModuleFileName((dir.Path() / "KboRelay").u16string());
        // 10 December 2026, 13:59:59.250 UTC (tests run with TZ=UTC).
        plat::test::SetClockOverride(1796911199250, true);
    }
    void TearDown() override {
        CDebugTrace::Instance().Close();
        plat::test::ClearClockOverride();
        plat::test::SetModuleFileName(u"");
    }
    std::filesystem::path TraceFile(DWORD index) const {
        return dir.Path() / ("KboRelay." + std::to_string(getpid()) + "-" + std::to_string(index) + ".log");
    }
    // The one file in the folder (the process-wide trace may be at any index
    // when several tests share a process).
    std::filesystem::path OnlyFile() const {
        EXPECT_EQ(FileCount(), 1u);
        auto it = std::filesystem::directory_iterator(dir.Path());
        return it == std::filesystem::directory_iterator() ? std::filesystem::path() : it->path();
    }
    size_t FileCount() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.Path()), {}));
    }

    kbo::test::TempFolder dir{"kbo-logs"};
};

TEST_F(DebugTraceTest, OffUntilEnabledThenWritesEntryAndExitLines) {
    CDebugTrace& trace = CDebugTrace::Instance();
    EXPECT_FALSE(trace.IsEnabled());
    { CDebugTrace::Scope scope("CConnector::Start"); }
    EXPECT_EQ(FileCount(), 0u);

    trace.Enable();
    ASSERT_TRUE(trace.IsEnabled());
    {
        CDebugTrace::Scope scope("CMessageDB::Add");
        scope.Result(true);
    }
    trace.Leave("CConnector::Start", 1);
    trace.EnterWithText("HashMessage", "text after the name");
    trace.Enable();  // a second call keeps the open file
    trace.Enter("RemoteTosser");

    const std::string tid = std::to_string(GetCurrentThreadId());
    const std::string stamp = "10.12.2026; 13:59:59:0250; " + tid + "; ";
    EXPECT_EQ(ReadAll(OnlyFile()), stamp + "CMessageDB::Add;\r\n" + stamp + "CMessageDB::Add; 0x00000000\r\n" + stamp +
                                       "CConnector::Start; 0x00000001\r\n" + stamp +
                                       "HashMessage; text after the name\r\n" + stamp + "RemoteTosser;\r\n");
    trace.Close();
    EXPECT_FALSE(trace.IsEnabled());
    trace.Enter("after close");
    EXPECT_EQ(ReadAll(OnlyFile()).find("after close"), std::string::npos);
}

TEST_F(DebugTraceTest, ProgramPathThatGivesNoFileLeavesTheTraceOff) {
    // A program path longer than the 1024-character buffer whose cut-off
    // part still names a file in an existing folder: only the check for the
    // cut-off keeps the trace from opening a file under the wrong name.
    std::filesystem::path deep = dir.Path();
    while (deep.native().size() + 201 < 1000) deep /= std::string(200, 'd');
    std::filesystem::create_directories(deep);
    const size_t kept = 1023 - deep.native().size() - 1;  // characters of the name inside the buffer
    const std::u16string cutOff = (deep / (std::string(kept, 'k') + "-beyond-the-buffer")).u16string();
    ASSERT_GT(cutOff.size(), 1024u);

    const std::u16string paths[] = {
        u"/nonexistent-kbo-dir/KboRelay",  // the folder is missing
        cutOff,                            // longer than the path buffer
        u"/tmp/",                          // no file name
    };
    for (const auto& p : paths) {
        plat::test::SetModuleFileName(p);
        CDebugTrace trace;
        trace.Enable();
        EXPECT_FALSE(trace.IsEnabled()) << plat::Utf16ToUtf8(p);
        trace.Enter("nothing");
    }
    EXPECT_TRUE(std::filesystem::is_empty(deep));
}

TEST_F(DebugTraceTest, LongLinesAreCutAndStillEndTheLine) {
    CDebugTrace trace;
    trace.Enable();
    trace.EnterWithText("Long", std::string(3000, 'x').c_str());
    std::string text = ReadAll(TraceFile(0));
    EXPECT_EQ(text.size(), CDebugTrace::kMaxLine - 1);
    EXPECT_EQ(text.substr(text.size() - 3), "x\r\n");
}

// The file is grown from outside (sparse) instead of by 5 MiB of synced
// lines; the trace writes at its own position and then looks at the size.
TEST_F(DebugTraceTest, RotatesThroughThreeFilesAtItsSize) {
    CDebugTrace trace;
    trace.Enable();
    for (DWORD index = 0; index < 3; ++index) {
        trace.Enter("first");
        std::filesystem::resize_file(TraceFile(index), CDebugTrace::kRotateSize - 1);
        trace.Enter("stays");
        EXPECT_FALSE(std::filesystem::exists(TraceFile(index + 1))) << index;
        std::string text = ReadAll(TraceFile(index));
        const size_t firstLine = text.find("\r\n") + 2;
        EXPECT_EQ(text.find("stays;"), firstLine + text.find("first;")) << index;
        std::filesystem::resize_file(TraceFile(index), CDebugTrace::kRotateSize);
        trace.Enter("last");  // the size reached: the next line goes on
        if (index < 2) {
            EXPECT_EQ(std::filesystem::file_size(TraceFile(index + 1)), 0u);
        }
    }
    // After the third file the first one is started again, empty.
    trace.Enter("wrapped");
    std::string first = ReadAll(TraceFile(0));
    EXPECT_EQ(first.substr(first.size() - 10), "wrapped;\r\n");
    EXPECT_LT(first.size(), 100u);
    EXPECT_EQ(std::filesystem::file_size(TraceFile(2)), CDebugTrace::kRotateSize);
    EXPECT_TRUE(trace.IsEnabled());
    EXPECT_EQ(FileCount(), 3u);
}

TEST_F(DebugTraceTest, ARotationThatCannotOpenTheNextFileKeepsTheTraceOn) {
    CDebugTrace trace;
    trace.Enable();
    // The next file's name is taken by a folder, so creating it fails.
    std::filesystem::create_directory(TraceFile(1));
    trace.Enter("first");
    std::filesystem::resize_file(TraceFile(0), CDebugTrace::kRotateSize);
    trace.Enter("rotate");
    EXPECT_TRUE(trace.IsEnabled());
    trace.Enter("lost");
    EXPECT_EQ(ReadAll(TraceFile(0)).find("lost;"), std::string::npos);
    // Once the name is free again the next line opens the file.
    std::filesystem::remove(TraceFile(1));
    trace.Enter("found");
    std::string second = ReadAll(TraceFile(1));
    EXPECT_EQ(second.find("lost;"), std::string::npos);
    EXPECT_NE(second.find("found;"), std::string::npos);
}

// A line that only partly fits (a full disk) leaves nothing behind for the next line to be glued to.
TEST_F(DebugTraceTest, AFailedWriteLeavesNoPartOfItsLine) {
    CDebugTrace trace;
    trace.Enable();
    trace.Enter("first");
    const auto size = std::filesystem::file_size(TraceFile(0));

    {
        FileSizeLimit limit(size + 10);
        ASSERT_TRUE(limit.IsSet());
        trace.Enter("does-not-fit");
    }

    trace.Enter("second");
    const std::string stamp = "10.12.2026; 13:59:59:0250; " + std::to_string(GetCurrentThreadId()) + "; ";
    EXPECT_EQ(ReadAll(TraceFile(0)), stamp + "first;\r\n" + stamp + "second;\r\n");
    EXPECT_TRUE(trace.IsEnabled());
}

TEST_F(DebugTraceTest, LinesOfManyThreadsNeverInterleave) {
    plat::test::ClearClockOverride();
    CDebugTrace::Instance().Enable();
    constexpr int kThreads = 4, kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kLines; ++i) {
                CDebugTrace::Scope scope("CConnector::LocalSpooler");
                scope.SetResult(static_cast<DWORD>(i));
            }
        });
    for (auto& t : threads) t.join();
    std::string text = ReadAll(OnlyFile());
    const std::string entry = "99.99.9999; 99:99:99:9999; +; CConnector::LocalSpooler;";
    const std::string exit = entry + " 0x########";
    size_t count = 0, start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2, ++count) {
        std::string line = text.substr(start, end - start);
        ASSERT_TRUE(HasShape(line, entry) || HasShape(line, exit)) << line;
    }
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(count, static_cast<size_t>(2 * kThreads * kLines));
}

}  // namespace
