/*
 * Each poster gets the CPerfCounters singleton and forwards the connector, code, failure flag and
 * value to its receive, send or service update; while the counters are not started, the event is
 * dropped.
 */
#include "Service/engine/CounterEvents.h"

void PostReceiveEvent(LONG connector, DWORD code, bool failed, DWORD value) {
    CPerfCounters& counters = CPerfCounters::Instance();
    if (counters.IsStarted()) counters.UpdateReceive(connector, code, failed, value);
}

void PostSendEvent(LONG connector, DWORD code, bool failed, DWORD value) {
    CPerfCounters& counters = CPerfCounters::Instance();
    if (counters.IsStarted()) counters.UpdateSend(connector, code, failed, value);
}

void PostServiceEvent(LONG connector, DWORD code, bool failed, DWORD value) {
    CPerfCounters& counters = CPerfCounters::Instance();
    if (counters.IsStarted()) counters.UpdateService(connector, code, failed, value);
}
