// The administrator's example, docs/organisation.ldif, as the README tells
// it: loaded into a slapd configured with the project's schema and
// docs/rootdse.ldif, with this computer's name put in, it carries KboRelay
// from start to a delivered message. Only the servers' addresses and the
// folders are pointed at this test's own peers before the program starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

#include "tests/peers/dovecot/DovecotServer.h"
#include "tests/peers/smtp/SmtpReceiver.h"
#include "tests/support/PeerSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using kbo::test::WaitFor;

const std::string kAdminDn = "CN=admin,DC=example,DC=org";
const std::string kConnectorDn =
    "CN=Korbano,CN=Connections,CN=Main,CN=Routing Groups,CN=Main,CN=Administrative Groups,CN=Example,CN=Microsoft "
    "Exchange,CN=Services,CN=Configuration,DC=example,DC=org";

// A command's output and exit status.
std::string Run(const std::string& command, int& status) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = ::pclose(p);
    status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// The administrator's slapd: the README's lines in slapd.conf around a
// database for the example's suffix, in the foreground as this process's
// child (it goes with the test).
class ExampleDirectory {
public:
    ExampleDirectory() {
        fs::create_directories(dir_.File("db"));
        uri_ = "ldap://127.0.0.1:" + std::to_string(kbo::test::FreeLoopbackPort()) + "/";
        // docs/slapd.conf as the README has it filled in.
        std::string text = kbo::test::ReadFileBytes(KBO_SOURCE_DIR "/docs/slapd.conf");
        for (const auto& [mark, value] :
             {std::pair<std::string, std::string>{"@SOURCE@", KBO_SOURCE_DIR}, {"@DB@", dir_.File("db")}})
            for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
        const std::string conf = dir_.File("slapd.conf"), log = dir_.File("slapd.log");
        std::ofstream(conf) << text;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            if (std::freopen(log.c_str(), "w", stderr)) ::dup2(2, 1);
            ::execlp("slapd", "slapd", "-d", "0", "-f", conf.c_str(), "-h", uri_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (!WaitFor([&] { return Ldap("ldapsearch -LLL -x -b '' -s base 1.1", status), status == 0; }, 20000))
            throw std::runtime_error("slapd did not start: " + kbo::test::ReadFileBytes(log));
    }
    ~ExampleDirectory() {
        ::kill(pid_, SIGTERM);
        if (!WaitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 20000)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ExampleDirectory(const ExampleDirectory&) = delete;
    ExampleDirectory& operator=(const ExampleDirectory&) = delete;

    // An OpenLDAP client command against this server, bound as the
    // administrator where it binds.
    std::string Ldap(const std::string& command, int& status) const {
        return Run(command + " -H '" + uri_ + "'", status);
    }
    void Modify(const std::string& ldif) const {
        const std::string file = dir_.Write("modify.ldif", ldif);
        int status = 0;
        const std::string out = Ldap("ldapmodify -x -D '" + kAdminDn + "' -w secret -f '" + file + "'", status);
        if (status != 0) throw std::runtime_error("ldapmodify: " + out);
    }
    const std::string& Uri() const { return uri_; }

private:
    kbo::test::TempFolder dir_{"kbo-example-ldap"};
    std::string uri_;
    pid_t pid_ = -1;
};

std::string ShortHostName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    std::string name(host);
    return name.substr(0, name.find('.'));
}

}  // namespace

