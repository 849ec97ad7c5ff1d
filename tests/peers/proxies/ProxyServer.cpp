/*
 * Runs one of three proxy programs as a child process for a test. CommandLine builds the program's
 * arguments and writes tinyproxy's or danted's config into the object's temporary folder using the
 * current port_, so Start sets the port before calling it. Start forks and execs the program with
 * its output appended to proxy.log, then probes the port until it accepts connections; a child
 * that exits early leads to a new attempt on another port. Stop, also run by the destructor, ends
 * the child with SIGTERM and then SIGKILL.
 */
#include "tests/peers/proxies/ProxyServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/PeerSupport.h"

namespace kbo::test {

namespace {

// Returns the first candidate this process may execute; the error names only the first candidate.
std::string Find(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates)
        if (access(c.c_str(), X_OK) == 0) return c;
    throw std::runtime_error("proxy: program not installed: " + candidates.front());
}

}  // namespace

ProxyServer::ProxyServer(Kind kind, std::vector<uint16_t> allowedPorts)
    : kind_(kind), allowedPorts_(std::move(allowedPorts)) {}

ProxyServer::~ProxyServer() { Stop(); }

void ProxyServer::RequireLogin(const std::string& user, const std::string& password) {
    // danted's config sets socksmethod none, so it could not enforce a login.
    if (kind_ == kDante) throw std::runtime_error("proxy: danted is run without logins");
    user_ = user;
    password_ = password;
}

std::vector<std::string> ProxyServer::CommandLine() {
    const std::string port = std::to_string(port_);
    switch (kind_) {
        case kMicrosocks: {
            std::vector<std::string> argv{Find({"/usr/bin/microsocks"}), "-i", "127.0.0.1", "-p", port};
            if (!user_.empty()) argv.insert(argv.end(), {"-u", user_, "-P", password_});
            return argv;
        }
        case kTinyproxy: {
            std::string conf = "Port " + port + "\nListen 127.0.0.1\nAllow 127.0.0.1\nPidFile \"" +
                               dir_.File("tinyproxy.pid") + "\"\nLogLevel Info\nMaxClients 20\n";
            // One ConnectPort line per allowed destination port.
            for (uint16_t p : allowedPorts_) conf += "ConnectPort " + std::to_string(p) + "\n";
            if (!user_.empty()) conf += "BasicAuth " + user_ + " " + password_ + "\n";
            return {Find({"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}), "-d", "-c",
                    dir_.Write("tinyproxy.conf", conf)};
        }
        case kDante: {
            const std::string conf = "internal: 127.0.0.1 port = " + port +
                                     "\nexternal: 127.0.0.1\nlogoutput: stderr\nclientmethod: none\nsocksmethod: none\n"
                                     "user.privileged: root\nuser.unprivileged: nobody\n"
                                     "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                     "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 protocol: tcp }\n";
            return {Find({"/usr/sbin/danted"}), "-f", dir_.Write("danted.conf", conf), "-p", dir_.File("danted.pid")};
        }
    }
    return {};
}

bool ProxyServer::IsListening() const {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

void ProxyServer::Start() {
    // Five attempts, each on a freshly chosen free port, since another process can take the port
    // between the choice and the proxy's bind.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        const std::vector<std::string> argv = CommandLine();
        // Appends, so the log keeps the output of every attempt for the error message.
        const int log = open(dir_.File("proxy.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The child is killed when its parent dies; the getppid check covers a parent that
            // died before prctl took effect.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            dup2(log, 1);
            dup2(log, 2);
            std::vector<char*> args;
            // execv takes non-const char pointers, so the arguments are copied into strings the
            // child can hand out; args[0] is the full path from Find.
            std::vector<std::string> copy = argv;
            for (auto& a : copy) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(log);
        // Up to 400 probes 25 ms apart, about 10 s.
        for (int i = 0; i < 400; ++i) {
            if (IsListening()) return;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {  // the port was taken, or it failed
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // Stops a child that is running but never listened; after an early exit pid_ is already -1
        // and this does nothing.
        Stop();
    }
    throw std::runtime_error("proxy did not start: " + Log());
}

void ProxyServer::Stop() {
    // pid_ is -1 when nothing runs, so Stop may be called again, as the destructor does.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    // Up to 100 checks 20 ms apart, about 2 s, before SIGKILL and a blocking wait reap the child.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string ProxyServer::Log() const { return ReadFileBytes(dir_.File("proxy.log")); }

}  // namespace kbo::test
