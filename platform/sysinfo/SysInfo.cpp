/*
 * Builds this computer's names from one host name: the test override when set, else the machine's
 * gethostname. The name is split at its first dot into host and domain, and the resolver's
 * canonical name supplies a domain only when the machine's own name has none. GetComputerNameExW
 * picks one form, converts it to UTF-16 and copies it. A buffer too small reports the size needed
 * with the NUL; success reports the length without it.
 */
#include "platform/sysinfo/SysInfo.h"

#include <netdb.h>
#include <unistd.h>

#include <cctype>
#include <mutex>

#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"

namespace {

std::mutex g_lock;
std::string g_hostName;  // set by tests; empty: the machine's

// The host name and, when the resolver knows one, its domain.
void HostAndDomain(std::string& host, std::string& domain) {
    std::string full;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        full = g_hostName;
    }
    // An overridden name is taken exactly as given: the resolver is never asked, so tests see only
    // the host and domain they set.
    bool overridden = !full.empty();
    if (!overridden) {
        char name[256] = {};
        // Passing one byte less than the zeroed buffer keeps a terminating NUL even when
        // gethostname truncates a long name without one.
        if (::gethostname(name, sizeof name - 1) == 0) full = name;
    }
    // For "mail.example.org" host is "mail" and domain "example.org"; with no dot substr(0, npos)
    // keeps the whole name and the domain stays empty.
    size_t dot = full.find('.');
    host = full.substr(0, dot);
    domain = dot == std::string::npos ? std::string() : full.substr(dot + 1);
    if (domain.empty() && !overridden && !host.empty()) {
        // The canonical name the resolver gives, as the DNS forms do.
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        addrinfo* info = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &info) == 0 && info) {
            std::string canonical = info->ai_canonname ? info->ai_canonname : "";
            size_t d = canonical.find('.');
            // The canonical name's domain is used only when its first label is this host: host
            // "mail" and canonical "mail.corp.lan" give "corp.lan", while an alias under another
            // name gives no domain.
            if (d != std::string::npos && canonical.substr(0, d) == host) domain = canonical.substr(d + 1);
            ::freeaddrinfo(info);
        }
    }
}

}  // namespace

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
    if (!size) return plat::Fail(ERROR_INVALID_PARAMETER);
    std::string host, domain, name;
    HostAndDomain(host, domain);
    switch (format) {
        case ComputerNameNetBIOS:
        case ComputerNamePhysicalNetBIOS:
            // The host is cut to 15 characters before upper-casing: "workstation-0123" becomes
            // "WORKSTATION-012".
            name = host.substr(0, MAX_COMPUTERNAME_LENGTH);
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            break;
        case ComputerNameDnsHostname:
        case ComputerNamePhysicalDnsHostname: name = host; break;
        case ComputerNameDnsDomain:
        case ComputerNamePhysicalDnsDomain: name = domain; break;
        case ComputerNameDnsFullyQualified:
        case ComputerNamePhysicalDnsFullyQualified: name = domain.empty() ? host : host + "." + domain; break;
        default: return plat::Fail(ERROR_INVALID_PARAMETER);
    }
    std::u16string wide = plat::Utf8ToUtf16(name);
    // Counts UTF-16 units plus the NUL, so a character outside the Basic Multilingual Plane takes
    // two.
    DWORD needed = static_cast<DWORD>(wide.size()) + 1;
    if (!buffer || *size < needed) {
        *size = needed;
        return plat::Fail(ERROR_MORE_DATA);
    }
    wide.copy(reinterpret_cast<char16_t*>(buffer), wide.size());
    buffer[wide.size()] = 0;
    *size = needed - 1;
    return TRUE;
}

namespace plat::test {
void SetHostName(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_hostName = name;
}
}  // namespace plat::test
