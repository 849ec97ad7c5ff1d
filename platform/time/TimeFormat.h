// strftime over UTF-16 formats, with the Windows "#" flag (no leading
// zeros; "%#x" the long date, "%#c" the long date and time). Internal to the
// time family; an over-long result (beyond 64 KiB) gives an empty text.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace plat {
std::u16string FormatTm(const struct tm& time, std::u16string_view format);
}
