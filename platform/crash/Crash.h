// Public header of the crash family: what a crash reporter needs of the
// process it lives in. Faults, aborts and uncaught C++ exceptions reach the
// unhandled-exception filter through signal handlers that run on a per-thread
// alternate stack (so a stack overflow is reported too); the exception record
// and the context are made from the signal. Memory is inspected only through
// calls that cannot fault: the memory map comes from /proc/self/maps and
// memory is read with process_vm_readv on the process itself. Everything a
// filter may call is async-signal-safe and allocates nothing.
#pragma once

#include "platform/base/WinTypes.h"

// ---- Exceptions ----------------------------------------------------------------

constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006u;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr DWORD EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025u;
constexpr DWORD EXCEPTION_INVALID_DISPOSITION = 0xC0000026u;
constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu;
constexpr DWORD EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008Du;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008Fu;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091u;
constexpr DWORD EXCEPTION_FLT_STACK_CHECK = 0xC0000092u;
constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093u;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095u;
constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096u;
constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FDu;
constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002u;
constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003u;
constexpr DWORD EXCEPTION_SINGLE_STEP = 0x80000004u;
// abort(): the code the C run-time library ends a program with.
constexpr DWORD STATUS_FATAL_APP_EXIT = 0x40000015u;
// A C++ exception that nothing caught (the compiler's own code, "msc").
constexpr DWORD EXCEPTION_CPP_UNCAUGHT = 0xE06D7363u;

constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

constexpr DWORD CONTEXT_AMD64 = 0x00100000u;
constexpr DWORD CONTEXT_CONTROL = CONTEXT_AMD64 | 0x1u;
constexpr DWORD CONTEXT_INTEGER = CONTEXT_AMD64 | 0x2u;
constexpr DWORD CONTEXT_SEGMENTS = CONTEXT_AMD64 | 0x4u;

// The registers of a 64-bit thread. Linux keeps no debug registers for a
// thread and only CS, FS and GS of the segment registers; the others are 0.
struct CONTEXT {
    DWORD ContextFlags;
    WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
    DWORD EFlags;
    DWORD64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
    DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
    DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
    DWORD64 Rip;
};
using PCONTEXT = CONTEXT*;

struct EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS*);

// Installs the filter for every thread (null removes it) and returns the
// previous one. The filter runs on the failing thread's alternate stack with
// the signal's record and context; when it returns, the process ends with
// the signal's own default action.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

HANDLE GetCurrentProcess();
// Only the current process: ends it at once with the low byte of the code
// (no exit work, no flushing). Other processes: FALSE.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

namespace plat {
// Ends the process with the code once the seconds have passed, whatever it
// is doing then (SIGALRM): a bound for work that must not hang.
void TerminateProcessAfter(unsigned seconds, UINT exitCode);
// True while a filter is installed.
bool HasUnhandledExceptionFilter();
// The calling thread's id, read from the kernel each time: safe inside a
// signal handler, unlike anything that touches thread-local storage first.
DWORD SignalSafeThreadId();
// Parks the calling thread until the process ends (another thread is
// ending it); signals still reach it.
[[noreturn]] void WaitForProcessEnd();
// Gives the calling thread its alternate signal stack (freed when the thread
// ends). The platform calls it in every thread it starts and in the main
// thread; calling it again does nothing.
void PrepareThreadForFaults();
// Turns a signal into an exception record and a context. Exposed for tests.
struct SignalInfo {
    int signal;
    int code;                // si_code
    ULONG_PTR faultAddress;  // si_addr
    bool write;              // the page-fault error code's write bit
    bool uncaughtException;  // SIGABRT raised for an uncaught C++ exception
    bool nearStackLimit;     // the fault address lies at the thread's stack limit
};
void ExceptionFromSignal(const SignalInfo& info, const CONTEXT& context, EXCEPTION_RECORD* record);
}  // namespace plat

// ---- Memory ----------------------------------------------------------------------

