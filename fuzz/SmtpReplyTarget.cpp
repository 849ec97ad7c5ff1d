// SMTP replies: a session against a loopback peer that answers every
// command (and the end of the message data) with the input's next reply;
// replies are cut apart by "~~\n". The first byte chooses how much of the
// session runs and, for the logins, the method: the EHLO reply's
// capabilities and the 334 challenges and prompts are then the server's.
#include <string>

#include "Service/transport/CHUXSMTPConnection.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/ScriptedServer.h"

namespace kbofuzz {
namespace {

// The last line of a reply as the client sees it (without NULs, which it
// drops), with its line end; empty when the reply does not end with one.
std::string LastLine(const std::string& raw, size_t* length) {
    std::string reply;
    for (char c : raw)
        if (c != '\0') reply.push_back(c);
    *length = reply.size();
    if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) return std::string();
    const size_t previous = reply.size() > 2 ? reply.rfind("\r\n", reply.size() - 3) : std::string::npos;
    return reply.substr(previous == std::string::npos ? 0 : previous + 2);
}

// Whether the client takes the reply as a whole one: its last line is a
// final one, a bare three-digit code or a code and a space.
bool SmtpComplete(const std::string&, const std::string& raw) {
    size_t length = 0;
    const std::string last = LastLine(raw, &length);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (last.size() == 5) return digit(last[0]) && digit(last[1]) && digit(last[2]);
    return length > 5 && last.size() >= 4 && last[3] == ' ';
}

// Whether the client sends message data after this reply to DATA.
bool GoAhead(const std::string& raw) {
    size_t length = 0;
    return SmtpComplete("DATA", raw) && LastLine(raw, &length).rfind("354", 0) == 0;
}

void Session(const uint8_t* data, size_t size, bool login) {
    if (size == 0) return;
    const uint8_t mode = data[0];
    // The higher bits choose the login method.
    const int method = login ? kSmtpAuthCramMd5 + (mode >> 2) % kSmtpAuthAutomatic : kSmtpAuthNone;
    const int port = ScriptedServer::Port();
    if (port == 0) return;
    // The lines of message data, after a DATA that was answered with 354,
    // wait for no reply until the end line.
    std::string previous;
    bool inData = false;
    auto awaits = [&](const std::string& line, const std::string& lastReply) {
        if (!inData && previous == "DATA" && GoAhead(lastReply)) inData = true;
        previous = line;
        if (inData && line == ".") inData = false;
        return !inData || line == ".";
    };
    ScriptedServer server(Split(data + 1, size - 1, kReplySeparator), SmtpComplete, awaits);

    CHUXSMTPConnection smtp;
    smtp.SetTimeout(2000);
    smtp.SetHeloName(u"relay.example");
    try {
        smtp.Connect(u"127.0.0.1", method, u"user", u"secret", port);
        FuzzCheck(smtp.GetLastReplyCode() >= 0 && smtp.GetLastReplyCode() <= 999, "a reply code has three digits");
        FuzzCheck(method == kSmtpAuthNone || smtp.GetLastReplyCode() == 235, "a login ends only with a 235 reply");
        if (mode & 1) {
            CArray<CHUXSMTPAddress> recipients;
            ParseRecipientList(u"a@example.org, \"B\" <b@example.org>", recipients);
            const CHUXSMTPAddress sender(u"Sender <s@example.org>");
            static const char kMessage[] = "Subject: x\r\n\r\nbody\r\n.line\r\n";
            CString envelopeId;
            smtp.SendMessage(reinterpret_cast<const BYTE*>(kMessage), sizeof kMessage - 1, recipients, sender,
                             envelopeId, 8, 0, false);
        }
        smtp.Disconnect(!(mode & 2));
    } catch (CHUXSMTPException* e) {
        const ExceptionPtr<CHUXSMTPException> failure(e);
        (void)e->GetErrorMessage();
    }
}

}  // namespace

void SmtpReplies(const uint8_t* data, size_t size) { Session(data, size, false); }
void SmtpLogins(const uint8_t* data, size_t size) { Session(data, size, true); }

}  // namespace kbofuzz
