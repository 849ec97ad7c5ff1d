// Folders in connector attributes ("msExchDataPath", "logFilename"): the
// console stores them ending with a separator and the service joins file
// names straight to them, so both go through these.
#pragma once

#include "platform/strings/Strings.h"

// The folder ending with a separator: unchanged when it already ends with
// "\" or "/" (or is empty), else with "\" appended.
CString FolderWithSeparator(const CString& folder);
// Whether the text names an existing folder (a file is not one).
bool IsExistingFolder(LPCWSTR path);
