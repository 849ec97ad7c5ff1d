// Downloads N mailboxes of M messages of S bytes from a private Dovecot on
// loopback into spool files, as one connector does: at most 8 downloads at
// once (the connector's thread limit), each a whole RemoteTosser session
// (LIST, RETR, parse, hash, write, flush, record, mark, DELE, QUIT). Prints
// messages per second, MB per second and the peak memory of each run:
// 20 x 100 x 10 KB and 1 x 1 x 50 MB.
//
// Usage: kbo_download_bench

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/winsock/Winsock.h"
#include "tests/engine/DownloadHarness.h"
#include "tests/peers/dovecot/DovecotServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreadLimit = 8;

std::string MakeMessage(size_t bytes, int number) {
    return kbo::bench::Message("From: bench@example.org\r\nTo: user@example.org\r\nSubject: message " +
                                   std::to_string(number) + "\r\nDate: Mon, 1 Jan 2024 00:00:00 +0000\r\n",
                               bytes);
}

struct Run {
    const char* name;
    int mailboxes;
    int messages;
    size_t bytes;
};

}  // namespace

int main() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const Run runs[] = {{"20 x 100 x 10 KB", 20, 100, 10 * 1024}, {"1 x 1 x 50 MB", 1, 1, 50u * 1024 * 1024}};
    try {
        kbo::test::DovecotServer server;
        for (int r = 0; r < 2; ++r)
            for (int b = 0; b < runs[r].mailboxes; ++b) {
                const std::string user = "r" + std::to_string(r) + "b" + std::to_string(b);
                server.AddUser(user, "pw");
                for (int m = 1; m <= runs[r].messages; ++m) server.DropMessage(user, MakeMessage(runs[r].bytes, m));
            }
        server.Start();
        std::printf("%-18s %10s %12s %10s %10s %12s\n", "run", "messages", "messages/s", "MB/s", "spooled", "peak MB");
        for (int r = 0; r < 2; ++r) {
            kbo::test::DownloadHarness h;
            for (int b = 0; b < runs[r].mailboxes; ++b)
                h.AddMailbox("r" + std::to_string(r) + "b" + std::to_string(b), server.PlainPort(),
                             1 << MBO_LOG_LEVEL_SHIFT);
            for (int b = 0; b < runs[r].mailboxes; ++b) h.PrepareTables(b);
            kbo::bench::ResetPeak();
            std::atomic<int> next{0};
            const auto start = Clock::now();
            std::vector<std::thread> workers;
            for (int t = 0; t < kThreadLimit; ++t)
                workers.emplace_back([&] {
                    for (int b; (b = next.fetch_add(1)) < runs[r].mailboxes;)
                        RemoteTosser(new CTosserParam{&h.Connector(), b, 7});
                });
            for (auto& w : workers) w.join();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            double bytes = 0;
            size_t files = 0;
            for (const auto& e : std::filesystem::directory_iterator(h.Spool())) {
                bytes += static_cast<double>(e.file_size());
                ++files;
            }
            const int total = runs[r].mailboxes * runs[r].messages;
            std::printf("%-18s %10d %12.1f %10.1f %10zu %12.1f\n", runs[r].name, total, total / seconds,
                        bytes / (1024.0 * 1024.0) / seconds, files, kbo::bench::PeakMb());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    WSACleanup();
    return 0;
}
