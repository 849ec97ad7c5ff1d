// The framework's messages, by string-table id, with "%1" inserts, and the
// helpers that load and fill them.
#pragma once

#include "platform/base/WinTypes.h"
#include "platform/strings/Strings.h"

enum : UINT {
    IDS_NTSERV_INSTALL_OPEN_SCM = 1,
    IDS_NTSERV_INSTALL_LOCK_SCM = 2,
    IDS_NTSERV_INSTALL_CREATE_SERVICE = 3,
    IDS_NTSERV_INSTALL_EVENT_SOURCE = 4,
    IDS_NTSERV_UNINSTALL_OPEN_SCM = 5,
    IDS_NTSERV_UNINSTALL_OPEN_SERVICE = 6,
    IDS_NTSERV_UNINSTALL_WAIT_FOR_STOP = 7,
    IDS_NTSERV_UNINSTALL_DELETE_SERVICE = 8,
    IDS_NTSERV_UNINSTALL_EVENT_SOURCE = 9,
    IDS_NTSERV_FAIL_START = 10,
    IDS_NTSERV_FAIL_STOP = 11,
    IDS_NTSERV_FAIL_CONTINUE = 12,
    IDS_NTSERV_FAIL_PAUSE = 13,
    IDS_NTSERV_ERROR_TEXT = 15,
};

// The text of a string id of the program's table (empty when absent).
CString LoadFrameworkString(UINT id);
// The string id's text with "%1" replaced by the insert.
CString FormatFrameworkString1(UINT id, LPCTSTR insert1);
// The string id's text with "%1" and "%2" replaced.
CString FormatFrameworkString2(UINT id, LPCTSTR insert1, LPCTSTR insert2);
