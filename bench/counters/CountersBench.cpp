// Counter publication costs: counter updates per second from 8 threads (each
// event also raises "_Total"), and the cost of one full collection with 255
// connector instances. Runs in a private installation (registry and shared
// memory of its own, removed at the end) and prints the figures.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Service/engine/CPerfCounters.h"
#include "platform/perf/Perf.h"

namespace {
using Clock = std::chrono::steady_clock;
// Fractional seconds of a steady_clock span, for the rates printed below.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

int main() {
    // mkdtemp replaces the X's with a unique directory; the registry file and the shared-memory
    // prefix, which carries the process id, keep this run apart from any other.
    char tmpl[] = "/tmp/kbo-counters-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string prefix = "kbobench" + std::to_string(getpid());
    setenv("KBO_REGISTRY", (dir + "/registry.db").c_str(), 1);
    setenv("KBO_SHM_PREFIX", prefix.c_str(), 1);

    plat::SeedPerflibKeys();
    HMODULE tallix = LoadLibraryW(plat::Utf8ToUtf16(KBO_TALLIX_PATH).c_str());
    // If the library did not load, all three pointers stay null and the check below reports the
    // same error as a missing export or a failed registration.
    auto reg = tallix ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(tallix, "DllRegisterServer")) : nullptr;
    auto collect = tallix ? reinterpret_cast<PM_COLLECT_PROC>(GetProcAddress(tallix, "_CollectTallix@16")) : nullptr;
    auto close = tallix ? reinterpret_cast<PM_CLOSE_PROC>(GetProcAddress(tallix, "_CloseTallix@0")) : nullptr;
    if (!reg || !collect || !close || FAILED(reg())) {
        std::fprintf(stderr, "kbo_counters_bench: cannot register Tallix\n");
        return 1;
    }
    int rc = 0;
    {
        CPerfCounters counters;
        if (!counters.IsStarted()) {
            std::fprintf(stderr, "kbo_counters_bench: counters did not start\n");
            rc = 1;
        } else {
            counters.AddInstance(-5, u"_Total");
            for (LONG id = 1; id <= 255; ++id)
                counters.AddInstance(id, (u"Connector " + plat::Utf8ToUtf16(std::to_string(id))).c_str());

            constexpr int kThreads = 8;
            constexpr int kPerThread = 2000000;
            std::vector<std::thread> threads;
            const auto start = Clock::now();
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&counters, t] {
                    for (int i = 0; i < kPerThread; ++i) {
                        // Each thread walks all 255 connector ids from its own start: thread 1
                        // begins at 1 + 31 = 32, so the threads start on different ids.
                        const LONG id = 1 + (t * 31 + i) % 255;
                        counters.UpdateReceive(id, PERF_RECV_BYTES, false, 100);
                    }
                });
            for (auto& th : threads) th.join();
            const double s = Seconds(Clock::now() - start);
            // 8 x 2,000,000 = 16,000,000 events; time per event is s x 1e9 / 16,000,000
            // nanoseconds.
            std::printf("counter updates (8 threads, each also on _Total): %.0f events/s (%.1f ns/event)\n",
                        kThreads * double(kPerThread) / s, s * 1e9 / (kThreads * double(kPerThread)));

            std::vector<BYTE> buffer(1 << 20);
            std::u16string query = u"Global";
            constexpr int kCollections = 2000;
            DWORD bytes = 0, objects = 0;
            const auto cstart = Clock::now();
            for (int i = 0; i < kCollections; ++i) {
                // The pointer and size are reset each time because the collect call takes them as
                // input and returns the data end and the bytes written in them, under the perflib
                // collect convention.
                void* p = buffer.data();
                bytes = static_cast<DWORD>(buffer.size());
                objects = 0;
                if (collect(query.data(), &p, &bytes, &objects) != ERROR_SUCCESS) rc = 1;
            }
            const double cs = Seconds(Clock::now() - cstart);
            // Prints the byte count of the last collection; the 256 instances are the 255
            // connectors plus _Total.
            std::printf("one collection, 3 objects x 256 instances (%u bytes): %.1f us\n", bytes,
                        cs * 1e6 / kCollections);
            close();
        }
    }
    // Unloaded only after the block above has ended, so counters has been destroyed first.
    FreeLibrary(tallix);
    std::system(("rm -rf '" + dir + "'").c_str());
    return rc;
}
