// UTF-16 <-> UTF-8 conversion for the edges where wide text leaves the
// program (file system, SQLite, LDAP). Unpaired surrogates and invalid UTF-8
// become U+FFFD, so a conversion never fails and never reads past its input.
#pragma once

#include <string>
#include <string_view>

namespace plat {
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
}  // namespace plat
