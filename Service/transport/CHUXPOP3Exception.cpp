#include "Service/transport/CHUXPOP3Exception.h"

#include "Service/transport/TransportStrings.h"

namespace {
// The transport's messages belong to the program's string table.
const plat::StringTableRegistrar g_transportStrings(kbo::transport::kStrings, kbo::transport::kStringCount);
}  // namespace

CHUXPOP3Exception::~CHUXPOP3Exception() = default;

void ThrowPop3Exception(DWORD code, DWORD facility, const CString& lastResponse) {
    if (code == 0) code = static_cast<DWORD>(WSAGetLastError());
    throw new CHUXPOP3Exception(code, facility, lastResponse);
}

void ThrowPop3Exception(HRESULT hr, const CString& lastResponse) { throw new CHUXPOP3Exception(hr, lastResponse); }
