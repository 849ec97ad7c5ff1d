#include "Service/transport/CHUXPOP3Exception.h"

#include "Service/transport/TransportStrings.h"

namespace {
// The transport's messages belong to the program's string table.
const plat::StringTableRegistrar g_transportStrings(kbo::transport::kStrings, kbo::transport::kStringCount);
}  // namespace

CHUXPOP3Exception::~CHUXPOP3Exception() = default;

BOOL CHUXPOP3Exception::GetErrorMessage(LPTSTR buffer, UINT maxError, PUINT helpContext) const {
    using namespace kbo::transport;
    // Ids 616 to 630 show a server's reply as "%1". The TLS ids show the
    // TLS error text there instead: empty, it means no detail, not no reply.
    const DWORD id = HRESULT_CODE(m_hr);
    const bool noReply = HRESULT_FACILITY(m_hr) == FACILITY_ITF && id >= IDS_POP3_UNEXPECTED_RETR &&
                         id <= IDS_POP3_GRACEFUL_DISCONNECT && m_sLastResponse.IsEmpty();
    if (!noReply) return CClientException::GetErrorMessage(buffer, maxError, helpContext);
    if (helpContext) *helpContext = 0;
    return CodeMessageToBuffer(m_hr, u"(no reply)", buffer, maxError);
}

void ThrowPop3Exception(DWORD code, DWORD facility, const CString& lastResponse) {
    if (code == 0) code = static_cast<DWORD>(WSAGetLastError());
    throw new CHUXPOP3Exception(code, facility, lastResponse);
}

void ThrowPop3Exception(HRESULT hr, const CString& lastResponse) { throw new CHUXPOP3Exception(hr, lastResponse); }
