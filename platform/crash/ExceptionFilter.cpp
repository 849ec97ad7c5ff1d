// Signals as unhandled exceptions: the handlers, the alternate stacks they
// run on, and the exception record and context made from a signal.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>

#include "platform/crash/Crash.h"

namespace {

// Turns fatal signals into a Windows-style unhandled-exception callback.
// SetUnhandledExceptionFilter stores the filter in g_filter. On the first non-null filter it
// installs OnSignal for each caught signal and OnTerminate as the terminate handler, and a null
// filter puts the default actions back. OnSignal runs on the thread's alternate stack, turns the
// ucontext into a CONTEXT and the siginfo into a SignalInfo, and lets ExceptionFromSignal choose
// the exception code; it then calls the filter and re-raises the signal with its default action.
// Thread-local state recorded earlier by PrepareThreadForFaults and OnTerminate feeds that choice.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
// Handler that OnTerminate chains to. It stays null when set_terminate returned OnTerminate
// itself, so a second install cannot make OnTerminate call itself.
std::terminate_handler g_previousTerminate = nullptr;

// Both InstallHandlers and RemoveHandlers loop over this array, so a signal added here is
// installed and removed alike.
constexpr int kCaughtSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
// Room for the filter's own frames and a memory-map read; mapped lazily, so
// an unused stack costs address space only.
constexpr size_t kAltStackSize = 256 * 1024;
// A fault this far below the stack's lowest usable address is an overflow.
constexpr ULONG_PTR kStackOverflowReach = 256 * 1024;

// The calling thread's alternate stack, released when the thread ends.
struct AltStack {
    // Mapping made by PrepareThreadForFaults; null when the thread runs on an alternate stack it
    // did not map here.
    void* memory = nullptr;
    // Disables the alternate stack only while it is still this mapping, so a stack installed later
    // by other code stays active; the memory is unmapped either way.
    ~AltStack() {
        if (!memory) return;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        }
        ::munmap(memory, kAltStackSize);
    }
};
// thread_local, so the destructor runs as each thread exits.
thread_local AltStack t_altStack;
// Zero means unknown, and OnSignal then never reports a stack overflow.
thread_local ULONG_PTR t_stackLow = 0;  // lowest usable address of the thread's stack
// Set by OnTerminate just before abort() and read by OnSignal when that abort's SIGABRT arrives on
// the same thread.
thread_local bool t_uncaughtException = false;

// Copies the x86-64 general registers the kernel saved. Floating-point state is not copied, so the
// flags claim only the control, integer and segment parts, and the memset leaves the rest zero.
void ContextFromSignal(const ucontext_t* uc, CONTEXT* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
    const greg_t* r = uc->uc_mcontext.gregs;
    ctx->Rax = static_cast<DWORD64>(r[REG_RAX]);
    ctx->Rbx = static_cast<DWORD64>(r[REG_RBX]);
    ctx->Rcx = static_cast<DWORD64>(r[REG_RCX]);
    ctx->Rdx = static_cast<DWORD64>(r[REG_RDX]);
    ctx->Rsi = static_cast<DWORD64>(r[REG_RSI]);
    ctx->Rdi = static_cast<DWORD64>(r[REG_RDI]);
    ctx->Rbp = static_cast<DWORD64>(r[REG_RBP]);
    ctx->Rsp = static_cast<DWORD64>(r[REG_RSP]);
    ctx->R8 = static_cast<DWORD64>(r[REG_R8]);
    ctx->R9 = static_cast<DWORD64>(r[REG_R9]);
    ctx->R10 = static_cast<DWORD64>(r[REG_R10]);
    ctx->R11 = static_cast<DWORD64>(r[REG_R11]);
    ctx->R12 = static_cast<DWORD64>(r[REG_R12]);
    ctx->R13 = static_cast<DWORD64>(r[REG_R13]);
    ctx->R14 = static_cast<DWORD64>(r[REG_R14]);
    ctx->R15 = static_cast<DWORD64>(r[REG_R15]);
    ctx->Rip = static_cast<DWORD64>(r[REG_RIP]);
    ctx->EFlags = static_cast<DWORD>(r[REG_EFL]);
    // cs, gs, fs and (on kernels that save it) ss, 16 bits each.
    const auto segments = static_cast<DWORD64>(r[REG_CSGSFS]);
    // Example: segments 0x0002000100000033 gives SegCs 0x33, SegGs 0, SegFs 1, SegSs 2.
    ctx->SegCs = static_cast<WORD>(segments);
    ctx->SegGs = static_cast<WORD>(segments >> 16);
    ctx->SegFs = static_cast<WORD>(segments >> 32);
    ctx->SegSs = static_cast<WORD>(segments >> 48);
}

