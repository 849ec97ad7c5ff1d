// Posting counter events for a connector: through the process's counter
// writer, and only while one is set and started. The service application
// sets the writer once at start; tests and tools that set none post nothing.
#pragma once

#include "Service/engine/CPerfCounters.h"

// The process's counter writer (null clears it). Not owned.
void SetCounterWriter(CPerfCounters* writer);
CPerfCounters* GetCounterWriter();

void PostReceiveEvent(LONG connector, DWORD code, bool failed = false, DWORD value = 0);
void PostSendEvent(LONG connector, DWORD code, bool failed = false, DWORD value = 0);
void PostServiceEvent(LONG connector, DWORD code, bool failed = false, DWORD value = 0);
