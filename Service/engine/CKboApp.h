// The application object of KboRelay: prepares the process (sockets with the
// IPv6 address-to-text converter, the SSL library and its lock table, the
// debug trace), reads the two service parameters, lets the service object
// perform the command line and keeps its result as the exit code. A failed
// start-up of sockets or of the lock table ends the program with that
// failure as a non-zero exit code.
#pragma once

#include "platform/base/Base.h"

class CKboApp {
public:
    CKboApp() = default;
    virtual ~CKboApp() = default;
    CKboApp(const CKboApp&) = delete;
    CKboApp& operator=(const CKboApp&) = delete;

    // Runs the whole life of the program; always FALSE (the application
    // ends once the command has been performed).
    virtual BOOL InitInstance();
    // Releases the process-wide resources; returns the exit code.
    virtual int ExitInstance();

    int GetExitCode() const { return m_nExitCode; }

private:
    int m_nExitCode = 0;
    bool m_bSockets = false;
};

// The locking function handed to the SSL library: bit 0 of mode (CRYPTO_LOCK)
// locks the critical section of that number, otherwise it is unlocked.
void SslLockingCallback(int mode, int lockNumber, const char* file, int line);
