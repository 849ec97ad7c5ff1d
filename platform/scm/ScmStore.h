// Internal to the manager stand-in: the state folder (service records,
// per-service status files), process liveness and the control socket's
// name. Shared by the managing side and the dispatcher in the service
// process; not part of the family's public header.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/UniqueFd.h"
#include "platform/scm/Scm.h"

namespace plat::scm {

constexpr size_t kMaxNameChars = 256;

struct Record {
    DWORD id = 0;
    std::u16string name;
    std::u16string display;
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD start = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_IGNORE;
    std::u16string binaryPath;
    std::u16string group;
    std::u16string dependencies;  // NUL-separated names, no final NUL
    std::u16string account;
    std::u16string description;
    bool deletePending = false;
};

// The random part of a dispatcher's control socket name, chosen when it
// takes over: no one can tell the name in advance (and bind it first).
struct ControlKey {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

// The status a service process reported last, with the process that
// reported it. Written whole and renamed into place, so readers never see
// half of one.
struct StatusFile {
    DWORD magic = 0;
    DWORD version = 0;
    SERVICE_STATUS status{};
    DWORD pid = 0;
    DWORD connected = 0;  // the dispatcher has taken over
    std::uint64_t startTime = 0;
    ControlKey key;  // of the dispatcher's control socket, once connected
};

std::string Folder();
// Holds the folder's manager lock (flock) while alive.
class ManagerLock {
public:
    ManagerLock();
    ManagerLock(const ManagerLock&) = delete;
    ManagerLock& operator=(const ManagerLock&) = delete;
    bool ok() const { return fd_.ok(); }

private:
    UniqueFd fd_;
};

// Records; false with the last error set on an unreadable store.
bool LoadRecords(std::vector<Record>& records, DWORD& nextId);
bool SaveRecords(const std::vector<Record>& records, DWORD nextId);
// Case-insensitive name comparison, as service names compare.
bool SameName(const std::u16string& a, const std::u16string& b);
std::optional<Record> FindRecord(DWORD id);

std::string StatusPath(DWORD id);
std::string ArgsPath(DWORD id);
std::string OutputPath(DWORD id);
bool ReadStatus(DWORD id, StatusFile& out);
bool WriteStatus(DWORD id, const StatusFile& status);
void RemoveRunFiles(DWORD id);

// Start time of a process (from /proc), 0 when it does not exist.
std::uint64_t ProcessStartTime(pid_t pid);
bool ProcessAlive(DWORD pid, std::uint64_t startTime);

// The status as a client sees it: never started (1077), died without
// reporting SERVICE_STOPPED (1067), or what the service reported.
SERVICE_STATUS EffectiveStatus(DWORD id, DWORD* pid = nullptr);

// Removes every record marked for deletion whose service has stopped
// (record, run files and registry key). Takes the manager lock.
void ReapDeleted();

// A fresh random key; false with the last error set when the system has
// no randomness to give.
bool NewControlKey(ControlKey& key);
// Abstract socket address of a service's control channel: the manager's
// folder, the service and the dispatcher's key. Only the service's own
// user and root may send controls through it (the dispatcher checks).
socklen_t ControlSocketAddress(DWORD id, const ControlKey& key, sockaddr_un& addr);

// Registry mirror of a record under SYSTEM\CurrentControlSet\Services.
DWORD WriteServiceKey(const Record& r);
void RemoveServiceKey(const std::u16string& name);
// Creates the keys every installation has (the services key, the standard
// event logs' keys) when they are missing.
void EnsureInstallationKeys();

// Control request and reply on the socket.
struct ControlRequest {
    DWORD magic;
    DWORD control;
    DWORD eventType;
};
struct ControlReply {
    DWORD magic;
    DWORD result;
};
constexpr DWORD kControlMagic = 0x4B534331;  // "KSC1"

DWORD EnvMilliseconds(const char* name, DWORD fallback);

}  // namespace plat::scm
