/*
 * Gives the socket exception the system's message text for its code, and throws new instances by
 * pointer, using the thread's last Windows Sockets error when the code is 0.
 */
#include "Service/transport/CWSocketException.h"

BOOL CWSocketException::GetErrorMessage(LPTSTR buffer, UINT maxError, PUINT helpContext) const {
    if (helpContext) *helpContext = 0;
    return SystemMessageToBuffer(static_cast<DWORD>(m_nError), buffer, maxError);
}

void ThrowWSocketException(int nError) {
    if (nError == 0) nError = WSAGetLastError();
    throw new CWSocketException(nError);
}
