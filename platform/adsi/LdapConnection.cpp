/*
 * Opens and binds libldap connections, caches them per thread by target, and maps each attribute
 * to a ValueKind using the server's schema. Open takes the URI and bind identity from
 * SetDefaultServer's process-wide values, or else from the LDAPURI, LDAPBINDDN and LDAPBINDPW
 * environment variables, and the target can override them. It then sets options, binds (simple,
 * SASL or anonymous) and caps the incoming message size. ThreadConnection reuses the thread's
 * cached connection unless fresh is asked for or Check has marked it dead. KindOf loads the schema
 * once, lazily, under schemaMu_, and DefaultNamingContext caches its root DSE value under
 * namingMu_.
 */
#include "platform/adsi/LdapConnection.h"

#include <ldap_schema.h>

#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/adsi/Adsi.h"

namespace plat::adsi {
namespace {

// Largest LDAP message accepted from a server.
constexpr ber_len_t kMaxIncoming = 64 * 1024 * 1024;
// Set as LDAP_OPT_NETWORK_TIMEOUT, which bounds connection setup.
constexpr int kNetworkTimeoutSeconds = 15;
// Used both as LDAP_OPT_TIMEOUT and as the time limit of every search in this file.
constexpr int kOperationTimeoutSeconds = 120;

// Process-wide bind settings, guarded by mu. set tells an explicit SetDefaultServer call, even one
// with empty strings, apart from none; with none, Open reads the environment instead.
struct DefaultServer {
    std::mutex mu;
    bool set = false;
    std::string uri, bindDn, password;
};
// A function-local static, so it is built on first use whatever the static initialization order.
DefaultServer& Defaults() {
    static DefaultServer d;
    return d;
}

// An unset variable reads as an empty string, which Open treats as no value.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Cyrus SASL's interaction record (sasl_interact_t), as libldap hands it to
// the callback; its header is not needed for this one use.
struct SaslInteract {
    unsigned long id;  // 0 ends the list
    const char* challenge;
    const char* prompt;
    const char* defresult;
    const void* result;
    unsigned len;
};

// SASL interaction: no prompts; every request takes its default.
int Interact(LDAP*, unsigned, void*, void* in) {
    // Walks the array up to the entry whose id is 0; a null in gives no iterations.
    for (auto* i = static_cast<SaslInteract*>(in); i && i->id != 0; ++i) {
        // Each request is answered with its default, or with an empty string when it has none; len
        // must match result's length.
        i->result = i->defresult ? i->defresult : "";
        i->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(i->result)));
    }
    return LDAP_SUCCESS;
}

// Any syntax missing from the table, including an empty one, is a String.
ValueKind KindOfSyntax(const std::string& oid) {
    static const std::map<std::string, ValueKind> kSyntaxes = {
        {"1.3.6.1.4.1.1466.115.121.1.7", ValueKind::Boolean}, {"1.3.6.1.4.1.1466.115.121.1.27", ValueKind::Integer},
        {"1.2.840.113556.1.4.906", ValueKind::Integer},  // large integer (Active Directory)
        {"1.3.6.1.4.1.1466.115.121.1.12", ValueKind::Dn},     {"1.3.6.1.4.1.1466.115.121.1.24", ValueKind::Time},
        {"1.3.6.1.4.1.1466.115.121.1.53", ValueKind::Time},   {"1.3.6.1.4.1.1466.115.121.1.40", ValueKind::Octet},
        {"1.3.6.1.4.1.1466.115.121.1.5", ValueKind::Octet},   {"1.3.6.1.4.1.1466.115.121.1.4", ValueKind::Octet},
        {"1.3.6.1.4.1.1466.115.121.1.8", ValueKind::Octet},   {"1.3.6.1.4.1.1466.115.121.1.9", ValueKind::Octet},
        {"1.3.6.1.4.1.1466.115.121.1.10", ValueKind::Octet},  {"1.3.6.1.4.1.1466.115.121.1.28", ValueKind::Octet},
        {"1.2.840.113556.1.4.907", ValueKind::Octet},  // security descriptor (Active Directory)
    };
    // A syntax may carry a length bound: "1.3.6...15{256}".
    std::string bare = oid.substr(0, oid.find('{'));
    // Example: "1.3.6.1.4.1.1466.115.121.1.27{32}" is cut to "1.3.6.1.4.1.1466.115.121.1.27" and
    // maps to Integer. An oid with no brace is kept whole, because find returns npos.
    auto it = kSyntaxes.find(bare);
    return it == kSyntaxes.end() ? ValueKind::String : it->second;
}

