// The shell's open of an item: the desktop decides what opens.
#include <cstdio>

#include "platform/base/Utf.h"
#include "platform/window/Window.h"

namespace plat::window {

// With no desktop that opens items, the verb (open when null) and the file are written to standard
// error. The call returns SE_ERR_NOASSOC (31), which is not above 32, so the caller sees a
// failure.
INT_PTR Desktop::ShellExecute(HWND, const char16_t* verb, const char16_t* file, const char16_t*, const char16_t*, int) {
    std::fprintf(stderr, "[shell] nothing can %s %s here\n", plat::Utf16ToUtf8(verb ? verb : u"open").c_str(),
                 plat::Utf16ToUtf8(file ? file : u"").c_str());
    return SE_ERR_NOASSOC;
}

}  // namespace plat::window

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
    const INT_PTR result =
        plat::window::TheDesktop().ShellExecute(owner, verb, file, parameters, directory, static_cast<int>(show));
    // The integer result is carried in the HINSTANCE, and callers compare it with 32.
    return reinterpret_cast<HINSTANCE>(result);
}
