// The proxy tunnels: real proxies from Debian on loopback carrying a POP3
// session to Dovecot and an SMTP session to a real receiver, and a scripted
// proxy for refusals, replies in pieces and malformed replies.
#include <gtest/gtest.h>

#include <string>

#include "Service/transport/CHUXPOP3Connection.h"
#include "Service/transport/CHUXSMTPConnection.h"
#include "Service/transport/CWSocket.h"
#include "Service/transport/TransportStrings.h"
#include "tests/peers/dovecot/DovecotServer.h"
#include "tests/peers/proxies/ProxyServer.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/peers/smtp/SmtpReceiver.h"
#include "tests/transport/SmtpTestSupport.h"

using kbo::test::DovecotServer;
using kbo::test::ProxyServer;
using kbo::test::ScriptedPeer;
using kbo::test::SmtpReceiver;
using namespace smtptest;
using namespace kbo::transport;

namespace {

// Same global Winsock environment as in the socket tests, registered during static initialisation.
const auto* const g_winsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// The ".dot line" lets each session check dot handling: POP3 returns it doubled, SMTP must deliver
// it single.
const std::string kMessage = "Subject: through the proxy\r\n\r\nbody\r\n.dot line\r\n";

// Points the settings at a proxy on loopback; the empty user and password defaults mean no proxy
// login.
ProxySettings Proxy(int type, uint16_t port, const char16_t* user = u"", const char16_t* password = u"") {
    ProxySettings p;
    p.type = type;
    p.server = u"127.0.0.1";
    p.port = port;
    p.userName = user;
    p.password = password;
    return p;
}

// name becomes the test-name suffix, kind picks the proxy program ProxyServer runs, and type is
// the client's tunnel protocol for it.
struct RealProxy {
    const char* name;
    ProxyServer::Kind kind;
    int type;
};

class TunnelRealProxy : public ::testing::TestWithParam<RealProxy> {};

// Each real proxy carries a whole POP3 session (plain, and TLS through the
// tunnel) and a whole SMTP session.
TEST_P(TunnelRealProxy, CarriesPop3AndSmtpSessions) {
    DovecotServer dovecot;
    dovecot.AddUser("alice", "secret");
    dovecot.DropMessage("alice", kMessage);
    dovecot.Start();
    SmtpReceiver receiver;
    receiver.Start();
    // The proxy is given only these destination ports, so the POP3 and SMTP targets are the ones
    // it lets through.
    ProxyServer proxy(GetParam().kind, {dovecot.PlainPort(), dovecot.TlsPort(), receiver.Port()});
    proxy.Start();
    const ProxySettings settings = Proxy(GetParam().type, proxy.Port());

    // The TLS pass negotiates TLS with Dovecot inside the tunnel, after the proxy has connected.
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "POP3 over TLS" : "POP3");
        CHUXPOP3Connection pop;
        pop.SetTimeout(10000);
        pop.SetProxy(settings);
        auto failure = Caught<CHUXPOP3Exception>([&] {
            pop.Connect(u"127.0.0.1", u"alice", u"secret", tls ? dovecot.TlsPort() : dovecot.PlainPort(), FALSE, tls);
        });
        // gtest builds this message only when the assertion fails, that is when failure is set, so
        // it is never dereferenced while null.
        ASSERT_FALSE(failure) << Narrow(failure->m_sLastResponse) << " " << std::hex << failure->m_hr << "\n"
                              << proxy.Log();
        int count = 0, size = 0;
        pop.Statistics(count, size);
        EXPECT_EQ(count, 1);
        CByteArray message;
        pop.Retrieve(1, message);
        // Retrieve is expected to give the message as sent on the wire, its dot still doubled and
        // without the final CRLF.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.GetData()), message.GetSize()),
                  "Subject: through the proxy\r\n\r\nbody\r\n..dot line");
        pop.Disconnect(TRUE);
    }

    CHUXSMTPConnection smtp;
    smtp.SetProxy(settings);
    smtp.SetHeloName(u"client.test");
    smtp.SetTimeout(10000);
    auto failure = Caught<CHUXSMTPException>([&] { smtp.Connect(u"127.0.0.1", 0, nullptr, nullptr, receiver.Port()); });
    ASSERT_FALSE(failure) << Narrow(failure->m_sLastResponse) << " " << Id(failure) << "\n" << proxy.Log();
    CString envelopeId;
    // The spool's form: its dot lines are already doubled.
    const std::string spool = "Subject: through the proxy\r\n\r\nbody\r\n..dot line\r\n";
    smtp.SendMessage(reinterpret_cast<const BYTE*>(spool.data()), static_cast<DWORD>(spool.size()),
                     Recipients({"bob@example.org"}), CHUXSMTPAddress(CString(), u"alice@example.org"), envelopeId,
                     4096, -1, false);
    smtp.Disconnect(true);
    ASSERT_TRUE(receiver.WaitForMessages(1, 5000)) << receiver.Log();
    // Only the first kMessage.size() bytes are compared, so the spool's doubled dot must reach the
    // receiver as a single dot.
    EXPECT_EQ(receiver.GetMessage(0).data.substr(0, kMessage.size()), kMessage);
}

