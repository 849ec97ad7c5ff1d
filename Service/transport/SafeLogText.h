// Text from outside (a server's reply, an address, a Message-ID, a subject,
// a name read from the directory) made safe for a line of the protocol log,
// the debug trace or an event: every control character (below 0x20, and
// 0x7F) becomes "\xNN" with two upper-case hexadecimal digits, everything
// else stays as it is. So a peer can neither add columns (tabs) or lines
// (CR, LF) to the tab-separated log nor drive a terminal (ESC). The result
// holds no control character, so escaping it again changes nothing.
#pragma once

#include <string>
#include <string_view>

#include "platform/strings/Strings.h"

// The wide text with its control characters escaped (a NUL inside a
// CString too); null gives "".
CString SafeLogText(const CString& text);
CString SafeLogText(LPCWSTR text);
// The same for 8-bit text (the debug trace).
std::string SafeLogText(std::string_view text);
// A whole line of tab-separated columns: the same, but tabs stay.
CString SafeLogColumns(const CString& line);
