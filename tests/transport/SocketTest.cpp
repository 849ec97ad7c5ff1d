/*
 * Exercises the plain and TLS socket wrappers against loopback peers: failed connects and the
 * socket state they leave, a send and receive that ends in the peer's close, listen and accept
 * with a timed connect, datagrams and address-to-text conversion, which TLS handles the two
 * holders free, and a server-side TLS accept driven by a client thread. Winsock is brought up once
 * for the whole test binary by a global environment registered during static initialisation. Each
 * test builds its own peers and sockets, so no test depends on another having run.
 */
#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <thread>

#include "Service/transport/CSSLSocket.h"
#include "Service/transport/CWSocket.h"
#include "tests/peers/scripted/ScriptedPeer.h"
#include "tests/transport/Caught.h"
#include "tests/support/Winsock.h"

using kbo::test::ScriptedPeer;

namespace {
// Registering at namespace scope makes gtest set up Winsock before any test runs; the pointer is
// kept only so the call happens during static initialisation.
const auto* const g_winsock = ::testing::AddGlobalTestEnvironment(new kbo::test::WinsockEnvironment);
class Socket : public ::testing::Test {};
}  // namespace

TEST_F(Socket, FailedConnectsCarryTheCodeAndLeaveTheLastSocketToClose) {
    uint16_t port;
    {
        // The peer is scoped so its listener is gone before the connect, leaving a loopback port
        // that nobody listens on and that therefore refuses.
        ScriptedPeer gone;
        port = gone.Port();
    }
    CWSocket s;
    auto refused = Caught<CWSocketException>([&] { s.Connect(u"127.0.0.1", port, SOCK_STREAM); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->m_nError, WSAECONNREFUSED);
    // A refused connect leaves the socket created, so the caller still owns a handle to close.
    EXPECT_TRUE(s.IsCreated());
    s.Close();
    EXPECT_FALSE(s.IsCreated());
    // A second Close on a socket already closed is expected to pass quietly.
    s.Close();

    // A service name the resolver does not know fails with WSATYPE_NOT_FOUND rather than a connect
    // error.
    auto noService = Caught<CWSocketException>([&] { s.Connect(u"127.0.0.1", u"kbo-no-such-service"); });
    ASSERT_TRUE(noService);
    EXPECT_EQ(noService->m_nError, WSATYPE_NOT_FOUND);
}

TEST_F(Socket, SendReceiveAndTheWaitForAClose) {
    ScriptedPeer peer;
    // The peer answers only after reading "hello", then closes, so the client sees one reply
    // followed by end of stream.
    peer.ExpectLine("hello").Send("world\r\n").Close();
    peer.Start();
    CWSocket s;
    s.Connect(u"127.0.0.1", peer.Port(), SOCK_STREAM);
    // Nothing has been sent yet, so a zero-millisecond poll must find no data waiting.
    EXPECT_FALSE(s.IsReadable(0));
    EXPECT_EQ(s.Send("hello\r\n", 7), 7);
    std::string got;
    char buf[64];
    // Receive may return fewer bytes than the peer sent, so it loops until all 7 bytes of
    // "world\r\n" are in or a 5 s wait fails.
    while (got.size() < 7 && s.IsReadable(5000)) {
        const int n = s.Receive(buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, n);
    }
    EXPECT_EQ(got, "world\r\n");
    ASSERT_TRUE(peer.WaitDone(5000));
    // Once the peer has run its script and closed, the socket turns readable and Receive returns
    // 0, the end-of-stream result.
    EXPECT_TRUE(s.IsReadable(5000));
    EXPECT_EQ(s.Receive(buf, sizeof buf), 0);
    EXPECT_EQ(peer.Error(), "");
}

TEST_F(Socket, ListenAcceptAndTimedConnectOnLoopback) {
    CWSocket listener;
    listener.SetName(u"127.0.0.1");
    // Port 0 lets the system choose a free port, read back below with GetSockName.
    listener.CreateAndBind(0);
    listener.Listen();
    CString address;
    UINT port = 0;
    listener.GetSockName(address, port);  // the address is the resolver's name for it
    ASSERT_NE(port, 0u);

    CWSocket client;
    client.ConnectWithTimeout(u"127.0.0.1", port, 2000);
    CWSocket server;
    sockaddr_in peer{};
    listener.Accept(server, reinterpret_cast<sockaddr*>(&peer));
    CString clientAddress, peerAddress;
    UINT clientPort = 0, peerPort = 0;
    client.GetSockName(clientAddress, clientPort);
    server.GetPeerName(peerAddress, peerPort);
    // The accepted side's peer must be the client's own local address and port, showing Accept
    // paired with this client.
    EXPECT_EQ(peerAddress, clientAddress);
    EXPECT_EQ(peerPort, clientPort);
    EXPECT_EQ(CWSocket::AddressToString(reinterpret_cast<sockaddr*>(&peer)), CString(u"127.0.0.1"));

    // Back to blocking after the timed connect: a plain send and receive.
    EXPECT_EQ(client.Send("ping", 4), 4);
    char buf[8];
    ASSERT_TRUE(server.IsReadable(2000));
    EXPECT_EQ(server.Receive(buf, sizeof buf), 4);

    // With the listener closed the port refuses, so the second timed connect must fail with
    // WSAECONNREFUSED well before its 2000 ms run out.
    listener.Close();
    CWSocket refused;
    auto e = Caught<CWSocketException>([&] { refused.ConnectWithTimeout(u"127.0.0.1", port, 2000); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->m_nError, WSAECONNREFUSED);
}

TEST_F(Socket, DatagramsAndAddressChecks) {
    CWSocket receiver;
    receiver.Create(SOCK_DGRAM, 0, AF_INET);
    receiver.Bind(0, u"127.0.0.1");
    CString address;
    UINT port = 0;
    receiver.GetSockName(address, port);

    CWSocket sender;
    sender.Create(TRUE, FALSE);
    EXPECT_EQ(sender.SendTo("ping", 4, port, u"127.0.0.1"), 4);
    char buf[16];
    CString from;
    UINT fromPort = 0;
    ASSERT_TRUE(receiver.IsReadable(2000));
    EXPECT_EQ(receiver.ReceiveFrom(buf, sizeof buf, from, fromPort), 4);
    EXPECT_EQ(from, CString(u"127.0.0.1"));  // numeric text
    CString senderAddress;
    UINT senderPort = 0;
    sender.GetSockName(senderAddress, senderPort);
    // The sender was never bound explicitly; its port is read after the send, and must match the
    // source port the receiver saw.
    EXPECT_EQ(fromPort, senderPort);

    CWSocket other;
    other.Create(SOCK_STREAM, 0, AF_INET);
    // Text that is not an address is rejected by Bind with WSAEINVAL.
    auto badText = Caught<CWSocketException>([&] { other.Bind(0, u"not-an-address"); });
    ASSERT_TRUE(badText);
    EXPECT_EQ(badText->m_nError, WSAEINVAL);
    sockaddr unix{};
    unix.sa_family = AF_UNIX;
    // Families other than those AddressToString handles, such as AF_UNIX, throw WSAEFAULT.
    auto badFamily = Caught<CWSocketException>([&] { CWSocket::AddressToString(&unix); });
    ASSERT_TRUE(badFamily);
    EXPECT_EQ(badFamily->m_nError, WSAEFAULT);

    // IPv6 text needs the converter that start-up looks up.
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    // This check must precede the load below, since after it the same call succeeds with "::1".
    auto noConverter = Caught<CWSocketException>([&] { CWSocket::AddressToString(reinterpret_cast<sockaddr*>(&v6)); });
    ASSERT_TRUE(noConverter);
    EXPECT_EQ(noConverter->m_nError, static_cast<int>(ERROR_CALL_NOT_IMPLEMENTED));
    LoadIpv6AddressToString();
    EXPECT_EQ(CWSocket::AddressToString(reinterpret_cast<sockaddr*>(&v6)), CString(u"::1"));
}

namespace {

// The names of the TLS handles OpenSSL has freed, in order: each handle
// carries its name as extra data, which the library hands back as it frees it.
std::string g_freed;

// The free callback OpenSSL calls for an ex-data slot as the handle is freed; name is that slot's
// value, so handles given no name, like the shared context, add nothing.
void NoteFreed(void*, void* name, CRYPTO_EX_DATA*, int, long, void*) {
    if (name) g_freed += static_cast<const char*>(name);
}

// One holder through its operations; make(name) gives a new named handle,
// release frees one as its owner does.
template <class Holder, class Make, class Release>
void CheckWhatTheHolderFrees(Make make, Release release) {
    // g_freed is global and shared by both holder checks, so each run starts it empty.
    g_freed.clear();
    {
        Holder holder;
        holder.Attach(make("a"));
        auto* a = holder.Get();
        auto* b = make("b");
        // Set replaces a without freeing it; the test still owns a and frees it itself just below,
        // logging "a".
        holder.Set(b);
        EXPECT_EQ(holder.Get(), b);
        ASSERT_EQ(g_freed, "") << "setting a handle freed the one held";
        release(a);
        // Attach frees the held b before taking c, so the log becomes "ab".
        holder.Attach(make("c"));
        EXPECT_EQ(g_freed, "ab");
        // Detach hands c back and empties the holder without freeing; the test's own release then
        // logs "c".
        auto* c = holder.Detach();
        EXPECT_EQ(holder.Get(), nullptr);
        EXPECT_EQ(g_freed, "ab");
        release(c);
        // d, set into an empty holder, is freed when the holder is destroyed, completing "abcd".
        holder.Set(make("d"));
    }
    EXPECT_EQ(g_freed, "abcd");
}

}  // namespace

// Each TLS holder frees what it held when it attaches another handle and
// when it ends; setting a handle and detaching one free nothing.
TEST_F(Socket, TlsHoldersFreeOnlyWhatTheyOwn) {
    // One slot on contexts and one on connections, each with NoteFreed as its free callback; the
    // lambdas below store the names under these indexes.
    const int contextName = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, NoteFreed);
    const int connectionName = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, NoteFreed);
    // Every connection is made from this unnamed context, which is freed only at the end, after
    // the connection holder check.
    SSL_CTX* shared = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(shared, nullptr);
    {
        SCOPED_TRACE("context holder");
        CheckWhatTheHolderFrees<CTlsContextHolder>(
            [&](const char* name) {
                SSL_CTX* context = SSL_CTX_new(TLS_client_method());
                // Ex-data is stored as void*; the literal is only read back by NoteFreed, never
                // written.
                SSL_CTX_set_ex_data(context, contextName, const_cast<char*>(name));
                return context;
            },
            SSL_CTX_free);
    }
    {
        SCOPED_TRACE("connection holder");
        CheckWhatTheHolderFrees<CTlsConnectionHolder>(
            [&](const char* name) {
                SSL* connection = SSL_new(shared);
                SSL_set_ex_data(connection, connectionName, const_cast<char*>(name));
                return connection;
            },
            SSL_free);
    }
    SSL_CTX_free(shared);
}

