/*
 * Turns the engine's numbered counter events into atomic changes of DWORD cells in shared instance
 * records, and manages the single writer object. Instance() builds the writer lazily; its
 * constructor initialises application_, checks that the registered schema lays out each object
 * exactly like the C++ records, and only then starts. AddInstance and RemoveInstance, under a
 * CPerfLock, keep three maps from connector id to record pointer, one per object. The Update
 * methods pass an id to Post, which changes the kTotalInstanceId record and then the connector's
 * own, using the Apply function for that object.
 */
#include "Service/engine/CPerfCounters.h"

#include <cstddef>
#include <mutex>

#include "counters/CounterSchema.h"

namespace {

// One counter cell of shared memory, changed atomically; 32-bit, wrapping.
inline void Add(DWORD& cell, DWORD value) { std::atomic_ref<DWORD>(cell).fetch_add(value); }
inline void Inc(DWORD& cell) { Add(cell, 1); }
inline void Dec(DWORD& cell) { std::atomic_ref<DWORD>(cell).fetch_sub(1); }

// A failed event raises only the command's failure cell; a successful one raises its Total and
// Rate cells together, so both count the same events. Codes outside the enum change nothing.
void ApplyReceive(CReceiveCounters* c, DWORD code, bool failed, DWORD value) {
    switch (code) {
        case PERF_RECV_CONNECT:
            if (failed) {
                Inc(c->ConnectionsFailed);
            } else {
                Inc(c->ConnectionsTotal);
                Inc(c->ConnectionsCurrent);
            }
            break;
        case PERF_RECV_DISCONNECT:
            // A failed disconnect leaves ConnectionsCurrent as it is; a successful one undoes the
            // Inc of a successful connect.
            if (!failed) Dec(c->ConnectionsCurrent);
            break;
        case PERF_RECV_STAT:
            if (failed)
                Inc(c->StatFailures);
            else
                Inc(c->StatTotal), Inc(c->StatRate);
            break;
        case PERF_RECV_LIST:
            if (failed)
                Inc(c->ListFailures);
            else
                Inc(c->ListTotal), Inc(c->ListRate);
            break;
        case PERF_RECV_UIDL:
            if (failed)
                Inc(c->UidlFailures);
            else
                Inc(c->UidlTotal), Inc(c->UidlRate);
            break;
        case PERF_RECV_DELE:
            if (failed)
                Inc(c->DeleFailures);
            else
                Inc(c->DeleTotal), Inc(c->DeleRate);
            break;
        case PERF_RECV_RETR:
            if (failed)
                Inc(c->RetrFailures);
            else
                Inc(c->RetrTotal), Inc(c->RetrRate);
            break;
        case PERF_RECV_DUPLICATE:
            // Duplicates have no failure cell, so a failed duplicate event changes nothing.
            if (!failed) Inc(c->DuplicatesTotal), Inc(c->DuplicatesRate);
            break;
        case PERF_RECV_MESSAGE:
            if (failed)
                Inc(c->MessagesFailures);
            else
                Inc(c->MessagesTotal), Inc(c->MessagesRate);
            break;
        case PERF_RECV_BYTES:
            // The value is a byte count added to both cells: value 2048 raises BytesTotal and
            // BytesPerSec by 2048 each.
            if (!failed) Add(c->BytesTotal, value), Add(c->BytesPerSec, value);
            break;
        default: break;
    }
}

void ApplySend(CSendCounters* c, DWORD code, bool failed, DWORD value) {
    switch (code) {
        case PERF_SEND_CONNECT:
            if (failed) {
                Inc(c->ConnectionsFailed);
            } else {
                // Raised by every connect and never lowered: a rate counter.
                Inc(c->ConnectionsTotal);
                Inc(c->ConnectionsCurrent);
            }
            break;
        case PERF_SEND_MESSAGE:
            if (failed)
                Inc(c->MessagesSentFailures);
            else
                Inc(c->MessagesSentTotal), Inc(c->MessagesSentPerSec);
            break;
        case PERF_SEND_UNKNOWN:
            if (!failed) Inc(c->MessagesToUnknownTotal);
            break;
        case PERF_SEND_BADMAIL:
            if (!failed) Inc(c->MessagesBadTotal);
            break;
        case PERF_SEND_BYTES:
            if (!failed) Add(c->BytesTotal, value), Add(c->BytesPerSec, value);
            break;
        default:  // PERF_SEND_DISCONNECT changes nothing
            break;
    }
}

void ApplyService(CServiceCounters* c, DWORD code, bool failed, DWORD) {
    switch (code) {
        case PERF_SVC_THREAD_START:
            // THREAD_START and THREAD_END raise and lower the same cell, so ThreadsCountTotal
            // holds the threads now running.
            if (!failed) Inc(c->ThreadsCountTotal);
            break;
        case PERF_SVC_THREAD_END:
            if (!failed) Dec(c->ThreadsCountTotal);
            break;
        case PERF_SVC_MAILBOX:
            if (failed)
                Inc(c->MailboxProcessBusy);
            else
                Inc(c->MailboxProcessTotal), Inc(c->MailboxProcessRate);
            break;
        case PERF_SVC_SPOOL_WRITTEN:
            if (failed)
                Inc(c->FilesFailures);
            else
                Inc(c->FilesTotal), Inc(c->FilesCurrent), Inc(c->FilesRate);
            break;
        case PERF_SVC_SPOOL_DELETED:
            // A file that could not be deleted stays in FilesCurrent and is counted in
            // FilesUndeletable; a deleted one lowers the FilesCurrent that SPOOL_WRITTEN raised.
            if (failed)
                Inc(c->FilesUndeletable);
            else
                Dec(c->FilesCurrent);
            break;
        default: break;
    }
}

// An id with no record in this map is ignored, so an event for an unregistered connector changes
// nothing, not even the total. For any other id the total record is changed first, then the
// connector's; an event posted with the total's own id changes it once. Example: a successful
// receive connect for id 3 raises ConnectionsTotal and ConnectionsCurrent in both the total and
// instance 3.
template <class Record, class Apply>
void Post(const std::map<LONG, Record*>& instances, LONG id, DWORD code, bool failed, DWORD value, Apply apply) {
    auto it = instances.find(id);
    if (it == instances.end()) return;
    if (id != kTotalInstanceId) {
        auto total = instances.find(kTotalInstanceId);
        if (total != instances.end()) apply(total->second, code, failed, value);
    }
    apply(it->second, code, failed, value);
}

// True only when the object exists, its record size equals sizeof(Record), it has exactly the
// given number of counters, and counter i sits at sizeof(CounterInstanceHeader) + 4 * i, one DWORD
// after another behind the header; e.g. counter i = 2 must lie 8 bytes past the header. Only then
// may a header pointer be cast to Record* and its fields written.
template <class Record>
bool RecordMatches(const CounterSchema& schema, DWORD objectId, size_t counters) {
    const ObjectDefinition* o = schema.FindObject(objectId);
    if (!o || o->recordSize != sizeof(Record) || o->counters.size() != counters) return false;
    for (size_t i = 0; i < counters; ++i)
        if (o->counters[i].offset != sizeof(CounterInstanceHeader) + 4 * i) return false;
    return true;
}

}  // namespace

