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
};
