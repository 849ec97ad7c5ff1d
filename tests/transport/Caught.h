// Exceptions of the transport clients are thrown by pointer and owned by
// the catcher: Caught<E>(f) runs f and returns what it threw as an owner
// that deletes it (null when f threw nothing).
#pragma once

#include <memory>

template <class E>
struct DeleteException {
    void operator()(E* e) const {
        if (e) e->Delete();
    }
};
template <class E>
using ExceptionPtr = std::unique_ptr<E, DeleteException<E>>;

template <class E, class F>
ExceptionPtr<E> Caught(F&& f) {
    try {
        f();
    } catch (E* e) {
        return ExceptionPtr<E>(e);
    }
    return nullptr;
}
