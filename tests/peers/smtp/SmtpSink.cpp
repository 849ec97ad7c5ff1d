/*
 * Runs smtp-sink from Postfix under a small bash watcher in a forked child, and follows its -c
 * counter output through a pipe on the reader_ thread. The reader keeps the highest message count
 * and the time it last rose, both under lock_, and wakes WaitForMessages through changed_. Start
 * tries up to five free ports and treats the first one that accepts a TCP connection as up. Stop
 * ends the watcher and joins the reader.
 */
#include "tests/peers/smtp/SmtpSink.h"

#include "tests/support/PeerSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kbo::test {
namespace {

// Plain TCP connect to the loopback port; true when the connection is accepted.
bool Answers(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

SmtpSink::~SmtpSink() { Stop(); }

void SmtpSink::Start() {
    if (pid_ > 0) return;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("smtp-sink: pipe failed");
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("smtp-sink: fork failed");
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            // smtp-sink drops to "nobody", which clears the parent-death
            // signal, so a small shell watches this process instead.
            // -c: a counter line per message; 1000: the listen backlog.
            const std::string script = "/usr/sbin/smtp-sink -c -u nobody 127.0.0.1:" + std::to_string(port_) +
                                       " 1000 & s=$!; trap 'kill $s 2>/dev/null; exit 0' TERM; "
                                       "while kill -0 " +
                                       std::to_string(parent) +
                                       " 2>/dev/null && kill -0 $s 2>/dev/null; do sleep 1 & wait $!; done; "
                                       "kill $s 2>/dev/null";
            ::execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The write end is closed on this side, so the reader sees end of file once the child's
        // copies close.
        pid_ = pid;
        // The reader runs from the start, so the pipe is drained while Start probes.
        reader_ = std::thread([this, fd = out[0]] { ReadCounters(fd); });
        // Up to 500 probes 10 ms apart, about 5 s. A child that exits ends the wait early; Stop
        // then clears pid_ and joins the reader before the next port is tried.
        for (int i = 0; i < 500; ++i) {
            if (Answers(port_)) {
                // The probe's own session is no message.
                return;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
            ::usleep(10000);
        }
        Stop();
    }
    throw std::runtime_error("smtp-sink did not start (is the postfix package installed?)");
}

void SmtpSink::ReadCounters(int fd) {
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        // The time is taken at the read, so every line of one chunk shares this arrival time.
        const auto now = Clock::now();
        pending.append(buf, static_cast<size_t>(n));
        size_t end;
        // Each counter line ends with a carriage return (the terminal
        // overwrites it in place).
        while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
            // Splits on CR or LF; an incomplete last line stays in pending for the next read.
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const size_t at = line.find("mesg=");
            if (at == std::string::npos) continue;
            // Skips the five characters of mesg=: a line holding mesg=3 gives 3.
            const size_t count = std::strtoul(line.c_str() + at + 5, nullptr, 10);
            std::lock_guard<std::mutex> hold(lock_);
            // Only a rise counts, so a repeated line leaves last_ and the waiters alone.
            if (count > messages_) {
                messages_ = count;
                last_ = now;
                changed_.notify_all();
            }
        }
    }
    ::close(fd);
}

void SmtpSink::Stop() {
    // SIGTERM goes to the bash watcher, followed by a blocking wait; the join then waits for the
    // reader to reach end of file on the pipe.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
}

size_t SmtpSink::MessageCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
}

SmtpSink::Clock::time_point SmtpSink::LastArrival() const {
    std::lock_guard<std::mutex> hold(lock_);
    return last_;
}

bool SmtpSink::WaitForMessages(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> hold(lock_);
    // wait_for with a predicate returns the predicate's last value: true once messages_ reaches
    // count, false on time-out.
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return messages_ >= count; });
}

}  // namespace kbo::test
