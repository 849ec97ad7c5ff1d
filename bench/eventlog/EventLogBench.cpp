// Reading a whole event log of the default size (16 MiB) with the
// framework's reader, as a tool that shows or exports the log does: every
// record in turn, forwards and then backwards. Each read must cost the same
// whatever the record's place in the log, so the whole log reads in
// seconds; writers wait on the readers' lock meanwhile.
//
// Usage: kbo_eventlog_bench [folder]   (default: a fresh folder under /tmp)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Service/framework/CEventLogReader.h"
#include "platform/eventlog/EventLog.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Writes records shaped like the service's own until the next one would
// make the log drop its oldest; returns their number, 0 on failure.
unsigned Fill(const std::string& path) {
    HANDLE source = RegisterEventSourceW(nullptr, u"Korbano");
    if (!source) return 0;
    unsigned written = 0;
    std::uintmax_t recordSize = 0;
    while (true) {
        std::u16string mailbox = u"mailbox" + plat::Utf8ToUtf16(std::to_string(written)) + u"@example.test";
        LPCWSTR strings[] = {mailbox.c_str(), u"pop3.example.test", u"The server refused the password."};
        if (!ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 0x8000000C, nullptr, 3, 0, strings, nullptr)) {
            written = 0;
            break;
        }
        ++written;
        std::uintmax_t size = std::filesystem::file_size(path);
        if (written == 1) recordSize = size - 48 + 64;  // room for longer mailbox names
        if (size + recordSize > 16u * 1024 * 1024) break;
    }
    DeregisterEventSource(source);
    return written;
}

// Reads every record in one direction; returns their number.
unsigned ReadAll(bool forwards) {
    CEventLogReader reader;
    if (!reader.OpenApplication(nullptr)) return 0;
    CEventLogEntry entry;
    unsigned read = 0;
    while (forwards ? reader.ReadNext(entry) : reader.ReadPrevious(entry)) ++read;
    return GetLastError() == ERROR_HANDLE_EOF ? read : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    if (argc > 1) {
        folder = argv[1];
    } else {
        char pattern[] = "/tmp/kbo-eventlog-bench-XXXXXX";
        if (!::mkdtemp(pattern)) return 1;
        folder = pattern;
    }
    ::setenv("KBO_EVENTLOG_DIR", folder.c_str(), 1);
    ::unsetenv("KBO_EVENTLOG_MAX_SIZE");
    const std::string path = folder + "/application.evt";

    auto begin = std::chrono::steady_clock::now();
    unsigned written = Fill(path);
    double fill = Seconds(std::chrono::steady_clock::now() - begin);
    if (written == 0) {
        std::fprintf(stderr, "writing the log failed (%u)\n", GetLastError());
        return 1;
    }
    std::printf("log: %u records, %.1f MiB, written in %.2f s (%.0f records/s)\n", written,
                static_cast<double>(std::filesystem::file_size(path)) / (1024 * 1024), fill, written / fill);

    int status = 0;
    for (bool forwards : {true, false}) {
        begin = std::chrono::steady_clock::now();
        unsigned read = ReadAll(forwards);
        double s = Seconds(std::chrono::steady_clock::now() - begin);
        std::printf("read %s: %u records in %.2f s (%.0f records/s)\n", forwards ? "forwards" : "backwards", read, s,
                    read / s);
        if (read != written) {
            std::fprintf(stderr, "read %u of %u records\n", read, written);
            status = 1;
        }
    }
    if (argc <= 1) std::filesystem::remove_all(folder);
    return status;
}
