// Find and Add per second on a connector's message database as it grows
// from 1,000 to 100,000 unique ids. Find must stay flat: it is one indexed
// look-up per message left on the server, made at every session.
//
// Usage: kbo_messagedb_bench [folder]   (default: a fresh folder under /tmp)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "Service/engine/CMessageDB.h"

namespace {

const char16_t kBox[] = u"0123456789abcdef0123456789abcdef";

std::u16string UniqueId(unsigned n) {
    // Shaped like a server's UIDL: sixteen hexadecimal digits.
    char text[32];
    std::snprintf(text, sizeof text, "%08x%08x", n * 2654435761u, n);
    return plat::Utf8ToUtf16(text);
}

// Adds ids [from, to) in one transaction, as fast as the file allows.
bool Fill(CMessageDB& db, unsigned from, unsigned to) {
    if (!db.Execute("BEGIN")) return false;
    for (unsigned n = from; n < to; ++n)
        if (!db.Add(kBox, UniqueId(n).c_str(), CTime(1700000000 + n), n)) return false;
    return db.Execute("COMMIT");
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Finds of ids present and absent in the table; returns operations per second.
double MeasureFind(CMessageDB& db, unsigned rows, unsigned count, std::mt19937& rng) {
    std::uniform_int_distribution<unsigned> pick(0, rows - 1);
    unsigned found = 0;
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < count; ++i) {
        // Every fourth look-up is for a message never seen.
        unsigned n = (i % 4 == 3) ? 10000000 + i : pick(rng);
        CTime t;
        if (db.Find(kBox, UniqueId(n).c_str(), t)) ++found;
    }
    double s = Seconds(std::chrono::steady_clock::now() - start);
    if (found != count - count / 4) std::fprintf(stderr, "unexpected: %u of %u found\n", found, count);
    return count / s;
}

// Adds as the download thread makes them, one statement each (each its own
// transaction, synced to disk); returns operations per second.
double MeasureAdd(CMessageDB& db, unsigned next, unsigned count) {
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < count; ++i)
        if (!db.Add(kBox, UniqueId(next + i).c_str(), CTime(1700000000), next + i)) {
            std::fprintf(stderr, "Add failed\n");
            return 0;
        }
    return count / Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir;
    bool own = argc < 2;
    if (own) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kbo-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        dir = pattern;
    } else {
        dir = argv[1];
    }
    std::filesystem::path file = dir / "kbo-bench.db";
    std::filesystem::remove(file);

    CMessageDB db;
    if (!db.Create(file.u16string().c_str())) {
        std::fprintf(stderr, "cannot create %s\n", file.c_str());
        return 1;
    }
    std::mt19937 rng(12345);
    constexpr unsigned kFinds = 20000;
    constexpr unsigned kAdds = 200;
    const unsigned sizes[] = {1000, 100000};
    unsigned rows = 0;
    unsigned nextExtra = 50000000;
    std::printf("%10s %14s %14s\n", "rows", "Find/s", "Add/s");
    for (unsigned size : sizes) {
        if (!Fill(db, rows, size)) {
            std::fprintf(stderr, "filling to %u rows failed\n", size);
            return 1;
        }
        rows = size;
        double finds = MeasureFind(db, rows, kFinds, rng);
        double adds = MeasureAdd(db, nextExtra, kAdds);
        nextExtra += kAdds;
        std::printf("%10u %14.0f %14.0f\n", rows, finds, adds);
        // Take the measured adds out again so the next size starts exact.
        db.Execute("DELETE FROM uidl WHERE msg_sum >= 50000000");
        db.Execute("DELETE FROM recips WHERE msg_sum >= 50000000");
    }
    db.Close();
    if (own) std::filesystem::remove_all(dir);
    return 0;
}
