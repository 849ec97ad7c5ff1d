// A shared library with a string table of its own, standing for a plug-in
// module: its code must see its own texts, not the program's.
#include "platform/strings/Strings.h"

namespace {
const plat::StringTableEntry kModuleStrings[] = {
    {15, u"module fifteen"},
    {700, u"only in the module: %1"},
};
plat::StringTableRegistrar kRegistrar(kModuleStrings);
}  // namespace

extern "C" __attribute__((visibility("default"))) void ModuleLoadString(UINT id, CString* out) {
    CString s;
    if (!s.LoadString(id)) s = u"<missing>";
    *out = s;
}

extern "C" __attribute__((visibility("default"))) void ModuleFormatString(UINT id, const char16_t* insert,
                                                                          CString* out) {
    AfxFormatString1(*out, id, insert);
}

extern "C" __attribute__((visibility("default"))) HINSTANCE ModuleHandle() { return plat::ModuleOf(&kModuleStrings); }
