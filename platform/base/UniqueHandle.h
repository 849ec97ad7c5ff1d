// The owner of a handle that one close function frees (a service or service
// manager handle, a service database lock, an event log): closed on every
// path, handed on by moving, given up without closing by Release. Converts
// to the raw handle, so it is passed to the calls that take one as it is.
#pragma once

#include "platform/base/WinTypes.h"

namespace plat {

template <class H, BOOL (*CloseFn)(H)>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(H handle) : handle_(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    H Get() const { return handle_; }
    operator H() const { return handle_; }
    // Closes the handle held, unless it is the one taken, and takes handle.
    // The close's result; TRUE when there was nothing to close.
    BOOL Reset(H handle = nullptr) {
        BOOL closed = TRUE;
        if (handle_ && handle_ != handle) closed = CloseFn(handle_);
        handle_ = handle;
        return closed;
    }
    H Release() {
        H handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    H handle_ = nullptr;
};

}  // namespace plat
