// The crash reporter: the report's text and the filter that writes it.
#include "Service/engine/CCrashReporter.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/version/Version.h"

namespace {

// The support address, team name and web page that the filter writes into the report's mail
// header; the address fills the To line, the forwarding hint and the signature.
constexpr char kSupportAddress[] = "support@vantrel.com";
constexpr char kSupportTeam[] = "Vantrel Korbano Support Team";
constexpr char kSupportWeb[] = "http://www.vantrel.com/korbano/support/";
// Each report section ends with this line, and two of them frame the space for the user's comment.
// It is 74 dashes and CRLF; the assertion checks the 76 characters, since sizeof counts the
// terminating zero.
constexpr char kSeparator[] = "--------------------------------------------------------------------------\r\n";
static_assert(sizeof kSeparator - 1 == 76);

// The longest path the system gives and the room behind it for the report
// name's ".crash.<counter>.eml".
constexpr size_t kMaxPath = 4096;
// The name search stops after this many existing reports (or at once when
// a name cannot be created for another reason than that it exists).
constexpr unsigned kMaxReportNames = 0x1000;
// The exit code of every path that ends the process from the filter, whether or not a report was
// written.
constexpr LONG kReportExitCode = 255;
// The filter arms a timer with this many seconds before it writes anything; when the timer runs
// out, the process ends with kReportExitCode.
constexpr unsigned kReportTimeLimitSeconds = 60;

// Prepared at construction; the filter only fills them.
char g_programPath[kMaxPath + 1];
// Room for four 16-bit parts in "%u.%u.%u.%u": at most 23 characters and the zero.
char g_versionText[28];
// Holds "<program>.crash." and then the hex counter and ".eml"; the 64 extra bytes are the room
// for that tail.
char g_reportName[kMaxPath + 64];
size_t g_reportStem = 0;  // length of "<program>.crash."
// Static buffers, so the filter needs no heap or stack room for the text it formats.
char g_headerBuffer[4096];
char g_sectionBuffer[16384];
char g_lineBuffer[kMaxPath + 256];
// Stays -1 until CreateReportFile opens the report; the filter opens it only when it is still -1.
int g_reportFile = -1;
// Set by the filter before the sections run; each Write* section reads the exception from here.
EXCEPTION_POINTERS* g_pointers = nullptr;
// The thread that writes the report (0: none yet).
std::atomic<long> g_reportThread{0};

// Appends formatted text to a fixed buffer, cutting what does not fit.
class Text {
public:
    // The buffer reads as an empty string at once; a zero size leaves it untouched, and every Add
    // then does nothing.
    Text(char* out, size_t size) : out_(out), size_(size) {
        if (size_) out_[0] = '\0';
    }
    __attribute__((format(printf, 2, 3))) void Add(const char* format, ...) {
        // A full buffer (length size-1) takes no more text.
        if (len_ + 1 >= size_) return;
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length it wanted, not the length it wrote, so the next line clamps
        // it. For example, size 10, length 6 and 8 new characters: 3 fit, 6+8 is not below 10, and
        // the length becomes 9.
        const int n = std::vsnprintf(out_ + len_, size_ - len_, format, args);
        va_end(args);
        // A negative result is a formatting error; the length is left as it was.
        if (n < 0) return;
        len_ = len_ + static_cast<size_t>(n) < size_ ? len_ + static_cast<size_t>(n) : size_ - 1;
    }
    size_t Length() const { return len_; }

private:
    char* out_;
    size_t size_;
    size_t len_ = 0;
};

using ULL = unsigned long long;

struct CodeText {
    DWORD code;
    const char* text;
};
// Searched from the top by DescribeException; an access violation is not listed, because its text
// needs the record's operands.
constexpr CodeText kDescriptions[] = {
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "attempt to access an array element that is out of bounds"},
    {EXCEPTION_BREAKPOINT, "a breakpoint was encountered"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "attempt to read/write data that is misaligned"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "one of the operands in a floating-point operation is denormal"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating-point divide by zero"},
    {EXCEPTION_FLT_INEXACT_RESULT, "floating-point operation result be represented exactly"},
    {EXCEPTION_FLT_INVALID_OPERATION, "floating-point exception"},
    {EXCEPTION_FLT_OVERFLOW, "floating-point operation exponent is greater than the magnitude allowed"},
    {EXCEPTION_FLT_STACK_CHECK, "floating-point stack overflow/underflow"},
    {EXCEPTION_FLT_UNDERFLOW, "floating-point operation exponent is less than the magnitude allowed"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "invalid instruction"},
    {EXCEPTION_IN_PAGE_ERROR, "attempt to access a page that was not present"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "divide by zero"},
    {EXCEPTION_INT_OVERFLOW, "integer overflow"},
    {EXCEPTION_INVALID_DISPOSITION, "an exception handler returned an invalid disposition to the exception dispatcher"},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "attempt to continue execution after a noncontinuable exception"},
    {EXCEPTION_PRIV_INSTRUCTION, "priveleged instruction"},
    {EXCEPTION_SINGLE_STEP, "a trace trap occured"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
};

// Indexed by SYSTEMTIME's wDayOfWeek (0 is Sunday) and by wMonth-1.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Every section writes through here into g_reportFile; the result of the write is not checked.
void Write(const char* text, size_t length) { plat::WriteAllBytes(g_reportFile, text, length); }
void WriteText(const char* text) { Write(text, std::strlen(text)); }

// The file version of a module as "%u.%u.%u.%u"; empty when it has none.
// Reads the file: only at construction.
void ReadModuleVersion(const char* path, char* out, size_t size) {
    // Emptied first, so each early return leaves an empty version text.
    out[0] = '\0';
    DWORD handle = 0;
    // A size of zero means the module has no version resource.
    const DWORD length = GetFileVersionInfoSizeA(path, &handle);
    if (length == 0) return;
    std::vector<BYTE> block(length);
    if (!GetFileVersionInfoA(path, handle, length, block.data())) return;
    LPVOID value = nullptr;
    UINT valueLength = 0;
    // The root block "\\" holds the fixed file info; a value shorter than that structure is
    // rejected.
    if (!VerQueryValueA(block.data(), "\\", &value, &valueLength) || valueLength < sizeof(VS_FIXEDFILEINFO)) return;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    std::snprintf(out, size, "%u.%u.%u.%u", info->dwFileVersionMS >> 16, info->dwFileVersionMS & 0xFFFF,
                  info->dwFileVersionLS >> 16, info->dwFileVersionLS & 0xFFFF);
}

// The versions of the modules loaded at construction that have one (the
// filter cannot read files into memory of its own).
struct KnownVersion {
    char path[kMaxPath + 1];
    char text[28];
};
// Up to eight modules; any further one shows an empty version in the report.
KnownVersion g_knownVersions[8];
size_t g_knownVersionCount = 0;

// Exact string match on the full path; the empty string when the module was not learned.
const char* KnownVersionOf(const char* path) {
    for (size_t i = 0; i < g_knownVersionCount; ++i)
        if (std::strcmp(g_knownVersions[i].path, path) == 0) return g_knownVersions[i].text;
    return "";
}

// Walks the address space upward from 0, one allocation at a time. For each image region it reads
// the module's version from its file. A slot is counted only when a version was found, so a module
// without one lets the next use that slot.
void LearnModuleVersions() {
    CrashMemoryRegion region;
    char path[kMaxPath + 1];
    for (ULONG_PTR address = 0; QueryMemoryRegion(address, &region);) {
        if (region.regionType == MEM_IMAGE && g_knownVersionCount < std::size(g_knownVersions) &&
            plat::ModulePathAt(region.regionBase, path, sizeof path) > 0) {
            KnownVersion& known = g_knownVersions[g_knownVersionCount];
            ReadModuleVersion(path, known.text, sizeof known.text);
            if (known.text[0]) {
                std::snprintf(known.path, sizeof known.path, "%s", path);
                ++g_knownVersionCount;
            }
        }
        // The walk moves to the end of the region; when that end does not lie above the current
        // address (a wrap at the top or a zero size), the walk stops instead of looping.
        const ULONG_PTR next = region.regionBase + region.regionSize;
        if (next <= address) break;
        address = next;
    }
}

// Splits only at '/'; a path without one is returned whole.
const char* FileNameOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The thread tag that claims the report in the filter.
long CurrentThread() { return static_cast<long>(plat::SignalSafeThreadId()); }

// Finds the first free report name and creates it; false when none can be
// made (an unwritable folder, or too many reports).
bool CreateReportFile() {
    // The counter is written over whatever follows the stem, within the room left in g_reportName.
    char* counter = g_reportName + g_reportStem;
    const size_t room = sizeof g_reportName - g_reportStem;
    for (unsigned n = 0; n < kMaxReportNames; ++n) {
        // Hex counter: the names run "<program>.crash.0.eml", "…1.eml", and so on up to
        // "…fff.eml", which gives 0x1000 tries.
        std::snprintf(counter, room, "%x.eml", n);
        bool nameTaken = false;
        // Creates only a file that does not exist yet; nameTaken tells that the name is in use,
        // and the next counter is then tried.
        g_reportFile = plat::CreateNewPrivateFile(g_reportName, &nameTaken);
        if (g_reportFile >= 0) return true;
        // Any other failure (such as an unwritable folder) ends the search at once.
        if (!nameTaken) return false;
    }
    return false;
}

}  // namespace

