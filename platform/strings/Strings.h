// Public header of the strings family: CString/CStringA with Windows-style
// formatting, code-page conversions, the wide C string helpers, string
// tables, FormatMessage, LocalAlloc and the credential wipe.
#pragma once

#include "platform/strings/CStringT.h"
#include "platform/strings/CodePage.h"
#include "platform/strings/LocalMemory.h"
#include "platform/strings/Locale.h"
#include "platform/strings/MessageFormat.h"
#include "platform/strings/StringTable.h"
#include "platform/strings/WideChar.h"
#include "platform/strings/WipeString.h"
