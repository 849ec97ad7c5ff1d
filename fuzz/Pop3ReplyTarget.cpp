// POP3 replies: a session against a loopback peer that answers every
// command with the input's next reply (replies cut apart by "~~\n"; the
// first byte chooses the login).
#include <algorithm>
#include <cstring>

#include "Service/transport/CHUXPOP3Connection.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/ScriptedServer.h"

namespace kbofuzz {
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Whether the client reads the reply to this command as a whole one: a
// multi-line reply that starts positive ends with the end line, any other
// with its first line end.
bool Pop3Complete(const std::string& command, const std::string& reply) {
    const bool multiLine =
        command == "LIST" || command == "UIDL" || StartsWith(command, "RETR ") || StartsWith(command, "TOP ");
    if (multiLine && StartsWith(reply, "+OK")) return reply.find("\r\n.\r\n") != std::string::npos;
    return reply.find("\r\n") != std::string::npos;
}

}  // namespace

void Pop3Replies(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const uint8_t mode = data[0];
    const int port = ScriptedServer::Port();
    if (port == 0) return;
    ScriptedServer server(Split(data + 1, size - 1, kReplySeparator), Pop3Complete);

    CHUXPOP3Connection pop3;
    pop3.SetTimeout(2000);
    try {
        pop3.Connect(u"127.0.0.1", u"user", u"secret", port, (mode & 1) ? TRUE : FALSE, FALSE);
        int count = 0, bytes = 0;
        pop3.Statistics(count, bytes);
        if (mode & 2) pop3.UIDL();
        pop3.List();
        const int listed = pop3.GetMessageCount();
        for (int n = 1; n <= listed && n <= 3; ++n) {
            FuzzCheck(pop3.GetMessageSize(n) == std::min<ULONGLONG>(pop3.GetAnnouncedSize(n), 0xFFFFFFFFu),
                      "a size is held at 32 bits and kept in full");
            if (mode & 2) pop3.GetMessageUID(n);
            CByteArray message;
            pop3.Retrieve(n, message);
            FuzzCheck(static_cast<size_t>(message.GetSize()) <= CHUXPOP3Connection::kMessageReplyCap,
                      "a message stays within its cap");
            pop3.Delete(n);
        }
        if (mode & 4) pop3.FindMessageByUID(u"uid-1");
        if (mode & 8) {
            pop3.Noop();
            pop3.Reset();
        }
        pop3.Disconnect(TRUE);
    } catch (CHUXPOP3Exception* e) {
        const ExceptionPtr<CHUXPOP3Exception> failure(e);
        (void)e->GetErrorMessage();
    }
}

}  // namespace kbofuzz
