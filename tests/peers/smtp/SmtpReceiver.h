// A real SMTP receiver for tests: aiosmtpd under the system's Python on a
// free loopback port in a temporary folder, recording each message's
// envelope and exact data bytes. Start throws std::runtime_error with the
// receiver's output when it does not come up; the destructor always stops
// it and removes the folder; the receiver also ends should this process die.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace kbo::test {

class SmtpReceiver {
public:
    struct Message {
        std::string mailFrom;
        std::vector<std::string> rcptTo;
        std::string data;  // transparency dots removed
    };

    SmtpReceiver();
    ~SmtpReceiver();
    SmtpReceiver(const SmtpReceiver&) = delete;
    SmtpReceiver& operator=(const SmtpReceiver&) = delete;

    // Before Start: offer these mechanisms ("LOGIN PLAIN CRAM-MD5", any of
    // them) without TLS and take mail only from a client that authenticated
    // as this user.
    void RequireAuth(const std::string& mechanisms, const std::string& user, const std::string& password) const;
    void Start();
    void Stop();

    uint16_t Port() const { return port_; }
    const std::string& Dir() const { return dir_; }

    // Messages received so far, in arrival order.
    size_t MessageCount() const;
    // Connections accepted so far (each counted before its greeting).
    size_t ConnectionCount() const;
    Message GetMessage(size_t index) const;  // index from 0
    // Waits until at least count messages have arrived; false on time-out.
    bool WaitForMessages(size_t count, int timeoutMs) const;
    std::string Log() const;
    // Answers every following message with this reply (for instance
    // "550 5.7.1 refused") without recording it; empty accepts again.
    void SetReply(const std::string& reply) const;
    // Whole messages answered with that reply so far.
    size_t RefusedCount() const;

private:
    // A count the receiver keeps in the file of that name (0 before any).
    size_t Counter(const char* name) const;

    TempFolder folder_{"kbo-smtp"};  // removed after the receiver has stopped
    std::string dir_ = folder_.String();
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kbo::test
