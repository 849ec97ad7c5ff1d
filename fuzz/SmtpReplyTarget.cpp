// SMTP replies: a session over a connection that hands the client the
// input's bytes (pieces cut apart by "~~\n", one per receive) and swallows
// what it sends. The first byte chooses how much of the session runs.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Service/transport/CHUXSMTPConnection.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/ScriptedServer.h"

namespace kbofuzz {
namespace {

class ScriptedSmtp : public CHUXSMTPConnection {
public:
    explicit ScriptedSmtp(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    ~ScriptedSmtp() override {
        // The base's destructor must not reach the swallowed socket.
        if (IsConnected()) {
            try {
                Disconnect(false);
            } catch (CHUXSMTPException* e) {
                e->Delete();
            }
        }
    }

protected:
    void ConnectDirect(LPCWSTR, int) override {}
    int Send(const void*, int count) override { return count; }
    // An empty piece reads as the end of the connection.
    int Receive(void* buffer, int size) override {
        if (next_ >= pieces_.size() || size <= 0) return 0;
        std::string& piece = pieces_[next_];
        const size_t n = std::min(piece.size(), static_cast<size_t>(size));
        std::memcpy(buffer, piece.data(), n);
        piece.erase(0, n);
        if (piece.empty()) ++next_;
        return static_cast<int>(n);
    }
    void Close() override {}
    bool IsReadable(DWORD) override { return true; }
    bool IsWritable(DWORD) override { return true; }

private:
    std::vector<std::string> pieces_;
    size_t next_ = 0;
};

}  // namespace

void SmtpReplies(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const uint8_t mode = data[0];
    ScriptedSmtp smtp(Split(data + 1, size - 1, kReplySeparator));
    smtp.SetHeloName(u"relay.example");
    try {
        smtp.Connect(u"mail.example", 0, u"", u"", 25);
        FuzzCheck(smtp.GetLastReplyCode() >= 0 && smtp.GetLastReplyCode() <= 999, "a reply code has three digits");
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
        (void)e->GetErrorMessage();
        e->Delete();
    }
}

}  // namespace kbofuzz
