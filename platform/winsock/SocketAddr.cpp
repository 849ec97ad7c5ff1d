/*
 * Owns one getaddrinfo result list: each FindAddr frees the previous list before looking up again,
 * and the destructor frees the last one. A failed lookup leaves the list null and turns the
 * resolver code into a Winsock code.
 */
#include "platform/winsock/SocketAddr.h"

#include <cerrno>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"

CSocketAddr::~CSocketAddr() {
    if (list_) freeaddrinfo(list_);
}

int CSocketAddr::FindAddr(const char* host, const char* service, int flags, int family, int sockType, int protocol) {
    if (list_) {
        freeaddrinfo(list_);
        list_ = nullptr;
    }
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = family;
    hints.ai_socktype = sockType;
    hints.ai_protocol = protocol;
    // Cleared so that WsaFromGai sees only the errno of this lookup.
    errno = 0;
    const int rc = getaddrinfo(host, service, &hints, &list_);
    if (rc != 0) {
        list_ = nullptr;
        const int code = plat::WsaFromGai(rc, errno);
        WSASetLastError(code);
        return code;
    }
    return 0;
}
