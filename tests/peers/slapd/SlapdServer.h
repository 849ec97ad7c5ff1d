// A private OpenLDAP slapd for tests: started on 127.0.0.1 on a free port
// and on an ldapi socket in its own temporary folder, with the project's
// schema and directory tree (start-slapd.sh), stopped and removed by the
// destructor. A watcher stops it as well if the test process dies.
// Construction throws std::runtime_error when the server cannot start.
#pragma once

#include <string>

#include "tests/support/TempFolder.h"

namespace kbo::test {

class SlapdServer {
public:
    // serverName names the Exchange server object of the tree; empty means
    // this computer's NetBIOS-style name (upper case, at most 15 characters).
    explicit SlapdServer(std::string serverName = {});
    ~SlapdServer();
    SlapdServer(const SlapdServer&) = delete;
    SlapdServer& operator=(const SlapdServer&) = delete;

    // Makes the directory layer of this process (and of the processes it
    // starts) connect to this server over the ldapi socket, bound as the
    // root DN through SASL EXTERNAL.
    void UseForDirectory() const;

    // Adds or changes entries: LDIF with changetype lines, or plain entries
    // (added). Throws std::runtime_error with ldapmodify's message on failure.
    void Apply(const std::string& ldif) const;
    // ldapsearch output (LDIF, unwrapped) as the root DN; scope base, one or sub.
    std::string Search(const std::string& base, const std::string& scope, const std::string& filter,
                       const std::string& attrs = {}) const;

    // Stops the server (idempotent); the folder stays until destruction.
    void Stop();
    // Starts a stopped server again on its port and folder, with the
    // entries it held; throws std::runtime_error when it cannot start.
    void Restart();
    bool Running() const;

    const std::string& Dir() const { return dir_; }
    int Port() const { return port_; }
    const std::string& LdapUri() const { return ldapUri_; }    // ldap://127.0.0.1:PORT/
    const std::string& LdapiUri() const { return ldapiUri_; }  // ldapi://%2F...%2Fldapi/
    const std::string& ServerName() const { return serverName_; }

    // Names in the tree.
    static constexpr const char* kRootDn = "CN=Manager,DC=test";
    static constexpr const char* kRootPassword = "secret";
    static constexpr const char* kDomainDn = "DC=example,DC=test";
    static constexpr const char* kDomainDns = "example.test";
    static constexpr const char* kConfigurationDn = "CN=Configuration,DC=example,DC=test";
    static constexpr const char* kExchangeDn = "CN=Microsoft Exchange,CN=Services,CN=Configuration,DC=example,DC=test";
    static constexpr const char* kAdminGroupDn =
        "CN=First Administrative Group,CN=Administrative Groups,CN=First Organization,CN=Microsoft "
        "Exchange,CN=Services,CN=Configuration,DC=example,DC=test";
    static constexpr const char* kRoutingGroupDn =
        "CN=First Routing Group,CN=Routing Groups,CN=First Administrative Group,CN=Administrative Groups,CN=First "
        "Organization,CN=Microsoft Exchange,CN=Services,CN=Configuration,DC=example,DC=test";
    static constexpr const char* kConnectionsDn =
        "CN=Connections,CN=First Routing Group,CN=Routing Groups,CN=First Administrative Group,CN=Administrative "
        "Groups,CN=First Organization,CN=Microsoft Exchange,CN=Services,CN=Configuration,DC=example,DC=test";
    static constexpr const char* kAdministratorDn = "CN=Administrator,CN=Users,DC=example,DC=test";
    // The Exchange server object and its SMTP virtual server.
    std::string ServerDn() const;
    std::string VirtualServerDn() const;

private:
    // Runs start-slapd.sh on port_; true when it came up.
    bool StartOnPort(std::string& output);
    std::string Run(const std::string& command, int* status) const;

    TempFolder temp_{"kbo-slapd"};
    std::string dir_ = temp_.String();
    std::string serverName_;
    std::string ldapUri_;
    std::string ldapiUri_;
    int port_ = 0;
    bool running_ = false;
};

}  // namespace kbo::test