constexpr DWORD PAGE_NOACCESS = 0x01u;
constexpr DWORD PAGE_READONLY = 0x02u;
constexpr DWORD PAGE_READWRITE = 0x04u;
constexpr DWORD PAGE_WRITECOPY = 0x08u;
constexpr DWORD PAGE_EXECUTE = 0x10u;
constexpr DWORD PAGE_EXECUTE_READ = 0x20u;
constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40u;
constexpr DWORD PAGE_EXECUTE_WRITECOPY = 0x80u;
constexpr DWORD PAGE_GUARD = 0x100u;
constexpr DWORD PAGE_NOCACHE = 0x200u;

constexpr DWORD MEM_COMMIT = 0x1000u;
constexpr DWORD MEM_RESERVE = 0x2000u;
constexpr DWORD MEM_FREE = 0x10000u;
constexpr DWORD MEM_PRIVATE = 0x20000u;
constexpr DWORD MEM_MAPPED = 0x40000u;
constexpr DWORD MEM_IMAGE = 0x1000000u;

struct MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;

// The process's memory map as Windows describes it, from /proc/self/maps:
// each mapping is a block; the mappings of one file that follow each other,
// and a thread stack with the guard mapping below it, form one allocation.
// A file mapping whose first page holds an ELF header is an image; a stack
// guard is PAGE_GUARD; an inaccessible private mapping is reserved. Returns
// the bytes written (sizeof the record), or 0 past the last mapping.
SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);
// The base of the brk heap ("[heap]"), or null.
HANDLE GetProcessHeap();

namespace plat {
// Copies size bytes at address in this process; false (nothing faults) when
// any of them cannot be read.
bool ReadOwnMemory(ULONG_PTR address, void* out, size_t size);
// The path of the loaded module (an ELF file mapped from its start) whose
// image begins at base; 0 when none does. Otherwise the path's length, cut
// to size - 1 characters and always ended with NUL.
DWORD ModulePathAt(ULONG_PTR base, char* out, DWORD size);
// The program's own path (/proc/self/exe), as ModulePathAt returns it.
DWORD ProgramPath(char* out, DWORD size);
// Creates a new file with mode 0600 (it may hold bytes of credentials); -1
// when it cannot, with *nameTaken telling whether the name exists already
// (rather than the folder refusing a new file).
int CreateNewPrivateFile(const char* path, bool* nameTaken);
// Writes all of the bytes (retries short writes); errors are ignored.
void WriteAllBytes(int fd, const void* data, size_t size);
void CloseFile(int fd);
// The local time now and its offset from UTC in minutes (east positive,
// daylight time included); false when the zone cannot be read (offset 0).
bool LocalTimeWithOffset(SYSTEMTIME* local, LONG* offsetMinutes);
}  // namespace plat

// ---- System information ------------------------------------------------------------

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
// This system's kernel (uname): not a Windows platform id.
constexpr DWORD VER_PLATFORM_LINUX = 0x100;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
// Kernel release "6.8.12-..." as 6, 8, build 12; szCSDVersion is the
// kernel's version text.
BOOL GetVersionExA(LPOSVERSIONINFOA info);

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_MIPS = 1;
constexpr WORD PROCESSOR_ARCHITECTURE_ALPHA = 2;
constexpr WORD PROCESSOR_ARCHITECTURE_PPC = 3;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;     // x86: the CPU family
    WORD wProcessorRevision;  // x86: model << 8 | stepping
};
using LPSYSTEM_INFO = SYSTEM_INFO*;
void GetSystemInfo(LPSYSTEM_INFO info);

struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;  // physical memory plus swap, as Windows counts it
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;
void GlobalMemoryStatus(LPMEMORYSTATUS status);

// The folder of the system's shared libraries.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);

using LCTYPE = DWORD;
constexpr LCTYPE LOCALE_SLANGUAGE = 0x0002;
constexpr LCTYPE LOCALE_SCOUNTRY = 0x0006;
// The user's locale is the environment's (LC_ALL, LC_MESSAGES, LANG), the
// system's the one /etc/default/locale names. Language and country come out
// in English ("English (United States)", "United States"); a code not in
// the table as the code itself. Fails (0, ERROR_INVALID_DATA) for the C and
// POSIX locales, which name no language.
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size);
