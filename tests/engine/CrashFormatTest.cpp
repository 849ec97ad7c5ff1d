// The crash report's text: the date, the exception descriptions, registers,
// the memory dumps (through a fake memory reader), the memory-map lines, and
// the memory map and system information of this very process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Service/engine/CCrashReporter.h"
#include "platform/threads/Threads.h"

namespace {

// Fields are set in SYSTEMTIME order: year, month, day of week, day, hour, minute, second.
// Milliseconds are 0.
SYSTEMTIME Local(WORD year, WORD month, WORD dayOfWeek, WORD day, WORD hour, WORD minute, WORD second) {
    return SYSTEMTIME{year, month, dayOfWeek, day, hour, minute, second, 0};
}

// The day name is taken from the day-of-week field, with 0 meaning Sunday. The day has no leading
// zero. The offset in minutes becomes a sign and hhmm, so -210 gives -0330 and 345 gives +0545.
// The return value is the length written.
TEST(CrashReportText, Rfc822DateCarriesTheOffsetOfThatLocalTime) {
    struct Case {
        SYSTEMTIME local;
        LONG offset;
        const char* text;
    } cases[] = {
        {Local(2026, 1, 4, 1, 9, 5, 3), 60, "Thu, 1 Jan 2026 09:05:03 +0100"},
        {Local(2026, 12, 0, 31, 23, 59, 59), 0, "Sun, 31 Dec 2026 23:59:59 +0000"},
        {Local(2026, 7, 6, 18, 0, 0, 0), -210, "Sat, 18 Jul 2026 00:00:00 -0330"},
        {Local(2026, 3, 1, 2, 12, 30, 7), 345, "Mon, 2 Mar 2026 12:30:07 +0545"},
        {Local(2026, 5, 3, 13, 1, 2, 3), -600, "Wed, 13 May 2026 01:02:03 -1000"},
        {Local(2026, 6, 5, 26, 14, 0, 0), 120, "Fri, 26 Jun 2026 14:00:00 +0200"},  // summer time
    };
    for (const Case& c : cases) {
        char text[32];
        const size_t n = FormatRfc822Date(text, c.local, c.offset);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(n, std::strlen(c.text));
    }
}

// The offset is in minutes east of UTC for the current moment. The last two zones keep daylight
// time from the first day to past the last, so CET gives 60 + 60 = 120 and EST gives -300 + 60 =
// -240. The offset starts at 12345 so the test shows it was written.
TEST(CrashReportText, LocalOffsetIncludesDaylightTime) {
    const char* saved = std::getenv("TZ");
    const std::string restore = saved ? saved : "";
    struct Case {
        const char* zone;
        LONG offset;
    } cases[] = {
        {"UTC0", 0},
        {"<-0330>3:30", -210},
        {"<+0545>-5:45", 345},
        // Daylight time all year: the offset of the moment, not the standard one.
        {"CET-1CEST,J1/0,J365/25", 120},
        {"EST5EDT,J1/0,J365/25", -240},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        SYSTEMTIME local;
        LONG offset = 12345;
        EXPECT_TRUE(plat::LocalTimeWithOffset(&local, &offset)) << c.zone;
        EXPECT_EQ(offset, c.offset) << c.zone;
    }
    // Puts TZ back to its saved text and makes the C library read it again.
    setenv("TZ", restore.c_str(), 1);
    tzset();
}

// Every record carries two parameters, p0 and p1, whatever its code.
EXCEPTION_RECORD Record(DWORD code, ULONG_PTR address = 0, ULONG_PTR p0 = 0, ULONG_PTR p1 = 0) {
    EXCEPTION_RECORD r{};
    r.ExceptionCode = code;
    r.ExceptionAddress = reinterpret_cast<PVOID>(address);
    r.NumberParameters = 2;
    r.ExceptionInformation[0] = p0;
    r.ExceptionInformation[1] = p1;
    return r;
}

// For an access violation, the first parameter, 1 for a write and 0 for a read, picks the verb,
// and the second gives the address. The address is printed in uppercase hex with at least 8
// digits, so 0x10 prints as 0x00000010. Codes with no text, including EXCEPTION_CPP_UNCAUGHT, give
// "N/A". The section prints ExceptionAddress, not the data address, and ends the description with
// a period.
TEST(CrashReportText, ExceptionDescriptions) {
    struct Case {
        EXCEPTION_RECORD record;
        const char* text;
    } cases[] = {
        {Record(EXCEPTION_ACCESS_VIOLATION, 0, 1, 0), "attempt to write data at address 0x00000000"},
        {Record(EXCEPTION_ACCESS_VIOLATION, 0, 0, 0x10), "attempt to read data at address 0x00000010"},
        {Record(EXCEPTION_ACCESS_VIOLATION, 0, 0, 0x7ffd12345678), "attempt to read data at address 0x7FFD12345678"},
        {Record(EXCEPTION_INT_DIVIDE_BY_ZERO), "divide by zero"},
        {Record(EXCEPTION_ILLEGAL_INSTRUCTION), "invalid instruction"},
        {Record(EXCEPTION_BREAKPOINT), "a breakpoint was encountered"},
        {Record(EXCEPTION_STACK_OVERFLOW), "stack overflow"},
        {Record(EXCEPTION_FLT_INEXACT_RESULT), "floating-point operation result be represented exactly"},
        {Record(EXCEPTION_PRIV_INSTRUCTION), "priveleged instruction"},
        {Record(EXCEPTION_SINGLE_STEP), "a trace trap occured"},
        {Record(EXCEPTION_INVALID_DISPOSITION),
         "an exception handler returned an invalid disposition to the exception dispatcher"},
        {Record(0x12345678), "N/A"},
        {Record(EXCEPTION_CPP_UNCAUGHT), "N/A"},
    };
    for (const Case& c : cases) {
        char text[128];
        DescribeException(text, sizeof text, c.record);
        EXPECT_STREQ(text, c.text);
    }
    char section[512];
    FormatErrorDescription(section, sizeof section, Record(EXCEPTION_ACCESS_VIOLATION, 0x55d0a1b2c3d4, 1, 0));
    EXPECT_STREQ(section,
                 "BRIEF ERROR DESCRIPTION\r\n\r\nError code  : 0xC0000005\r\nAddress     : 0x55D0A1B2C3D4\r\n"
                 "Description : attempt to write data at address 0x00000000.\r\n\r\n");
}

// Each case maps a signal and code to an exception code. Access violations and in-page errors get
// two parameters, the access (1 for a write) and the address; the other codes get none, even when
// the signal carries an address. A SIGSEGV from the kernel reports all ones as its address.
// SIGABRT gives STATUS_FATAL_APP_EXIT unless the uncaught-exception flag is set.
TEST(CrashSignal, ExceptionRecordFromTheSignal) {
    struct Case {
        plat::SignalInfo info;
        DWORD code;
        DWORD parameters;
        ULONG_PTR access;   // first parameter: 1 for a write
        ULONG_PTR address;  // second parameter
    } cases[] = {
        {{SIGSEGV, SEGV_MAPERR, 0, true, false, false}, EXCEPTION_ACCESS_VIOLATION, 2, 1, 0},
        {{SIGSEGV, SEGV_ACCERR, 0x7ffd12345678, false, false, false}, EXCEPTION_ACCESS_VIOLATION, 2, 0, 0x7ffd12345678},
        // A general protection fault (a non-canonical address) names none.
        {{SIGSEGV, SI_KERNEL, 0, false, false, false}, EXCEPTION_ACCESS_VIOLATION, 2, 0, ~ULONG_PTR{0}},
        {{SIGSEGV, SEGV_MAPERR, 0x7f0000000ff8, true, false, true}, EXCEPTION_STACK_OVERFLOW, 2, 1, 0x7f0000000ff8},
        {{SIGBUS, BUS_ADRALN, 0x1001, false, false, false}, EXCEPTION_DATATYPE_MISALIGNMENT, 0, 0, 0},
        {{SIGBUS, BUS_ADRERR, 0x5000, false, false, false}, EXCEPTION_IN_PAGE_ERROR, 2, 0, 0x5000},
        {{SIGILL, ILL_ILLOPN, 0, false, false, false}, EXCEPTION_ILLEGAL_INSTRUCTION, 0, 0, 0},
        {{SIGILL, ILL_PRVOPC, 0, false, false, false}, EXCEPTION_PRIV_INSTRUCTION, 0, 0, 0},
        {{SIGFPE, FPE_INTDIV, 0, false, false, false}, EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, 0},
        {{SIGFPE, FPE_INTOVF, 0, false, false, false}, EXCEPTION_INT_OVERFLOW, 0, 0, 0},
        {{SIGFPE, FPE_FLTDIV, 0, false, false, false}, EXCEPTION_FLT_DIVIDE_BY_ZERO, 0, 0, 0},
        {{SIGFPE, FPE_FLTINV, 0, false, false, false}, EXCEPTION_FLT_INVALID_OPERATION, 0, 0, 0},
        {{SIGTRAP, SI_KERNEL, 0, false, false, false}, EXCEPTION_BREAKPOINT, 0, 0, 0},
        {{SIGTRAP, TRAP_TRACE, 0, false, false, false}, EXCEPTION_SINGLE_STEP, 0, 0, 0},
        {{SIGABRT, SI_TKILL, 0, false, false, false}, STATUS_FATAL_APP_EXIT, 0, 0, 0},
        {{SIGABRT, SI_TKILL, 0, false, true, false}, EXCEPTION_CPP_UNCAUGHT, 0, 0, 0},
    };
    // Rip is set once, because every record's address must come from the context whatever the
    // signal.
    CONTEXT context{};
    context.Rip = 0x55d0a1b2c3d4;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.info.signal << " code " << c.info.code);
        EXCEPTION_RECORD record;
        plat::ExceptionFromSignal(c.info, context, &record);
        EXPECT_EQ(record.ExceptionCode, c.code);
        EXPECT_EQ(record.ExceptionAddress, reinterpret_cast<PVOID>(context.Rip));
        EXPECT_EQ(record.NumberParameters, c.parameters);
        if (c.parameters) {
            EXPECT_EQ(record.ExceptionInformation[0], c.access);
            EXPECT_EQ(record.ExceptionInformation[1], c.address);
        }
    }
}