// Restores SIG_DFL and unblocks the signal so that raise() ends the process by that signal,
// keeping core dumps and the wait status a parent sees. _exit runs only if raise returns; for
// SIGSEGV that gives 128 + 11 = 139.
[[noreturn]] void DefaultAction(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void OnSignal(int sig, siginfo_t* si, void* ucontext) {
    // errno is kept across the calls the filter makes.
    const int savedErrno = errno;
    // Loaded once, so a concurrent SetUnhandledExceptionFilter(nullptr) cannot null the pointer
    // between the test and the call.
    LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
    if (filter) {
        auto* uc = static_cast<ucontext_t*>(ucontext);
        CONTEXT context;
        ContextFromSignal(uc, &context);
        plat::SignalInfo info{};
        info.signal = sig;
        info.code = si->si_code;
        // Only a fault the kernel raised has an address and a kind of access;
        // a signal sent by a process (si_code <= 0) has neither.
        const bool fault = si->si_code > 0;
        info.faultAddress = fault ? reinterpret_cast<ULONG_PTR>(si->si_addr) : 0;
        // Bit 1 of the x86 page-fault error code marks a write. It is read only for kernel-raised
        // faults.
        info.write = fault && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
        info.uncaughtException = sig == SIGABRT && t_uncaughtException;
        // Counts addresses from 256 KiB below the low bound up to one page above it. With
        // t_stackLow 0x70000000, addresses 0x6FFC0000 through 0x70000FFF are treated as an
        // overflow.
        info.nearStackLimit = t_stackLow && info.faultAddress < t_stackLow + 4096 &&
                              info.faultAddress + kStackOverflowReach >= t_stackLow;
        // int3 leaves the instruction pointer behind it; the exception is at it.
        if (sig == SIGTRAP && (si->si_code == SI_KERNEL || si->si_code == TRAP_BRKPT)) context.Rip -= 1;
        // Record and context live in this frame on the alternate stack, so the pointers are valid
        // only while the filter runs.
        EXCEPTION_RECORD record;
        plat::ExceptionFromSignal(info, context, &record);
        EXCEPTION_POINTERS pointers{&record, &context};
        // The filter's return value is not used; the process always ends in DefaultAction.
        filter(&pointers);
    }
    errno = savedErrno;
    DefaultAction(sig);
}

// An active exception means terminate came from a throw nobody caught. The flag makes the SIGABRT
// from abort() report as an uncaught C++ exception. abort() still runs if the chained handler
// returns.
void OnTerminate() {
    if (std::current_exception()) t_uncaughtException = true;
    if (g_previousTerminate) g_previousTerminate();
    std::abort();
}

// pthread_attr_getstack yields the lowest address of the thread's stack. On any failure t_stackLow
// stays 0.
void RememberStackLimit() {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
    void* low = nullptr;
    size_t size = 0;
    if (::pthread_attr_getstack(&attr, &low, &size) == 0) t_stackLow = reinterpret_cast<ULONG_PTR>(low);
    ::pthread_attr_destroy(&attr);
}

void InstallHandlers() {
    struct sigaction sa {};
    // SA_ONSTACK runs the handler on the alternate stack, which an overflowed thread stack needs
    // because there is no room left to push the handler's frame.
    sa.sa_sigaction = OnSignal;
    sigemptyset(&sa.sa_mask);
    // SA_NODEFER: a fault inside the filter reaches the filter again, which
    // ends the process instead of the kernel killing it half-written.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    for (int sig : kCaughtSignals) ::sigaction(sig, &sa, nullptr);
    std::terminate_handler previous = std::set_terminate(OnTerminate);
    // After the filter is cleared and set again, set_terminate hands back OnTerminate; skipping it
    // keeps the first chained handler.
    if (previous != OnTerminate) g_previousTerminate = previous;
}

// Resets only the signal handlers; OnTerminate stays installed as the terminate handler.
void RemoveHandlers() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : kCaughtSignals) ::sigaction(sig, &dfl, nullptr);
}

}  // namespace

// Handlers change only on null-to-set and set-to-null transitions; swapping one filter for another
// just exchanges the pointer. The calling thread is always prepared for faults.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    plat::PrepareThreadForFaults();
    LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
    if (filter && !previous) InstallHandlers();
    if (!filter && previous) RemoveHandlers();
    return previous;
}

// The pseudo-handle -1, which TerminateProcess accepts as this process.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

