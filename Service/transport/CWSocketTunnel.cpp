// The proxy tunnels of the client socket: SOCKS4, SOCKS5 and HTTP CONNECT.
#include <algorithm>
#include <openssl/crypto.h>

#include <cstring>

#include "Service/transport/Base64Text.h"
#include "Service/transport/CSecureStringA.h"
#include "Service/transport/CWSocket.h"
#include "Service/transport/ReplyDeadline.h"

using kbo::transport::EncodeBase64;

namespace {

// The longest name, user name or password a SOCKS5 message can carry.
constexpr size_t kSocks5FieldMax = 255;

// The IPv4 address of a SOCKS4 destination: dotted text as it is, a name
// through the resolver (its first IPv4 address).
in_addr Socks4Destination(LPCTSTR host) {
    // The host is narrowed to 8-bit text, and a dotted IPv4 literal is used as it stands with no
    // lookup.
    const CStringA text(host);
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) == 1) return address;
    CSocketAddr found;
    // Only IPv4 stream addresses are asked for, so the first entry's ai_addr is a sockaddr_in. A
    // nonzero rc throws with rc; a zero rc with an empty list throws the thread's last socket
    // error.
    const int rc = found.FindAddr(text, nullptr, 0, AF_INET, SOCK_STREAM, 0);
    if (rc != 0 || !found.GetAddrInfoList()) ThrowWSocketException(rc);
    return reinterpret_cast<const sockaddr_in*>(found.GetAddrInfoList()->ai_addr)->sin_addr;
}

}  // namespace

// Runs one proxy exchange. A CWSocketException from it is taken over and deleted as it leaves, the
// socket is closed, and a new exception with the same code is thrown. Other exceptions pass
// through without the close.
template <class F>
void CWSocket::OverProxy(F&& exchange) {
    try {
        exchange();
    } catch (CWSocketException* e) {
        const ExceptionPtr<CWSocketException> failure(e);
        Close();
        ThrowWSocketException(failure->m_nError);
    }
}

// Once the deadline has passed, this returns false at once and IsReadable is not called.
bool CWSocket::IsReadableBefore(const ReplyDeadline& deadline) {
    const DWORD left = deadline.RemainingMs();
    return left > 0 && IsReadable(left);
}

// The deadline does not grow and covers the whole read, not each wait on its own.
void CWSocket::ReceiveExactly(void* buffer, int count, DWORD timeoutMs) {
    ReceiveExactly(buffer, count, ReplyDeadline(timeoutMs, false));
}

// Receives as many times as the peer needs until count bytes are in. Every wait shares one
// deadline, so 8 bytes arriving one per wait still time out timeoutMs after the start. A receive
// of 0 means the peer closed early. A count of 0 returns at once.
void CWSocket::ReceiveExactly(void* buffer, int count, const ReplyDeadline& deadline) {
    char* bytes = static_cast<char*>(buffer);
    for (int got = 0; got < count;) {
        if (!IsReadableBefore(deadline)) ThrowWSocketException(ERROR_TIMEOUT);
        const int n = Receive(bytes + got, count - got);
        if (n == 0) ThrowWSocketException(ERROR_GRACEFUL_DISCONNECT);
        got += n;
    }
}

void CWSocket::TunnelSocks4(LPCTSTR host, UINT port, LPCTSTR proxyServer, UINT proxyPort, DWORD timeoutMs) {
    // The socket the caller made is connected as it is: no new socket, no
    // bind. Each address of the proxy is tried in turn.
    if (!IsCreated()) Create(FALSE, FALSE);
    // A time-out of 0 is passed on as 1 ms.
    ConnectExisting(proxyServer, proxyPort, timeoutMs ? timeoutMs : 1);

    OverProxy([&] {
        // SOCKS4 CONNECT: version 4 and command 1, the port in network order at bytes 2 and 3, and
        // the IPv4 address at bytes 4 to 7. Byte 8 stays 0, which is the empty, terminated user
        // ID.
        unsigned char request[9] = {4, 1};
        const uint16_t netPort = htons(static_cast<uint16_t>(port));
        std::memcpy(request + 2, &netPort, 2);
        // The destination is resolved on this side. A resolver failure is thrown inside OverProxy,
        // so the socket is closed as well.
        const in_addr destination = Socks4Destination(host);
        std::memcpy(request + 4, &destination, 4);
        Send(request, sizeof request);
        unsigned char reply[8];
        ReceiveExactly(reply, sizeof reply, timeoutMs);
        // The proxy must reply with version byte 0 and status 90 (granted). Any other reply is a
        // bad network response.
        if (reply[0] != 0 || reply[1] != 90) ThrowWSocketException(ERROR_BAD_NET_RESP);
    });
}

