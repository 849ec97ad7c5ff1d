// The class library's exception base. Framework and transport exceptions
// derive from it and are thrown as pointers; the catcher frees one with
// Delete(). GetErrorMessage gives the text a derived class knows.
#pragma once

#include "platform/base/WinTypes.h"

class CException {
public:
    CException() = default;
    virtual ~CException() = default;
    CException(const CException&) = default;
    CException& operator=(const CException&) = default;

    // Frees an exception caught by pointer.
    void Delete() { delete this; }
    // Copies the exception's text (cut to nMaxError characters with the
    // NUL); FALSE when there is none. The base class has none.
    virtual BOOL GetErrorMessage(LPWSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const;
};
