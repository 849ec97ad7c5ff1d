// CTallixerModule: Tallix's module object. Registration enters the
// performance application into the performance library's registry keys
// (index ranges, the Performance key with the library and its collection
// functions, the schema map, the name and help strings); unregistration
// takes all of it out again. Failures come back as HRESULTs built from the
// registry's Win32 codes.
#pragma once

#include <string>
#include <vector>

#include "counters/CKBOTallixer.h"
#include "platform/base/WinTypes.h"
#include "platform/strings/Locale.h"

class CTallixerModule {
public:
    explicit CTallixerModule(CKBOTallixer* application) : app_(application) {}

    // The library's entry point. Every module of the process that loads
    // the library calls it, so attaches are counted: the first gives the
    // module object its handle, by which registration names the library's
    // file, and the last detach takes it back. Nothing in this start can
    // fail, so no load is refused.
    BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

    HRESULT Register();
    HRESULT Unregister();

    LONG LockCount() const { return locks_; }

    // Perflib pairs (index, text): drops the pairs whose index lies in
    // [first, last] and inserts `ours` before the first remaining pair whose
    // index is not below first (at the end when there is none).
    static std::vector<std::u16string> MergePairs(const std::vector<std::u16string>& existing,
                                                  const std::vector<std::u16string>& ours, DWORD first, DWORD last);

private:
    LONG RemoveStrings();
    // Under the Perflib key of the given language, or of the system's
    // default language when the system has none for it.
    LONG RegisterStrings(LANGID uiLanguage);

    CKBOTallixer* app_;
    LONG locks_ = 0;
    HINSTANCE instance_ = nullptr;
    int attached_ = 0;
};
