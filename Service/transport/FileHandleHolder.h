// Owns a file handle of the transport clients and closes it on every way
// out (INVALID_HANDLE_VALUE holds nothing).
#pragma once

#include "platform/files/Files.h"

namespace kbo::transport {

class FileHandleHolder {
public:
    explicit FileHandleHolder(HANDLE h) : m_h(h) {}
    ~FileHandleHolder() {
        if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    }
    FileHandleHolder(const FileHandleHolder&) = delete;
    FileHandleHolder& operator=(const FileHandleHolder&) = delete;
    HANDLE Get() const { return m_h; }
    // Gives the handle up without closing it.
    HANDLE Release() {
        const HANDLE h = m_h;
        m_h = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE m_h;
};

}  // namespace kbo::transport