// ---- Pure formatting ------------------------------------------------------------------

size_t FormatRfc822Date(char* out, const SYSTEMTIME& local, LONG offsetMinutes) {
    // The modulo keeps the day index inside the table; a month outside 1..12 prints as "Jan".
    const char* day = kDayNames[local.wDayOfWeek % 7];
    const char* month = kMonthNames[(local.wMonth >= 1 && local.wMonth <= 12 ? local.wMonth : 1) - 1];
    // Sign and minutes are split: an offset of -330 gives '-' and 330, so 330/60=5 and 330%60=30
    // print as "-0530"; the %100 keeps the hours at two digits.
    const char sign = offsetMinutes < 0 ? '-' : '+';
    const unsigned magnitude =
        static_cast<unsigned>(offsetMinutes < 0 ? -static_cast<long>(offsetMinutes) : offsetMinutes);
    // The caller's buffer must hold 32 bytes; a longer date is cut there.
    Text text(out, 32);
    text.Add("%s, %u %s %u %02u:%02u:%02u %c%02u%02u", day, local.wDay, month, local.wYear, local.wHour, local.wMinute,
             local.wSecond, sign, magnitude / 60 % 100, magnitude % 60);
    return text.Length();
}

// The table's text first. For an access violation, ExceptionInformation[0] non-zero means a write
// and [1] is the address. Any other code gives "N/A".
size_t DescribeException(char* out, size_t size, const EXCEPTION_RECORD& record) {
    Text text(out, size);
    for (const CodeText& entry : kDescriptions) {
        if (entry.code == record.ExceptionCode) {
            text.Add("%s", entry.text);
            return text.Length();
        }
    }
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
        text.Add("attempt to %s data at address 0x%08llX", record.ExceptionInformation[0] ? "write" : "read",
                 static_cast<ULL>(record.ExceptionInformation[1]));
    else
        text.Add("N/A");
    return text.Length();
}

