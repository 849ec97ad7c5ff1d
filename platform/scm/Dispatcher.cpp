// The service process's side of the manager: the control dispatcher, the
// handler registration and status reports. The dispatcher listens on the
// service's control socket (a name with a random part, recorded in the
// status file) and runs each control's handler on its own (the calling)
// thread. Only root and the service's own user reach a handler, as only
// they may manage the service's files; a client that connects and sends
// nothing holds no one up, since requests are gathered from all clients
// at once. Reports are written to the status file at once, in the order
// they are made, whatever control is outstanding.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/crash/Crash.h"
#include "platform/scm/Scm.h"
#include "platform/scm/ScmStore.h"

namespace {
using namespace plat::scm;

struct ServiceProcess {
    std::mutex lock;
    bool dispatching = false;
    DWORD id = 0;
    std::u16string name;
    LPHANDLER_FUNCTION handler = nullptr;
    LPHANDLER_FUNCTION_EX handlerEx = nullptr;
    LPVOID context = nullptr;
    StatusFile current{};
};

ServiceProcess& Self() {
    static ServiceProcess* p = new ServiceProcess;  // never destroyed: late reports stay safe
    return *p;
}

SERVICE_STATUS_HANDLE OwnHandle() { return reinterpret_cast<SERVICE_STATUS_HANDLE>(&Self()); }

bool ReadArgs(DWORD id, std::vector<std::u16string>& args) {
    plat::UniqueFd fd(::open(ArgsPath(id).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buf, sizeof buf)) > 0 && data.size() < 1024 * 1024)
        data.append(buf, static_cast<size_t>(n));
    fd.reset();
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        args.push_back(plat::Utf8ToUtf16(data.substr(start, end - start)));
        start = end + 1;
    }
    return !args.empty();
}

DWORD RunHandler(DWORD control, DWORD eventType) {
    LPHANDLER_FUNCTION handler;
    LPHANDLER_FUNCTION_EX handlerEx;
    LPVOID context;
    {
        std::lock_guard<std::mutex> g(Self().lock);
        handler = Self().handler;
        handlerEx = Self().handlerEx;
        context = Self().context;
    }
    if (handlerEx) return handlerEx(control, eventType, nullptr, context);
    if (handler) {
        handler(control);
        return NO_ERROR;
    }
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
}

// A client whose request is still arriving.
struct Client {
    plat::UniqueFd fd;
    ControlRequest request{};
    size_t got = 0;
    std::chrono::steady_clock::time_point deadline;
};
constexpr size_t kMaxClients = 16;
constexpr auto kRequestTime = std::chrono::seconds(5);

// Root and the service's own user may control the service; whoever else
// connects is let go at once.
bool MayControl(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && (peer.uid == 0 || peer.uid == ::geteuid());
}

void Accept(int listenFd, std::vector<Client>& clients) {
    plat::UniqueFd conn(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn.ok() || !MayControl(conn.get())) return;
    if (clients.size() >= kMaxClients) clients.erase(clients.begin());  // the longest waiting gives way
    clients.push_back({std::move(conn), {}, 0, std::chrono::steady_clock::now() + kRequestTime});
}

// Takes what has arrived from a client and, once its request is whole,
// runs the handler and replies. True when the client is done with.
bool Serve(Client& c) {
    ssize_t n = ::recv(c.fd.get(), reinterpret_cast<char*>(&c.request) + c.got, sizeof c.request - c.got, 0);
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    if (n == 0) return true;
    c.got += static_cast<size_t>(n);
    if (c.got < sizeof c.request) return false;
    if (c.request.magic == kControlMagic) {
        ControlReply reply{kControlMagic, RunHandler(c.request.control, c.request.eventType)};
        (void)!::send(c.fd.get(), &reply, sizeof reply, MSG_NOSIGNAL);
    }
    return true;
}

// Binds the control socket under a fresh random name.
bool BindControlSocket(DWORD id, int fd, ControlKey& key) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!NewControlKey(key)) return false;
        sockaddr_un addr{};
        socklen_t len = ControlSocketAddress(id, key, addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return true;
        if (errno != EADDRINUSE) return plat::FailFromErrno(errno);
    }
    return plat::Fail(ERROR_SERVICE_ALREADY_RUNNING);
}

