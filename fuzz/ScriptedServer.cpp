#include "fuzz/ScriptedServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace kbofuzz {
namespace {

// The longest wait for the client's next command or its close.
constexpr int kWaitMs = 2000;

int Listener() {
    static const int fd = [] {
        signal(SIGPIPE, SIG_IGN);
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0) {
            close(s);
            return -1;
        }
        return s;
    }();
    return fd;
}

bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kWaitMs) > 0;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Acknowledges the client's bytes at once. A client that sends twice
// without a reply in between (a SOCKS5 offer and request against replies
// that are all there) otherwise waits out the delayed acknowledgement on
// every second send.
void QuickAck(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// The client's next command line (without its line end); false at its end.
bool ReadCommand(int fd, std::string& pending, std::string& command) {
    for (;;) {
        QuickAck(fd);
        const size_t end = pending.find("\r\n");
        if (end != std::string::npos) {
            command = pending.substr(0, end);
            pending.erase(0, end + 2);
            return true;
        }
        if (!WaitReadable(fd)) return false;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending.append(buf, static_cast<size_t>(n));
    }
}

void Serve(int fd, const std::vector<std::string>& replies, const ScriptedServer::CompleteFn& complete,
           const ScriptedServer::AwaitsFn& awaits) {
    std::string pending, command;
    for (size_t i = 0; i < replies.size(); ++i) {
        if (i > 0) {
            bool read;
            while ((read = ReadCommand(fd, pending, command)) && awaits && !awaits(command, replies[i - 1])) {}
            if (!read) break;
        }
        if (!SendAll(fd, replies[i]) || !complete(command, replies[i])) break;
    }
    shutdown(fd, SHUT_WR);
    // Drain until the client closes (or stops talking).
    char buf[4096];
    while (WaitReadable(fd) && recv(fd, buf, sizeof buf, 0) > 0) {}
    close(fd);
}

}  // namespace

struct ScriptedServer::State {
    std::thread thread;
};

int ScriptedServer::Port() {
    const int s = Listener();
    if (s < 0) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

ScriptedServer::ScriptedServer(std::vector<std::string> replies, CompleteFn complete, AwaitsFn awaits)
    : state_(new State) {
    const int s = Listener();
    state_->thread =
        std::thread([s, replies = std::move(replies), complete = std::move(complete), awaits = std::move(awaits)] {
            if (s < 0 || !WaitReadable(s)) return;
            const int fd = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) Serve(fd, replies, complete, awaits);
        });
}

ScriptedServer::~ScriptedServer() {
    state_->thread.join();
    delete state_;
}

}  // namespace kbofuzz
