// The whole road under load: N mailboxes of M messages of S bytes in
// Dovecot, KboRelay on the console with a thread limit of 32, smtp-sink as
// the virtual server. Prints messages per second and MB per second from the
// start of KboRelay to the last arrival, and KboRelay's peak resident size.
// "kbo_e2e_bench N M BYTES" runs one case; without arguments the standard
// cases run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/MailboxOptionFlags.h"
#include "tests/peers/org/LocalOrg.h"

using kbo::test::LocalOrg;

namespace {

// A message of about `size` bytes; From, To, Subject and Date differ from
// every other message, so the duplicate filter keeps them all.
std::string Message(int box, int n, size_t size) {
    std::string m = "From: sender" + std::to_string(box) + "@outside.example\r\nTo: orders" + std::to_string(n) +
                    "@shop.example\r\nSubject: Message " + std::to_string(box) + "-" + std::to_string(n) +
                    "\r\nDate: Mon, 1 Jan 2024 10:" + std::to_string(10 + n % 50) + ":00 +0000\r\n\r\n";
    const std::string line = std::string(76, 'a' + n % 26) + "\r\n";
    while (m.size() + line.size() <= size) m += line;
    m += "end\r\n";
    return m;
}

bool RunCase(int boxes, int perBox, size_t size) {
    LocalOrg org(LocalOrg::Receiver::Sink, 32);
    for (int b = 0; b < boxes; ++b) {
        const std::string user = "box" + std::to_string(b);
        org.AddMailbox({user, MBO_SINGLE_RECIPIENT, "alice@example.test", {}, {}});
        for (int i = 0; i < perBox; ++i) org.Drop(user, Message(b, i, size));
    }
    const size_t total = static_cast<size_t>(boxes) * perBox;
    using Clock = kbo::test::SmtpSink::Clock;
    const auto start = Clock::now();
    org.StartRelay();
    // When the POP3 server is empty, every download has ended: the rest of
    // the time is the delivery's.
    Clock::time_point downloaded{};
    bool all = false;
    const auto deadline = start + std::chrono::minutes(10);
    while (!(all = org.Sink().WaitForMessages(total, 10)) && Clock::now() < deadline) {
        if (downloaded != Clock::time_point{}) continue;
        size_t left = 0;
        for (int b = 0; b < boxes && left == 0; ++b) left += org.Pop3().MessageCount("box" + std::to_string(b));
        if (left == 0) downloaded = Clock::now();
    }
    const auto last = org.Sink().LastArrival();
    const long rssKb = org.RelayPeakRssKb();
    org.StopRelay();
    const double seconds = std::chrono::duration<double>(last - start).count();
    const double mb = static_cast<double>(total) * static_cast<double>(size) / 1e6;
    const double fetched =
        downloaded == Clock::time_point{} ? seconds : std::chrono::duration<double>(downloaded - start).count();
    std::printf(
        "%3d x %4d x %9zu bytes: %s%zu messages in %.2f s (downloads done at %.2f s): %.0f messages/s, "
        "%.1f MB/s, KboRelay peak RSS %.1f MB\n",
        boxes, perBox, size, all ? "" : "INCOMPLETE ", org.Sink().MessageCount(), seconds, fetched,
        static_cast<double>(org.Sink().MessageCount()) / seconds, mb / seconds, rssKb / 1024.0);
    std::fflush(stdout);
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4)
            return RunCase(std::atoi(argv[1]), std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 10)) ? 0 : 1;
        bool ok = RunCase(20, 100, 10 * 1024);
        ok = RunCase(1, 500, 10 * 1024) && ok;
        ok = RunCase(1, 1, 50 * 1024 * 1024) && ok;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "end-to-end benchmark failed: %s\n", e.what());
        return 2;
    }
}
