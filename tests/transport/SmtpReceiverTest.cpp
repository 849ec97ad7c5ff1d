// The SMTP client against a real receiver (aiosmtpd): envelopes and the
// exact data bytes that arrive.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/peers/smtp/SmtpReceiver.h"
#include "tests/transport/SmtpTestSupport.h"

using kbo::test::SmtpReceiver;
using namespace smtptest;

namespace {

// Registered during static initialisation, so gtest sets up the Winsock environment before any
// test in this file runs.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// Uses a fixed HELO name and a 10 s time-out for each connection to the real receiver.
void Connect(CHUXSMTPConnection& c, const SmtpReceiver& r) {
    c.SetHeloName(u"client.test");
    c.SetTimeout(10000);
    c.Connect(u"127.0.0.1", 0, nullptr, nullptr, r.Port());
}

// The sixth argument -1 gives MAIL FROM and RCPT TO lines without DSN parameters, as the scripted
// tests expect. All sends use the same sender, which the checks below compare against.
void Send(CHUXSMTPConnection& c, const std::string& path, const CArray<CHUXSMTPAddress>& to, int chunk = 4096) {
    CString envelopeId;
    auto e = Caught<CHUXSMTPException>([&] {
        c.SendMessage(Wide(path), to, CHUXSMTPAddress(u"Korbano", u"relay@example.org"), envelopeId, chunk, -1, false);
    });
    // gtest evaluates the streamed message only when the assertion fails, so e is never null
    // there.
    ASSERT_FALSE(e) << Narrow(e->GetErrorMessage());
}

// Disconnect(true) sends QUIT and reads its reply; a bad reply throws, and that fails the test.
void Quit(CHUXSMTPConnection& c) {
    auto e = Caught<CHUXSMTPException>([&] { c.Disconnect(true); });
    EXPECT_FALSE(e) << Narrow(e->GetErrorMessage());
}

}  // namespace

// The spool is already dot-stuffed and uses CR LF lines, which the converter passes unchanged. The
// receiver removes one dot from each stuffed line, and the unterminated last line gets its CR LF
// from the end of data.
TEST(SmtpReceiver, DeliversASpoolFileToThreeRecipients) {
    SmtpReceiver receiver;
    receiver.Start();
    TempDir dir;
    // As the download side stores it: CR LF lines, leading dots doubled, no
    // final line end.
    const std::string spool =
        "From: a@example.org\r\nSubject: dots\r\n\r\n..leading dot\r\n...two dots\r\nplain . line\r\nlast line";
    CHUXSMTPConnection smtp;
    Connect(smtp, receiver);
    Send(smtp, dir.Write("spool.eml", spool), Recipients({"one@example.org", "two@example.org", "three@example.org"}));
    Quit(smtp);

    ASSERT_TRUE(receiver.WaitForMessages(1, 5000)) << receiver.Log();
    const auto m = receiver.GetMessage(0);
    EXPECT_EQ(m.mailFrom, "relay@example.org");
    // The recipients arrive in the order given, each as its own RCPT TO.
    EXPECT_EQ(m.rcptTo, (std::vector<std::string>{"one@example.org", "two@example.org", "three@example.org"}));
    // After unstuffing, "..leading dot" arrives as ".leading dot" and "...two dots" as "..two
    // dots". A dot inside a line is left as it is.
    EXPECT_EQ(m.data,
              "From: a@example.org\r\nSubject: dots\r\n\r\n.leading dot\r\n..two dots\r\nplain . line\r\n"
              "last line\r\n");
}

