// The class library's exception base.
#include "platform/base/CException.h"

// The base class has no text: it clears the help context and the buffer when there is room, then
// returns FALSE.
BOOL CException::GetErrorMessage(LPWSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
    if (pnHelpContext) *pnHelpContext = 0;
    if (lpszError && nMaxError) lpszError[0] = 0;
    return FALSE;
}
