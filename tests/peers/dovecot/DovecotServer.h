// A private Dovecot POP3 server for one test: its own folder, config,
// self-signed certificate and free loopback ports (plain POP3 and POP3 over
// TLS from the first byte). Start throws std::runtime_error with Dovecot's
// log when the server does not come up; the destructor always stops it, and
// the server also ends should the test process die.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/TempFolder.h"

namespace kbo::test {

class DovecotServer {
public:
    DovecotServer();
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // A user with the password's bytes as they are (no ':' or line end).
    void AddUser(const std::string& user, const std::string& password);
    // Drops one message (raw bytes, CRLF lines) into the user's Maildir.
    void DropMessage(const std::string& user, const std::string& bytes);
    // Messages the user still has on the server.
    size_t MessageCount(const std::string& user) const;

    void Start();
    void Stop();

    uint16_t PlainPort() const { return plainPort_; }
    uint16_t TlsPort() const { return tlsPort_; }
    const std::string& Dir() const { return dir_; }
    std::string Log() const;

private:
    void WriteConfig();
    bool IsListening() const;
    pid_t Launch() const;

    TempFolder folder_{"kbo-dovecot"};  // removed after the server has stopped
    std::string dir_ = folder_.String();
    uint16_t plainPort_ = 0;
    uint16_t tlsPort_ = 0;
    int dropped_ = 0;
    bool running_ = false;
    pid_t pid_ = -1;  // the master, our child
};

}  // namespace kbo::test
