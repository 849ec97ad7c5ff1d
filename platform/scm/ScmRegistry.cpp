// The registry form of an installed service: the key
// SYSTEM\CurrentControlSet\Services\<name> under HKEY_LOCAL_MACHINE with
// the values Windows keeps there; removed with everything below it (the
// service's "Parameters" among them) when the service is deleted.
#include "platform/registry/Registry.h"
#include "platform/scm/ScmStore.h"

namespace plat::scm {
namespace {

std::u16string KeyPath(const std::u16string& name) { return u"SYSTEM\\CurrentControlSet\\Services\\" + name; }

LONG SetText(HKEY key, LPCWSTR value, const std::u16string& text, DWORD type = REG_SZ) {
    return RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

LONG SetNumber(HKEY key, LPCWSTR value, DWORD number) {
    return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

}  // namespace

DWORD WriteServiceKey(const Record& r) {
    RegKey key;
    LONG rc = key.Create(HKEY_LOCAL_MACHINE, KeyPath(r.name), KEY_READ | KEY_WRITE);
    if (rc == ERROR_SUCCESS) rc = SetNumber(key, u"Type", r.type);
    if (rc == ERROR_SUCCESS) rc = SetNumber(key, u"Start", r.start);
    if (rc == ERROR_SUCCESS) rc = SetNumber(key, u"ErrorControl", r.errorControl);
    if (rc == ERROR_SUCCESS) rc = SetText(key, u"ImagePath", r.binaryPath, REG_EXPAND_SZ);
    if (rc == ERROR_SUCCESS) rc = SetText(key, u"DisplayName", r.display);
    if (rc == ERROR_SUCCESS) rc = SetText(key, u"ObjectName", r.account.empty() ? u"LocalSystem" : r.account);
    if (rc == ERROR_SUCCESS && !r.group.empty()) rc = SetText(key, u"Group", r.group);
    if (rc == ERROR_SUCCESS && r.group.empty()) RegDeleteValueW(key, u"Group");
    if (rc == ERROR_SUCCESS && r.dependencies.empty()) RegDeleteValueW(key, u"DependOnService");
    if (rc == ERROR_SUCCESS && !r.dependencies.empty()) {
        std::u16string multi = r.dependencies;
        multi.push_back(u'\0');  // SetText adds the final NUL
        rc = SetText(key, u"DependOnService", multi, REG_MULTI_SZ);
    }
    if (rc == ERROR_SUCCESS && !r.description.empty()) rc = SetText(key, u"Description", r.description);
    if (rc == ERROR_SUCCESS && r.description.empty()) RegDeleteValueW(key, u"Description");
    return static_cast<DWORD>(rc);
}

void EnsureInstallationKeys() {
    // Every Windows installation has the services key and the keys of the
    // standard event logs, where sources register themselves.
    static const char16_t* const kKeys[] = {
        u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
        u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System",
        u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Security",
    };
    for (const char16_t* path : kKeys) {
        RegKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) != ERROR_SUCCESS)
            key.Create(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WRITE);
    }
}

void RemoveServiceKey(const std::u16string& name) { RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str()); }

}  // namespace plat::scm
