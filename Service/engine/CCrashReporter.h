// The crash reporter of KboRelay: one global object, constructed before the
// application starts, installs the unhandled-exception filter. When a thread
// fails (a fault, an abort, an uncaught C++ exception) the filter writes an
// unsent mail to the maker's support beside the program ("<program>.crash.
// <n hex>.eml", mode 0600: it holds raw memory) and ends the process with
// exit code 255. The first failing thread claims the report; any other waits
// until the process ends. Everything the filter uses is prepared at
// construction: it allocates nothing, reads memory only through calls that
// cannot fault, and a fault inside it ends the process with 255 at once.
#pragma once

#include <cstddef>

#include "platform/base/WinTypes.h"
#include "platform/crash/Crash.h"

// Reads size bytes at an address of this process; false when it cannot.
using CrashMemoryReader = bool (*)(ULONG_PTR address, void* out, size_t size);

// One allocation region of the address space and one block of it.
struct CrashMemoryRegion {
    ULONG_PTR regionBase = 0;
    DWORD regionProtect = 0;  // the allocation protection
    SIZE_T regionSize = 0;
    DWORD regionType = 0;
    DWORD blocks = 0;
    DWORD guardBlocks = 0;
    bool isStack = false;
    ULONG_PTR blockBase = 0;
    SIZE_T blockSize = 0;
    DWORD blockProtect = 0;
    DWORD blockType = 0;
};

class CCrashReporter {
public:
    // Reads the program's path and version and installs the filter.
    CCrashReporter();
    ~CCrashReporter() = default;
    CCrashReporter(const CCrashReporter&) = delete;
    CCrashReporter& operator=(const CCrashReporter&) = delete;

    // Writes the report and ends the process with 255; never returns.
    static LONG UnhandledExceptionFilter(EXCEPTION_POINTERS* pointers);

    // The section writers, each to the report file.
    static void WriteErrorDescription();
    static void WriteRegisters();
    static void WriteCodeBytes();
    static void WriteStackBytes();
    static void WriteSystemInformation();
    static void WriteModules();
    static void WriteMemoryMap();

    // The version text of the subject ("?.?.?.?" when unknown).
    static const char* VersionText();
};

// ---- Pure formatting, shared by the section writers and their tests --------------
// Every formatter writes a NUL-ended text of at most size - 1 characters and
// returns its length.

// RFC 822 date of a local time whose offset from UTC (east positive, in
// minutes) is given: "Thu, 1 Jan 2026 09:05:03 +0100". out holds 32 bytes.
size_t FormatRfc822Date(char* out, const SYSTEMTIME& local, LONG offsetMinutes);
// The description text of an exception ("divide by zero", "N/A", ...).
size_t DescribeException(char* out, size_t size, const EXCEPTION_RECORD& record);
size_t FormatErrorDescription(char* out, size_t size, const EXCEPTION_RECORD& record);
size_t FormatRegisters(char* out, size_t size, const CONTEXT& context);
// The 512 bytes around the instruction pointer / the 128 32-bit values
// around the stack pointer, read through reader.
size_t FormatCodeBytes(char* out, size_t size, const CONTEXT& context, CrashMemoryReader reader);
size_t FormatStackBytes(char* out, size_t size, const CONTEXT& context, CrashMemoryReader reader);
size_t FormatSystemInformation(char* out, size_t size);

// ---- The memory map --------------------------------------------------------------

bool NormalizedVirtualQuery(ULONG_PTR address, MEMORY_BASIC_INFORMATION* info);
bool QueryMemoryRegion(ULONG_PTR address, CrashMemoryRegion* region);
void QueryRegionBlocks(ULONG_PTR address, CrashMemoryRegion* region);
// Seven characters: "Private", "Mapped ", "Image  ", "Reserve", "Free   ",
// "Unknown".
const char* MemoryTypeText(DWORD type);
// "-RW-" and kin (guard and no-cache ignored); with marks followed by a
// blank, "G" or "-" and "N" or "-". out holds 16 bytes.
const char* ProtectionText(char* out, DWORD protect, bool marks);
// modulePath: the path of the module loaded at the region's base, or null;
// processHeap: the process heap's base.
size_t FormatRegionLine(char* out, size_t size, const CrashMemoryRegion& region, const char* modulePath,
                        ULONG_PTR processHeap);
size_t FormatBlockLine(char* out, size_t size, const CrashMemoryRegion& region);
