/*
 * Builds a local organisation for a relay test in its own folder: a directory server, a POP3
 * server, and either a recording or a sink receiver. The constructor writes the directory entries
 * the relay reads and copies the relay program into the folder. AddMailbox adds a POP3 user and a
 * matching entry. Up to two relays run as forked children, with an environment pointing at the
 * directory socket and at per-organisation state paths. relays_ holds their pids, where a value of
 * 0 or less means none running. The destructor kills the relays before stopping the servers, then
 * removes the folder unless it is kept.
 */
#include "tests/peers/org/LocalOrg.h"

#include "tests/support/PeerSupport.h"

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

std::string NewFolder(std::string folder) {
    // A given folder is wiped and recreated and returned as its canonical path; an empty one
    // becomes a new mkdtemp folder under /tmp.
    if (!folder.empty()) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        return fs::canonical(folder).string();
    }
    char tmpl[] = "/tmp/kbo-org-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("local org: mkdtemp failed");
    return tmpl;
}

}  // namespace

LocalOrg::LocalOrg(Receiver receiver, int maxThreads, long connectorOptions, std::string folder, bool keep)
    : dir_(NewFolder(std::move(folder))), keep_(keep) {
    fs::create_directories(SpoolDir());
    fs::create_directories(dir_ + "/logs");
    fs::create_directories(dir_ + "/bin");
    slapd_ = std::make_unique<SlapdServer>();
    // POP3 runs before any AddMailbox, which needs its plain port.
    pop3_.Start();
    uint16_t port;
    if (receiver == Receiver::Recording) {
        recorder_.Start();
        port = recorder_.Port();
    } else {
        sink_.Start();
        port = sink_.Port();
    }
    // The virtual server listens where the receiver does; the connector
    // delivers through it and names the administrator.
    slapd_->Apply("dn: " + slapd_->VirtualServerDn() +
                  "\nchangetype: modify\nreplace: msExchServerBindings\nmsExchServerBindings: 127.0.0.1:" +
                  std::to_string(port) + ":\n");
    // The connector entry carries the thread limit and options, routes through the virtual server,
    // spools into SpoolDir, and logs into logs/ (the trailing slash is kept).
    slapd_->Apply(std::string("dn: ") + kConnectorDn +
                  "\nobjectClass: vantrelltdKbo2\ncn: Local\nadminDisplayName: Local\nEnabled: TRUE\n"
                  "containerInfo: 1\noptions: " +
                  std::to_string(connectorOptions) + "\nmsExchMaxThreads: " + std::to_string(maxThreads) +
                  "\nmsExchRoutingMasterDN: " + slapd_->VirtualServerDn() +
                  "\nmsExchAdminMailbox: " + SlapdServer::kAdministratorDn + "\nmsExchDataPath: " + SpoolDir() +
                  "\nlogFilename: " + dir_ + "/logs/\n");
    // The program runs from the organisation's folder: its database and
    // trace are written beside it.
    fs::copy_file(KBO_RELAY_PROGRAM, dir_ + "/bin/KboRelay", fs::copy_options::overwrite_existing);
}

LocalOrg::~LocalOrg() {
    // Relays go before the servers they talk to; the directory server goes last.
    KillRelay(0);
    KillRelay(1);
    recorder_.Stop();
    sink_.Stop();
    pop3_.Stop();
    slapd_.reset();
    // KBO_KEEP_ORG keeps every organisation's folder for a look afterwards.
    if (!keep_ && !std::getenv("KBO_KEEP_ORG")) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

void LocalOrg::AddMailbox(const Mailbox& m) {
    pop3_.AddUser(m.user, "secret");
    // Entries are numbered from 1 under the connector, so the third mailbox is "CN=3," followed by
    // the connector's DN. Every mailbox uses the password "secret" both on the POP3 server and in
    // its entry.
    const int n = ++mailboxes_;
    std::string ldif =
        "dn: CN=" + std::to_string(n) + "," + kConnectorDn +
        "\nobjectClass: vantrelltdKbo2Mailbox\ncn: " + std::to_string(n) + "\nadminDisplayName: " + m.user +
        "\nEnabled: TRUE\nserverName: 127.0.0.1\nportNumber: " + std::to_string(pop3_.PlainPort()) +
        "\nauthorizedUser: " + m.user + "\nauthorizedPassword: secret\noptions: " + std::to_string(m.options) + "\n";
    // The target is optional; each referral and each proxy address gets its own attribute line.
    if (!m.target.empty()) ldif += "targetAddress: " + m.target + "\n";
    for (const auto& r : m.referral) ldif += "referralList: " + r + "\n";
    for (const auto& p : m.proxies) ldif += "proxyAddresses: " + p + "\n";
    slapd_->Apply(ldif);
}

namespace {
std::string RelayOutputFile(const std::string& dir, int which) {
    // Relay 0 writes relay.out and relay 1 writes relay2.out.
    return dir + (which == 0 ? "/relay.out" : "/relay" + std::to_string(which + 1) + ".out");
}
}  // namespace

void LocalOrg::StartRelay(int which) {
    pid_t& relay = relays_[which];
    // Does nothing while this relay is running.
    if (relay > 0) return;
    const std::string program = dir_ + "/bin/KboRelay";
    const std::string out = RelayOutputFile(dir_, which);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("local org: fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        // Output is appended across runs. stderr joins the same file only when the reopen worked.
        FILE* f = std::freopen(out.c_str(), "a", stdout);
        if (f) ::dup2(::fileno(stdout), 2);
        ::setenv("LDAPURI", slapd_->LdapiUri().c_str(), 1);
        ::unsetenv("LDAPBINDDN");
        ::unsetenv("LDAPBINDPW");
        ::setenv("KBO_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
        ::setenv("KBO_SCM_DIR", (dir_ + "/scm").c_str(), 1);
        ::setenv("KBO_EVENTLOG_DIR", (dir_ + "/eventlog").c_str(), 1);
        ::setenv("KBO_SHM_PREFIX", ("kboorg" + std::to_string(parent)).c_str(), 1);
        ::execl(program.c_str(), program.c_str(), "-console", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    relay = pid;
}

int LocalOrg::StopRelay(int timeoutMs, int which) {
    pid_t& relay = relays_[which];
    if (relay <= 0) return -1;
    ::kill(relay, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(relay, &status, WNOHANG) == relay) {
            relay = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    KillRelay(which);
    return -1;
}

void LocalOrg::KillRelay(int which) {
    pid_t& relay = relays_[which];
    if (relay <= 0) return;
    ::kill(relay, SIGKILL);
    ::waitpid(relay, nullptr, 0);
    relay = -1;
}

bool LocalOrg::RelayRunning(int which) {
    pid_t& relay = relays_[which];
    if (relay <= 0) return false;
    int status = 0;
    // Reaps a relay that has exited and marks the slot free.
    if (::waitpid(relay, &status, WNOHANG) == relay) {
        relay = -1;
        return false;
    }
    return true;
}

long LocalOrg::RelayPeakRssKb() const {
    const pid_t relay = relays_[0];
    // Relay 0 only. VmHWM is the peak resident size in kB; 0 when not running or not found.
    if (relay <= 0) return 0;
    std::istringstream status(ReadAll("/proc/" + std::to_string(relay) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

std::string LocalOrg::ProtocolLog() const {
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ + "/logs", ec))
        if (e.path().filename().string().rfind("kbo1", 0) == 0) text += ReadAll(e.path());
    return text;
}

std::string LocalOrg::RelayOutput(int which) const { return ReadAll(RelayOutputFile(dir_, which)); }

}  // namespace kbo::test
