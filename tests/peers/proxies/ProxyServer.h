// A real proxy for one test: microsocks (SOCKS5), tinyproxy (HTTP CONNECT)
// or danted (SOCKS4 and SOCKS5), started as a private copy with its own
// config in a temporary folder on a free loopback port. Start throws
// std::runtime_error with the proxy's output when it does not come up; the
// destructor stops it by pid; it also ends should this process die.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace kbo::test {

class ProxyServer {
public:
    enum Kind { kMicrosocks, kTinyproxy, kDante };

    // allowedPorts: the destination ports tinyproxy lets CONNECT reach.
    explicit ProxyServer(Kind kind, std::vector<uint16_t> allowedPorts = {});
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // Before Start: the proxy takes only clients that log in as this user
    // (microsocks: SOCKS5 user name and password; tinyproxy: Basic proxy
    // authorisation). danted is not given one.
    void RequireLogin(const std::string& user, const std::string& password);
    void Start();
    void Stop();
    uint16_t Port() const { return port_; }
    std::string Log() const;

private:
    std::vector<std::string> CommandLine();
    bool IsListening() const;

    Kind kind_;
    std::vector<uint16_t> allowedPorts_;
    std::string user_, password_;
    TempFolder dir_{"kbo-proxy"};
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kbo::test