// The description is built in its own 128-byte buffer and then placed after the code and the
// address; the template adds the closing period.
size_t FormatErrorDescription(char* out, size_t size, const EXCEPTION_RECORD& record) {
    char description[128];
    DescribeException(description, sizeof description, record);
    Text text(out, size);
    text.Add(
        "BRIEF ERROR DESCRIPTION\r\n\r\nError code  : 0x%08X\r\nAddress     : 0x%08llX\r\nDescription : %s.\r\n\r\n",
        record.ExceptionCode, static_cast<ULL>(reinterpret_cast<ULONG_PTR>(record.ExceptionAddress)), description);
    return text.Length();
}

// Each register is widened to unsigned long long for %08llX, which prints at least eight hex
// digits and more when the value needs them; segment and flag fields are 16 or 32 bits and print
// directly.
size_t FormatRegisters(char* out, size_t size, const CONTEXT& c) {
    Text text(out, size);
    text.Add(
        "REGISTERS\r\n\r\n"
        "EAX=%08llX CS=%04X EIP=%08llX EFLGS=%08X\r\n"
        "EBX=%08llX SS=%04X ESP=%08llX EBP=%08llX\r\n"
        "ECX=%08llX DS=%04X ESI=%08llX FS=%04X\r\n"
        "EDX=%08llX ES=%04X EDI=%08llX GS=%04X\r\n\r\n"
        "DR0=%08llX DR3=%08llX CFLGS=%08X\r\n"
        "DR1=%08llX DR6=%08llX\r\n"
        "DR2=%08llX DR7=%08llX\r\n\r\n",
        static_cast<ULL>(c.Rax), c.SegCs, static_cast<ULL>(c.Rip), c.EFlags, static_cast<ULL>(c.Rbx), c.SegSs,
        static_cast<ULL>(c.Rsp), static_cast<ULL>(c.Rbp), static_cast<ULL>(c.Rcx), c.SegDs, static_cast<ULL>(c.Rsi),
        c.SegFs, static_cast<ULL>(c.Rdx), c.SegEs, static_cast<ULL>(c.Rdi), c.SegGs, static_cast<ULL>(c.Dr0),
        static_cast<ULL>(c.Dr3), c.ContextFlags, static_cast<ULL>(c.Dr1), static_cast<ULL>(c.Dr6),
        static_cast<ULL>(c.Dr2), static_cast<ULL>(c.Dr7));
    return text.Length();
}

