#include "Service/engine/CounterEvents.h"

#include <atomic>

namespace {
std::atomic<CPerfCounters*> g_writer{nullptr};

// The writer when counters are published now, else null.
CPerfCounters* StartedWriter() {
    CPerfCounters* w = g_writer.load(std::memory_order_acquire);
    return (w && w->IsStarted()) ? w : nullptr;
}
}  // namespace

void SetCounterWriter(CPerfCounters* writer) { g_writer.store(writer, std::memory_order_release); }

CPerfCounters* GetCounterWriter() { return g_writer.load(std::memory_order_acquire); }

void PostReceiveEvent(LONG connector, DWORD code, bool failed, DWORD value) {
    if (CPerfCounters* w = StartedWriter()) w->UpdateReceive(connector, code, failed, value);
}

void PostSendEvent(LONG connector, DWORD code, bool failed, DWORD value) {
    if (CPerfCounters* w = StartedWriter()) w->UpdateSend(connector, code, failed, value);
}

void PostServiceEvent(LONG connector, DWORD code, bool failed, DWORD value) {
    if (CPerfCounters* w = StartedWriter()) w->UpdateService(connector, code, failed, value);
}