// Bare line ends and a lone "." line cannot end the data early: the message
// arrives whole and nothing in it is taken for a command.
TEST(SmtpReceiver, SmugglingAttemptsArriveAsOneMessage) {
    SmtpReceiver receiver;
    receiver.Start();
    TempDir dir;
    // This text would become a second envelope if a lone "." line ended the data early.
    const std::string smuggled = "MAIL FROM:<evil@example.net>\r\nRCPT TO:<victim@example.org>\r\nDATA\r\nforged\r\n";
    struct Case {
        const char* name;
        std::string file;
        std::string data;
    } cases[] = {
        {"bare LF", "Subject: a\n\nbody\n.\n" + smuggled, "Subject: a\r\n\r\nbody\r\n.\r\n" + smuggled + "\r\n"},
        {"bare LF after CR LF", "Subject: b\r\n\r\nbody\r\n.\n" + smuggled,
         "Subject: b\r\n\r\nbody\r\n.\r\n" + smuggled + "\r\n"},
        {"bare CR", "Subject: c\r\n\r\nbody\r.\r" + smuggled, "Subject: c\r\n\r\nbody\r\n.\r\n" + smuggled + "\r\n"},
        {"lone dot with CR LF", "Subject: d\r\n\r\nbody\r\n.\r\n" + smuggled,
         "Subject: d\r\n\r\nbody\r\n.\r\n" + smuggled + "\r\n"},
    };
    CHUXSMTPConnection smtp;
    Connect(smtp, receiver);
    // All four messages go in one session with 7-byte chunks. The chunk ends fall inside line ends
    // and dot sequences, so the converter's state has to carry across chunks.
    for (const auto& c : cases) Send(smtp, dir.Write(c.name, c.file), Recipients({"to@example.org"}), 7);
    Quit(smtp);

    ASSERT_TRUE(receiver.WaitForMessages(4, 5000)) << receiver.Log();
    // Exactly four messages: a fifth would mean the smuggled commands had been obeyed.
    EXPECT_EQ(receiver.MessageCount(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto m = receiver.GetMessage(i);
        EXPECT_EQ(m.mailFrom, "relay@example.org");
        EXPECT_EQ(m.rcptTo, std::vector<std::string>{"to@example.org"});
        // Bare line ends arrive as CR LF, and the lone "." arrives as "." after the receiver
        // unstuffs the doubled dot. The file's final CR LF gains an empty line from the end of
        // data.
        EXPECT_EQ(m.data, cases[i].data);
    }
}

// Files at the chunk boundaries, one session for several messages.
TEST(SmtpReceiver, ChunkBoundaries) {
    SmtpReceiver receiver;
    receiver.Start();
    TempDir dir;
    // With 16-byte chunks the files are one chunk, one chunk plus one byte, three chunks, and a
    // single byte.
    const std::string lines = "0123456789abcd\r\n";  // 16 bytes
    const std::string files[] = {lines, lines + "x", lines + lines + lines, "y"};
    CHUXSMTPConnection smtp;
    Connect(smtp, receiver);
    for (size_t i = 0; i < 4; ++i)
        Send(smtp, dir.Write("f" + std::to_string(i), files[i]), Recipients({"t@x.org"}), 16);
    Quit(smtp);
    ASSERT_TRUE(receiver.WaitForMessages(4, 5000)) << receiver.Log();
    for (size_t i = 0; i < 4; ++i) {
        // The end of data completes a last line, or adds an empty line after
        // a complete one.
        EXPECT_EQ(receiver.GetMessage(i).data, files[i] + "\r\n") << i;
    }
}

// A test that dies without its destructors leaves no receiver behind.
TEST(SmtpReceiver, EndsWithTheProcessThatStartedIt) {
    // The child starts a receiver and leaves through _exit, which runs no destructors or exit
    // handlers. Before that it hands its port and directory to the parent through the pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        SmtpReceiver* receiver = new SmtpReceiver;  // never destroyed
        receiver->Start();
        const std::string info = std::to_string(receiver->Port()) + " " + receiver->Dir();
        if (write(fds[1], info.data(), info.size()) != static_cast<ssize_t>(info.size())) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    char buffer[512] = {};
    // The buffer is zeroed and one byte is kept back. The text is read as the port, a space, and
    // the directory.
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    int status = 0;
    // The child is reaped before polling, so its process has ended by the time the port is probed.
    waitpid(child, &status, 0);
    ASSERT_GT(n, 0);
    const std::string info(buffer, static_cast<size_t>(n));
    const uint16_t port = static_cast<uint16_t>(std::stoi(info.substr(0, info.find(' '))));
    std::error_code ec;
    // The parent removes the receiver's directory, since the child never cleaned up. The
    // error_code overload keeps a failure from throwing.
    std::filesystem::remove_all(info.substr(info.find(' ') + 1), ec);

    // True when a connect to the receiver's port fails.
    const auto refused = [port] {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
        close(s);
        return ok;
    };
    // Polls every 20 ms for up to 10 s until nothing accepts on the port, which shows the receiver
    // ended along with the process that started it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!refused() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(refused());
}
