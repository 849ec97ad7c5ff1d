// One libldap connection, bound, with the server's attribute syntaxes.
// Connections are cached per thread and per target (server and
// credentials); an object keeps the connection it was bound on. A
// connection that saw the server go away is not handed out again.
#pragma once

#include <ldap.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/WinTypes.h"

namespace plat::adsi {

// How an attribute's values are typed, from its syntax.
enum class ValueKind { String, Dn, Integer, Boolean, Octet, Time };

struct Target {
    std::string server;  // "host" or "host:port" from the path; empty: the default
    std::string user;    // simple-bind DN or principal; empty: the default bind
    std::string password;
    bool explicitCredentials = false;
};

class LdapConnection {
public:
    ~LdapConnection();
    LdapConnection(const LdapConnection&) = delete;
    LdapConnection& operator=(const LdapConnection&) = delete;

    LDAP* Handle() const { return ld_; }
    const std::string& Uri() const { return uri_; }
    // Records the result of an operation; a lost server retires the connection.
    int Check(int rc);
    bool Dead() const { return dead_; }

    ValueKind KindOf(const std::string& attribute);
    // The root DSE's "defaultNamingContext", read once per connection (the
    // domain a server serves does not change while it is connected). An LDAP
    // result code on failure; LDAP_NO_SUCH_ATTRIBUTE when the server has none.
    int DefaultNamingContext(std::string& out);

    // Opens and binds; rc is the LDAP result code on failure.
    static std::shared_ptr<LdapConnection> Open(const Target& target, int& rc);

private:
    LdapConnection() = default;
    void LoadSchema();
    // The first value of a root DSE attribute; an LDAP result code, and
    // LDAP_NO_SUCH_ATTRIBUTE when the attribute is absent or empty.
    int RootDseValue(const char* attribute, std::string& out);

    LDAP* ld_ = nullptr;
    std::string uri_;
    bool dead_ = false;
    std::mutex schemaMu_;
    bool schemaLoaded_ = false;
    std::map<std::string, ValueKind> kinds_;  // lower-case attribute name -> kind
    std::mutex namingMu_;
    std::string defaultNamingContext_;  // empty until read
};

// The calling thread's connection for the target (opened and bound when
// needed). fresh forces a new one.
std::shared_ptr<LdapConnection> ThreadConnection(const Target& target, int& rc, bool fresh = false);

std::string Lower(std::string s);

}  // namespace plat::adsi
