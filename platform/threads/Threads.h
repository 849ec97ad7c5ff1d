// Public header of the threads family: events, semaphores, mutexes and
// critical sections, the waits over them, threads with cooperative
// termination, and interlocked operations.
#pragma once

#include "platform/threads/CCriticalSection.h"
#include "platform/threads/CWinThread.h"
#include "platform/threads/CriticalSection.h"
#include "platform/threads/Interlocked.h"
#include "platform/threads/Wait.h"
#include "platform/threads/WaitableObjects.h"