// Register names keep their short forms, but values print with at least 8 hex digits and grow to
// full width, so Rbx prints 16 digits and Rip 12. Segments print 4 digits, and unset ones print
// 0000. CFLGS shows ContextFlags, where the three flags combine to 00100007.
TEST(CrashReportText, RegistersPrintAtFullWidth) {
    CONTEXT c{};
    c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
    c.Rax = 1;
    c.Rbx = 0xFFFFFFFF00000000ull;
    c.Rcx = 3;
    c.Rdx = 4;
    c.Rsi = 5;
    c.Rdi = 6;
    c.Rbp = 0x7ffd00001000;
    c.Rsp = 0x7ffd00000ff0;
    c.Rip = 0x55d0a1b2c3d4;
    c.EFlags = 0x10246;
    c.SegCs = 0x33;
    c.SegSs = 0x2b;
    char text[1024];
    FormatRegisters(text, sizeof text, c);
    EXPECT_STREQ(text,
                 "REGISTERS\r\n\r\n"
                 "EAX=00000001 CS=0033 EIP=55D0A1B2C3D4 EFLGS=00010246\r\n"
                 "EBX=FFFFFFFF00000000 SS=002B ESP=7FFD00000FF0 EBP=7FFD00001000\r\n"
                 "ECX=00000003 DS=0000 ESI=00000005 FS=0000\r\n"
                 "EDX=00000004 ES=0000 EDI=00000006 GS=0000\r\n\r\n"
                 "DR0=00000000 DR3=00000000 CFLGS=00100007\r\n"
                 "DR1=00000000 DR6=00000000\r\n"
                 "DR2=00000000 DR7=00000000\r\n\r\n");
}

