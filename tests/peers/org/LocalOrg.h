// A whole local organisation for end-to-end runs: slapd with the project's
// schema and tree, one connector with its mailboxes, Dovecot holding those
// mailboxes, an SMTP receiver standing in for the virtual server (the
// recording receiver, or smtp-sink for load), and KboRelay run on the
// console as a child process from a copy of the program in the
// organisation's own folder, so its database and trace stay there. Every
// server is stopped and the folder removed by the destructor (a running
// relay is killed first). Setting up throws std::runtime_error.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/peers/dovecot/DovecotServer.h"
#include "tests/peers/slapd/SlapdServer.h"
#include "tests/peers/smtp/SmtpReceiver.h"
#include "tests/peers/smtp/SmtpSink.h"

namespace kbo::test {

class LocalOrg {
public:
    enum class Receiver { Recording, Sink };

    struct Mailbox {
        std::string user;                   // the POP3 login and the object's display name
        long options = 0;                   // MailboxOptionFlags
        std::string target;                 // "targetAddress", empty: none
        std::vector<std::string> referral;  // "referralList"
        std::vector<std::string> proxies;   // "proxyAddresses"
    };

    // folder: where everything lives (created; removed at the end unless
    // keep is set); empty: a new temporary folder.
    explicit LocalOrg(Receiver receiver, int maxThreads = 32, long connectorOptions = 1, std::string folder = {},
                      bool keep = false);
    ~LocalOrg();
    LocalOrg(const LocalOrg&) = delete;
    LocalOrg& operator=(const LocalOrg&) = delete;

    // A POP3 user with the password "secret" and its mailbox object.
    void AddMailbox(const Mailbox& mailbox);
    void Drop(const std::string& user, const std::string& bytes) { pop3_.DropMessage(user, bytes); }

    // Up to two relays from the one program copy (which: 0 or 1), as an
    // operator starts a second console run beside the first.
    void StartRelay(int which = 0);
    // Stops the relay with SIGINT and returns its exit status (-1 when it
    // did not end within the time-out, after which it is killed).
    int StopRelay(int timeoutMs = 40000, int which = 0);
    void KillRelay(int which = 0);
    bool RelayRunning(int which = 0);
    // The relay's peak resident size so far, in kB (0 when not running).
    long RelayPeakRssKb() const;

    const std::string& Dir() const { return dir_; }
    std::string SpoolDir() const { return dir_ + "/spool/"; }
    std::string ProtocolLog() const;               // the connector's protocol log
    std::string RelayOutput(int which = 0) const;  // what KboRelay printed
    static constexpr const char* kConnectorDn =
        "CN=Local,CN=Connections,CN=First Routing Group,CN=Routing Groups,CN=First Administrative "
        "Group,CN=Administrative Groups,CN=First Organization,CN=Microsoft "
        "Exchange,CN=Services,CN=Configuration,DC=example,DC=test";

    SlapdServer& Directory() { return *slapd_; }
    DovecotServer& Pop3() { return pop3_; }
    SmtpReceiver& Recorder() { return recorder_; }
    SmtpSink& Sink() { return sink_; }

private:
    std::string dir_;
    bool keep_;
    std::unique_ptr<SlapdServer> slapd_;
    DovecotServer pop3_;
    SmtpReceiver recorder_;
    SmtpSink sink_;
    int mailboxes_ = 0;
    pid_t relays_[2] = {-1, -1};
};

}  // namespace kbo::test