using ConnectionMap = std::map<std::string, std::shared_ptr<LdapConnection>>;
// thread_local: each thread has its own map, so ThreadConnection never hands one thread's
// connection to another. A connection is unbound once the map and every other holder release it.
ConnectionMap& ThreadMap() {
    thread_local ConnectionMap map;
    return map;
}

// The explicitCredentials flag is part of the key, so the same user and password with and without
// the flag get separate connections.
std::string KeyOf(const Target& t) {
    return t.server + '\n' + (t.explicitCredentials ? "1" : "0") + '\n' + t.user + '\n' + t.password;
}

}  // namespace

// Each char goes through unsigned char, so negative char values never reach tolower.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Later calls replace earlier ones. Only connections opened afterwards use the new values; cached
// ones keep their bind.
void SetDefaultServer(const std::string& uri, const std::string& bindDn, const std::string& password) {
    auto& d = Defaults();
    std::lock_guard lock(d.mu);
    d.set = true;
    d.uri = uri;
    d.bindDn = bindDn;
    d.password = password;
}

// Drops only the calling thread's cache. A connection still held elsewhere stays open until its
// last shared_ptr goes.
void CloseThreadConnections() { ThreadMap().clear(); }

LdapConnection::~LdapConnection() {
    // ld_ is null when ldap_initialize failed. A connection whose bind failed still has its
    // handle, and it is unbound here.
    if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
}

int LdapConnection::Check(int rc) {
    // Only these two codes retire the connection; any other error leaves it reusable by
    // ThreadConnection.
    if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR) dead_ = true;
    return rc;
}

