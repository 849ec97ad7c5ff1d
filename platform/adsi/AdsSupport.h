// Helpers of the directory layer: ADs paths and distinguished names, LDAP
// values <-> VARIANT by attribute syntax, LDAP times <-> DATE. Conversion
// failures are E_ADS_CANT_CONVERT_DATATYPE; a malformed path is
// E_ADS_BAD_PATHNAME.
#pragma once

#include <string>
#include <vector>

#include "platform/adsi/Adsi.h"
#include "platform/adsi/LdapConnection.h"

namespace plat::adsi {

struct AdsPath {
    std::string server;  // empty: the default server
    std::string dn;      // UTF-8; empty for the root DSE
    bool rootDse = false;
};

HRESULT ParsePath(LPCWSTR path, AdsPath& out);
std::u16string MakePath(const std::string& server, const std::string& dn, bool rootDse);

// The first relative name ("CN=1") and the rest of a distinguished name.
std::string FirstRdn(const std::string& dn);
std::string ParentDn(const std::string& dn);
// Number of relative names.
size_t DnDepth(const std::string& dn);
// "a.b" -> "DC=a,DC=b" and back (components other than DC are skipped).
std::string DomainToDn(const std::string& domain);
std::string DnToDomain(const std::string& dn);

// One value or several (VT_ARRAY|VT_VARIANT, lower bound 0); forceArray
// always gives the array.
HRESULT ValuesToVariant(ValueKind kind, const std::vector<std::string>& values, bool forceArray, VARIANT* out);
HRESULT VariantToValues(ValueKind kind, const VARIANT& v, std::vector<std::string>& out);

bool ParseLdapTime(const std::string& text, DATE& out);
std::string FormatLdapTime(DATE d);
bool ParseLdapTime(const std::string& text, SYSTEMTIME& out);

// BSTR from UTF-8; nullptr only when out of memory.
BSTR BstrFromUtf8(const std::string& s);
HRESULT ReturnBstr(const std::u16string& s, BSTR* out);

}  // namespace plat::adsi