void CWSocket::TunnelSocks5(LPCTSTR host, UINT port, LPCTSTR proxyServer, UINT proxyPort, LPCTSTR userName,
                            LPCTSTR password, DWORD timeoutMs, BOOL udp) {
    ConnectWithTimeout(proxyServer, proxyPort, timeoutMs);
    OverProxy([&] {
        const bool withUser = userName && *userName;
        // Greeting: version 5, the method count, then method 0 (no authentication) and method 2
        // (user name and password). Without a user only the first 3 bytes are sent, which offers
        // method 0 alone.
        const unsigned char offer[4] = {5, static_cast<unsigned char>(withUser ? 2 : 1), 0, 2};
        Send(offer, withUser ? 4 : 3);
        unsigned char chosen[2];
        ReceiveExactly(chosen, sizeof chosen, timeoutMs);
        // The proxy must choose method 0, or method 2 when it was offered. Any other choice, for
        // example 0xFF, refuses the connection.
        if (chosen[1] != 0 && !(withUser && chosen[1] == 2)) ThrowWSocketException(WSAECONNREFUSED);

        if (withUser && chosen[1] == 2) {
            CSecureStringA user(userName);
            // A null password counts as empty.
            CSecureStringA secret(password ? password : u"");
            const size_t userLength = static_cast<size_t>(user.GetLength());
            const size_t secretLength = static_cast<size_t>(secret.GetLength());
            // Each field carries a one-byte length, so a field may hold at most 255 bytes.
            if (userLength > kSocks5FieldMax || secretLength > kSocks5FieldMax)
                ThrowWSocketException(ERROR_INVALID_PARAMETER);
            // The sub-negotiation is version 1, then the user name with its length, then the
            // password with its length. The buffer fits two full fields plus the three length and
            // version bytes.
            unsigned char request[3 + 2 * kSocks5FieldMax];
            size_t n = 0;
            request[n++] = 1;
            request[n++] = static_cast<unsigned char>(userLength);
            std::memcpy(request + n, user.GetString(), userLength);
            n += userLength;
            request[n++] = static_cast<unsigned char>(secretLength);
            std::memcpy(request + n, secret.GetString(), secretLength);
            n += secretLength;
            // The request holds the password in clear, so it is wiped on the failure path as well
            // before the exception goes on.
            try {
                Send(request, static_cast<int>(n));
            } catch (CWSocketException*) {
                OPENSSL_cleanse(request, sizeof request);
                throw;
            }
            OPENSSL_cleanse(request, sizeof request);
            unsigned char status[2];
            ReceiveExactly(status, sizeof status, timeoutMs);
            // Any nonzero status from the proxy counts as denied credentials.
            if (status[1] != 0) ThrowWSocketException(ERROR_ACCESS_DENIED);
        }

        const CStringA name(host);
        const size_t nameLength = static_cast<size_t>(name.GetLength());
        if (nameLength > kSocks5FieldMax) ThrowWSocketException(ERROR_INVALID_PARAMETER);
        // Command 1 (CONNECT) or 3 (UDP ASSOCIATE), a reserved 0, and address type 3 (a domain
        // name, resolved by the proxy). Then come the length, the name and the port; for example,
        // a 14-byte name sends 14 + 7 = 21 bytes.
        unsigned char request[7 + kSocks5FieldMax] = {5, static_cast<unsigned char>(udp ? 3 : 1), 0, 3,
                                                      static_cast<unsigned char>(nameLength)};
        std::memcpy(request + 5, name.GetString(), nameLength);
        const uint16_t netPort = htons(static_cast<uint16_t>(port));
        std::memcpy(request + 5 + nameLength, &netPort, 2);
        Send(request, static_cast<int>(nameLength + 7));
        ReadSocks5Reply(timeoutMs);
    });
}

void CWSocket::ReadSocks5Reply(DWORD timeoutMs) {
    // Version, reply code, reserved, address type and the first byte of the
    // address; the rest is as long as the address type says. Reading more
    // would take the mail server's first bytes out of the tunnel.
    unsigned char reply[4 + 1 + 255 + 2];
    // One deadline covers both reads of the reply.
    const ReplyDeadline deadline(timeoutMs, false);
    ReceiveExactly(reply, 5, deadline);
    // The version must be 5 and the reply code 0 (succeeded).
    if (reply[0] != 5 || reply[1] != 0) ThrowWSocketException(ERROR_BAD_NET_RESP);
    int rest = 0;
    switch (reply[3]) {
        // The 5 bytes already read include the address's first byte, hence the "- 1". IPv4 leaves
        // 3 + 2 = 5 bytes. For a name, reply[4] is its length, so a 10-byte name leaves 12; the
        // longest case, 5 + 255 + 2, fills the buffer.
        case 1: rest = 4 - 1 + 2; break;     // IPv4 address, port
        case 3: rest = reply[4] + 2; break;  // name of reply[4] bytes, port
        case 4: rest = 16 - 1 + 2; break;    // IPv6 address, port
        // ThrowWSocketException does not return, so rest is never used for an unknown address
        // type.
        default: ThrowWSocketException(ERROR_INVALID_PARAMETER);
    }
    ReceiveExactly(reply + 5, rest, deadline);
}