namespace {

// The dump of count items of width bytes (1 or 4) from 128 bytes below the
// marked address, rounded down to 16, sixteen bytes a line.
size_t DumpAround(Text& text, ULONG_PTR marked, unsigned width, unsigned count, CrashMemoryReader reader) {
    // Starts 128 bytes below the marked address, rounded down to 16: 0x1234 gives 0x11B4, then
    // 0x11B0. An address below 128 starts the dump at 0.
    ULONG_PTR start = marked >= 128 ? (marked - 128) & ~ULONG_PTR{15} : 0;
    for (unsigned i = 0; i < count; ++i) {
        const ULONG_PTR a = start + static_cast<ULONG_PTR>(i) * width;
        // Each 16-byte boundary opens a line with its address; the space after the colon is left
        // out when the marked item comes first, because its '>' takes that place.
        if (a % 16 == 0) {
            text.Add("%08llx:", static_cast<ULL>(a));
            if (a != marked) text.Add(" ");
        }
        DWORD value = 0;
        // The first unreadable item ends the dump with "<unavailable>", so no line shows guessed
        // bytes.
        if (!reader(a, &value, width)) {
            text.Add("<unavailable>\r\n");
            break;
        }
        // The marked item is framed as ">xx<"; the item before it gets no trailing space, so the
        // '>' stands where the space would be.
        if (a == marked)
            text.Add(width == 1 ? ">%02x<" : ">%08x<", value);
        else {
            text.Add(width == 1 ? "%02x" : "%08x", value);
            if (a + width != marked) text.Add(" ");
        }
        // The line breaks after the last item of each 16 bytes: offset 15 for bytes, offset 12 for
        // 4-byte words.
        if (a % 16 == 16 - width) text.Add("\r\n");
    }
    text.Add("\r\n");
    return text.Length();
}

}  // namespace

// 512 single bytes: 128 below the instruction pointer (after rounding) and the rest from there on.
size_t FormatCodeBytes(char* out, size_t size, const CONTEXT& context, CrashMemoryReader reader) {
    Text text(out, size);
    text.Add("BYTES AT CS:EIP (%04x:%08llx)\r\n\r\n", context.SegCs, static_cast<ULL>(context.Rip));
    return DumpAround(text, context.Rip, 1, 512, reader);
}

// 128 four-byte words, 512 bytes around the stack pointer, with the word at the pointer marked.
size_t FormatStackBytes(char* out, size_t size, const CONTEXT& context, CrashMemoryReader reader) {
    Text text(out, size);
    text.Add("BYTES AT SS:ESP (%04x:%08llx)\r\n\r\n", context.SegSs, static_cast<ULL>(context.Rsp));
    return DumpAround(text, context.Rsp, 4, 128, reader);
}