INSTANTIATE_TEST_SUITE_P(Proxies, TunnelRealProxy,
                         ::testing::Values(RealProxy{"microsocks", ProxyServer::kMicrosocks, kProxySocks5},
                                           RealProxy{"dante_socks4", ProxyServer::kDante, kProxySocks4},
                                           RealProxy{"dante_socks5", ProxyServer::kDante, kProxySocks5},
                                           RealProxy{"tinyproxy", ProxyServer::kTinyproxy, kProxyHttpConnect}),
                         [](const auto& info) { return std::string(info.param.name); });

// tinyproxy refuses a destination port it does not allow: the tunnel fails
// with the HTTP refusal's code, carried with facility 7.
TEST(TunnelRealProxy, HttpProxyRefusalIsConnectionRefused) {
    // With no allowed ports, every destination is refused, including 2525 below.
    ProxyServer proxy(ProxyServer::kTinyproxy, {});
    proxy.Start();
    CHUXSMTPConnection smtp;
    smtp.SetProxy(Proxy(kProxyHttpConnect, proxy.Port()));
    smtp.SetTimeout(10000);
    auto failure = Caught<CHUXSMTPException>([&] { smtp.Connect(u"127.0.0.1", 0, nullptr, nullptr, 2525); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(Facility(failure), FACILITY_WIN32);
    EXPECT_EQ(Id(failure), ERROR_CONNECTION_REFUSED);
    // A failed tunnel leaves the connection closed.
    EXPECT_FALSE(smtp.IsConnected());
}

// Real proxies that require a login take the right one and refuse a wrong
// one: microsocks with its SOCKS5 status (5), tinyproxy with 407 (1225).
TEST(TunnelRealProxy, ProxyLoginsAreCheckedByRealProxies) {
    SmtpReceiver receiver;
    receiver.Start();
    for (const RealProxy& real : {RealProxy{"microsocks", ProxyServer::kMicrosocks, kProxySocks5},
                                  RealProxy{"tinyproxy", ProxyServer::kTinyproxy, kProxyHttpConnect}}) {
        SCOPED_TRACE(real.name);
        ProxyServer proxy(real.kind, {receiver.Port()});
        proxy.RequireLogin("relay", "s3cret");
        proxy.Start();
        // The right login, then a wrong one, against the same running proxy.
        for (const bool right : {true, false}) {
            CHUXSMTPConnection smtp;
            smtp.SetProxy(Proxy(real.type, proxy.Port(), u"relay", right ? u"s3cret" : u"wrong"));
            smtp.SetHeloName(u"client.test");
            smtp.SetTimeout(10000);
            auto failure =
                Caught<CHUXSMTPException>([&] { smtp.Connect(u"127.0.0.1", 0, nullptr, nullptr, receiver.Port()); });
            if (right) {
                EXPECT_FALSE(failure) << Id(failure) << "\n" << proxy.Log();
                if (!failure) smtp.Disconnect(true);
            } else {
                ASSERT_TRUE(failure);
                EXPECT_EQ(Facility(failure), FACILITY_WIN32);
                // SOCKS5 reports a rejected login as ERROR_ACCESS_DENIED, while the HTTP proxy's
                // 407 maps to ERROR_CONNECTION_REFUSED.
                EXPECT_EQ(Id(failure), real.type == kProxySocks5 ? ERROR_ACCESS_DENIED : ERROR_CONNECTION_REFUSED);
            }
        }
    }
}

// ---- scripted proxies ---------------------------------------------------

std::string Bytes(std::initializer_list<int> b) {
    // Each int becomes one byte, so values from 0 to 255 spell out binary protocol messages.
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// The SOCKS5 exchange up to the request for mail.test:25.
const std::string kSocks5Offer = Bytes({5, 1, 0});
// The 9 is the length of "mail.test" and the last two bytes give port 25 high byte first, the
// target ConnectThrough asks for.
const std::string kSocks5Request = Bytes({5, 1, 0, 3, 9}) + "mail.test" + Bytes({0, 25});

// The SMTP session after the tunnel: greeting, HELO, QUIT.
void ScriptSmtpSession(ScriptedPeer& p) {
    // The greeting is sent by each test together with the tunnel reply, so this script starts at
    // the client's HELO.
    p.ExpectLine("HELO client.test").Send("250 hello\r\n").ExpectLine("QUIT").Send("221 bye\r\n").Close();
}

// Starts the peer, so its whole script must be queued first; connects through it to host port 25,
// disconnects on success, and returns the caught exception or null.
ExceptionPtr<CHUXSMTPException> ConnectThrough(ScriptedPeer& peer, int type, DWORD timeoutMs = 10000,
                                               const char16_t* host = u"mail.test", const char16_t* user = u"",
                                               const char16_t* password = u"") {
    peer.Start();
    CHUXSMTPConnection smtp;
    ProxySettings settings = Proxy(type, peer.Port(), user, password);
    // The HTTP request test expects this value in its User-Agent line.
    settings.userAgent = u"Korbano";
    smtp.SetProxy(settings);
    smtp.SetHeloName(u"client.test");
    smtp.SetTimeout(timeoutMs);
    auto failure = Caught<CHUXSMTPException>([&] { smtp.Connect(host, 0, nullptr, nullptr, 25); });
    if (!failure) smtp.Disconnect(true);
    return failure;
}

struct Socks5Reply {
    const char* name;
    std::string reply;
};

class TunnelSocks5Reply : public ::testing::TestWithParam<Socks5Reply> {};

// The reply is read to its exact length whatever its address type, so the
// server's greeting that follows in the same packet reaches the client.
TEST_P(TunnelSocks5Reply, GreetingRightAfterTheReplyIsKept) {
    ScriptedPeer peer;
    peer.ReadUntil(kSocks5Offer).Send(Bytes({5, 0})).ReadUntil(kSocks5Request);
    // Reply and greeting go in one send so they can arrive in one packet; a client reading past
    // the reply's length would swallow the greeting and stall at HELO.
    peer.Send(GetParam().reply + "220 mail.test ready\r\n");
    ScriptSmtpSession(peer);
    auto failure = ConnectThrough(peer, kProxySocks5);
    EXPECT_FALSE(failure) << Narrow(failure->m_sLastResponse) << " " << Id(failure);
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
}

INSTANTIATE_TEST_SUITE_P(AddressTypes, TunnelSocks5Reply,
                         ::testing::Values(Socks5Reply{"ipv4", Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90})},
                                           Socks5Reply{"name", Bytes({5, 0, 0, 3, 5}) + "proxy" + Bytes({0x1f, 0x90})},
                                           Socks5Reply{"ipv6", Bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,
                                                                      0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 25})}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply that arrives in pieces is complete once its name and port are in.
TEST(TunnelScripted, Socks5ReplyInPieces) {
    ScriptedPeer peer;
    peer.ReadUntil(kSocks5Offer).Send(Bytes({5, 0})).ReadUntil(kSocks5Request);
    // The reply is sent in pieces, with the greeting in the same stream after it.
    peer.SendSplit(Bytes({5, 0, 0, 3, 5}) + "proxy" + Bytes({0, 25}) + "220 ready\r\n", 3, 20);
    ScriptSmtpSession(peer);
    EXPECT_FALSE(ConnectThrough(peer, kProxySocks5));
}

// User name and password go in the sub-negotiation.
TEST(TunnelScripted, Socks5UserNameAndPassword) {
    ScriptedPeer peer;
    // With a user set, the offer also lists login as a method, and the proxy picks it.
    peer.ReadUntil(Bytes({5, 2, 0, 2})).Send(Bytes({5, 2}));
    // Each field is length-prefixed: 4 for "user" and 6 for "secret".
    peer.ReadUntil(Bytes({1, 4}) + "user" + Bytes({6}) + "secret").Send(Bytes({1, 0}));
    peer.ReadUntil(kSocks5Request).Send(Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 25}) + "220 ready\r\n");
    ScriptSmtpSession(peer);
    EXPECT_FALSE(ConnectThrough(peer, kProxySocks5, 10000, u"mail.test", u"user", u"secret"));
    EXPECT_EQ(peer.Error(), "");
}

