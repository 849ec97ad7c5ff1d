// A program that fails in the way its argument names, with the crash
// reporter installed as in KboRelay (and a version resource of 1.2.3.4,
// or none in its unversioned build).
// Built without sanitizers: their run-time would take the signals first.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "Service/engine/CCrashReporter.h"
#include "platform/process/Process.h"
#include "platform/threads/Threads.h"
#include "platform/version/Version.h"

// The unversioned build leaves the report's subject without a version.
#ifndef KBO_CRASH_HELPER_UNVERSIONED
KBO_VERSION_RESOURCE(R"(FILEVERSION 1.2.3.4
PRODUCTVERSION 1.2.3.4
FILEOS 0x40004
FILETYPE 0x1
)");
#endif

// Every allocation passes here, the C library's own included. The reporter
// must not allocate (the heap may be what failed): one made on a signal's
// alternate stack, where the report is written, ends the process with 77
// instead of 255.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

static void NoteAllocation() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK)) {
        static const char kMessage[] = "crash helper: allocation while the report is written\n";
        (void)!::write(2, kMessage, sizeof kMessage - 1);
        ::_exit(77);
    }
}
void* malloc(size_t size) {
    NoteAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    NoteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    NoteAllocation();
    return __libc_realloc(block, size);
}
}

namespace {

CCrashReporter theCrashReporter;

// Put in front of the reporter's filter: the reporter faults while it
// writes, inside the fault's signal handler.
LONG FaultWhileWriting(EXCEPTION_POINTERS* pointers) {
    pointers->ContextRecord = reinterpret_cast<PCONTEXT>(0x10);
    return CCrashReporter::UnhandledExceptionFilter(pointers);
}

volatile int g_zero = 0;
volatile int g_seven = 7;
std::atomic<int> g_ready{0};

void NullWrite() { *static_cast<volatile int*>(nullptr) = 1; }

int Recurse(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (g_zero > 1) return depth;
    return Recurse(depth + 1) + pad[0];
}

UINT OverflowProc(LPVOID) { return static_cast<UINT>(Recurse(0)); }
UINT ThrowProc(LPVOID) { throw std::runtime_error("nobody catches this"); }
UINT RaceProc(LPVOID) {
    // Both threads fault as close together as they can.
    g_ready.fetch_add(1);
    while (g_ready.load() < 2) {}
    NullWrite();
    return 0;
}

void RunThreads(AFX_THREADPROC proc, int count) {
    CWinThread* threads[2] = {};
    for (int i = 0; i < count; ++i) threads[i] = AfxBeginThread(proc, nullptr);
    for (int i = 0; i < count; ++i)
        if (threads[i]) WaitForSingleObject(threads[i]->m_hThread, INFINITE);
    // The report ends the process before this point.
}

int Fail(int argc, char** argv) {
    const std::string way = argc > 1 ? argv[1] : "";
    if (way == "null-write") NullWrite();
    if (way == "low-read") {
        volatile int* volatile low = reinterpret_cast<int*>(0x10);
        std::printf("%d\n", *low);
    }
    if (way == "divide") std::printf("%d\n", g_seven / g_zero);
    if (way == "illegal") __builtin_trap();
    if (way == "breakpoint") asm volatile("int3");
    if (way == "thread-stack-overflow") RunThreads(OverflowProc, 1);
    if (way == "abort") std::abort();
    if (way == "uncaught-exception") RunThreads(ThrowProc, 1);
    if (way == "two-threads") RunThreads(RaceProc, 2);
    if (way == "fault-in-filter") {
        // A filter that faults while it writes (a context it cannot read).
        EXCEPTION_RECORD record{};
        record.ExceptionCode = EXCEPTION_BREAKPOINT;
        EXCEPTION_POINTERS pointers{&record, reinterpret_cast<PCONTEXT>(0x10)};
        CCrashReporter::UnhandledExceptionFilter(&pointers);
    }
    if (way == "fault-in-filter-from-signal") {
        SetUnhandledExceptionFilter(FaultWhileWriting);
        NullWrite();
    }
    if (way == "no-folder") {
        // The folder beside the program is gone: no report can be made.
        std::filesystem::remove_all(std::filesystem::read_symlink("/proc/self/exe").parent_path());
        NullWrite();
    }
    if (way == "uncaught-exception-main") throw std::runtime_error("nobody catches this either");
    std::fprintf(stderr, "crash helper: no failure \"%s\"\n", way.c_str());
    return 2;
}

}  // namespace

// Run as KboRelay runs its body.
int main(int argc, char** argv) { return plat::RunProcess(argc, argv, Fail); }
