#include "Service/engine/CKboApp.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <new>

#include "Service/engine/CDebugTrace.h"
#include "Service/engine/CKboService.h"
#include "Service/engine/CPerfCounters.h"
#include "Service/transport/CWSocket.h"
#include "platform/strings/StringTable.h"
#include "platform/winsock/Winsock.h"

namespace {

const plat::StringTableEntry kStrings[] = {
    {101,
     u"Provides background e-mail downloading using POP3 protocol and delivers downloaded e-mail to MS Exchange "
     u"Server."},
};
const plat::StringTableRegistrar kRegistrar(kStrings);

// The SSL library's lock table: one critical section per lock it asks for.
CCriticalSection* g_sslLocks = nullptr;
int g_sslLockCount = 0;

}  // namespace

void SslLockingCallback(int mode, int lockNumber, const char* /*file*/, int /*line*/) {
    if (!g_sslLocks || lockNumber < 0 || lockNumber >= g_sslLockCount) return;
    if (mode & 1 /* CRYPTO_LOCK */)
        g_sslLocks[lockNumber].Lock();
    else
        g_sslLocks[lockNumber].Unlock();
}

BOOL CKboApp::InitInstance() {
    // Sockets, version 1.1 exactly. Without them nothing can run: the
    // failure is the exit code.
    WSADATA data{};
    int error = WSAStartup(MAKEWORD(1, 1), &data);
    if (error != 0) {
        m_nExitCode = error;
        return FALSE;
    }
    if (data.wVersion != MAKEWORD(1, 1)) {
        WSACleanup();
        m_nExitCode = WSAVERNOTSUPPORTED;
        return FALSE;
    }
    m_bSockets = true;
    // Written once here, before any thread of the service can use a socket.
    LoadIpv6AddressToString();

    SSL_load_error_strings();
    SSL_library_init();
    int locks = CRYPTO_num_locks();
    g_sslLocks = new (std::nothrow) CCriticalSection[locks > 0 ? locks : 1];
    if (!g_sslLocks) {
        m_nExitCode = ERROR_NOT_ENOUGH_MEMORY;
        return FALSE;
    }
    g_sslLockCount = locks;
    CRYPTO_set_locking_callback(SslLockingCallback);

    WCHAR description[512] = {};
    LoadStringW(nullptr, 101, description, 512);
    CKboService service(description);

    CDebugTrace& trace = CDebugTrace::Instance();
    if (service.ReadParameterInt(u"", u"EnableDebugLogging", 0) == 1) {
        trace.Enable();
        if (trace.IsEnabled()) trace.Enter("CKboApp::InitInstance");
    }
    service.SetTerminateTosserTimeout(service.ReadParameterInt(u"", u"TerminateTosserTimeout", 60));

    CNTServiceCommandLineInfo info;
    service.ParseCommandLine(info);
    m_nExitCode = static_cast<int>(service.ProcessShellCommand(info));
    // The counters' blocks are freed once nothing can post to them.
    if (service.AllConnectorsReleased()) CPerfCounters::ReleaseInstance();
    if (trace.IsEnabled()) trace.Leave("CKboApp::InitInstance", 0);
    return FALSE;
}

int CKboApp::ExitInstance() {
    CDebugTrace& trace = CDebugTrace::Instance();
    if (trace.IsEnabled()) trace.Enter("CKboApp::ExitInstance");
    // The library releases its per-thread state itself; the rest here.
    ERR_free_strings();
    EVP_cleanup();
    CRYPTO_cleanup_all_ex_data();
    if (m_bSockets) WSACleanup();
    delete[] g_sslLocks;
    g_sslLocks = nullptr;
    g_sslLockCount = 0;
    if (trace.IsEnabled()) trace.Leave("CKboApp::ExitInstance", static_cast<DWORD>(m_nExitCode));
    return m_nExitCode;
}