// The server side of a TLS handshake over an accepted socket: a client that
// shakes hands is accepted and its data read; a client that stays silent is
// given up on once the library's read and the wait have both timed out.
TEST_F(Socket, TlsAcceptShakesHandsOrGivesUpOnASilentClient) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent client" : "TLS client");
        CWSocket listener;
        listener.SetName(u"127.0.0.1");
        listener.CreateAndBind(0);
        listener.Listen();
        CString address;
        UINT port = 0;
        listener.GetSockName(address, port);

        // The client runs on its own thread because Accept blocks this one; the silent client
        // connects and then sleeps 1500 ms without sending.
        std::thread client([&] {
            CWSocket s;
            if (silent) {
                s.Connect(u"127.0.0.1", port, SOCK_STREAM);
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                return;
            }
            CTlsContextHolder context;
            context.Attach(SSL_CTX_new(TLS_client_method()));
            CSSLSocket tls;
            if (tls.Create(context, &s) && tls.Connect(u"127.0.0.1", port)) tls.Send("hi", 2);
            // Releases the per-thread state OpenSSL keeps for this client thread before it ends.
            OPENSSL_thread_stop();
        });

        CWSocket accepted;
        sockaddr_in peer{};
        listener.Accept(accepted, reinterpret_cast<sockaddr*>(&peer));
        const DWORD ms = 200;
        // A 200 ms receive time-out bounds each read the library makes, alongside the 200 ms wait
        // passed to Accept.
        accepted.SetSockOpt(SO_RCVTIMEO, &ms, sizeof ms);
        CTlsContextHolder context;
        context.Attach(ScriptedPeer::NewServerContext());
        CSSLSocket tls;
        ASSERT_TRUE(tls.Create(context, &accepted));
        const auto start = std::chrono::steady_clock::now();
        const bool shook = tls.Accept(200);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(shook, !silent);
        if (silent) {
            // At least 300 ms shows both time-outs ran; under 1400 ms shows the accept gave up
            // before the silent client's 1500 ms sleep ended and closed the connection.
            EXPECT_GE(took, 300);
            EXPECT_LT(took, 1400);
        } else {
            char buf[8];
            ASSERT_TRUE(tls.IsReadable(2000));
            EXPECT_EQ(tls.Receive(buf, sizeof buf), 2);
            EXPECT_EQ(std::string(buf, 2), "hi");
        }
        // The thread captures port and silent by reference, so it is joined before this
        // iteration's variables go away.
        client.join();
        tls.Close();
    }
}
