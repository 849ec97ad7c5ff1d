// Proxy replies: a POP3 session through a SOCKS4, SOCKS5 or HTTP CONNECT
// proxy played by a loopback peer. The input's first byte chooses the
// credentials; the rest is cut into pieces by "~~\n": the first piece (the
// proxy's replies and the mail server's greeting) is there as soon as the
// client connects, the next ones answer USER, PASS and QUIT.
//
// The tunnel must take exactly its reply off the stream: a client that got
// through a proxy sends USER after the greeting that follows the reply, and
// one whose proxy refused or broke off gets no further.
#include <string>

#include "Service/transport/CHUXPOP3Connection.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/ScriptedServer.h"

namespace kbofuzz {
namespace {

constexpr size_t kNone = std::string::npos;

// What a proxy's bytes make of the tunnel: how many of them the client
// reads before it knows (kNone: they are too few for it to decide), and
// whether it goes through.
struct Verdict {
    size_t length = kNone;
    bool granted = false;
};

Verdict Decided(size_t length, bool granted) { return Verdict{length, granted}; }

Verdict Socks4Reply(const std::string& b) {
    if (b.size() < 8) return Verdict{};
    return Decided(8, b[0] == 0 && b[1] == 90);
}

// The method choice, the credentials' status when the proxy asked for
// them, then the reply to the request with its address. Like the client,
// it looks at no version byte but the reply's.
Verdict Socks5Reply(const std::string& b, bool withUser) {
    if (b.size() < 2) return Verdict{};
    size_t at = 2;
    const auto method = static_cast<unsigned char>(b[1]);
    if (method == 2 && withUser) {
        if (b.size() < at + 2) return Verdict{};
        if (b[at + 1] != 0) return Decided(at + 2, false);
        at += 2;
    } else if (method != 0) {
        return Decided(at, false);
    }
    if (b.size() < at + 5) return Verdict{};
    if (b[at] != 5 || b[at + 1] != 0) return Decided(at + 5, false);
    size_t address;
    switch (b[at + 3]) {
        case 1: address = 4; break;
        case 3: address = 1 + static_cast<unsigned char>(b[at + 4]); break;
        case 4: address = 16; break;
        default: return Decided(at + 5, false);
    }
    at += 4 + address + 2;
    return b.size() >= at ? Decided(at, true) : Verdict{};
}

// The header up to its empty line, within the client's limit; through with
// "HTTP/1.x 200" as its whole first word pair.
Verdict HttpReply(const std::string& b) {
    const size_t limit = static_cast<size_t>(CWSocket::kMaxHttpTunnelReply);
    const size_t end = b.find("\r\n\r\n");
    if (end == kNone || end + 4 > limit) return b.size() >= limit ? Decided(limit, false) : Verdict{};
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const bool granted = end >= 12 && b.compare(0, 7, "HTTP/1.") == 0 && digit(b[7]) && b[8] == ' ' &&
                         b.compare(9, 3, "200") == 0 && (b[12] == ' ' || b[12] == '\r');
    return Decided(end + 4, granted);
}

bool EndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

void Tunnel(int type, const uint8_t* data, size_t size) {
    if (size == 0) return;
    const uint8_t mode = data[0];
    const int port = ScriptedServer::Port();
    if (port == 0) return;
    const bool withUser = (mode & 1) != 0;
    std::vector<std::string> pieces = Split(data + 1, size - 1, kReplySeparator);
    // An empty last piece: the server reads one command past the script, so
    // that USER is seen even when the script ends with the greeting.
    pieces.emplace_back();

    const std::string& first = pieces[0];
    Verdict verdict;
    switch (type) {
        case kProxySocks4: verdict = Socks4Reply(first); break;
        case kProxySocks5: verdict = Socks5Reply(first, withUser); break;
        case kProxyHttpConnect: verdict = HttpReply(first); break;
    }
    const std::string greeting = verdict.granted ? first.substr(verdict.length) : std::string();
    // A single positive line: the client answers it with USER.
    const bool plainGreeting =
        greeting.rfind("+OK", 0) == 0 && greeting.find("\r\n") == greeting.size() - 2 && greeting.size() >= 5;

    bool userSent = false;
    bool loggedIn = false;
    {
        // The first piece keeps the server waiting for a command only when
        // the client will decide on the proxy's reply and, going through,
        // read a greeting line; otherwise the server ends its side so that
        // no client waits.
        auto complete = [&](const std::string& command, const std::string& piece) {
            if (command.empty()) return verdict.length != kNone && (!verdict.granted || greeting.find("\r\n") != kNone);
            return piece.find("\r\n") != kNone;
        };
        // The proxy requests are no commands. SOCKS ones have no line end, so
        // they lead the first line the client sends after them: USER, or
        // QUIT after a greeting it refused.
        auto awaits = [&](const std::string& line, const std::string&) {
            if (EndsWith(line, "USER user")) userSent = true;
            return EndsWith(line, "USER user") || line == "PASS secret" || EndsWith(line, "QUIT");
        };
        ScriptedServer server(pieces, complete, awaits);

        ProxySettings proxy;
        proxy.type = type;
        proxy.server = u"127.0.0.1";
        proxy.port = port;
        if (withUser) {
            proxy.userName = u"proxyuser";
            proxy.password = u"proxysecret";
        }
        if (mode & 2) proxy.userAgent = u"Korbano";
        CHUXPOP3Connection pop3;
        pop3.SetTimeout(2000);
        pop3.SetProxy(proxy);
        try {
            // SOCKS4 carries an IPv4 address; the others the name.
            pop3.Connect(type == kProxySocks4 ? u"192.0.2.1" : u"mail.example", u"user", u"secret", 110);
            loggedIn = true;
            pop3.Disconnect(TRUE);
        } catch (CHUXPOP3Exception* e) {
            const ExceptionPtr<CHUXPOP3Exception> failure(e);
            (void)e->GetErrorMessage();
        }
    }
    FuzzCheck(!loggedIn || verdict.granted, "a session goes on only through a whole, positive proxy reply");
    FuzzCheck(!userSent || verdict.granted, "nothing is sent to the mail server past a refused proxy");
    FuzzCheck(!verdict.granted || !plainGreeting || userSent, "the tunnel leaves the mail server's greeting whole");
}

}  // namespace

void Socks4Replies(const uint8_t* data, size_t size) { Tunnel(kProxySocks4, data, size); }
void Socks5Replies(const uint8_t* data, size_t size) { Tunnel(kProxySocks5, data, size); }
void HttpProxyReplies(const uint8_t* data, size_t size) { Tunnel(kProxyHttpConnect, data, size); }

}  // namespace kbofuzz
