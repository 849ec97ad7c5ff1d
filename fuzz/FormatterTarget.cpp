// The message formatter: texts with inserts that come from outside (server
// replies, event strings), templates of every shape with inserts ignored,
// and the system's texts for any code, into buffers of every size.
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"
#include "platform/strings/LocalMemory.h"
#include "platform/strings/MessageFormat.h"
#include "platform/strings/Strings.h"

namespace kbofuzz {
namespace {

constexpr WCHAR kGuard = 0xA5A5;

// Formats into a buffer of `size` characters with guards after it.
DWORD FormatInto(DWORD flags, LPCVOID source, DWORD id, DWORD size, const DWORD_PTR* args, std::u16string& out) {
    std::vector<WCHAR> buffer(size + 16, kGuard);
    const DWORD n = FormatMessageW(flags, source, id, 0, buffer.data(), size,
                                   reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
    for (size_t i = size; i < buffer.size(); ++i) FuzzCheck(buffer[i] == kGuard, "formatting stays inside the buffer");
    FuzzCheck(n == 0 || n < size, "a formatted text fits its buffer with its terminator");
    out.assign(buffer.data(), n);
    return n;
}

}  // namespace

// Input: a code, a buffer size, an insert, then a template.
void Formatter(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const DWORD code = in.Take<DWORD>();
    const DWORD bufferSize = in.Take<uint8_t>() * 4u;
    const std::u16string insert = in.Wide(2u * in.Take<uint8_t>());
    const std::u16string format = in.Wide(size);

    // The system's text of any code, allocated and into a given buffer.
    LPWSTR allocated = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    FuzzCheck((n == 0) == (allocated == nullptr), "an allocated text comes with its length");
    if (allocated) LocalFree(allocated);
    std::u16string text;
    FormatInto(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, bufferSize, nullptr, text);

    // A template from outside with its inserts ignored.
    const std::u16string zformat = format + u'\0';
    FormatInto(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, zformat.c_str(), 0, bufferSize, nullptr,
               text);

    // An insert from outside is never expanded again.
    const std::u16string zinsert(insert.c_str());  // up to its first NUL, as a C string is read
    const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(zinsert.c_str()), reinterpret_cast<DWORD_PTR>(u"second")};
    if (FormatInto(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"<%1>", 0, 4096, args, text))
        FuzzCheck(text == u"<" + zinsert + u">", "an insert is copied as it is");
    CString formatted;
    formatted.Format(u"[%s]", zinsert.c_str());
    FuzzCheck(formatted.GetLength() == static_cast<int>(zinsert.size()) + 2, "a %s insert is copied whole");
    CString mfc;
    const LPCWSTR inserts[] = {zinsert.c_str(), u"second"};
    AfxFormatStrings(mfc, u"%2: %1", inserts, 2);
    FuzzCheck(mfc == CString(u"second: ") + CString(zinsert.c_str()), "an MFC insert is copied as it is");
    AfxFormatStrings(mfc, zformat.c_str(), inserts, 2);
}

}  // namespace kbofuzz