// The connect of a socket already made (the one SOCKS4 uses): it reaches
// a listener on that very socket, and a refused or unresolvable address
// throws the connect's or the resolver's code, the socket kept.
TEST(TunnelScripted, ConnectOfTheSocketAlreadyMade) {
    ScriptedPeer peer;
    peer.ExpectLine("hello").Close();
    peer.Start();
    // An option set on the socket made stays: no other socket is made.
    const int on = 1;
    CWSocket s;
    // The socket is made here, before Connect, so the option set on it below can be checked after
    // the connect.
    s.Create(FALSE, FALSE);
    s.SetSockOpt(SO_KEEPALIVE, &on, sizeof on);
    s.Connect(u"localhost", peer.Port());
    int keepAlive = 0;
    int size = sizeof keepAlive;
    // Keep-alive still set after the connect shows the connect used this socket rather than a new
    // one.
    s.GetSockOpt(SO_KEEPALIVE, &keepAlive, &size);
    EXPECT_EQ(keepAlive, 1);
    EXPECT_EQ(s.Send("hello\r\n", 7), 7);
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");

    uint16_t closedPort;
    {
        ScriptedPeer gone;
        closedPort = gone.Port();
    }
    CSocketAddr ipv6;
    // The expected code is whatever the resolver returns for an IPv6 text with an IPv4-only
    // lookup, so the test does not fix one resolver error.
    const int unresolvable = ipv6.FindAddr("::1", "25", 0, AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(unresolvable, 0);
    struct Case {
        const char* name;
        const char16_t* host;
        uint16_t port;
        int code;
    } cases[] = {
        {"refused", u"127.0.0.1", closedPort, WSAECONNREFUSED},
        {"no address of the socket's family", u"::1", 25, unresolvable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWSocket fresh;
        fresh.Create(FALSE, FALSE);
        auto failure = Caught<CWSocketException>([&] { fresh.Connect(c.host, c.port); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->m_nError, c.code);
        // A failed connect leaves the socket already made still created.
        EXPECT_TRUE(fresh.IsCreated());
    }
    CWSocket none;
    EXPECT_TRUE(Caught<CWSocketException>([&] { none.Connect(u"127.0.0.1", closedPort); }));
    // A connect on a socket never created fails and leaves it uncreated.
    EXPECT_FALSE(none.IsCreated());
}

struct Refusal {
    const char* name;
    int type;
    std::string script;  // what the proxy sends after reading the request
    DWORD code;
};

class TunnelRefusal : public ::testing::TestWithParam<Refusal> {};

// Refusals and malformed replies fail the connect with their code, facility 7.
TEST_P(TunnelRefusal, FailsWithItsCode) {
    const Refusal& r = GetParam();
    ScriptedPeer peer;
    if (r.type == kProxySocks5) {
        // With no acceptable method, the refusal comes right after the offer, so no request is
        // ever read.
        if (r.name == std::string("socks5_no_method")) {
            peer.ReadUntil(kSocks5Offer).Send(Bytes({5, 0xff})).StallUntilClosed();
        } else {
            peer.ReadUntil(kSocks5Offer).Send(Bytes({5, 0})).ReadUntil(kSocks5Request);
        }
    } else if (r.type == kProxySocks4) {
        // The SOCKS4 request carries the target's IPv4 address, which is why SOCKS4 cases connect
        // to 10.1.2.3.
        peer.ReadUntil(Bytes({4, 1, 0, 25, 10, 1, 2, 3, 0}));
    } else {
        // An HTTP CONNECT request ends at its empty line.
        peer.ReadUntil("\r\n\r\n");
    }
    // "close" ends the connection, "silent" sends nothing, an empty script sends nothing more, and
    // any other script is sent as bytes before stalling.
    if (r.script == "close")
        peer.Close();
    else if (r.script == "silent")
        peer.StallUntilClosed();
    else if (!r.script.empty())
        peer.Send(r.script).StallUntilClosed();
    // The silent case uses a 300 ms time-out so it ends quickly with ERROR_TIMEOUT.
    auto failure = ConnectThrough(peer, r.type, r.script == "silent" ? 300 : 10000,
                                  r.type == kProxySocks4 ? u"10.1.2.3" : u"mail.test");
    ASSERT_TRUE(failure);
    EXPECT_EQ(Facility(failure), FACILITY_WIN32);
    EXPECT_EQ(Id(failure), r.code);
    // The peer must have read its request in full, whatever the client's error.
    EXPECT_EQ(peer.Error(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunnelRefusal,
    ::testing::Values(
        Refusal{"socks4_refused", kProxySocks4, Bytes({0, 91, 0, 0, 0, 0, 0, 0}), ERROR_BAD_NET_RESP},
        Refusal{"socks4_closed", kProxySocks4, "close", ERROR_GRACEFUL_DISCONNECT},
        Refusal{"socks5_refused", kProxySocks5, Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), ERROR_BAD_NET_RESP},
        Refusal{"socks5_refused_short", kProxySocks5, Bytes({5, 1, 0, 1, 0}), ERROR_BAD_NET_RESP},
        Refusal{"socks5_bad_address_type", kProxySocks5, Bytes({5, 0, 0, 9, 0, 0, 0}), ERROR_INVALID_PARAMETER},
        Refusal{"socks5_no_method", kProxySocks5, "", WSAECONNREFUSED},
        Refusal{"socks5_closed", kProxySocks5, "close", ERROR_GRACEFUL_DISCONNECT},
        Refusal{"socks5_silent", kProxySocks5, "silent", ERROR_TIMEOUT},
        Refusal{"http_407", kProxyHttpConnect, "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n",
                ERROR_CONNECTION_REFUSED},
        Refusal{"http_not_http", kProxyHttpConnect, "SSH-2.0-OpenSSH\r\n\r\n", ERROR_BAD_NET_RESP},
        Refusal{"http_no_status", kProxyHttpConnect, "HTTP/1.1\r\n\r\n", ERROR_BAD_NET_RESP},
        Refusal{"http_endless_headers", kProxyHttpConnect, "HTTP/1.0 200 OK\r\n" + std::string(9000, 'x'),
                ERROR_BAD_NET_RESP},
        Refusal{"http_closed", kProxyHttpConnect, "close", ERROR_GRACEFUL_DISCONNECT}),
    [](const auto& info) { return std::string(info.param.name); });

// A proxy that sends its reply a byte at a time, each just inside the
// time-out, still ends the connect once the time-out has passed in all.
TEST(TunnelScripted, TrickledRepliesEndAtTheirDeadline) {
    for (const int type : {kProxySocks5, kProxyHttpConnect}) {
        SCOPED_TRACE(type);
        ScriptedPeer peer;
        if (type == kProxySocks5) {
            peer.ReadUntil(kSocks5Offer).Send(Bytes({5, 0})).ReadUntil(kSocks5Request);
            // 200 is the name length byte, so the reply needs many more bytes than can trickle in
            // within the 600 ms time-out.
            peer.SendSplit(Bytes({5, 0, 0, 3, 200}) + std::string(202, 'x'), 1, 150).StallUntilClosed();
        } else {
            peer.ReadUntil("\r\n\r\n").SendSplit("HTTP/1.0 200 OK\r\nX: " + std::string(400, 'x'), 1, 150);
            peer.StallUntilClosed();
        }
        const auto start = std::chrono::steady_clock::now();
        // Each byte arrives before a per-read time-out would fire; failing within 3000 ms shows
        // the connect keeps one deadline for the whole reply.
        auto failure = ConnectThrough(peer, type, 600);
        ASSERT_TRUE(failure);
        EXPECT_EQ(Id(failure), static_cast<DWORD>(ERROR_TIMEOUT));
        EXPECT_LT(MsSince(start), 3000);
    }
}

// The HTTP request: bracketed IPv6 literal, Basic authorisation, user
// agent; the greeting right after the proxy's empty line is kept.
TEST(TunnelScripted, HttpConnectRequestAndGreetingAfterReply) {
    ScriptedPeer peer;
    // The request lines must come in this order, ending with the empty line.
    peer.ExpectLine("CONNECT [::1]:25 HTTP/1.0")
        .ExpectLine("Proxy-authorization: Basic dXNlcjpzZWNyZXQ=")
        .ExpectLine("User-Agent: Korbano")
        .ExpectLine("")
        .Send("HTTP/1.1 200 Connection established\r\nProxy-agent: test\r\n\r\n220 ready\r\n");
    ScriptSmtpSession(peer);
    // An IPv6 literal host must appear bracketed in the CONNECT line.
    auto failure = ConnectThrough(peer, kProxyHttpConnect, 10000, u"::1", u"user", u"secret");
    EXPECT_FALSE(failure) << Narrow(failure->m_sLastResponse) << " " << Id(failure);
    EXPECT_TRUE(peer.WaitDone(5000));
    EXPECT_EQ(peer.Error(), "");
}

// SOCKS5 credentials the proxy refuses are 5; a user name or destination
// name longer than a SOCKS5 field (255 bytes) is 87 before it is sent.
TEST(TunnelScripted, Socks5CredentialsAndFieldLengths) {
    // 256 characters, one more than a SOCKS5 length byte can hold.
    const std::u16string longText(256, u'x');
    struct Case {
        const char* name;
        std::u16string host, user;
        DWORD code;
    };
    for (const Case& c : {Case{"refused", u"mail.test", u"user", ERROR_ACCESS_DENIED},
                          Case{"long_user", u"mail.test", longText, ERROR_INVALID_PARAMETER},
                          Case{"long_host", longText, u"", ERROR_INVALID_PARAMETER}}) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        if (c.user.empty()) {
            peer.ReadUntil(kSocks5Offer).Send(Bytes({5, 0}));
        } else {
            peer.ReadUntil(Bytes({5, 2, 0, 2})).Send(Bytes({5, 2}));
            // Only the "user" case reaches the credentials, which the proxy answers with a failure
            // status; an overlong user is rejected before it is sent.
            if (c.user == u"user") peer.ReadUntil(Bytes({1, 4}) + "user" + Bytes({6}) + "secret").Send(Bytes({1, 1}));
        }
        // Stalling keeps the connection open, so each failure comes from the client's checks or
        // the proxy's reply, not from a close.
        peer.StallUntilClosed();
        auto failure = ConnectThrough(peer, kProxySocks5, 10000, c.host.c_str(), c.user.c_str(), u"secret");
        ASSERT_TRUE(failure);
        EXPECT_EQ(Facility(failure), FACILITY_WIN32);
        EXPECT_EQ(Id(failure), c.code);
        EXPECT_EQ(peer.Error(), "");
    }
}

// POP3 over TLS through a tunnel: a server that does not speak TLS fails
// the handshake with the id of the tunnel's type.
TEST(TunnelScripted, TlsHandshakeFailureCarriesTheTunnelsId) {
    struct Case {
        int type;
        DWORD id;
    };
    for (const Case& c : {Case{kProxySocks4, IDS_SSL_SOCKS4_FAILED}, Case{kProxySocks5, IDS_SSL_SOCKS5_FAILED},
                          Case{kProxyHttpConnect, IDS_SSL_HTTP_FAILED}}) {
        SCOPED_TRACE(c.type);
        ScriptedPeer peer;
        if (c.type == kProxySocks4)
            peer.ReadUntil(Bytes({4, 1, 0, 25, 10, 1, 2, 3, 0})).Send(Bytes({0, 90, 0, 0, 0, 0, 0, 0}));
        else if (c.type == kProxySocks5)
            peer.ReadUntil(kSocks5Offer)
                .Send(Bytes({5, 0}))
                .ReadUntil(kSocks5Request)
                .Send(Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 25}));
        else
            peer.ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\n");
        // After the tunnel the peer sends a plain POP3 greeting while the client, asked for TLS,
        // starts a handshake, so the handshake fails.
        peer.Send("+OK not TLS\r\n").StallUntilClosed();
        peer.Start();
        CHUXPOP3Connection pop;
        pop.SetProxy(Proxy(c.type, peer.Port()));
        pop.SetTimeout(5000);
        auto failure = Caught<CHUXPOP3Exception>([&] {
            pop.Connect(c.type == kProxySocks4 ? u"10.1.2.3" : u"mail.test", u"alice", u"secret", 25, FALSE, TRUE);
        });
        ASSERT_TRUE(failure);
        // Only the code part of the error is compared with the string id of the tunnel's type.
        EXPECT_EQ(HRESULT_CODE(failure->m_hr), c.id);
        EXPECT_EQ(peer.Error(), "");
    }
}

}  // namespace
