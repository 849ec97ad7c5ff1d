// Distinguished names as RFC 4514 writes them: relative names separated by
// unescaped commas, attribute-value pairs joined by "+", "\" escaping one
// special character or two hexadecimal digits (UTF-8 bytes). Attribute
// types and values compare without regard to case.
#pragma once

#include "platform/strings/Strings.h"

// The text of the name after its first count relative names (as written);
// empty when it has no more.
CString DnAfter(const CString& dn, int count);
// The value of the first relative name's first pair, unescaped.
CString FirstRdnValue(const CString& dn);
// Whether two names are the same name.
bool SameDn(const CString& a, const CString& b);