std::shared_ptr<LdapConnection> LdapConnection::Open(const Target& target, int& rc) {
    std::string uri, bindDn, password;
    {
        auto& d = Defaults();
        std::lock_guard lock(d.mu);
        // The defaults are copied under the lock, so the bind below runs without holding it.
        if (d.set) {
            uri = d.uri;
            bindDn = d.bindDn;
            password = d.password;
        } else {
            uri = Env("LDAPURI");
            bindDn = Env("LDAPBINDDN");
            password = Env("LDAPBINDPW");
        }
    }
    if (!target.server.empty()) uri = "ldap://" + target.server + "/";
    // Explicit credentials replace both the DN and the password, even when they are empty. An
    // empty user then takes the SASL or anonymous path below.
    if (target.explicitCredentials) {
        bindDn = target.user;
        password = target.password;
    }

    // A write to a connection the server has closed must fail, not end the
    // process (programs ignore SIGPIPE; this covers those that have not).
    static std::once_flag sigpipe;
    // Runs once per process and leaves alone any handler, or SIG_IGN, the program already
    // installed.
    std::call_once(sigpipe, [] {
        struct sigaction old {};
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    });

    std::shared_ptr<LdapConnection> conn(new LdapConnection);
    // A null URI lets libldap use its configured default.
    rc = ldap_initialize(&conn->ld_, uri.empty() ? nullptr : uri.c_str());
    if (rc != LDAP_SUCCESS) {
        // Cleared so the destructor does not unbind a handle that was never set up.
        conn->ld_ = nullptr;
        return nullptr;
    }
    LDAP* ld = conn->ld_;
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // libldap does not follow referrals on this handle.
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    timeval net{kNetworkTimeoutSeconds, 0};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &net);
    timeval op{kOperationTimeoutSeconds, 0};
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &op);
    char* effective = nullptr;
    // Reads back the URI libldap actually resolved, which differs from uri when uri was empty; the
    // ldapi check below relies on it.
    if (ldap_get_option(ld, LDAP_OPT_URI, &effective) == LDAP_OPT_SUCCESS && effective) {
        conn->uri_ = effective;
        ldap_memfree(effective);
    }

    // A bind DN means a simple bind with the password.
    if (!bindDn.empty()) {
        berval cred{static_cast<ber_len_t>(password.size()), password.data()};
        rc = ldap_sasl_bind_s(ld, bindDn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    } else {
        std::string mech;
        // An ldapi: URI, matched case-insensitively, uses EXTERNAL; any other URI uses the SASL
        // mechanism from libldap's configuration, if one is set.
        if (Lower(conn->uri_).rfind("ldapi:", 0) == 0) {
            mech = "EXTERNAL";
        } else {
            char* configured = nullptr;
            if (ldap_get_option(ld, LDAP_OPT_X_SASL_MECH, &configured) == LDAP_OPT_SUCCESS && configured) {
                mech = configured;
                ldap_memfree(configured);
            }
        }
        if (!mech.empty()) {
            // A quiet interactive bind, with Interact supplying every default so that nothing
            // prompts.
            rc = ldap_sasl_interactive_bind_s(ld, nullptr, mech.c_str(), nullptr, nullptr, LDAP_SASL_QUIET, Interact,
                                              nullptr);
        } else {
            berval none{0, nullptr};
            // With no DN and no mechanism, binds anonymously: a simple bind with an empty DN and
            // empty credentials.
            rc = ldap_sasl_bind_s(ld, "", LDAP_SASL_SIMPLE, &none, nullptr, nullptr, nullptr);
        }
    }
    // conn is released on this return, so its destructor unbinds the handle.
    if (rc != LDAP_SUCCESS) return nullptr;

    Sockbuf* sb = nullptr;
    // Caps a single incoming message at kMaxIncoming bytes. If the sockbuf cannot be read, the
    // connection is returned without the cap.
    if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb) {
        ber_len_t max = kMaxIncoming;
        ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &max);
    }
    return conn;
}

std::shared_ptr<LdapConnection> ThreadConnection(const Target& target, int& rc, bool fresh) {
    // rc stays LDAP_SUCCESS when a cached connection is returned.
    rc = LDAP_SUCCESS;
    auto& map = ThreadMap();
    std::string key = KeyOf(target);
    auto it = map.find(key);
    // Reused only when present, not forced fresh, and not marked dead by Check.
    if (it != map.end() && !fresh && !it->second->Dead()) return it->second;
    // The old entry is dropped before Open, so a failed Open leaves no entry for the key. Holders
    // of the old shared_ptr keep that connection alive.
    if (it != map.end()) map.erase(it);
    auto conn = LdapConnection::Open(target, rc);
    // Only a connection that bound is cached.
    if (conn) map.emplace(key, conn);
    return conn;
}

ValueKind LdapConnection::KindOf(const std::string& attribute) {
    std::lock_guard lock(schemaMu_);
    // Marked loaded before loading, so a failed schema read is never retried, and every attribute
    // then maps to String.
    if (!schemaLoaded_) {
        schemaLoaded_ = true;
        LoadSchema();
    }
    // Case-insensitive, because both the keys and the query are lowered.
    auto it = kinds_.find(Lower(attribute));
    return it == kinds_.end() ? ValueKind::String : it->second;
}

int LdapConnection::RootDseValue(const char* attribute, std::string& out) {
    std::string name(attribute);
    // ldap_search_ext_s takes char**, so the name is copied into a writable buffer.
    char* attrs[] = {name.data(), nullptr};
    LDAPMessage* res = nullptr;
    timeval tv{kOperationTimeoutSeconds, 0};
    // A base search on the empty DN reads the root DSE, with a size limit of one entry.
    int rc =
        Check(ldap_search_ext_s(ld_, "", LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr, nullptr, &tv, 1, &res));
    if (rc == LDAP_SUCCESS) {
        // A successful search is not enough; the result stays LDAP_NO_SUCH_ATTRIBUTE unless a
        // non-empty first value is found.
        rc = LDAP_NO_SUCH_ATTRIBUTE;
        if (LDAPMessage* e = ldap_first_entry(ld_, res)) {
            berval** v = ldap_get_values_len(ld_, e, attribute);
            if (v && v[0] && v[0]->bv_len) {
                out.assign(v[0]->bv_val, v[0]->bv_len);
                rc = LDAP_SUCCESS;
            }
            ldap_value_free_len(v);
        }
    }
    // res is freed whenever it was set, including after a failed search.
    if (res) ldap_msgfree(res);
    return rc;
}

