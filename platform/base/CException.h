// The class library's exception base. Framework and transport exceptions
// derive from it and are thrown as pointers; the catcher frees one with
// Delete(). GetErrorMessage gives the text a derived class knows.
// ExceptionPtr owns one caught exception and frees it on every way out.
#pragma once

#include <memory>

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

// The owner of a caught exception thrown by pointer (the class library's,
// the framework's or the transport's): deletes it with Delete() on every way
// out, so a catch block that rethrows or returns early frees it too.
template <class E>
struct ExceptionDeleter {
    void operator()(E* e) const {
        if (e) e->Delete();
    }
};
template <class E>
using ExceptionPtr = std::unique_ptr<E, ExceptionDeleter<E>>;
