// Public header of the strings family: CString/CStringA with Windows-style
// formatting, code-page conversions and the wide C string helpers.
#pragma once

#include "platform/strings/CStringT.h"
#include "platform/strings/CodePage.h"
#include "platform/strings/WideChar.h"
