// Posting counter events for a connector through the service's counter
// writer, only while it is started (without a registered schema it never
// is, and nothing is posted).
#pragma once

#include "Service/engine/CPerfCounters.h"

void PostReceiveEvent(LONG connector, DWORD code, bool failed = false, DWORD value = 0);
void PostSendEvent(LONG connector, DWORD code, bool failed = false, DWORD value = 0);
void PostServiceEvent(LONG connector, DWORD code, bool failed = false, DWORD value = 0);