size_t FormatSystemInformation(char* out, size_t size) {
    Text text(out, size);
    text.Add("SYSTEM INFORMATION\r\n\r\n");
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    const char* platform = "Unknown";
    switch (version.dwPlatformId) {
        case VER_PLATFORM_WIN32_NT: platform = "Windows NT"; break;
        case VER_PLATFORM_WIN32_WINDOWS: platform = "Windows 9x"; break;
        case VER_PLATFORM_WIN32s: platform = "Win32s"; break;
        case VER_PLATFORM_LINUX: platform = "Linux"; break;
        default: break;
    }
    text.Add("Operation System : %s %u.%u build %u\r\n", platform, version.dwMajorVersion, version.dwMinorVersion,
             version.dwBuildNumber & 0xFFFF);
    text.Add("Additional Info  : %s\r\n", version.szCSDVersion);
    char directory[261] = "";
    GetSystemDirectoryA(directory, sizeof directory);
    text.Add("System Directory : %s\r\n", directory);
    struct LocaleLine {
        const char* label;
        LCID locale;
        LCTYPE type;
    };
    constexpr LocaleLine kLocaleLines[] = {
        {"User Language    : %s\r\n", LOCALE_USER_DEFAULT, LOCALE_SLANGUAGE},
        {"User Country     : %s\r\n", LOCALE_USER_DEFAULT, LOCALE_SCOUNTRY},
        {"System Language  : %s\r\n", LOCALE_SYSTEM_DEFAULT, LOCALE_SLANGUAGE},
        {"System Country   : %s\r\n", LOCALE_SYSTEM_DEFAULT, LOCALE_SCOUNTRY},
    };
    for (const LocaleLine& line : kLocaleLines) {
        // Starts as "?" and is printed as the lookup leaves it.
        char value[128] = "?";
        GetLocaleInfoA(line.locale, line.type, value, sizeof value);
        // Each label is itself the format string, with one %s for the value.
        text.Add(line.label, value);
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const char* architecture = "Unknown";
    switch (system.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_INTEL: architecture = "Intel"; break;
        case PROCESSOR_ARCHITECTURE_MIPS: architecture = "MIPS"; break;
        case PROCESSOR_ARCHITECTURE_ALPHA: architecture = "Alpha"; break;
        case PROCESSOR_ARCHITECTURE_PPC: architecture = "PowerPC"; break;
        case PROCESSOR_ARCHITECTURE_IA64: architecture = "IA64"; break;
        case PROCESSOR_ARCHITECTURE_AMD64: architecture = "AMD64"; break;
        default: break;
    }
    text.Add("Processor Arch.  : %s\r\n", architecture);
    text.Add("Processor Level  : %u\r\n", system.wProcessorLevel);
    text.Add("Processor Rev.   : %u\r\n", system.wProcessorRevision);
    MEMORYSTATUS memory;
    GlobalMemoryStatus(&memory);
    text.Add("Total Physical   : %llu bytes\r\n", static_cast<ULL>(memory.dwTotalPhys));
    text.Add("Free Physical    : %llu bytes\r\n", static_cast<ULL>(memory.dwAvailPhys));
    text.Add("Total Page File  : %llu bytes\r\n", static_cast<ULL>(memory.dwTotalPageFile));
    text.Add("Free Page File   : %llu bytes\r\n", static_cast<ULL>(memory.dwAvailPageFile));
    text.Add("\r\n");
    return text.Length();
}

// ---- The memory map -----------------------------------------------------------------

bool NormalizedVirtualQuery(ULONG_PTR address, MEMORY_BASIC_INFORMATION* info) {
    // False when the query fails; the memory walks stop there.
    if (VirtualQuery(reinterpret_cast<LPCVOID>(address), info, sizeof *info) != sizeof *info) return false;
    auto base = reinterpret_cast<ULONG_PTR>(info->AllocationBase);
    // An allocation base or a region size ending in 0xFFF is moved up by one: a size of 0x1FFF
    // becomes 0x2000.
    if ((base & 0xFFF) == 0xFFF) info->AllocationBase = reinterpret_cast<PVOID>(base + 1);
    if ((info->RegionSize & 0xFFF) == 0xFFF) info->RegionSize += 1;
    // A region that is not free but has no allocation protection is shown as read-only.
    if (info->State != MEM_FREE && info->AllocationProtect == 0) info->AllocationProtect = PAGE_READONLY;
    return true;
}

// Sums the consecutive blocks that share the allocation base of address, from that base until a
// free block or another allocation begins. It counts the blocks and the guard blocks, and keeps
// the protections of the last four blocks, with 0 for a reserved one.
void QueryRegionBlocks(ULONG_PTR address, CrashMemoryRegion* region) {
    MEMORY_BASIC_INFORMATION info;
    if (!NormalizedVirtualQuery(address, &info)) return;
    const auto base = reinterpret_cast<ULONG_PTR>(info.AllocationBase);
    region->regionBase = base;
    region->regionType = info.Type;
    region->regionSize = 0;
    region->blocks = 0;
    region->guardBlocks = 0;
    DWORD window[4] = {};
    ULONG_PTR next = base;
    while (NormalizedVirtualQuery(next, &info) && reinterpret_cast<ULONG_PTR>(info.AllocationBase) == base &&
           info.State != MEM_FREE) {
        ++region->blocks;
        region->regionSize += info.RegionSize;
        if (info.Protect & PAGE_GUARD) ++region->guardBlocks;
        // While the type is still private, each later block's type replaces it; the first other
        // type stays.
        if (region->regionType == MEM_PRIVATE) region->regionType = info.Type;
        // Shifts the window left by one entry, so window[3] always holds the latest block.
        std::memmove(window, window + 1, sizeof window - sizeof window[0]);
        window[3] = info.State == MEM_RESERVE ? 0 : info.Protect;
        const ULONG_PTR after = reinterpret_cast<ULONG_PTR>(info.BaseAddress) + info.RegionSize;
        // Stops when the next block would not lie above the current one.
        if (after <= next) break;
        next = after;
    }
    // A thread stack is recognised by a guard block, or by the last four blocks reading reserved,
    // no-access, read-write, reserved.
    region->isStack = region->guardBlocks > 0 || (region->blocks >= 4 && window[0] == 0 && window[1] == PAGE_NOACCESS &&
                                                  window[2] == PAGE_READWRITE && window[3] == 0);
}

// Fills the block at address and then its whole allocation; a free range is its own region. False
// only when the query at address fails, which ends the callers' walks.
bool QueryMemoryRegion(ULONG_PTR address, CrashMemoryRegion* region) {
    MEMORY_BASIC_INFORMATION info;
    if (!NormalizedVirtualQuery(address, &info)) return false;
    *region = CrashMemoryRegion{};
    switch (info.State) {
        case MEM_COMMIT:
            region->blockBase = reinterpret_cast<ULONG_PTR>(info.BaseAddress);
            region->blockSize = info.RegionSize;
            region->blockProtect = info.Protect;
            region->blockType = info.Type;
            break;
        case MEM_RESERVE:
            region->blockBase = reinterpret_cast<ULONG_PTR>(info.BaseAddress);
            region->blockSize = info.RegionSize;
            region->blockProtect = info.AllocationProtect;
            region->blockType = MEM_RESERVE;
            break;
        default: region->blockType = MEM_FREE; break;
    }
    if (info.State == MEM_FREE) {
        region->regionBase = reinterpret_cast<ULONG_PTR>(info.BaseAddress);
        region->regionProtect = info.AllocationProtect;
        region->regionSize = info.RegionSize;
        region->regionType = MEM_FREE;
    } else {
        region->regionProtect = info.AllocationProtect;
        QueryRegionBlocks(address, region);
    }
    return true;
}

// Each text is padded to seven characters to keep the map's columns aligned.
const char* MemoryTypeText(DWORD type) {
    switch (type) {
        case MEM_PRIVATE: return "Private";
        case MEM_MAPPED: return "Mapped ";
        case MEM_IMAGE: return "Image  ";
        case MEM_RESERVE: return "Reserve";
        case MEM_FREE: return "Free   ";
        default: return "Unknown";
    }
}

// Guard and no-cache are masked off before the switch, so they do not hide the base protection;
// with marks, " GN" style flags follow. out must hold 16 bytes.
const char* ProtectionText(char* out, DWORD protect, bool marks) {
    const char* text = "Unknown";
    switch (protect & ~(PAGE_GUARD | PAGE_NOCACHE)) {
        case PAGE_NOACCESS: text = "----"; break;
        case PAGE_READONLY: text = "-R--"; break;
        case PAGE_READWRITE: text = "-RW-"; break;
        case PAGE_WRITECOPY: text = "-RWC"; break;
        case PAGE_EXECUTE: text = "E---"; break;
        case PAGE_EXECUTE_READ: text = "ER--"; break;
        case PAGE_EXECUTE_READWRITE: text = "ERW-"; break;
        case PAGE_EXECUTE_WRITECOPY: text = "ERWC"; break;
        default: break;
    }
    Text line(out, 16);
    line.Add("%s", text);
    if (marks) line.Add(" %c%c", protect & PAGE_GUARD ? 'G' : '-', protect & PAGE_NOCACHE ? 'N' : '-');
    return out;
}

// Base, type and size; for allocated regions also the block count and the allocation protection.
// Then the module path, or the process-heap or thread-stack label where they apply.
size_t FormatRegionLine(char* out, size_t size, const CrashMemoryRegion& region, const char* modulePath,
                        ULONG_PTR processHeap) {
    Text text(out, size);
    text.Add("%08llX     %s  %10llu  ", static_cast<ULL>(region.regionBase), MemoryTypeText(region.regionType),
             static_cast<ULL>(region.regionSize));
    if (region.regionType != MEM_FREE) {
        char protection[16];
        text.Add("%5u  %s", region.blocks, ProtectionText(protection, region.regionProtect, false));
    }
    text.Add("     ");
    if (modulePath) text.Add("%s", modulePath);
    if (processHeap && region.regionBase == processHeap) text.Add("Default Process Heap");
    if (region.isStack) text.Add("Thread Stack");
    return text.Length();
}

// Indented under its region line, with the protection and its guard and no-cache marks.
size_t FormatBlockLine(char* out, size_t size, const CrashMemoryRegion& region) {
    Text text(out, size);
    text.Add("   %08llX  %s  %10llu         ", static_cast<ULL>(region.blockBase), MemoryTypeText(region.blockType),
             static_cast<ULL>(region.blockSize));
    if (region.blockType != MEM_FREE) {
        char protection[16];
        text.Add("%s", ProtectionText(protection, region.blockProtect, true));
    }
    return text.Length();
}

// ---- The reporter -------------------------------------------------------------------

CCrashReporter::CCrashReporter() {
    // The program path is used only when it fits with room to spare; otherwise the version text
    // stays unknown.
    const DWORD length = plat::ProgramPath(g_programPath, sizeof g_programPath);
    if (length > 0 && length < sizeof g_programPath - 1) {
        // Versions are read now, because the filter reads no files.
        LearnModuleVersions();
        std::snprintf(g_versionText, sizeof g_versionText, "%s", KnownVersionOf(g_programPath));
    }
    if (!g_versionText[0]) std::snprintf(g_versionText, sizeof g_versionText, "?.?.?.?");
    Text name(g_reportName, sizeof g_reportName);
    // The stem is measured once; CreateReportFile writes each counter behind it.
    name.Add("%s.crash.", g_programPath);
    g_reportStem = name.Length();
    // The zone's rules are loaded now, so the filter's local time needs no
    // memory of its own.
    SYSTEMTIME local;
    LONG offset;
    plat::LocalTimeWithOffset(&local, &offset);
    // Installed last, so the filter only finds globals that are already prepared.
    SetUnhandledExceptionFilter(&CCrashReporter::UnhandledExceptionFilter);
}

const char* CCrashReporter::VersionText() { return g_versionText; }

// Claims the report for this thread, arms the time limit, opens the file, writes the mail header
// and then each section with a separator, and ends the process.
LONG CCrashReporter::UnhandledExceptionFilter(EXCEPTION_POINTERS* pointers) {
    const long self = CurrentThread();
    long owner = 0;
    // Only one thread writes the report; on failure, owner receives the thread that holds it.
    if (!g_reportThread.compare_exchange_strong(owner, self)) {
        // A fault while this thread writes the report: end now. Another
        // thread's report: wait for it to end the process.
        if (owner == self) TerminateProcess(GetCurrentProcess(), kReportExitCode);
        plat::WaitForProcessEnd();
    }
    // A report that cannot finish (a lock the failed thread held) must not
    // keep the process alive.
    plat::TerminateProcessAfter(kReportTimeLimitSeconds, kReportExitCode);
    // The file is opened on the first entry only; when no name can be made, the process ends
    // without a report.
    if (g_reportFile < 0 && !CreateReportFile()) TerminateProcess(GetCurrentProcess(), kReportExitCode);

    SYSTEMTIME local;
    LONG offset = 0;
    char date[32];
    // When the local time cannot be read, the offset is 0.
    if (!plat::LocalTimeWithOffset(&local, &offset)) offset = 0;
    FormatRfc822Date(date, local, offset);
    Text header(g_headerBuffer, sizeof g_headerBuffer);
    header.Add(
        "To: <%s>\r\n"
        "Subject: (!) Crash report for Korbano v%s\r\n"
        "Date: %s\r\n"
        "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
        "X-Unsent: 1\r\n"
        "X-Priority: 1\r\n"
        "X-MSMail-Priority: High\r\n"
        "\r\n"
        "This message contain technical information about program execution error.\r\n"
        "Please, press the \"Send\" button in your mailer to send this message to\r\n"
        "Korbano on-line support. If \"Send\" button is disabled,\r\n"
        "please forward this message to %s.\r\n"
        "\r\n"
        "We will be glad to receive this crash report from you in any form.\r\n"
        "This report does NOT CONTAIN any CONFIDENTIAL information. You can insert\r\n"
        "your comment in this message between first and second horizontal lines below.\r\n"
        "\r\n"
        "Thank you,\r\n"
        "%s,\r\n"
        "E-mail: %s\r\n"
        "WWW: %s\r\n"
        "\r\n"
        "PLEASE, INSERT YOUR COMMENT HERE:\r\n",
        kSupportAddress, g_versionText, date, kSupportAddress, kSupportTeam, kSupportAddress, kSupportWeb);
    // Header, separator, an empty line, separator: the user's comment goes between the two lines,
    // as the header text asks.
    Write(g_headerBuffer, header.Length());
    WriteText(kSeparator);
    WriteText("\r\n");
    WriteText(kSeparator);

    g_pointers = pointers;
    // The order of the report's sections; a section that has nothing to write is still followed by
    // its separator.
    void (*const sections[])() = {WriteErrorDescription,  WriteRegisters, WriteCodeBytes, WriteStackBytes,
                                  WriteSystemInformation, WriteModules,   WriteMemoryMap};
    for (auto section : sections) {
        section();
        WriteText(kSeparator);
    }
    // The file is closed before the process is ended, so the report is complete on disk.
    plat::CloseFile(g_reportFile);
    TerminateProcess(GetCurrentProcess(), kReportExitCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

void CCrashReporter::WriteErrorDescription() {
    // Without an exception record, the section writes nothing.
    if (!g_pointers || !g_pointers->ExceptionRecord) return;
    Write(g_sectionBuffer,
          FormatErrorDescription(g_sectionBuffer, sizeof g_sectionBuffer, *g_pointers->ExceptionRecord));
}

void CCrashReporter::WriteRegisters() {
    if (!g_pointers || !g_pointers->ContextRecord) return;
    Write(g_sectionBuffer, FormatRegisters(g_sectionBuffer, sizeof g_sectionBuffer, *g_pointers->ContextRecord));
}

void CCrashReporter::WriteCodeBytes() {
    // A zero instruction pointer has no bytes to show, and the section is skipped.
    if (!g_pointers || !g_pointers->ContextRecord || !g_pointers->ContextRecord->Rip) return;
    Write(g_sectionBuffer,
          FormatCodeBytes(g_sectionBuffer, sizeof g_sectionBuffer, *g_pointers->ContextRecord, plat::ReadOwnMemory));
}

void CCrashReporter::WriteStackBytes() {
    if (!g_pointers || !g_pointers->ContextRecord || !g_pointers->ContextRecord->Rsp) return;
    Write(g_sectionBuffer,
          FormatStackBytes(g_sectionBuffer, sizeof g_sectionBuffer, *g_pointers->ContextRecord, plat::ReadOwnMemory));
}

void CCrashReporter::WriteSystemInformation() {
    Write(g_sectionBuffer, FormatSystemInformation(g_sectionBuffer, sizeof g_sectionBuffer));
}

// One tab-separated line per module: base, file name, the version learned at construction (empty
// if none) and the full path.
void CCrashReporter::WriteModules() {
    WriteText("MODULES\r\n\r\n");
    CrashMemoryRegion region;
    char path[kMaxPath + 1];
    for (ULONG_PTR address = 0; QueryMemoryRegion(address, &region);) {
        if (plat::ModulePathAt(region.regionBase, path, sizeof path) > 0) {
            Text line(g_lineBuffer, sizeof g_lineBuffer);
            line.Add("%08llx %s\t%s\t%s\r\n", static_cast<ULL>(region.regionBase), FileNameOf(path),
                     KnownVersionOf(path), path);
            Write(g_lineBuffer, line.Length());
        }
        const ULONG_PTR next = region.regionBase + region.regionSize;
        if (next <= address) break;
        address = next;
    }
    WriteText("\r\n");
}

void CCrashReporter::WriteMemoryMap() {
    WriteText("MEMORY MAP\r\n\r\n");
    // Its base marks the region that FormatRegionLine labels as the default heap.
    const auto heap = reinterpret_cast<ULONG_PTR>(GetProcessHeap());
    CrashMemoryRegion region;
    char path[kMaxPath + 1];
    for (ULONG_PTR address = 0; QueryMemoryRegion(address, &region);) {
        const bool module =
            region.regionType != MEM_FREE && plat::ModulePathAt(region.regionBase, path, sizeof path) > 0;
        size_t n = FormatRegionLine(g_lineBuffer, sizeof g_lineBuffer - 2, region, module ? path : nullptr, heap);
        Write(g_lineBuffer, n);
        WriteText("\r\n");
        const ULONG_PTR next = region.regionBase + region.regionSize;
        // The block walk begins with the region's first block, which QueryMemoryRegion filled from
        // the region's start address.
        CrashMemoryRegion block = region;
        for (DWORD i = 0; i < region.blocks; ++i) {
            n = FormatBlockLine(g_lineBuffer, sizeof g_lineBuffer, block);
            Write(g_lineBuffer, n);
            WriteText("\r\n");
            // The next block is queried at the end of the current one, and only while more blocks
            // remain; a failed query ends the list early.
            if (i + 1 < region.blocks && !QueryMemoryRegion(block.blockBase + block.blockSize, &block)) break;
        }
        // The same guard against a walk that does not move upward as in the module walks.
        if (next <= address) break;
        address = next;
    }
    WriteText("\r\n");
}