// Fake memory: each byte is the low byte of its address; nothing at or
// above g_readableEnd can be read.
ULONG_PTR g_readableEnd = ~ULONG_PTR{0};
// Fails when the range would reach g_readableEnd. Otherwise each byte is the low byte of its own
// address, so 0x1003 reads as 03.
bool FakeRead(ULONG_PTR address, void* out, size_t size) {
    if (address + size > g_readableEnd) return false;
    auto* bytes = static_cast<BYTE*>(out);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(address + i);
    return true;
}

// Splits on CRLF and drops any text after the last one. A report ending in "\r\n\r\n" therefore
// yields one final empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A dump is the header, an empty line, then up to 32 rows of 16 bytes in lowercase hex. Row 8 is
// the one holding eip rounded down to 16, so for 0x1000 the dump starts at 0xF80. ">" and "<"
// replace the blanks around the eip byte. Readable memory ending at 0x1008 stops the dump after
// eight bytes of row 8, giving 9 rows in place of 32.
TEST(CrashReportText, CodeBytesMarkTheInstructionPointer) {
    struct Case {
        ULONG_PTR eip;
        ULONG_PTR readableEnd;
        const char* header;
        size_t lineIndex;  // the dump's line (after the header and its empty line)
        const char* line;
        size_t lineCount;  // lines of the whole text, the final empty one included
    } cases[] = {
        // Eip starts a line: the address is followed directly by the mark.
        {0x1000, ~ULONG_PTR{0}, "BYTES AT CS:EIP (0033:00001000)", 8,
         "00001000:>00<01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ", 2 + 32 + 1},
        // Eip inside a line: the byte before it has no blank.
        {0x1003, ~ULONG_PTR{0}, "BYTES AT CS:EIP (0033:00001003)", 8,
         "00001000: 00 01 02>03<04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ", 2 + 32 + 1},
        // A 12-digit address keeps all of its digits, and the dump fits.
        {0x7ffd12345680, ~ULONG_PTR{0}, "BYTES AT CS:EIP (0033:7ffd12345680)", 8,
         "7ffd12345680:>80<81 82 83 84 85 86 87 88 89 8a 8b 8c 8d 8e 8f ", 2 + 32 + 1},
        // Unreadable memory ends the dump at the first byte that fails.
        {0x1000, 0x1008, "BYTES AT CS:EIP (0033:00001000)", 8, "00001000:>00<01 02 03 04 05 06 07 <unavailable>",
         2 + 9 + 1},
    };
    for (const Case& c : cases) {
        g_readableEnd = c.readableEnd;
        CONTEXT context{};
        context.SegCs = 0x33;
        context.Rip = c.eip;
        char text[4096];
        const size_t n = FormatCodeBytes(text, sizeof text, context, FakeRead);
        // A length below the buffer size minus one shows the text was not cut short.
        ASSERT_LT(n, sizeof text - 1) << "cut";
        const auto lines = Lines(text);
        ASSERT_EQ(lines.size(), c.lineCount) << c.header;
        EXPECT_EQ(lines[0], c.header);
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines[2 + c.lineIndex], c.line);
        EXPECT_EQ(lines.back(), "");
    }
    // Restores full readability so that later tests are not affected by the last case.
    g_readableEnd = ~ULONG_PTR{0};
}

