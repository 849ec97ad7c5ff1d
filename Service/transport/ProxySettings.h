// How a mail client reaches its server: directly or through a proxy. The
// service itself always connects directly; the tunnels serve callers that
// set a proxy.
#pragma once

#include "platform/strings/Strings.h"

enum ProxyType : int {
    kProxyNone = 0,
    kProxySocks4 = 1,
    kProxySocks5 = 2,
    kProxyHttpConnect = 3,
};

struct ProxySettings {
    int type = kProxyNone;
    CString server;
    int port = 1080;
    // SOCKS5 and HTTP proxy authentication; an empty user name means none.
    CString userName;
    CString password;
    // "User-Agent" of the HTTP CONNECT request; empty sends none.
    CString userAgent;

    bool IsValid() const { return type >= kProxyNone && type <= kProxyHttpConnect; }
    // What the tunnels take: null for "none".
    LPCTSTR User() const { return userName.IsEmpty() ? nullptr : userName.GetString(); }
    LPCTSTR Password() const { return userName.IsEmpty() ? nullptr : password.GetString(); }
    LPCTSTR Agent() const { return userAgent.IsEmpty() ? nullptr : userAgent.GetString(); }

    // Opens a client's transport to host:port by the type: direct(host,
    // port) or the tunnel of that type with these settings (the HTTP
    // proxy's reply is dropped); invalid() for a type outside 0 to 3.
    template <class Direct, class Socks4, class Socks5, class Http, class Invalid>
    void Open(LPCTSTR host, int port, DWORD timeoutMs, Direct&& direct, Socks4&& socks4, Socks5&& socks5, Http&& http,
              Invalid&& invalid) const {
        CStringA proxyReply;
        switch (type) {
            case kProxyNone: direct(host, port); return;
            case kProxySocks4: socks4(host, port, server.GetString(), this->port, timeoutMs); return;
            case kProxySocks5:
                socks5(host, port, server.GetString(), this->port, User(), Password(), timeoutMs, FALSE);
                return;
            case kProxyHttpConnect:
                http(host, port, server.GetString(), this->port, proxyReply, User(), Password(), timeoutMs, Agent());
                return;
            default: invalid();
        }
    }
};
