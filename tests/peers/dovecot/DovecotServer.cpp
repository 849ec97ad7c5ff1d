/*
 * Runs a private Dovecot POP3 server for one test. The constructor prepares the server folder: a
 * mail tree, an empty passwd file and a self-signed key pair. AddUser appends to that file, and
 * DropMessage writes into per-user Maildirs owned by the dovecot user. Start picks two loopback
 * ports, writes the config from a template, forks Dovecot in the foreground and polls until both
 * ports accept, retrying with new ports. Stop asks doveadm to stop the master, then reaps the
 * child with signals if needed. running_ and pid_ are shared by Start and Stop, which makes Stop a
 * no-op when nothing runs.
 */
#include "tests/peers/dovecot/DovecotServer.h"

#include "tests/support/PeerSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Throws when the file cannot be opened or the write fails; the file is truncated first.
    if (!out) throw std::runtime_error("dovecot fixture: cannot write " + p.string());
}

// Output is discarded. The caller gets system's raw status, zero on success.
int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

void ChownToDovecot(const fs::path& root) {
    const passwd* pw = getpwnam("dovecot");
    if (!pw) throw std::runtime_error("dovecot fixture: no dovecot user");
    if (chown(root.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("dovecot fixture: chown");
    // The root first, then every entry below it; the first failure throws.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (chown(e.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("dovecot fixture: chown");
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement containing the pattern does not
    // loop. E.g. "@D@/@D@" with @D@ as "/x@D@" gives "/x@D@//x@D@".
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

}  // namespace

DovecotServer::DovecotServer() {
    // Dovecot's unprivileged processes must reach the mail below it.
    chmod(dir_.c_str(), 0755);
    fs::create_directories(fs::path(dir_) / "mail");
    // Starts empty; AddUser appends one line per user.
    WriteFile(fs::path(dir_) / "passwd", "");
    // Key and certificate go into the folder: CN localhost, two days, key unencrypted. A failure
    // throws.
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
        "/CN=localhost -keyout '" +
        dir_ + "/key.pem' -out '" + dir_ + "/cert.pem'";
    if (Run(cmd) != 0) throw std::runtime_error("dovecot fixture: openssl req failed");
}

DovecotServer::~DovecotServer() { Stop(); }

void DovecotServer::AddUser(const std::string& user, const std::string& password) {
    std::ofstream out(fs::path(dir_) / "passwd", std::ios::binary | std::ios::app);
    // One "user:{PLAIN}password" line per call.
    out << user << ":{PLAIN}" << password << "\n";
}

void DovecotServer::DropMessage(const std::string& user, const std::string& bytes) {
    const fs::path box = fs::path(dir_) / "mail" / user / "Maildir";
    for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(box / sub);
    ++dropped_;
    // Maildir names sort by their time part; a growing counter keeps the
    // drop order as the message order.
    char name[64];
    // The first drop gets "1000000001.M1P" followed by the process id and ".kbo"; the offset keeps
    // the counter part ten digits wide.
    snprintf(name, sizeof name, "%010d.M%dP%d.kbo", 1000000000 + dropped_, dropped_, getpid());
    WriteFile(box / "new" / name, bytes);
    // Ownership is set again after each drop, so newly made folders and files are covered.
    ChownToDovecot(fs::path(dir_) / "mail" / user);
}

size_t DovecotServer::MessageCount(const std::string& user) const {
    size_t n = 0;
    const fs::path box = fs::path(dir_) / "mail" / user / "Maildir";
    for (const char* sub : {"new", "cur"}) {
        std::error_code ec;
        // A missing folder gives zero through ec instead of throwing. Messages in tmp are not
        // counted.
        for (const auto& e : fs::directory_iterator(box / sub, ec))
            if (e.is_regular_file()) ++n;
    }
    return n;
}

void DovecotServer::WriteConfig() {
    std::string conf = ReadFileBytes(KBO_DOVECOT_CONF_TEMPLATE);
    if (conf.empty()) throw std::runtime_error("dovecot fixture: no config template");
    conf = Replace(conf, "@DIR@", dir_);
    // The instance value is the folder's last name. An empty template throws above.
    conf = Replace(conf, "@INSTANCE@", fs::path(dir_).filename().string());
    conf = Replace(conf, "@PLAIN_PORT@", std::to_string(plainPort_));
    conf = Replace(conf, "@TLS_PORT@", std::to_string(tlsPort_));
    WriteFile(fs::path(dir_) / "dovecot.conf", conf);
}

bool DovecotServer::IsListening() const {
    for (uint16_t port : {plainPort_, tlsPort_}) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // A socket that failed to open makes connect fail, so it counts as not listening. Both
        // ports must accept.
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (!ok) return false;
    }
    return true;
}

// Dovecot runs in the foreground as our child and gets SIGTERM should this
// process die first, so a crashed test leaves no server behind.
pid_t DovecotServer::Launch() const {
    const std::string conf = dir_ + "/dovecot.conf";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before the death signal was set, the child would never get it, so it
        // exits instead.
        if (getppid() != parent) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // -F keeps the master in the foreground, so pid_ is the master itself.
        execlp("dovecot", "dovecot", "-F", "-c", conf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void DovecotServer::Start() {
    if (running_) return;
    // A port picked free can be taken by a parallel test before Dovecot
    // binds it: try again with new ports.
    for (int attempt = 0; attempt < 5; ++attempt) {
        plainPort_ = FreeLoopbackPort();
        do {
            tlsPort_ = FreeLoopbackPort();
        } while (tlsPort_ == plainPort_);
        WriteConfig();
        pid_ = Launch();
        if (pid_ < 0) break;
        running_ = true;
        for (int i = 0; i < 200; ++i) {
            if (IsListening()) return;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it gave up (a port taken, a bad config)
                running_ = false;
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        Stop();
    }
    throw std::runtime_error("dovecot fixture: server did not start\n" + Log());
}

void DovecotServer::Stop() {
    if (!running_) return;
    running_ = false;
    Run("doveadm -c '" + dir_ + "/dovecot.conf' stop");
    // doveadm waits for the master; make sure of it, and reap our child.
    int status;
    // About 5 s of polling at 20 ms. SIGTERM is sent after about 2 s, and SIGKILL with a blocking
    // wait when time runs out.
    for (int i = 0; i < 250; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        if (i == 100) kill(pid_, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string DovecotServer::Log() const { return ReadFileBytes(dir_ + "/dovecot.log"); }

}  // namespace kbo::test
