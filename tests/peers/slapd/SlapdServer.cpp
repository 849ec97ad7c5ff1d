/*
 * Runs a private slapd through the project's start and stop scripts, which popen executes with
 * their combined output captured. The constructor reads the two URIs the start script prints as
 * KEY=value lines. Apply and Search then call ldapmodify and ldapsearch over the ldapi URI with
 * SASL EXTERNAL. running_ gates Stop and Restart, so each acts only when it has work to do.
 */
#include "tests/peers/slapd/SlapdServer.h"

#include "tests/support/PeerSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kbo::test {
namespace {

// Wraps s in single quotes for the shell and turns each quote inside into '\''; for example it's
// becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string DefaultServerName() {
    char host[256] = {};
    // The zeroed buffer, and one byte less given to gethostname, keep a NUL at the end; a failure
    // or an empty name gives KBOHOST.
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) return "KBOHOST";
    std::string name;
    // Keeps what comes before the first dot, upper-cased and at most 15 characters:
    // build-01.example.org gives BUILD-01.
    for (const char* p = host; *p && *p != '.' && name.size() < 15; ++p)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return name;
}

std::string ValueOf(const std::string& output, const std::string& key) {
    // The first KEY= in the output wins and the rest of its line is returned, or the rest of the
    // text when no newline follows; a missing key gives an empty string.
    size_t at = output.find(key + "=");
    if (at == std::string::npos) return {};
    size_t start = at + key.size() + 1;
    size_t end = output.find('\n', start);
    return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

SlapdServer::SlapdServer(std::string serverName)
    : serverName_(serverName.empty() ? DefaultServerName() : std::move(serverName)) {
    std::string lastOutput;
    // Up to five tries, each on a new free port, ending at the first that comes up; the exception
    // carries only the last try's output.
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
        port_ = FreeLoopbackPort();
        StartOnPort(lastOutput);
    }
    if (!running_) {
        throw std::runtime_error("slapd did not start: " + lastOutput);
    }
}

SlapdServer::~SlapdServer() { Stop(); }

bool SlapdServer::StartOnPort(std::string& output) {
    int status = 0;
    output = Run(Quote(std::string(KBO_SLAPD_SCRIPT_DIR) + "/start-slapd.sh") + " " + Quote(dir_) + " " +
                     std::to_string(port_) + " " + Quote(serverName_) + " " + std::to_string(::getpid()) + " 2>&1",
                 &status);
    if (status == 0) {
        ldapUri_ = ValueOf(output, "LDAP_URI");
        ldapiUri_ = ValueOf(output, "LDAPI_URI");
        // Exit status 0 is not enough: both URIs must have been printed, or the try counts as
        // failed.
        running_ = !ldapUri_.empty() && !ldapiUri_.empty();
    }
    return running_;
}

void SlapdServer::Restart() {
    if (running_) return;
    // The script keeps a folder's database, so the entries come back.
    std::string output;
    if (!StartOnPort(output)) throw std::runtime_error("slapd did not start again: " + output);
}

void SlapdServer::Stop() {
    if (!running_) return;
    int status = 0;
    Run(Quote(std::string(KBO_SLAPD_SCRIPT_DIR) + "/stop-slapd.sh") + " " + Quote(dir_) + " --now 2>&1", &status);
    // Cleared whatever the stop script returns, so a second Stop does nothing.
    running_ = false;
}

bool SlapdServer::Running() const { return running_; }

void SlapdServer::UseForDirectory() const {
    ::setenv("LDAPURI", ldapiUri_.c_str(), 1);
    ::unsetenv("LDAPBINDDN");
    ::unsetenv("LDAPBINDPW");
}

std::string SlapdServer::Run(const std::string& command, int* status) const {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return "popen failed";
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    *status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
    return out;
}

void SlapdServer::Apply(const std::string& ldif) const {
    // Each call overwrites the same apply.ldif in the folder.
    std::string file = dir_ + "/apply.ldif";
    FILE* f = std::fopen(file.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + file);
    std::fwrite(ldif.data(), 1, ldif.size(), f);
    std::fclose(f);
    int status = 0;
    std::string out =
        Run("ldapmodify -a -Q -Y EXTERNAL -H " + Quote(ldapiUri_) + " -f " + Quote(file) + " 2>&1", &status);
    if (status != 0) throw std::runtime_error("ldapmodify failed: " + out);
}

std::string SlapdServer::Search(const std::string& base, const std::string& scope, const std::string& filter,
                                const std::string& attrs) const {
    int status = 0;
    // -LLL drops comments and the version line, and ldif-wrap=no keeps each value on one line.
    // attrs stays unquoted, so several names become separate arguments. Errors appear in the
    // returned text.
    std::string out = Run("ldapsearch -LLL -o ldif-wrap=no -Q -Y EXTERNAL -H " + Quote(ldapiUri_) + " -b " +
                              Quote(base) + " -s " + Quote(scope) + " " + Quote(filter) + " " + attrs + " 2>&1",
                          &status);
    return out;
}

// With UNITHOST this gives CN=UNITHOST,CN=Servers, followed by the administrative group's DN.
std::string SlapdServer::ServerDn() const { return "CN=" + serverName_ + ",CN=Servers," + kAdminGroupDn; }

std::string SlapdServer::VirtualServerDn() const { return "CN=1,CN=SMTP,CN=Protocols," + ServerDn(); }

}  // namespace kbo::test
