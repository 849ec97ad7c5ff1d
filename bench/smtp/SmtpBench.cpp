// Sends 1,000 spool files of 10 KB and one of 50 MB to a real SMTP receiver
// on loopback and prints messages per second, MB per second and the
// client's peak memory after each phase: the client streams files in
// chunks, so its memory stays flat whatever the file size.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Service/transport/CHUXSMTPConnection.h"
#include "tests/peers/smtp/SmtpReceiver.h"

namespace {

using Clock = std::chrono::steady_clock;

// Writes a spool-like file of about `size` bytes in CR LF lines of 78
// characters, without holding it in memory.
void WriteSpool(const std::string& path, size_t size) {
    // With trunc, a rerun overwrites the file. Each line is 76 characters plus CR LF, 78 bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "From: bench@example.org\r\nSubject: bench\r\n\r\n";
    const std::string line = std::string(76, 'a') + "\r\n";
    // The 43 header bytes are not counted in written. For 10,000, the loop writes 128 lines (9,984
    // bytes), and the file ends at 10,030 bytes with "end".
    for (size_t written = 0; written + line.size() <= size; written += line.size()) out << line;
    out << "end";
}

// ru_maxrss is the process's peak resident size, in kilobytes on Linux. It never falls, so a
// difference between two readings shows only growth of the peak.
long PeakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

CString Wide(const std::string& s) { return CString(s.c_str()); }

// The connection throws exceptions by pointer. A failure prints the message and returns false, so
// the caller can stop.
bool Send(CHUXSMTPConnection& smtp, const std::string& path, const CArray<CHUXSMTPAddress>& to) {
    CString envelopeId;
    try {
        smtp.SendMessage(Wide(path), to, CHUXSMTPAddress(u"", u"bench@example.org"), envelopeId, 4096, -1, false);
        return true;
    } catch (CHUXSMTPException* e) {
        const ExceptionPtr<CHUXSMTPException> failure(e);
        std::fprintf(stderr, "send failed: %s\n", CStringA(e->GetErrorMessage()).GetString());
        return false;
    }
}

}  // namespace

int main() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    char tmpl[] = "/tmp/kbo-smtp-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string small = dir + "/small.eml";
    const std::string large = dir + "/large.eml";
    WriteSpool(small, 10 * 1000);
    WriteSpool(large, 50 * 1000 * 1000);
    // Sizes are read back from disk, so the MB figures use the bytes actually sent.
    const double smallMb = std::filesystem::file_size(small) / 1e6;
    const double largeMb = std::filesystem::file_size(large) / 1e6;

    int rc = 0;
    {
        kbo::test::SmtpReceiver receiver;
        receiver.Start();
        CArray<CHUXSMTPAddress> to;
        to.Add(CHUXSMTPAddress(u"", u"to@example.org"));
        CHUXSMTPConnection smtp;
        smtp.SetHeloName(u"bench.test");
        try {
            smtp.Connect(u"127.0.0.1", 0, nullptr, nullptr, receiver.Port());
        } catch (CHUXSMTPException* e) {
            const ExceptionPtr<CHUXSMTPException> failure(e);
            std::fprintf(stderr, "connect failed: %s\n", CStringA(e->GetErrorMessage()).GetString());
            return 1;
        }
        // The baseline is taken after connecting, so the later difference excludes connection
        // setup.
        const long baseKb = PeakKb();

        const int kCount = 1000;
        auto start = Clock::now();
        // The loop stops at the first failed send.
        for (int i = 0; i < kCount && rc == 0; ++i)
            if (!Send(smtp, small, to)) rc = 1;
        double s = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%d messages of %.1f KB: %.2f s, %.0f messages/s, %.2f MB/s, peak memory %ld KB\n", kCount,
                    smallMb * 1000, s, kCount / s, kCount * smallMb / s, PeakKb());

        start = Clock::now();
        // The large file is sent only if every small one succeeded.
        if (rc == 0 && !Send(smtp, large, to)) rc = 1;
        s = std::chrono::duration<double>(Clock::now() - start).count();
        // If the client streams in chunks, this difference stays near zero even for 50 MB.
        std::printf("1 message of %.1f MB: %.2f s, %.2f MB/s, peak memory %ld KB (%+ld KB since connect)\n", largeMb, s,
                    largeMb / s, PeakKb(), PeakKb() - baseKb);
        // A failure while disconnecting is caught and dropped, so it does not change rc.
        try {
            smtp.Disconnect(true);
        } catch (CHUXSMTPException* e) {
            const ExceptionPtr<CHUXSMTPException> failure(e);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    WSACleanup();
    return rc;
}
