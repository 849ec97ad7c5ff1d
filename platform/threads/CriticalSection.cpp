/*
 * Maps critical sections onto recursive pthread mutexes, so the thread holding one may enter it
 * again. Each Enter, and each successful TryEnter, needs its own Leave before other threads can
 * take it.
 */
#include "platform/threads/CriticalSection.h"

#include <cstdlib>

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&section->mutex, &attr) != 0) std::abort();  // cannot run without it
    pthread_mutexattr_destroy(&attr);
}

// The spin count is ignored, and initialisation aborts rather than fail, so this always returns
// TRUE.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
    InitializeCriticalSection(section);
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->mutex); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    // On a recursive mutex this also succeeds for the thread that already holds it, adding a level
    // that needs its own Leave.
    return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->mutex); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }
