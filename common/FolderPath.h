// Folders in connector attributes ("msExchDataPath", "logFilename"): the
// console stores them ending with a separator and the service joins file
// names straight to them, so both go through these.
#pragma once

#include "platform/strings/Strings.h"

// The folder ending with one separator, the one the folder itself uses: "/"
// when it uses only "/", "\" when it uses only "\"; otherwise the one it
// ends with, or "\". Empty stays empty.
CString FolderWithSeparator(const CString& folder);
// Whether the text names an existing folder (a file is not one).
bool IsExistingFolder(LPCWSTR path);
