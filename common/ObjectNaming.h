// How the system's directory objects are named and numbered: the two
// schema classes, the relative names the console gives new objects and the
// ranges of connector and mailbox numbers.
#pragma once

#include "platform/strings/Strings.h"

inline constexpr WCHAR kConnectorClass[] = u"vantrelltdKbo2";
inline constexpr WCHAR kMailboxClass[] = u"vantrelltdKbo2Mailbox";

// Connector numbers ("containerInfo") run from 1 to 255: they must fit the
// two hexadecimal digits that start a spool file name.
constexpr LONG kFirstConnectorNumber = 1;
constexpr LONG kLastConnectorNumber = 255;
// Mailbox names "CN=1" to "CN=65535".
constexpr int kFirstMailboxNumber = 1;
constexpr int kLastMailboxNumber = 65535;

// "cn=" and the display name as typed, with the characters that would end
// or split a relative name escaped (",", "+", "\"", "\\", "<", ">", ";",
// "=", a leading "#" or space, a trailing space), so that any name
// gives a valid object name.
CString ConnectorRelativeName(const CString& displayName);
// "CN=n".
CString MailboxRelativeName(int n);
