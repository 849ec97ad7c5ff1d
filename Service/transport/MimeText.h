// Text helpers of the message builder: wide text to the 8-bit form a
// charset asks for, transparency dots for the DATA phase, header text as
// encoded words, MIME boundaries and the plain text of an HTML body.
// Nothing here fails except CreateUuidString (an RPC status, facility 1).
#pragma once

#include <string>
#include <string_view>

#include "platform/strings/Strings.h"

namespace kbo::transport {

// Whether text in this charset is written as UTF-8 ("UTF-8" in any case);
// every other charset takes the thread's ANSI code page.
bool IsUtf8Charset(const CString& charset);
// The 8-bit form of text for a charset (UTF-8 or the ANSI code page).
std::string ConvertText(const CString& text, const CString& charset);
// The 8-bit form in the ANSI code page (headers and footers).
std::string AnsiText(const CString& text);

// Header text as Q-encoded words of the charset, each at most 75
// characters and cut only between characters (a UTF-8 sequence stays in
// one word); the first word also fits firstRoom characters where that is
// less. Words are joined by separator. An empty text gives no word. A
// charset the Q encoding refuses throws id 550.
std::string EncodeHeaderWords(const CString& text, const CString& charset, size_t firstRoom, const char* separator);

// text inside double quotes for a header, its quotes and backslashes
// escaped and its CR and LF left out, so nothing in it can end the quoted
// text or start a header line of its own.
CString QuotedHeaderText(const CString& text);

}  // namespace kbo::transport

// Every line that begins with "." gains a second "." in front, the first
// line included; lines end with CR LF.
std::string StuffTransparencyDots(std::string_view text);
CString StuffTransparencyDots(const CString& text);

// A new UUID as text ("xxxxxxxx-xxxx-..."); an RPC failure throws
// CHUXSMTPException with the status and facility 1.
CString CreateUuidString();

// The text of an HTML document: what lies between its BODY tags (the whole
// input when either is missing), tags removed, trimmed.
CString StripHtmlToText(const CString& html);