// Serves controls until the service thread says through `done` that it
// has ended.
void DispatchUntilDone(int listenFd, int done) {
    std::vector<Client> clients;
    while (true) {
        std::vector<pollfd> fds = {{listenFd, POLLIN, 0}, {done, POLLIN, 0}};
        auto now = std::chrono::steady_clock::now();
        int wait = -1;
        for (const Client& c : clients) {
            fds.push_back({c.fd.get(), POLLIN, 0});
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
            int ms = static_cast<int>(std::max<long long>(0, left)) + 1;
            wait = wait < 0 ? ms : std::min(wait, ms);
        }
        int pr = ::poll(fds.data(), fds.size(), wait);
        if (pr < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        now = std::chrono::steady_clock::now();
        std::vector<Client> waiting;
        for (size_t i = 0; i < clients.size(); ++i) {
            bool finished = fds[i + 2].revents ? Serve(clients[i]) : false;
            if (!finished && now < clients[i].deadline) waiting.push_back(std::move(clients[i]));
        }
        clients = std::move(waiting);
        if (fds[0].revents & POLLIN) Accept(listenFd, clients);
    }
}

// Registers the one control handler of this process's service, either
// form; the other form is forgotten.
SERVICE_STATUS_HANDLE RegisterHandler(LPCWSTR serviceName, LPHANDLER_FUNCTION handler, LPHANDLER_FUNCTION_EX handlerEx,
                                      LPVOID context) {
    ServiceProcess& self = Self();
    std::lock_guard<std::mutex> g(self.lock);
    if (!self.dispatching) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    if (!serviceName || !SameName(serviceName, self.name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if (!handler && !handlerEx) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    self.handler = handler;
    self.handlerEx = handlerEx;
    self.context = context;
    return OwnHandle();
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable) {
    if (!serviceTable || !serviceTable[0].lpServiceProc) return plat::Fail(ERROR_INVALID_PARAMETER);
    const char* nameText = std::getenv("KBO_SCM_SERVICE");
    const char* idText = std::getenv("KBO_SCM_SERVICE_ID");
    if (!nameText || !idText) return plat::Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    DWORD id = static_cast<DWORD>(std::strtoul(idText, nullptr, 10));
    auto record = FindRecord(id);
    if (!record || !SameName(record->name, plat::Utf8ToUtf16(nameText)))
        return plat::Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    ServiceProcess& self = Self();
    {
        std::lock_guard<std::mutex> g(self.lock);
        if (self.dispatching) return plat::Fail(ERROR_SERVICE_ALREADY_RUNNING);
        self.dispatching = true;
        self.id = id;
        self.name = record->name;
    }
    auto stopDispatching = [&self] {
        std::lock_guard<std::mutex> g(self.lock);
        self.dispatching = false;
        self.handler = nullptr;
        self.handlerEx = nullptr;
    };

    plat::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int listenFd = listener.get();
    if (!listener.ok()) {
        stopDispatching();
        return plat::FailFromErrno(errno);
    }
    ControlKey key;
    bool listening =
        BindControlSocket(id, listenFd, key) && (::listen(listenFd, 16) == 0 || plat::FailFromErrno(errno));
    if (!listening) {
        DWORD err = GetLastError();
        listener.reset();
        stopDispatching();
        return plat::Fail(err);
    }

    // The service thread says through `done` that it has ended; without it
    // the dispatcher could never return.
    plat::UniqueFd doneFd(::eventfd(0, EFD_CLOEXEC));
    const int done = doneFd.get();
    if (!doneFd.ok()) {
        int err = errno;
        listener.reset();
        stopDispatching();
        return plat::FailFromErrno(err);
    }

    std::vector<std::u16string> args;
    if (!ReadArgs(id, args)) args.push_back(record->name);
    std::vector<WCHAR*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    {
        std::lock_guard<std::mutex> g(self.lock);
        self.current = StatusFile{};
        self.current.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        self.current.status.dwCurrentState = SERVICE_START_PENDING;
        self.current.status.dwWaitHint = 2000;
        self.current.pid = static_cast<DWORD>(::getpid());
        self.current.startTime = ProcessStartTime(::getpid());
        self.current.connected = 1;
        self.current.key = key;
        WriteStatus(id, self.current);
    }

    LPSERVICE_MAIN_FUNCTIONW main = serviceTable[0].lpServiceProc;
    std::thread service([main, &argv, done] {
        // The service's whole run happens here: a fault reaches the
        // unhandled-exception filter on a stack of its own.
        plat::PrepareThreadForFaults();
        main(static_cast<DWORD>(argv.size() - 1), argv.data());
        std::uint64_t one = 1;
        (void)!::write(done, &one, sizeof one);
    });

    DispatchUntilDone(listenFd, done);
    service.join();
    listener.reset();
    doneFd.reset();
    stopDispatching();
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    LPVOID context) {
    return RegisterHandler(serviceName, nullptr, handler, context);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler) {
    return RegisterHandler(serviceName, handler, nullptr, nullptr);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status) {
    ServiceProcess& self = Self();
    if (!statusHandle || statusHandle != OwnHandle()) return plat::Fail(ERROR_INVALID_HANDLE);
    if (!status) return plat::Fail(ERROR_INVALID_ADDRESS);
    if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED)
        return plat::Fail(ERROR_INVALID_DATA);
    bool stopped = false;
    {
        std::lock_guard<std::mutex> g(self.lock);
        if (!self.dispatching) return plat::Fail(ERROR_INVALID_HANDLE);
        self.current.status = *status;
        if (!WriteStatus(self.id, self.current)) return FALSE;
        stopped = status->dwCurrentState == SERVICE_STOPPED;
    }
    if (stopped) ReapDeleted();  // a service marked for deletion goes now
    return TRUE;
}