TEST(OrganisationExample, LoadsIntoSlapdAndKboRelayDeliversFromIt) {
    ExampleDirectory directory;
    const std::string host = ShortHostName();
    ASSERT_FALSE(host.empty());
    // The README's command: this computer's name in, then ldapadd.
    int status = 0;
    const std::string added =
        directory.Ldap("sed 's/@HOST@/" + host + "/g' " KBO_SOURCE_DIR "/docs/organisation.ldif | ldapadd -x -D '" +
                           kAdminDn + "' -w secret",
                       status);
    ASSERT_EQ(status, 0) << added;

    kbo::test::DovecotServer pop3;
    pop3.AddUser("info@example.org", "secret");
    pop3.Start();
    pop3.DropMessage("info@example.org",
                     "From: Carl <carl@outside.example>\r\nTo: info@example.org\r\n"
                     "Subject: Order 1001\r\n\r\nPlease send two boxes.\r\n");
    kbo::test::SmtpReceiver receiver;
    receiver.Start();
    kbo::test::TempFolder dir("kbo-example-run");
    fs::create_directories(dir.File("spool"));
    fs::create_directories(dir.File("logs"));
    fs::create_directories(dir.File("bin"));
    directory.Modify("dn: CN=1," + kConnectorDn + "\nchangetype: modify\nreplace: serverName\nserverName: 127.0.0.1\n" +
                     "-\nreplace: portNumber\nportNumber: " + std::to_string(pop3.PlainPort()) + "\n\n" +
                     "dn: " + kConnectorDn + "\nchangetype: modify\nreplace: msExchDataPath\nmsExchDataPath: " +
                     dir.File("spool") + "/\n-\nreplace: logFilename\nlogFilename: " + dir.File("logs") + "/\n\n" +
                     "dn: CN=1,CN=SMTP,CN=Protocols,CN=" + host +
                     ",CN=Servers,CN=Main,CN=Administrative Groups,CN=Example,CN=Microsoft "
                     "Exchange,CN=Services,CN=Configuration,DC=example,DC=org\nchangetype: modify\n"
                     "replace: msExchServerBindings\nmsExchServerBindings: 127.0.0.1:" +
                     std::to_string(receiver.Port()) + ":\n");

    // The README's environment: the directory and a private installation.
    const std::string program = dir.File("bin/KboRelay");
    fs::copy_file(KBORELAY_PATH, program);
    setenv("LDAPURI", directory.Uri().c_str(), 1);
    setenv("LDAPBINDDN", kAdminDn.c_str(), 1);
    setenv("LDAPBINDPW", "secret", 1);
    setenv("KBO_REGISTRY", dir.File("registry.db").c_str(), 1);
    setenv("KBO_SCM_DIR", dir.File("scm").c_str(), 1);
    setenv("KBO_EVENTLOG_DIR", dir.File("eventlog").c_str(), 1);
    setenv("KBO_SHM_PREFIX", ("kboexample" + std::to_string(::getpid())).c_str(), 1);
    const pid_t relay = kbo::test::SpawnProgram({program, "-console"});
    ASSERT_GT(relay, 0);
    // Delivered, or the program ended without (it found nothing to run).
    int relayStatus = 0;
    bool ended = false;
    WaitFor([&] { return receiver.MessageCount() > 0 || (ended = ::waitpid(relay, &relayStatus, WNOHANG) == relay); },
            60000);
    const bool delivered = receiver.MessageCount() > 0;
    if (!ended) ::kill(relay, SIGINT);
    if (!ended && !WaitFor([&] { return ::waitpid(relay, &relayStatus, WNOHANG) == relay; }, 40000)) {
        ::kill(relay, SIGKILL);
        ::waitpid(relay, &relayStatus, 0);
    }
    for (const char* name :
         {"LDAPURI", "LDAPBINDDN", "LDAPBINDPW", "KBO_REGISTRY", "KBO_SCM_DIR", "KBO_EVENTLOG_DIR", "KBO_SHM_PREFIX"})
        unsetenv(name);

    ASSERT_TRUE(delivered) << receiver.Log();
    const auto message = receiver.GetMessage(0);
    // To the mailbox's target address, from the connector's administrator.
    EXPECT_EQ(message.rcptTo, std::vector<std::string>{"alice@example.org"});
    EXPECT_EQ(message.mailFrom, "postmaster@example.org");
    EXPECT_NE(message.data.find("Subject: Order 1001"), std::string::npos);
    ASSERT_TRUE(WIFEXITED(relayStatus));
    EXPECT_EQ(WEXITSTATUS(relayStatus), 0);
    // Connector number 1: its database beside the program, its protocol log
    // in its folder.
    EXPECT_TRUE(fs::exists(dir.File("bin/kbo1.db")));
    bool log = false;
    for (const auto& e : fs::directory_iterator(dir.File("logs")))
        log = log || std::regex_match(e.path().filename().string(), std::regex("kbo1-[0-9]+\\.log"));
    EXPECT_TRUE(log);
}
