// The framework's part of the program's string table.
#include "Service/framework/FrameworkStrings.h"

namespace {

// Each id's text carries "%1" or "%2" inserts, which the Format helpers below fill in.
const plat::StringTableEntry kStrings[] = {
    {IDS_NTSERV_INSTALL_OPEN_SCM, u"CNTService::Install, Failed call to open SCM, Error:%1"},
    {IDS_NTSERV_INSTALL_LOCK_SCM, u"CNTService::Install, Failed call to lock SCM, Error:%1"},
    {IDS_NTSERV_INSTALL_CREATE_SERVICE, u"CNTService::Install, Failed call to CreateService, Error:%1"},
    {IDS_NTSERV_INSTALL_EVENT_SOURCE,
     u"CNTService::Install, Failed call to install service as an event log source, Error:%1"},
    {IDS_NTSERV_UNINSTALL_OPEN_SCM, u"CNTService::Uninstall, Failed call to open SCM, Error:%1"},
    {IDS_NTSERV_UNINSTALL_OPEN_SERVICE, u"CNTService::Uninstall, Failed call to OpenService, Error:%1"},
    {IDS_NTSERV_UNINSTALL_WAIT_FOR_STOP, u"CNTService::Uninstall, Failed call to WaitForStop, Error:%1"},
    {IDS_NTSERV_UNINSTALL_DELETE_SERVICE, u"CNTService::Uninstall, Failed call to DeleteService, Error:%1"},
    {IDS_NTSERV_UNINSTALL_EVENT_SOURCE,
     u"CNTService::Uninstall, Failed call to remove service as an event log source, Error:%1"},
    {IDS_NTSERV_FAIL_START, u"Failed to start the service, Error:%1"},
    {IDS_NTSERV_FAIL_STOP, u"Failed to stop the service, Error:%1"},
    {IDS_NTSERV_FAIL_CONTINUE, u"Failed to continue the service, Error:%1"},
    {IDS_NTSERV_FAIL_PAUSE, u"Failed to pause the service, Error:%1"},
    {IDS_NTSERV_ERROR_TEXT, u"%1, %2"},
};
// The framework's ids join the program's string table.
plat::StringTableRegistrar kRegistrar(kStrings);

}  // namespace

CString LoadFrameworkString(UINT id) {
    LPCWSTR text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the text in place and returns its
    // length. The text may lack a NUL, so the length bounds the copy. A missing id returns 0 and
    // gives an empty string.
    int n = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0);
    return n > 0 ? CString(text, n) : CString();
}

// Example: IDS_NTSERV_FAIL_START with insert "5" gives "Failed to start the service, Error:5".
CString FormatFrameworkString1(UINT id, LPCTSTR insert1) {
    CString out;
    AfxFormatString1(out, id, insert1);
    return out;
}

// Example: IDS_NTSERV_ERROR_TEXT with "a" and "b" gives "a, b".
CString FormatFrameworkString2(UINT id, LPCTSTR insert1, LPCTSTR insert2) {
    CString out;
    AfxFormatString2(out, id, insert1, insert2);
    return out;
}