// Stack rows show four 32-bit values, each read little-endian, so bytes f0 f1 f2 f3 print as
// f3f2f1f0. The rows start 0x80 before rsp's row, at 0xf70. The value at rsp, 0xff8, is marked.
TEST(CrashReportText, StackValuesMarkTheStackPointer) {
    CONTEXT context{};
    context.SegSs = 0x2b;
    context.Rsp = 0x7ffd00000ff8;
    char text[4096];
    FormatStackBytes(text, sizeof text, context, FakeRead);
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u + 32u + 1u);
    EXPECT_EQ(lines[0], "BYTES AT SS:ESP (002b:7ffd00000ff8)");
    EXPECT_EQ(lines[2], "7ffd00000f70: 73727170 77767574 7b7a7978 7f7e7d7c ");
    EXPECT_EQ(lines[2 + 8], "7ffd00000ff0: f3f2f1f0 f7f6f5f4>fbfaf9f8<fffefdfc ");
}

// Type texts are padded to seven characters. Protection prints the E, R, W and C columns, and the
// marked form adds G for guard and N for no-cache. Zero, or two base protections together, print
// "Unknown".
TEST(CrashReportText, TypeAndProtectionTexts) {
    const std::pair<DWORD, const char*> types[] = {
        {MEM_PRIVATE, "Private"}, {MEM_MAPPED, "Mapped "}, {MEM_IMAGE, "Image  "},
        {MEM_RESERVE, "Reserve"}, {MEM_FREE, "Free   "},   {0x7, "Unknown"},
    };
    for (const auto& [type, text] : types) EXPECT_STREQ(MemoryTypeText(type), text);
    struct Case {
        DWORD protect;
        const char* plain;
        const char* marked;
    } cases[] = {
        {PAGE_NOACCESS, "----", "---- --"},
        {PAGE_READONLY, "-R--", "-R-- --"},
        {PAGE_READWRITE | PAGE_GUARD, "-RW-", "-RW- G-"},
        {PAGE_WRITECOPY | PAGE_NOCACHE, "-RWC", "-RWC -N"},
        {PAGE_EXECUTE, "E---", "E--- --"},
        {PAGE_EXECUTE_READ, "ER--", "ER-- --"},
        {PAGE_EXECUTE_READWRITE | PAGE_GUARD | PAGE_NOCACHE, "ERW-", "ERW- GN"},
        {PAGE_EXECUTE_WRITECOPY, "ERWC", "ERWC --"},
        {0, "Unknown", "Unknown --"},
        {PAGE_READONLY | PAGE_READWRITE, "Unknown", "Unknown --"},
    };
    for (const Case& c : cases) {
        char text[16];
        EXPECT_STREQ(ProtectionText(text, c.protect, false), c.plain);
        EXPECT_STREQ(ProtectionText(text, c.protect, true), c.marked);
    }
}

