// Holds a critical section for one scope, so every return and every
// exception leaves it. Used by the debug trace and the protocol log, whose
// locks serialise whole lines.
#pragma once

#include "platform/threads/Threads.h"

class SectionLock {
public:
    explicit SectionLock(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(m_section); }
    ~SectionLock() { LeaveCriticalSection(m_section); }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;

private:
    CRITICAL_SECTION* m_section;
};
