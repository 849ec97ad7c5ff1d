/*
 * Runs the receiver script in a forked Python process and deals with it only through files in the
 * temporary folder. The script leaves the port, the counters and the msg-N.from, .rcpt and .data
 * files there; this side writes auth and reply for it. Start waits for the port file, so
 * RequireAuth has to come before Start. The readers poll the files and hold no connection to the
 * child.
 */
#include "tests/peers/smtp/SmtpReceiver.h"

#include "tests/support/PeerSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace kbo::test {
namespace {

std::string ReadAll(const fs::path& p) { return ReadFileBytes(p.string()); }

fs::path DataFile(const std::string& dir, size_t index, const char* ext) {
    // Files are numbered from 1: index 0 gives msg-1.data.
    return fs::path(dir) / ("msg-" + std::to_string(index + 1) + ext);
}

}  // namespace

SmtpReceiver::SmtpReceiver() = default;

SmtpReceiver::~SmtpReceiver() { Stop(); }

void SmtpReceiver::RequireAuth(const std::string& mechanisms, const std::string& user,
                               const std::string& password) const {
    folder_.Write("auth", mechanisms + "\n" + user + "\n" + password + "\n");
}

void SmtpReceiver::Start() {
    // A running receiver makes a second Start a no-op.
    if (pid_ > 0) return;
    const std::string log = dir_ + "/receiver.log";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("smtp receiver: fork failed");
    if (pid == 0) {
        // The receiver ends with this process, so a crashed test leaves no
        // server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then no signal would come, so the
        // child quits at once.
        if (getppid() != parent) _exit(127);
        // The log takes the child's stdout and stderr, so Log() can put them into Start's
        // exceptions.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // Debian's own interpreter: aiosmtpd is installed for it, not for
        // whatever python3 comes first on the PATH.
        execl("/usr/bin/python3", "python3", KBO_SMTP_RECEIVER_SCRIPT, dir_.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl failed; _exit keeps the child from running the parent's exit
        // handlers.
        _exit(127);
    }
    pid_ = pid;
    // Polls every 20 ms for up to 20 s; an empty read counts as the port file not yet written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = ReadAll(fs::path(dir_) / "port");
        if (!text.empty()) {
            port_ = static_cast<uint16_t>(std::stoi(text));
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is already reaped, so pid_ is cleared and Stop will neither signal it nor
            // wait for it.
            pid_ = -1;
            throw std::runtime_error("smtp receiver exited: " + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    throw std::runtime_error("smtp receiver did not start: " + Log());
}

void SmtpReceiver::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // After SIGTERM, up to 200 polls 10 ms apart, about 2 s, come before SIGKILL and a blocking
    // wait.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

size_t SmtpReceiver::MessageCount() const {
    size_t n = 0;
    while (fs::exists(DataFile(dir_, n, ".data"))) ++n;
    return n;
}

size_t SmtpReceiver::ConnectionCount() const { return Counter("connections"); }

size_t SmtpReceiver::RefusedCount() const { return Counter("refused"); }

size_t SmtpReceiver::Counter(const char* name) const {
    const std::string text = ReadAll(fs::path(dir_) / name);
    // An empty or absent file counts as 0.
    return text.empty() ? 0 : std::stoul(text);
}

SmtpReceiver::Message SmtpReceiver::GetMessage(size_t index) const {
    if (!fs::exists(DataFile(dir_, index, ".data"))) throw std::out_of_range("smtp receiver: no such message");
    Message m;
    m.mailFrom = ReadAll(DataFile(dir_, index, ".from"));
    std::istringstream rcpts(ReadAll(DataFile(dir_, index, ".rcpt")));
    // One recipient per line; getline drops the newlines.
    for (std::string line; std::getline(rcpts, line);) m.rcptTo.push_back(line);
    m.data = ReadAll(DataFile(dir_, index, ".data"));
    return m;
}

bool SmtpReceiver::WaitForMessages(size_t count, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count is checked before the deadline, so a zero timeout still returns true when the
    // messages are already there.
    while (MessageCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void SmtpReceiver::SetReply(const std::string& reply) const {
    const fs::path path = fs::path(dir_) / "reply";
    if (reply.empty()) {
        std::error_code ec;
        // Removing through an error_code ignores a reply file that is already gone.
        fs::remove(path, ec);
        return;
    }
    const fs::path tmp = fs::path(dir_) / "reply.tmp";
    // The reply is written to a side file and renamed over reply, so the receiver never finds it
    // half-written.
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << reply;
    fs::rename(tmp, path);
}

std::string SmtpReceiver::Log() const { return ReadAll(fs::path(dir_) / "receiver.log"); }

}  // namespace kbo::test