// A region line holds the base in uppercase hex with at least 8 digits, the type, the size in
// decimal (0x21000 is 135168), the block count, the protection and the module path. With no path,
// a base equal to the heap argument prints "Default Process Heap", and isStack prints "Thread
// Stack". Free regions omit blocks and protection. Block lines are indented and show the marked
// protection.
TEST(CrashReportText, RegionAndBlockLines) {
    CrashMemoryRegion image{};
    image.regionBase = 0x55d0a1b2c000;
    image.regionType = MEM_IMAGE;
    image.regionSize = 0x21000;
    image.blocks = 5;
    image.regionProtect = PAGE_READONLY;
    image.blockBase = 0x55d0a1b2c000;
    image.blockSize = 0x1000;
    image.blockType = MEM_IMAGE;
    image.blockProtect = PAGE_EXECUTE_READ;
    char text[600];
    FormatRegionLine(text, sizeof text, image, "/opt/kbo/KboRelay", 0);
    EXPECT_STREQ(text, "55D0A1B2C000     Image        135168      5  -R--     /opt/kbo/KboRelay");
    FormatBlockLine(text, sizeof text, image);
    EXPECT_STREQ(text, "   55D0A1B2C000  Image          4096         ER-- --");

    CrashMemoryRegion heap{};
    heap.regionBase = 0x1000000;
    heap.regionType = MEM_PRIVATE;
    heap.regionSize = 0x21000;
    heap.blocks = 1;
    heap.regionProtect = PAGE_READWRITE;
    FormatRegionLine(text, sizeof text, heap, nullptr, 0x1000000);
    EXPECT_STREQ(text, "01000000     Private      135168      1  -RW-     Default Process Heap");

    CrashMemoryRegion stack = heap;
    stack.regionBase = 0x7f0000000000;
    stack.blocks = 2;
    stack.isStack = true;
    FormatRegionLine(text, sizeof text, stack, nullptr, 0x1000000);
    EXPECT_STREQ(text, "7F0000000000     Private      135168      2  -RW-     Thread Stack");

    CrashMemoryRegion free{};
    free.regionBase = 0;
    free.regionSize = 0x10000;
    free.regionType = MEM_FREE;
    free.blockType = MEM_FREE;
    FormatRegionLine(text, sizeof text, free, nullptr, 0x1000000);
    EXPECT_STREQ(text, "00000000     Free          65536       ");
    FormatBlockLine(text, sizeof text, free);
    EXPECT_STREQ(text, "   00000000  Free              0         ");
}

