// The process's desktop and message boxes.
#include <dlfcn.h>

#include <cstdio>

#include "platform/base/Utf.h"
#include "platform/window/Window.h"

namespace plat::window {

// The low nibble picks the buttons and bits 8 to 11 pick the default. For example, MB_YESNOCANCEL
// | MB_DEFBUTTON3 is 0x203: buttons 3, default 2, so the answer is IDCANCEL. MB_OK and any
// unmatched button set answer IDOK.
int DefaultAnswer(UINT type) {
    const UINT buttons = type & 0xF;
    const UINT defaultButton = (type >> 8) & 0xF;
    switch (buttons) {
        case MB_OKCANCEL: return defaultButton == 1 ? IDCANCEL : IDOK;
        case MB_YESNO: return defaultButton == 1 ? IDNO : IDYES;
        case MB_YESNOCANCEL: return defaultButton == 1 ? IDNO : defaultButton == 2 ? IDCANCEL : IDYES;
        default: return IDOK;
    }
}

namespace {
// Without a console: the box goes to standard error and gets its default
// answer.
class StandardErrorDesktop final : public Desktop {
public:
    int MessageBox(HWND, const char16_t* text, const char16_t* caption, UINT type) override {
        std::fprintf(stderr, "[%s] %s\n", plat::Utf16ToUtf8(caption ? caption : u"").c_str(),
                     plat::Utf16ToUtf8(text ? text : u"").c_str());
        return DefaultAnswer(type);
    }
};
}  // namespace

Desktop& TheDesktop() {
    // Resolved once, on the first call. A KboDesktop symbol that dlsym finds anywhere in the
    // process wins if it returns non-null. Otherwise a static StandardErrorDesktop is used.
    static Desktop* desktop = [] {
        using Finder = Desktop* (*)();
        if (auto find = reinterpret_cast<Finder>(dlsym(RTLD_DEFAULT, "KboDesktop")))
            if (Desktop* d = find()) return d;
        static StandardErrorDesktop fallback;
        return static_cast<Desktop*>(&fallback);
    }();
    return *desktop;
}

}  // namespace plat::window

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    // Goes to whichever desktop TheDesktop settled on.
    return plat::window::TheDesktop().MessageBox(owner, text, caption, type);
}
