// The local run: the sample organisation on this machine (slapd with the
// project's schema, Dovecot with the sample mailboxes, an SMTP receiver in
// place of the organisation's virtual server), KboRelay on the console until
// the sample mail has been delivered, then where each message went and what
// the protocol log says. Everything started is stopped again; the run's
// folder (KboRelay's copy, database, protocol log, trace, output) stays for
// a look. Exit code 0 when every message reached exactly its recipients.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/peers/org/SampleMail.h"

using kbo::test::LocalOrg;
using kbo::test::SampleMessage;

namespace {

// Current time in UTC in the Date header form, with a fixed +0000 offset because gmtime gives UTC;
// it becomes the sample's stamp, so the messages of two runs differ.
std::string Stamp() {
    char text[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&now));
    return text;
}

// Comma-separated recipients; an empty list reads "(nobody)", as for the dropped duplicate.
std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out.empty() ? "(nobody)" : out;
}

// Value of the Subject header up to its line end; 11 is the length of "\r\nSubject: ". A subject
// on the very first line has no CR LF before it, so it is not found and gives "?"; every sample
// message starts with a Received line.
std::string SubjectOf(const std::string& data) {
    const size_t at = data.find("\r\nSubject: ");
    if (at == std::string::npos) return "?";
    return data.substr(at + 11, data.find("\r\n", at + 11) - at - 11);
}

}  // namespace

int main(int argc, char** argv) {
    const char* state = std::getenv("KBO_STATE_DIR");
    // The run's folder is the first argument, else local-run under KBO_STATE_DIR when that is set
    // and not empty, else local-run under /var/lib/korbano.
    const std::string folder =
        argc > 1 ? argv[1] : std::string(state && *state ? state : "/var/lib/korbano") + "/local-run";
    try {
        std::printf("Setting up the sample organisation in %s ...\n", folder.c_str());
        // keep is true so the folder outlives the run; a setup failure throws and ends the run
        // with exit code 2.
        LocalOrg org(LocalOrg::Receiver::Recording, 4, 1, folder, true);
        const std::vector<SampleMessage> sample = LoadSample(org, Stamp());
        size_t expected = 0;
        // Only messages with recipients count as expected deliveries: seven of the eight sample
        // messages, the duplicate being left out.
        for (const auto& m : sample) expected += !m.rcpts.empty();
        std::printf("Directory (slapd) on %s, POP3 (Dovecot) on 127.0.0.1:%u, SMTP receiver on 127.0.0.1:%u.\n",
                    org.Directory().LdapUri().c_str(), org.Pop3().PlainPort(), org.Recorder().Port());
        std::printf(
            "Mailboxes: frontdesk (to alice@example.test, also team@example.test), mailroom (by headers), "
            "archive (to bob@example.test, leaves mail on the server); %zu messages dropped.\n",
            sample.size());

        std::printf("Running KboRelay on the console ...\n");
        std::fflush(stdout);
        org.StartRelay();
        // Up to 90 s for the expected number of messages to reach the recording receiver.
        const bool arrived = org.Recorder().WaitForMessages(expected, 90000);
        // Everything spooled is delivered or dropped, and the session that
        // deletes the mail on the server has ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Settled when no .eml file is left in the spool and each sample mailbox holds exactly the
        // messages it keeps on the server (one in archive, none elsewhere).
        auto settled = [&] {
            for (const auto& e : std::filesystem::directory_iterator(org.SpoolDir()))
                if (e.path().extension() == ".eml") return false;
            for (const auto& box : kbo::test::SampleMailboxes())
                if (org.Pop3().MessageCount(box.user) != kbo::test::SampleKeptOnServer(box.user, sample)) return false;
            return true;
        };
        // Polled every 50 ms, only once the mail has arrived, for at most 30 s, so the relay is
        // not stopped while the session deleting mail on the server still runs.
        while (arrived && !settled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // SIGINT with the default 40 s time-out; a -1 from a relay that had to be killed makes the
        // run fail.
        const int code = org.StopRelay();
        std::printf("KboRelay stopped (exit code %d).\n\nWhere each message went (the receiver's envelopes):\n", code);

        std::map<std::string, std::vector<std::string>> got;
        for (size_t i = 0; i < org.Recorder().MessageCount(); ++i) {
            auto m = org.Recorder().GetMessage(i);
            std::sort(m.rcptTo.begin(), m.rcptTo.end());
            std::printf("  %-22s from %-28s to %s\n", SubjectOf(m.data).c_str(), m.mailFrom.c_str(),
                        Join(m.rcptTo).c_str());
            // Keyed by the whole message, so a message delivered twice keeps only its last
            // envelope; the count check below still catches the extra delivery.
            got[m.data] = m.rcptTo;
        }
        // Success needs the mail to have arrived, a clean exit, exactly the expected number of
        // deliveries and, for each expected message, its exact bytes with the identical sorted
        // recipient list.
        bool ok = arrived && code == 0 && org.Recorder().MessageCount() == expected;
        for (const auto& m : sample) {
            if (m.rcpts.empty()) continue;
            auto it = got.find(m.bytes);
            if (it == got.end() || it->second != m.rcpts) {
                std::printf("  MISSING or WRONG: %s (expected %s)\n", m.subject.c_str(), Join(m.rcpts).c_str());
                ok = false;
            }
        }
        std::printf("  (\"Meeting on Monday\" arrived twice in the mailroom: its copy was dropped as a duplicate.)\n");
        for (const auto& box : kbo::test::SampleMailboxes())
            std::printf("Left on the POP3 server in %s: %zu\n", box.user.c_str(), org.Pop3().MessageCount(box.user));

        std::printf("\nProtocol log summary (%s/logs):\n", org.Dir().c_str());
        std::istringstream log(org.ProtocolLog());
        std::map<std::string, int> lines;
        std::string notable;
        // Counts lines by their tab-framed direction marker and gathers the event (***) and error
        // (!!!) lines to print in full.
        for (std::string line; std::getline(log, line);) {
            for (const char* dir : {">>>", "<<<", "***", "!!!"}) {
                if (line.find(std::string("\t") + dir + "\t") == std::string::npos) continue;
                ++lines[dir];
                if (std::string(dir) == "***" || std::string(dir) == "!!!") notable += "  " + line + "\n";
            }
        }
        std::printf("  %d commands sent, %d replies, %d events, %d errors\n", lines[">>>"], lines["<<<"], lines["***"],
                    lines["!!!"]);
        std::printf("%s", notable.c_str());
        std::printf("\n%s: %zu of %zu messages delivered as expected.\n", ok ? "OK" : "FAILED",
                    org.Recorder().MessageCount(), expected);
        if (!ok) std::printf("KboRelay's output:\n%s\n", org.RelayOutput().c_str());
        // 0 when everything matched, 1 on any mismatch.
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "local run failed: %s\n", e.what());
        return 2;
    }
}