namespace {
// Made under the lock, read without it: posting takes no lock.
std::mutex g_instanceLock;
std::atomic<CPerfCounters*> g_instance{nullptr};
}  // namespace

CPerfCounters& CPerfCounters::Instance() {
    // Fast path without the lock: this acquire load pairs with the release store below, so a
    // pointer seen here refers to a fully built writer.
    if (CPerfCounters* counters = g_instance.load(std::memory_order_acquire)) return *counters;
    std::lock_guard<std::mutex> lock(g_instanceLock);
    // Checked again under the lock so two first callers make only one writer; relaxed suffices
    // because the mutex orders this load after the store.
    CPerfCounters* counters = g_instance.load(std::memory_order_relaxed);
    if (!counters) {
        counters = new CPerfCounters();
        g_instance.store(counters, std::memory_order_release);
    }
    return *counters;
}

void CPerfCounters::ReleaseInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    // The pointer is cleared under the same lock, so a later Instance() builds a new writer
    // instead of returning the deleted one.
    delete g_instance.exchange(nullptr);
}

// When Initialize fails, startResult_ keeps its HRESULT and started_ stays false, so the Update
// methods drop every event.
CPerfCounters::CPerfCounters() : application_(std::make_unique<CKBOTallixer>()) {
    startResult_ = application_->Initialize();
    if (SUCCEEDED(startResult_)) {
        if (SchemaMatchesRecords()) {
            Start();
        } else {
            startResult_ = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            application_->UnInitialize();
        }
    }
}

