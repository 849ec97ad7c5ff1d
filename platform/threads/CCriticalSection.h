// The class library's critical-section object: a recursive lock owned by its
// holder (the SSL lock table, the counter publisher's base). Lock never fails.
#pragma once

#include "platform/threads/CriticalSection.h"

class CCriticalSection {
public:
    CCriticalSection() { InitializeCriticalSection(&m_sect); }
    virtual ~CCriticalSection() { DeleteCriticalSection(&m_sect); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    BOOL Lock() {
        EnterCriticalSection(&m_sect);
        return TRUE;
    }
    BOOL Lock(DWORD /*timeout: a critical section always waits*/) { return Lock(); }
    BOOL Unlock() {
        LeaveCriticalSection(&m_sect);
        return TRUE;
    }
    operator CRITICAL_SECTION*() { return &m_sect; }

    CRITICAL_SECTION m_sect;
};
