// Retrieves 1,000 messages of 10 KB and one message of 50 MB from a private
// Dovecot on loopback, plain and over TLS, and prints messages per second,
// MB per second and the peak memory of each run.

#include <chrono>
#include <cstdio>
#include <string>

#include "Service/transport/CHUXPOP3Connection.h"
#include "bench/BenchSupport.h"
#include "tests/peers/dovecot/DovecotServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The subject carries the number, so each message's headers differ; the sizing to bytes is left to
// kbo::bench::Message.
std::string MakeMessage(size_t bytes, int number) {
    return kbo::bench::Message("From: bench@example.org\r\nSubject: message " + std::to_string(number) + "\r\n", bytes);
}

// Totals for one run. bytes sums the sizes of the retrieved buffers, so it counts what the client
// received.
struct Result {
    int messages = 0;
    double bytes = 0;
    double seconds = 0;
    double peakMb = 0;
};

Result Run(const kbo::test::DovecotServer& server, const char16_t* user, bool tls) {
    // ResetPeak is called before connecting and PeakMb after disconnecting, so the reading
    // brackets the whole run.
    kbo::bench::ResetPeak();
    Result r;
    CHUXPOP3Connection pop;
    pop.SetTimeout(60000);
    // Timing starts before Connect, so login and any TLS handshake count toward the run's seconds.
    const auto start = Clock::now();
    pop.Connect(u"127.0.0.1", user, u"bench", tls ? server.TlsPort() : server.PlainPort(), FALSE, tls);
    pop.List();
    // POP3 numbers messages from 1. The count is read after List, and it is read again on each
    // pass.
    for (int n = 1; n <= pop.GetMessageCount(); ++n) {
        CHUXPOP3Buffer message;
        pop.Retrieve(n, message);
        r.bytes += static_cast<double>(message.GetSize());
        ++r.messages;
    }
    pop.Disconnect(FALSE);  // keep the messages for the next run
    // The time is taken after Disconnect, so the closing exchange is included.
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peakMb = kbo::bench::PeakMb();
    return r;
}

}  // namespace

int main() {
    WSADATA data;
    // Winsock must be running before the server starts and before any connection opens.
    WSAStartup(MAKEWORD(2, 2), &data);
    try {
        kbo::test::DovecotServer server;
        server.AddUser("small", "bench");
        server.AddUser("large", "bench");
        // All messages are dropped before Start, so every run sees the full mailbox.
        for (int i = 1; i <= 1000; ++i) server.DropMessage("small", MakeMessage(10 * 1024, i));
        server.DropMessage("large", MakeMessage(50u * 1024 * 1024, 1));
        server.Start();

        std::printf("%-6s %-22s %10s %12s %10s %12s\n", "mode", "run", "messages", "messages/s", "MB/s", "peak MB");
        // Each mailbox is read twice, plain and then TLS. This works only because each Run leaves
        // its messages on the server.
        for (bool tls : {false, true}) {
            for (const char16_t* user : {u"small", u"large"}) {
                const Result r = Run(server, user, tls);
                // The label is chosen by the user name's first letter: "small" or "large".
                std::printf("%-6s %-22s %10d %12.1f %10.1f %12.1f\n", tls ? "TLS" : "plain",
                            user[0] == u's' ? "1000 x 10 KB" : "1 x 50 MB", r.messages, r.messages / r.seconds,
                            r.bytes / (1024.0 * 1024.0) / r.seconds, r.peakMb);
            }
        }
    } catch (CHUXPOP3Exception* e) {
        const ExceptionPtr<CHUXPOP3Exception> failure(e);
        std::fprintf(stderr, "POP3 failure: 0x%08x\n", static_cast<unsigned>(e->m_hr));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    WSACleanup();
    return 0;
}