int LdapConnection::DefaultNamingContext(std::string& out) {
    std::lock_guard lock(namingMu_);
    // Empty means not yet read. A failure leaves it empty, so the next call tries again.
    if (defaultNamingContext_.empty()) {
        const int rc = RootDseValue("defaultNamingContext", defaultNamingContext_);
        if (rc != LDAP_SUCCESS) return rc;
    }
    out = defaultNamingContext_;
    return LDAP_SUCCESS;
}

void LdapConnection::LoadSchema() {
    // The root DSE names the subschema entry; its attributeTypes give each
    // attribute's syntax, directly or through its superior type.
    std::string subschema;
    // Falls back to "cn=Subschema" when the root DSE does not name the subschema entry.
    if (RootDseValue("subschemaSubentry", subschema) != LDAP_SUCCESS) subschema = "cn=Subschema";
    LDAPMessage* res = nullptr;
    timeval tv{kOperationTimeoutSeconds, 0};

    // A writable array, because the search API takes char**.
    char typesAttr[] = "attributeTypes";
    char* typesAttrs[] = {typesAttr, nullptr};
    int rc = Check(ldap_search_ext_s(ld_, subschema.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", typesAttrs, 0, nullptr,
                                     nullptr, &tv, 1, &res));
    struct Type {
        std::string syntax, sup;
    };
    std::map<std::string, Type> types;  // by lower-case name and OID
    if (rc == LDAP_SUCCESS) {
        if (LDAPMessage* e = ldap_first_entry(ld_, res)) {
            berval** vals = ldap_get_values_len(ld_, e, typesAttr);
            for (int i = 0; vals && vals[i]; ++i) {
                std::string text(vals[i]->bv_val, vals[i]->bv_len);
                int code = 0;
                const char* err = nullptr;
                LDAPAttributeType* at = ldap_str2attributetype(text.c_str(), &code, &err, LDAP_SCHEMA_ALLOW_ALL);
                // Descriptions that libldap cannot parse are skipped.
                if (!at) continue;
                // A missing syntax or superior becomes an empty string. The superior is lowered so
                // that it matches the keys of types.
                Type t{at->at_syntax_oid ? at->at_syntax_oid : "", at->at_sup_oid ? Lower(at->at_sup_oid) : ""};
                // Each type is stored under its OID and under every name, so a superior given in
                // either form can be found.
                if (at->at_oid) types[Lower(at->at_oid)] = t;
                for (char** n = at->at_names; n && *n; ++n) types[Lower(*n)] = t;
                ldap_attributetype_free(at);
            }
            ldap_value_free_len(vals);
        }
    }
    if (res) ldap_msgfree(res);

    for (const auto& [name, type] : types) {
        const Type* t = &type;
        // Stops at a type with a syntax, at one with no superior or an unknown superior, or after
        // 16 steps, which also ends superior cycles. Example: a type with no syntax whose superior
        // is "name" takes name's syntax.
        for (int depth = 0; t && t->syntax.empty() && !t->sup.empty() && depth < 16; ++depth) {
            auto sup = types.find(t->sup);
            t = sup == types.end() ? nullptr : &sup->second;
        }
        // A chain that ends without a syntax, or is cut off after 16 steps, yields String.
        kinds_[name] = (t && !t->syntax.empty()) ? KindOfSyntax(t->syntax) : ValueKind::String;
    }
}

}  // namespace plat::adsi
