// The address list of a name lookup (the class library's CSocketAddr): owns
// the getaddrinfo result and frees it. Used by the client socket to resolve
// a host before connecting; a failed lookup returns the Winsock code and
// sets it as the thread's last error.
#pragma once

#include <netdb.h>

class CSocketAddr {
public:
    CSocketAddr() = default;
    ~CSocketAddr();
    CSocketAddr(const CSocketAddr&) = delete;
    CSocketAddr& operator=(const CSocketAddr&) = delete;

    // Resolves host and service (8-bit text; a null host with AI_PASSIVE
    // means any address). Ask for the socket type the caller will use, so
    // that each address appears once. Returns 0 or a Winsock code.
    int FindAddr(const char* host, const char* service, int flags, int family, int sockType, int protocol);
    // The first result (or null when the lookup failed or found nothing).
    addrinfo* GetAddrInfoList() const { return list_; }

private:
    addrinfo* list_ = nullptr;
};
