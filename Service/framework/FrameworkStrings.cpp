// The framework's part of the program's string table.
#include "Service/framework/FrameworkStrings.h"

namespace {

struct Entry {
    UINT id;
    const char16_t* text;
};

const Entry kStrings[] = {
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

// Replaces "%1".."%9" with the inserts given; other text, and inserts
// beyond those given, stay as they are. Inserts are not scanned again.
CString FillInserts(const CString& pattern, const LPCTSTR* inserts, int count) {
    CString out;
    for (int i = 0; i < pattern.GetLength(); ++i) {
        WCHAR c = pattern[i];
        WCHAR d = pattern[i + 1];
        if (c == u'%' && d >= u'1' && d <= u'9' && d - u'1' < count) {
            out += inserts[d - u'1'] ? inserts[d - u'1'] : u"";
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

CString LoadFrameworkString(UINT id) {
    for (const Entry& e : kStrings)
        if (e.id == id) return CString(e.text);
    return CString();
}

CString FormatFrameworkString1(UINT id, LPCTSTR insert1) {
    LPCTSTR inserts[] = {insert1};
    return FillInserts(LoadFrameworkString(id), inserts, 1);
}

CString FormatFrameworkString2(UINT id, LPCTSTR insert1, LPCTSTR insert2) {
    LPCTSTR inserts[] = {insert1, insert2};
    return FillInserts(LoadFrameworkString(id), inserts, 2);
}
