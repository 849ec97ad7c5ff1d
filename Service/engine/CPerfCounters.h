// CPerfCounters: the service's writer of performance counters. It publishes
// the three objects of the counter schema, one instance per connector plus
// "_Total", into the shared memory that Tallix reads, and turns the engine's
// numbered counter events into atomic changes of those instances' cells.
// Without a registered schema (or with a damaged one) the counters stay off:
// IsStarted() is false and every poster skips its events. Updates take no
// lock and never allocate.
#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "counters/CKBOTallixer.h"
#include "counters/CounterInstanceHeader.h"
#include "platform/base/Base.h"
#include "platform/threads/CCriticalSection.h"

// Receive events (object "Vantrel:KBO - Recieve").
enum PerfReceiveEvent : DWORD {
    PERF_RECV_CONNECT = 0,     // POP3 connect
    PERF_RECV_DISCONNECT = 1,  // POP3 disconnect
    PERF_RECV_STAT = 2,
    PERF_RECV_LIST = 3,
    PERF_RECV_UIDL = 4,
    PERF_RECV_DELE = 5,
    PERF_RECV_RETR = 6,
    PERF_RECV_DUPLICATE = 7,  // duplicate message
    PERF_RECV_MESSAGE = 8,    // message downloaded
    PERF_RECV_BYTES = 9,      // bytes received (value)
};

// Send events (object "Vantrel:KBO - Send").
enum PerfSendEvent : DWORD {
    PERF_SEND_CONNECT = 0,     // SMTP connect
    PERF_SEND_DISCONNECT = 1,  // changes nothing
    PERF_SEND_MESSAGE = 2,     // message sent
    PERF_SEND_UNKNOWN = 3,     // resolved to nobody
    PERF_SEND_BADMAIL = 4,     // moved to "BadMail"
    PERF_SEND_BYTES = 5,       // bytes sent (value)
};

// Service events (object "Vantrel:KBO - Service").
enum PerfServiceEvent : DWORD {
    PERF_SVC_THREAD_START = 0,   // download thread started
    PERF_SVC_THREAD_END = 1,     // download thread ended or terminated
    PERF_SVC_MAILBOX = 2,        // mailbox processed (failed: still busy)
    PERF_SVC_SPOOL_WRITTEN = 3,  // spool file written
    PERF_SVC_SPOOL_DELETED = 4,  // spool file deleted after delivery
};

class CPerfCounters : public CCriticalSection {
public:
    // The service's one counter writer, made at its first use (before any
    // connector thread starts).
    static CPerfCounters& Instance();
    // Destroys the writer if it was made (its blocks are freed when no
    // reader holds them). Only when no thread can post any more: a thread
    // that could not be joined keeps it alive instead (the process ends
    // without freeing it, and the next start takes the blocks over).
    static void ReleaseInstance();

    // Initialises the counter writer and starts when that succeeds.
    CPerfCounters();
    ~CPerfCounters() override;

    void Start();
    void Stop();
    bool IsStarted() const { return started_.load(std::memory_order_acquire); }
    // Why the counters are off since construction: S_OK when they started;
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) without a registered schema;
    // HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when the registered schema does
    // not match the service's records; HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
    // when a block or the mutex of that name belongs to another account.
    HRESULT StartResult() const { return startResult_; }

    // Adds (or joins) the instance in all three objects. E_INVALIDARG for
    // an empty name; the named mutex's failure when it cannot be taken.
    HRESULT AddInstance(LONG id, LPCWSTR name);
    HRESULT RemoveInstance(LONG id);

    void UpdateReceive(LONG instanceId, DWORD code, bool failed, DWORD value);
    void UpdateSend(LONG instanceId, DWORD code, bool failed, DWORD value);
    void UpdateService(LONG instanceId, DWORD code, bool failed, DWORD value);

private:
    // The loaded schema must have the records this writer was built with.
    bool SchemaMatchesRecords() const;

    std::atomic<bool> started_{false};
    HRESULT startResult_ = S_OK;
    std::unique_ptr<CKBOTallixer> application_;
    std::map<LONG, CReceiveCounters*> receive_;
    std::map<LONG, CSendCounters*> send_;
    std::map<LONG, CServiceCounters*> service_;
};