CPerfCounters::~CPerfCounters() {
    Stop();
    application_->UnInitialize();
}

bool CPerfCounters::SchemaMatchesRecords() const {
    const CounterSchema& s = application_->Schema();
    // The counts are the DWORD cells of each record (25, 10, 9); && stops at the first object that
    // does not match.
    return RecordMatches<CReceiveCounters>(s, kReceiveObjectId, 25) &&
           RecordMatches<CSendCounters>(s, kSendObjectId, 10) &&
           RecordMatches<CServiceCounters>(s, kServiceObjectId, 9);
}

void CPerfCounters::Start() {
    Lock();
    if (!started_.load()) started_.store(true, std::memory_order_release);
    Unlock();
}

void CPerfCounters::Stop() {
    Lock();
    if (started_.load()) started_.store(false, std::memory_order_release);
    Unlock();
}

HRESULT CPerfCounters::AddInstance(LONG id, LPCWSTR name) {
    if (!name || !*name) return E_INVALIDARG;
    if (!application_->IsInitialized()) return E_UNEXPECTED;
    CPerfLock lock(application_.get());
    if (FAILED(lock.GetStatus())) return lock.GetStatus();
    auto add = [&](auto& instances, DWORD objectId) {
        using Record = std::remove_pointer_t<typename std::remove_reference_t<decltype(instances)>::mapped_type>;
        // An id already present keeps its record, so a repeated call joins the instance. A failed
        // CreateInstance leaves this object without the id, and AddInstance still returns S_OK.
        if (instances.count(id)) return;
        CounterInstanceHeader* header = nullptr;
        if (SUCCEEDED(application_->CreateInstance(objectId, static_cast<DWORD>(id), name, &header)))
            instances[id] = reinterpret_cast<Record*>(header);
    };
    add(receive_, kReceiveObjectId);
    add(send_, kSendObjectId);
    add(service_, kServiceObjectId);
    return S_OK;
}

HRESULT CPerfCounters::RemoveInstance(LONG id) {
    if (!application_->IsInitialized()) return E_UNEXPECTED;
    CPerfLock lock(application_.get());
    if (FAILED(lock.GetStatus())) return lock.GetStatus();
    auto release = [&](auto& instances) {
        // An id missing from a map is skipped; otherwise the record is released before its entry
        // is erased.
        auto it = instances.find(id);
        if (it == instances.end()) return;
        application_->ReleaseInstance(reinterpret_cast<CounterInstanceHeader*>(it->second));
        instances.erase(it);
    };
    release(receive_);
    release(send_);
    release(service_);
    return S_OK;
}

void CPerfCounters::UpdateReceive(LONG instanceId, DWORD code, bool failed, DWORD value) {
    // Events arriving before Start or after Stop are dropped, not queued.
    if (IsStarted()) Post(receive_, instanceId, code, failed, value, ApplyReceive);
}

void CPerfCounters::UpdateSend(LONG instanceId, DWORD code, bool failed, DWORD value) {
    if (IsStarted()) Post(send_, instanceId, code, failed, value, ApplySend);
}

void CPerfCounters::UpdateService(LONG instanceId, DWORD code, bool failed, DWORD value) {
    if (IsStarted()) Post(service_, instanceId, code, failed, value, ApplyService);
}