// ---- This process's own memory map ----------------------------------------------

UINT ReportOwnStack(LPVOID param) {
    // The local lives on the new thread's stack, so the query describes that stack.
    int local = 0;
    auto* region = static_cast<CrashMemoryRegion*>(param);
    QueryMemoryRegion(reinterpret_cast<ULONG_PTR>(&local), region);
    return 0;
}

// A thread stack is reported as a private region with at least one guard block. The function's own
// image region has at least two blocks, and its base, but not base + 0x1000, resolves to the
// program's path.
TEST(CrashMemoryMap, RegionsOfThisProcess) {
    CrashMemoryRegion region;
    // A thread's stack: one region with its guard below.
    CWinThread* thread = AfxBeginThread(ReportOwnStack, &region, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    // CREATE_SUSPENDED lets auto-delete be switched off before the thread runs. The object then
    // outlives the thread, so its handle can be waited on and the object deleted here.
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    WaitForSingleObject(thread->m_hThread, INFINITE);
    delete thread;
    EXPECT_TRUE(region.isStack);
    EXPECT_GE(region.guardBlocks, 1u);
    EXPECT_EQ(region.regionType, MEM_PRIVATE);

    // The program's image: its base holds the ELF header and names the program.
    ASSERT_TRUE(QueryMemoryRegion(reinterpret_cast<ULONG_PTR>(&ReportOwnStack), &region));
    EXPECT_EQ(region.regionType, MEM_IMAGE);
    EXPECT_GE(region.blocks, 2u);
    char path[4096], program[4096];
    ASSERT_GT(plat::ModulePathAt(region.regionBase, path, sizeof path), 0u);
    ASSERT_GT(plat::ProgramPath(program, sizeof program), 0u);
    EXPECT_STREQ(path, program);
    EXPECT_EQ(plat::ModulePathAt(region.regionBase + 0x1000, path, sizeof path), 0u);

    // Committed, reserved and free memory of a mapping made here.
    const size_t page = 4096;
    // Three private pages: the third is unmapped, and the second is given PROT_NONE, which is
    // reported as reserved with a region of its own, one page long.
    auto* base =
        static_cast<char*>(::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ::munmap(base + 2 * page, page);
    ::mprotect(base + page, page, PROT_NONE);
    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(base, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.Protect, PAGE_READWRITE);
    EXPECT_EQ(info.Type, MEM_PRIVATE);
    EXPECT_EQ(info.BaseAddress, base);
    ASSERT_EQ(VirtualQuery(base + page + 10, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, MEM_RESERVE);
    EXPECT_EQ(info.BaseAddress, base + page);
    EXPECT_EQ(info.RegionSize, page);
    ::munmap(base, 2 * page);
    // Once unmapped, the range may be reused by another mapping, so only a free result is checked.
    ASSERT_TRUE(QueryMemoryRegion(reinterpret_cast<ULONG_PTR>(base), &region));
    if (region.regionType == MEM_FREE) {
        EXPECT_EQ(region.blocks, 0u);
    }
    // The lowest page is never mapped; the walk's first region is free.
    ASSERT_TRUE(QueryMemoryRegion(0, &region));
    EXPECT_EQ(region.regionType, MEM_FREE);
    EXPECT_EQ(region.regionBase, 0u);
    EXPECT_GT(region.regionSize, 0u);

    // Reads that would fault fail instead.
    char byte;
    // An unmapped address makes the read return false instead of faulting. A readable one copies
    // the byte.
    EXPECT_FALSE(plat::ReadOwnMemory(0x10, &byte, 1));
    EXPECT_TRUE(plat::ReadOwnMemory(reinterpret_cast<ULONG_PTR>(program), &byte, 1));
    EXPECT_EQ(byte, program[0]);
}

// The child arms the deadline and then waits forever. Its exit with status 255 can only come from
// the deadline ending it.
TEST(CrashProcessEnd, ADeadlineEndsAStuckProcessWithItsCode) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        plat::TerminateProcessAfter(1, 255);
        for (;;) ::pause();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
}

// The section starts with the Linux line, has every label, and ends with a " bytes" line followed
// by an empty line. User language and country print "?".
TEST(CrashSystemInformation, LinesAndLocales) {
    char text[4096];
    FormatSystemInformation(text, sizeof text);
    const std::string s = text;
    EXPECT_EQ(s.rfind("SYSTEM INFORMATION\r\n\r\nOperation System : Linux ", 0), 0u) << s;
    for (const char* label : {"Additional Info  : ", "System Directory : /usr/lib\r\n", "User Language    : ?\r\n",
                              "User Country     : ?\r\n", "System Language  : ", "Processor Arch.  : AMD64\r\n",
                              "Processor Level  : ", "Processor Rev.   : ", "Total Physical   : ",
                              "Free Physical    : ", "Total Page File  : ", "Free Page File   : "})
        EXPECT_NE(s.find(label), std::string::npos) << label;
    EXPECT_EQ(s.substr(s.size() - 10), " bytes\r\n\r\n");

    const char* saved = std::getenv("LC_ALL");
    const std::string restore = saved ? saved : "";
    struct Case {
        const char* locale;
        const char* language;
        const char* country;
    } cases[] = {
        {"de_DE.UTF-8", "German (Germany)", "Germany"},
        {"en_US", "English (United States)", "United States"},
        {"pt_BR.UTF-8@x", "Portuguese (Brazil)", "Brazil"},
        {"xx_YY.UTF-8", "xx (YY)", "YY"},
        {"fr", "French", "?"},
        {"C.UTF-8", "?", "?"},
        {"POSIX", "?", "?"},
    };
    // Language and country come from LC_ALL's language_COUNTRY part, with the encoding and
    // modifier ignored. Unknown codes are shown as they are, a bare language gives country "?",
    // and C or POSIX give "?" for both.
    for (const Case& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        char language[128] = "?", country[128] = "?";
        GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SLANGUAGE, language, sizeof language);
        GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SCOUNTRY, country, sizeof country);
        EXPECT_STREQ(language, c.language) << c.locale;
        EXPECT_STREQ(country, c.country) << c.locale;
    }
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    char small[4] = "?";
    // "German (Germany)" needs 17 bytes with its terminator, so a 4-byte buffer fails with 0. A
    // null buffer of size 0 returns the 17 bytes needed.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SLANGUAGE, small, sizeof small), 0);
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SLANGUAGE, nullptr, 0), 17);
    // Puts LC_ALL back to its saved text.
    setenv("LC_ALL", restore.c_str(), 1);
}

}  // namespace
