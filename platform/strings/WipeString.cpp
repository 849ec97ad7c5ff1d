#include "platform/strings/WipeString.h"

#include <string.h>

namespace {
// explicit_bzero: a store the optimiser may not drop as dead.
template <class Ch>
void Wipe(CStringT<Ch>& text) {
    auto& s = text.Str();
    if (s.empty()) return;
    ::explicit_bzero(s.data(), s.size() * sizeof(Ch));
    s.clear();
}
}  // namespace

void WipeStringA(CStringA& text) { Wipe(text); }
void WipeStringW(CStringW& text) { Wipe(text); }
