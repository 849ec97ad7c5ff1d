// Exceptions of the transport clients are thrown by pointer and owned by
// the catcher: Caught<E>(f) runs f and returns what it threw as an owner
// that deletes it (null when f threw nothing).
#pragma once

#include "Service/transport/CTransportException.h"

template <class E, class F>
ExceptionPtr<E> Caught(F&& f) {
    try {
        f();
    } catch (E* e) {
        return ExceptionPtr<E>(e);
    }
    return nullptr;
}