// Linux keeps only the low 8 bits of an exit status. A nonzero code whose low byte is zero becomes
// 1, so it does not read as success: 0x100 gives 1, 0x1FF gives 255 and 0 gives 0. Any handle
// other than this process fails with FALSE.
BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    if (process != GetCurrentProcess()) return FALSE;
    const int low = static_cast<int>(exitCode & 0xFF);
    ::_exit(low ? low : (exitCode ? 1 : 0));
}

namespace plat {

namespace {
// Written by TerminateProcessAfter and read in the SIGALRM handler, hence atomic.
std::atomic<UINT> g_deadlineExitCode{0};
void OnDeadline(int) { TerminateProcess(GetCurrentProcess(), g_deadlineExitCode.load()); }
}  // namespace

// Each call replaces any pending alarm, and seconds 0 cancels it. SIGALRM is unblocked only in the
// calling thread, and the process ends through _exit without running exit handlers.
void TerminateProcessAfter(unsigned seconds, UINT exitCode) {
    g_deadlineExitCode = exitCode;
    struct sigaction sa {};
    sa.sa_handler = OnDeadline;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::alarm(seconds);
}

bool HasUnhandledExceptionFilter() { return g_filter.load() != nullptr; }

// Raw gettid system call, which a signal handler may use.
DWORD SignalSafeThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

// pause() returns after each handled signal; the loop puts the thread back to sleep.
void WaitForProcessEnd() {
    for (;;) ::pause();
}

void PrepareThreadForFaults() {
    // Runs at most once per thread: an existing mapping or a recorded stack bound returns early.
    if (t_altStack.memory || t_stackLow) return;
    RememberStackLimit();
    // A stack someone else gave the thread (a sanitizer's run-time does)
    // stays: it is theirs to free.
    stack_t current{};
    // A clear SS_DISABLE flag means an alternate stack is already installed.
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    void* memory =
        ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    // If the kernel refuses the stack, the mapping is freed and the thread goes on without an
    // alternate stack.
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, kAltStackSize);
        return;
    }
    t_altStack.memory = memory;
}

// Chooses the exception code from the signal and its si_code; a signal not listed stays an access
// violation. ExceptionAddress is the context's Rip, which OnSignal has already moved back onto an
// int3.
void ExceptionFromSignal(const SignalInfo& info, const CONTEXT& context, EXCEPTION_RECORD* record) {
    std::memset(record, 0, sizeof *record);
    record->ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
    DWORD code = EXCEPTION_ACCESS_VIOLATION;
    switch (info.signal) {
        case SIGSEGV: code = info.nearStackLimit ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION; break;
        case SIGBUS: code = info.code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR; break;
        case SIGILL:
            code = info.code == ILL_PRVOPC || info.code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION
                                                                      : EXCEPTION_ILLEGAL_INSTRUCTION;
            break;
        case SIGFPE:
            switch (info.code) {
                case FPE_INTOVF: code = EXCEPTION_INT_OVERFLOW; break;
                case FPE_FLTDIV: code = EXCEPTION_FLT_DIVIDE_BY_ZERO; break;
                case FPE_FLTOVF: code = EXCEPTION_FLT_OVERFLOW; break;
                case FPE_FLTUND: code = EXCEPTION_FLT_UNDERFLOW; break;
                case FPE_FLTRES: code = EXCEPTION_FLT_INEXACT_RESULT; break;
                case FPE_FLTINV: code = EXCEPTION_FLT_INVALID_OPERATION; break;
                case FPE_FLTSUB: code = EXCEPTION_ARRAY_BOUNDS_EXCEEDED; break;
                // FPE_INTDIV and any unlisted code land here.
                default: code = EXCEPTION_INT_DIVIDE_BY_ZERO; break;
            }
            break;
        case SIGTRAP: code = info.code == TRAP_TRACE ? EXCEPTION_SINGLE_STEP : EXCEPTION_BREAKPOINT; break;
        case SIGABRT: code = info.uncaughtException ? EXCEPTION_CPP_UNCAUGHT : STATUS_FATAL_APP_EXIT; break;
        default: break;
    }
    record->ExceptionCode = code;
    // Parameter layout of these codes: [0] is 0 for a read and 1 for a write, and [1] is the
    // address.
    if (code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_STACK_OVERFLOW || code == EXCEPTION_IN_PAGE_ERROR) {
        record->NumberParameters = 2;
        record->ExceptionInformation[0] = info.write ? 1 : 0;
        // A general protection fault (a non-canonical address) names no
        // address; Windows reports it as all ones.
        record->ExceptionInformation[1] =
            info.signal == SIGSEGV && info.code == SI_KERNEL ? ~ULONG_PTR{0} : info.faultAddress;
    }
}

}  // namespace plat