void CWSocket::TunnelHttpConnect(LPCTSTR host, UINT port, LPCTSTR proxyServer, UINT proxyPort, CStringA& reply,
                                 LPCTSTR userName, LPCTSTR password, DWORD timeoutMs, LPCTSTR userAgent) {
    ConnectWithTimeout(proxyServer, proxyPort, timeoutMs);
    OverProxy([&] {
        const CStringA name(host);
        // An IPv6 literal needs its brackets before the port.
        const bool ipv6Literal = name.Find(':') >= 0 && name.Find('[') < 0;
        const CStringA agent(userAgent && *userAgent ? userAgent : u"");
        CSecureStringA request;
        // For example, host ::1 with port 25 gives "CONNECT [::1]:25 HTTP/1.0".
        request.Format(ipv6Literal ? "CONNECT [%s]:%d HTTP/1.0\r\n" : "CONNECT %s:%d HTTP/1.0\r\n", name.GetString(),
                       static_cast<int>(port));
        if (userName && *userName) {
            const CSecureStringA user(userName);
            const CSecureStringA secret(password ? password : u"");
            CSecureStringA credentials;
            // Reserves room for the user name, ':', the password and two spare characters before
            // anything is appended.
            credentials.Preallocate(user.GetLength() + secret.GetLength() + 2);
            credentials += user;
            credentials += ':';
            credentials += secret;
            CSecureStringA encoded;
            // Basic authentication sends "user:password" in Base64.
            EncodeBase64(credentials.GetString(), static_cast<size_t>(credentials.GetLength()), encoded);
            // Room for every line to come, so the text that holds the
            // credentials is never moved and left behind unwiped.
            request.Preallocate(request.GetLength() + encoded.GetLength() + agent.GetLength() + 64);
            request += "Proxy-authorization: Basic ";
            request += encoded;
            request += "\r\n";
        }
        if (!agent.IsEmpty()) {
            request += "User-Agent: ";
            request += agent;
            request += "\r\n";
        }
        // The empty line ends the header block.
        request += "\r\n";
        // Send may take fewer bytes than asked, so the loop sends the rest from the count returned
        // so far.
        for (int sent = 0; sent < request.GetLength();)
            sent += Send(request.GetString() + sent, request.GetLength() - sent);
        ReadHttpTunnelReply(timeoutMs, reply);

        // "HTTP/1.x NNN ..." and nothing else is a proxy's answer.
        const char* text = reply.GetString();
        // Accepts "HTTP/1.<digit> <three digits>" followed by the end of the text, a space or CR.
        // "HTTP/1.1 200 Connection established" passes; "HTTP/1.1 2000" does not.
        const bool statusLine = reply.GetLength() >= 12 && std::strncmp(text, "HTTP/1.", 7) == 0 && text[7] >= '0' &&
                                text[7] <= '9' && text[8] == ' ' &&
                                std::all_of(text + 9, text + 12, [](char c) { return c >= '0' && c <= '9'; }) &&
                                (reply.GetLength() == 12 || text[12] == ' ' || text[12] == '\r');
        if (!statusLine) ThrowWSocketException(ERROR_BAD_NET_RESP);
        // Any other well-formed status, for example 407, is treated as a refusal.
        if (std::strncmp(text + 9, "200", 3) != 0) ThrowWSocketException(ERROR_CONNECTION_REFUSED);
    });
}

void CWSocket::ReadHttpTunnelReply(DWORD timeoutMs, CStringA& reply) {
    // One byte at a time: the first byte after the empty line belongs to
    // the mail server.
    reply.Empty();
    // The reserve is made once; the check in the loop caps the reply at kMaxHttpTunnelReply bytes.
    reply.Preallocate(4096);
    const ReplyDeadline deadline(timeoutMs, false);
    for (;;) {
        // This is checked before each byte, so a proxy that never sends the empty line is cut off
        // instead of being read without end.
        if (reply.GetLength() >= kMaxHttpTunnelReply) ThrowWSocketException(ERROR_BAD_NET_RESP);
        if (!IsReadableBefore(deadline)) ThrowWSocketException(ERROR_TIMEOUT);
        char c;
        if (Receive(&c, 1) == 0) ThrowWSocketException(ERROR_GRACEFUL_DISCONNECT);
        reply += c;
        const int n = reply.GetLength();
        // Reading stops as soon as the last four bytes are CR LF CR LF; the terminator stays in
        // reply.
        if (n >= 4 && std::strcmp(reply.GetString() + n - 4, "\r\n\r\n") == 0) return;
    }
}
