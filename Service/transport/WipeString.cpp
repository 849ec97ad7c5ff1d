#include "Service/transport/WipeString.h"

#include <openssl/crypto.h>

namespace {
// OPENSSL_cleanse: a store the optimiser may not drop as dead.
template <class Ch>
void Wipe(CStringT<Ch>& text) {
    auto& s = text.Str();
    if (s.empty()) return;
    OPENSSL_cleanse(s.data(), s.size() * sizeof(Ch));
    s.clear();
}
}  // namespace

void WipeStringA(CStringA& text) { Wipe(text); }
void WipeStringW(CStringW& text) { Wipe(text); }
