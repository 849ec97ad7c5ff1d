// Wiping credentials in place: the characters are overwritten with zeros
// through the string's own buffer before its length becomes 0. Used by the
// service framework and the transport clients for passwords and account
// names once they have been used. Cannot fail.
#pragma once

#include "platform/strings/CStringT.h"

void WipeStringA(CStringA& text);
void WipeStringW(CStringW& text);
