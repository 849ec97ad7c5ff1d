#include "Service/transport/CHUXSMTPConnection.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <exception>

#include "Service/transport/CSmtpDataConverter.h"
#include "Service/transport/FailureMark.h"
#include "Service/transport/FileHandleHolder.h"
#include "Service/transport/MimeText.h"
#include "Service/transport/ReplyDeadline.h"
#include "Service/transport/SmtpStrings.h"

using namespace kbo::transport;

namespace {

// The chunk buffer and the room its converted form needs; error 14 when
// either cannot be had.
struct ChunkBuffers {
    explicit ChunkBuffers(size_t chunk)
        : in(new (std::nothrow) char[chunk]), out(new (std::nothrow) char[CSmtpDataConverter::MaxOutput(chunk) + 8]) {
        if (!in || !out) ThrowSmtpException(ERROR_OUTOFMEMORY, FACILITY_WIN32, CString());
    }
    std::unique_ptr<char[]> in;
    std::unique_ptr<char[]> out;
};

// The longest wait for the answer to QUIT (or for a reply already on its
// way) after a failure.
constexpr DWORD kQuitWaitAfterFailureMs = 1000;
// Data goes out in pieces of this size, each once the socket has room, so
// a send never waits on a full buffer beyond its deadline.
constexpr size_t kSendPieceBytes = 8 * 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a reply whose text ends with CR LF is complete, given its last
// line (with the line end): a final line has a space after its code, or is
// the code alone. A continuation line ("250-") or any other line leaves the
// reply open; a server that sends nothing more runs into the time-out.
bool IsFinalLine(const char* line, size_t length, size_t textLength) {
    if (length == 5) return IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
    return textLength > 5 && length >= 4 && line[3] == ' ';
}

// The code of a final line: its first three characters as digits; 0 when
// they are not, so such a reply never passes for an expected code.
int LineCode(const char* line) {
    for (int i = 0; i < 3; ++i)
        if (!IsDigit(line[i])) return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

CHUXSMTPConnection::CHUXSMTPConnection() {
    SetHeloName(u"auto");
    m_hDialUp = LoadLibraryW(u"WININET.DLL");
    if (m_hDialUp) {
        m_pfnGetConnectedState =
            reinterpret_cast<GetConnectedStateFn>(GetProcAddress(m_hDialUp, "InternetGetConnectedState"));
        m_pfnAutodialHangup = reinterpret_cast<AutodialHangupFn>(GetProcAddress(m_hDialUp, "InternetAutodialHangup"));
        m_pfnAttemptConnect = reinterpret_cast<AttemptConnectFn>(GetProcAddress(m_hDialUp, "InternetAttemptConnect"));
    }
}

CHUXSMTPConnection::~CHUXSMTPConnection() {
    if (m_bConnected) DisconnectAfterFailure();
    if (m_hDialUp) FreeLibrary(m_hDialUp);
}

void CHUXSMTPConnection::SetHeloName(const CString& name) {
    if (name == CString(u"auto")) {
        char host[260] = {};
        if (winsock::gethostname(host, static_cast<int>(sizeof host) - 1) == 0) {
            m_sHeloName = CString(host);
            return;
        }
    }
    m_sHeloName = name;
}

// ---- session ------------------------------------------------------------

void CHUXSMTPConnection::Connect(LPCWSTR host, int authMethod, LPCWSTR userName, LPCWSTR password, int port) {
    if (authMethod < kSmtpAuthNone || authMethod > kSmtpAuthAutomatic)
        ThrowSmtpException(ERROR_INVALID_PARAMETER, FACILITY_WIN32, CString());
    m_bBroken = m_bFailed = false;
    try {
        WithSocketFailureAs<CHUXSMTPException>([&] { OpenTransport(host, port); });
    } catch (CHUXSMTPException*) {
        m_bConnected = false;
        Close();
        throw;
    }
    m_bConnected = true;
    try {
        if (!ReadStatusReply(220)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_LOGIN, FACILITY_ITF, m_sLastResponse);
        if (authMethod == kSmtpAuthNone)
            GreetPlain(m_sHeloName);
        else
            GreetExtended(m_sHeloName, userName, password, authMethod);
    } catch (CHUXSMTPException*) {
        DisconnectAfterFailure();
        throw;
    }
}

void CHUXSMTPConnection::DisconnectAfterFailure() {
    m_bFailed = true;
    try {
        Disconnect(true);
    } catch (CHUXSMTPException* e) {
        const ExceptionPtr<CHUXSMTPException> dropped(e);
    }
}

void CHUXSMTPConnection::GreetPlain(const CString& heloName) {
    CheckCommandArgument(heloName);
    CStringA command;
    command.Format("HELO %s\r\n", CStringA(heloName).GetString());
    SendCommand(command);
    if (!ReadStatusReply(250)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_HELO, FACILITY_ITF, m_sLastResponse);
}

void CHUXSMTPConnection::Disconnect(bool graceful) {
    HRESULT error = S_OK;
    CString response;
    // A session whose transport failed has nothing more to say: it is only
    // closed. After any other failure the answer to QUIT is waited for
    // briefly: the failure already cost its wait.
    if (m_bConnected && graceful && !m_bBroken) {
        const DWORD timeout = m_dwTimeout;
        if (m_bFailed) m_dwTimeout = std::min<DWORD>(m_dwTimeout, kQuitWaitAfterFailureMs);
        try {
            SendCommand("QUIT\r\n");
            if (!ReadStatusReply(221)) {
                error = CHUXSMTPException(IDS_SMTP_UNEXPECTED_QUIT, FACILITY_ITF, CString()).m_hr;
                response = m_sLastResponse;
            }
        } catch (CHUXSMTPException* e) {
            const ExceptionPtr<CHUXSMTPException> failure(e);
            error = failure->m_hr;
            response = failure->m_sLastResponse;
        }
        m_dwTimeout = timeout;
    }
    m_bConnected = false;
    m_bBroken = m_bFailed = false;
    Close();
    if (error != S_OK) ThrowSmtpException(error, response);
}

// ---- messages -----------------------------------------------------------

void CHUXSMTPConnection::CheckCommandArgument(const CString& text) {
    for (int i = 0; i < text.GetLength(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n' || c == u'\0')
            ThrowSmtpException(ERROR_INVALID_PARAMETER, FACILITY_WIN32, CString());
    }
}

void CHUXSMTPConnection::CheckEnvelope(const CArray<CHUXSMTPAddress>& recipients, const CHUXSMTPAddress& sender,
                                       const CString& envelopeId, int chunkSize) {
    // A send that fails before its first reply shows no reply code: the
    // code of an earlier command (the HELO's or the last message's 250)
    // would pass for this send's result.
    m_nLastReplyCode = 0;
    // The sender may come from a message's own From header: nothing it
    // holds may end the command line and start another command.
    if (chunkSize < 1) ThrowSmtpException(ERROR_INVALID_PARAMETER, FACILITY_WIN32, CString());
    CheckAddress(sender.m_sAddress, true);
    CheckCommandArgument(envelopeId);
    for (INT_PTR i = 0; i < recipients.GetSize(); ++i) CheckAddress(recipients[i].m_sAddress, false);
}

void CHUXSMTPConnection::CheckAddress(const CString& address, bool mayBeEmpty) {
    // An address may come from a message's header: nothing it holds may
    // close the path and add parameters ("a@x> SIZE=1") or anything else
    // to the command.
    bool usable = mayBeEmpty || !address.IsEmpty();
    for (int i = 0; usable && i < address.GetLength(); ++i) {
        const char16_t c = address[i];
        usable = c > 0x20 && c < 0x7F && c != u'<' && c != u'>';
    }
    if (!usable)
        ThrowSmtpException(
            IDS_SMTP_INVALID_ADDRESS, FACILITY_ITF,
            CTransportException::ShownText(address.GetString(), static_cast<size_t>(address.GetLength())));
}

void CHUXSMTPConnection::SendEnvelope(const CArray<CHUXSMTPAddress>& recipients, const CHUXSMTPAddress& sender,
                                      CString& envelopeId, int dsnFlags, bool returnFullMessage) {
    SendCommand(CStringA(BuildMailFromLine(sender.m_sAddress, dsnFlags, returnFullMessage, envelopeId)));
    if (!ReadStatusReply(250)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_MAIL_FROM, FACILITY_ITF, m_sLastResponse);
    // The first refusal ends the send; the caller disconnects.
    for (INT_PTR i = 0; i < recipients.GetSize(); ++i) SendRecipientLine(dsnFlags, recipients[i]);
    SendCommand("DATA\r\n");
    if (!ReadStatusReply(354)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_DATA, FACILITY_ITF, m_sLastResponse);
}

void CHUXSMTPConnection::SendMessage(LPCWSTR fileName, const CArray<CHUXSMTPAddress>& recipients,
                                     const CHUXSMTPAddress& sender, CString& envelopeId, int chunkSize, int dsnFlags,
                                     bool returnFullMessage) {
    const FailureMark mark(m_bFailed);
    CheckEnvelope(recipients, sender, envelopeId, chunkSize);

    FileHandleHolder file(CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) ThrowSmtpException(GetLastError(), FACILITY_WIN32, CString());

    DWORD high = 0;
    const DWORD low = GetFileSize(file.Get(), &high);
    // A low half of 0xFFFFFFFF is a real size when the call reports no error.
    if (low == INVALID_FILE_SIZE) {
        const DWORD error = GetLastError();
        if (error != NO_ERROR) ThrowSmtpException(error, FACILITY_WIN32, CString());
    }
    const ULONGLONG size = (static_cast<ULONGLONG>(high) << 32) | low;
    if (high != 0) ThrowSmtpException(IDS_SMTP_FILE_TOO_LARGE, FACILITY_ITF, CString());
    if (size == 0) ThrowSmtpException(IDS_SMTP_EMPTY_FILE, FACILITY_ITF, CString());

    // Allocated before any command, so a failure leaves no transaction open.
    ChunkBuffers buffers(static_cast<size_t>(chunkSize));

    SendEnvelope(recipients, sender, envelopeId, dsnFlags, returnFullMessage);

    // Each converted chunk goes out once the next read has been made, so the
    // last one leaves together with the end of data: a small final write
    // after a full one would wait for the peer's delayed acknowledgement.
    CSmtpDataConverter converter;
    ULONGLONG sent = 0;
    size_t pending = 0;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.Get(), buffers.in.get(), static_cast<DWORD>(chunkSize), &read, nullptr))
            ThrowSmtpException(GetLastError(), FACILITY_WIN32, CString());
        if (read > 0) {
            sent += read;
            if (!OnDataChunkSent(sent, size)) {
                // The chunks allowed so far go; the data phase stays open.
                SendData(buffers.out.get(), pending);
                return;
            }
            SendData(buffers.out.get(), pending);
            pending = converter.Convert(buffers.in.get(), read, buffers.out.get());
        }
        if (read < static_cast<DWORD>(chunkSize)) break;
    }
    EndData(converter, buffers.out.get(), pending);
}

void CHUXSMTPConnection::SendMessage(const BYTE* message, DWORD size, const CArray<CHUXSMTPAddress>& recipients,
                                     const CHUXSMTPAddress& sender, CString& envelopeId, int chunkSize, int dsnFlags,
                                     bool returnFullMessage) {
    const FailureMark mark(m_bFailed);
    CheckEnvelope(recipients, sender, envelopeId, chunkSize);
    ChunkBuffers buffers(static_cast<size_t>(chunkSize));
    SendEnvelope(recipients, sender, envelopeId, dsnFlags, returnFullMessage);

    CSmtpDataConverter converter;
    DWORD sent = 0;
    size_t pending = 0;
    while (sent < size) {
        const DWORD chunk = std::min<DWORD>(static_cast<DWORD>(chunkSize), size - sent);
        if (!OnDataChunkSent(sent + chunk, size)) {
            SendData(buffers.out.get(), pending);
            return;
        }
        SendData(buffers.out.get(), pending);
        pending = converter.Convert(reinterpret_cast<const char*>(message) + sent, chunk, buffers.out.get());
        sent += chunk;
    }
    EndData(converter, buffers.out.get(), pending);
}

void CHUXSMTPConnection::EndData(CSmtpDataConverter& converter, char* out, size_t pending) {
    pending += converter.Finish(out + pending);
    SendData(out, pending);
    if (!ReadStatusReply(250)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_END_OF_MESSAGE, FACILITY_ITF, m_sLastResponse);
}

bool CHUXSMTPConnection::OnDataChunkSent(ULONGLONG, ULONGLONG) { return true; }

CString CHUXSMTPConnection::MakeEnvelopeId() {
    CString id = CreateUuidString();
    id.Remove(u'-');
    id.MakeUpper();
    return id;
}

CString CHUXSMTPConnection::BuildMailFromLine(const CString& senderAddress, int dsnFlags, bool returnFullMessage,
                                              CString& envelopeId) {
    CString line;
    if (dsnFlags == -1) {
        line.Format(u"MAIL FROM:<%s>\r\n", senderAddress.GetString());
        return line;
    }
    if (envelopeId.IsEmpty()) envelopeId = MakeEnvelopeId();
    line.Format(returnFullMessage ? u"MAIL FROM:<%s> RET=FULL ENVID=%s\r\n" : u"MAIL FROM:<%s> RET=HDRS ENVID=%s\r\n",
                senderAddress.GetString(), envelopeId.GetString());
    return line;
}

void CHUXSMTPConnection::SendRecipientLine(int dsnFlags, const CHUXSMTPAddress& recipient) {
    CheckAddress(recipient.m_sAddress, false);
    const CStringA address(recipient.m_sAddress);
    CStringA command;
    if (dsnFlags == -1) {
        command.Format("RCPT TO:<%s>\r\n", address.GetString());
    } else {
        CStringA notify;
        static const char* const kNotify[] = {"SUCCESS", "FAILURE", "DELAY"};
        for (int bit = 0; bit < 3; ++bit) {
            if (!(dsnFlags & (1 << bit))) continue;
            if (!notify.IsEmpty()) notify += ",";
            notify += kNotify[bit];
        }
        if (notify.IsEmpty()) notify = "NEVER";
        command.Format("RCPT TO:<%s> NOTIFY=%s\r\n", address.GetString(), notify.GetString());
    }
    SendCommand(command);
    if (!ReadStatusReply(250, 251)) ThrowSmtpException(IDS_SMTP_UNEXPECTED_RCPT_TO, FACILITY_ITF, m_sLastResponse);
}

// ---- replies ------------------------------------------------------------

bool CHUXSMTPConnection::ReadStatusReply(int code1, int code2) {
    CStringA text;
    text.Preallocate(1024);
    return ReadReply(text) && (m_nLastReplyCode == code1 || m_nLastReplyCode == code2);
}

bool CHUXSMTPConnection::ReadStatusReply(int code) {
    CStringA text;
    text.Preallocate(1024);
    return ReadReply(text) && m_nLastReplyCode == code;
}

bool CHUXSMTPConnection::ReadReply(CStringA& text) {
    // Every reply starts without a code: one whose last line carries none
    // never passes for the code of an earlier reply.
    m_nLastReplyCode = 0;
    text.Empty();
    char buffer[4096];
    // The time-out bounds the whole reply, not only each silence.
    const ReplyDeadline deadline(m_dwTimeout, false);
    m_bBroken = true;
    for (;;) {
        const DWORD wait = deadline.RemainingMs();
        if (wait == 0) {
            m_sLastResponse = CString(text);
            return false;
        }
        const int received = WithSocketFailureAs<CHUXSMTPException>(
            [&] { return IsReadable(wait) ? Receive(buffer, static_cast<int>(sizeof buffer) - 1) : -1; });
        if (received < 0) continue;
        if (received == 0) ThrowSmtpException(IDS_SMTP_GRACEFUL_DISCONNECT, FACILITY_ITF, CString(text));
        // A NUL cannot be shown in the response text; it is dropped alone,
        // so the bytes after it (and the line end) still count.
        for (int i = 0; i < received; ++i)
            if (buffer[i] != '\0') text.AppendChar(buffer[i]);
        if (static_cast<size_t>(text.GetLength()) > kMaxReplyBytes)
            ThrowSmtpException(IDS_SMTP_REPLY_TOO_LONG, FACILITY_ITF,
                               CTransportException::ShownText(reinterpret_cast<const BYTE*>(text.GetString()),
                                                              static_cast<size_t>(text.GetLength())));

        // Complete when the text ends with CR LF and its last line is a
        // final one.
        const char* data = text.GetString();
        const size_t length = static_cast<size_t>(text.GetLength());
        if (length < 2 || data[length - 2] != '\r' || data[length - 1] != '\n') continue;
        size_t start = 0;
        for (size_t p = length - 2; p >= 2; --p) {
            if (data[p - 2] == '\r' && data[p - 1] == '\n') {
                start = p;
                break;
            }
        }
        if (!IsFinalLine(data + start, length - start, length)) continue;
        m_nLastReplyCode = LineCode(data + start);
        m_sLastResponse = CString(text);
        m_bBroken = false;
        return true;
    }
}

// ---- dial-up ------------------------------------------------------------

int CHUXSMTPConnection::OpenDialUp() {
    if (!m_pfnGetConnectedState || !m_pfnAttemptConnect) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return 0;
    }
    DWORD flags = 0;
    if (m_pfnGetConnectedState(&flags, 0)) return 1;
    const DWORD result = m_pfnAttemptConnect(0);
    if (result == 0) return 2;
    SetLastError(result);
    return 0;
}

BOOL CHUXSMTPConnection::CloseDialUp() {
    if (!m_pfnAutodialHangup) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    return m_pfnAutodialHangup(0);
}

// ---- transport ----------------------------------------------------------

void CHUXSMTPConnection::SendAll(const char* bytes, size_t count) {
    // The time-out bounds each whole send (a command, or one chunk of the
    // data): a receiver that stops reading fails it once, at the deadline,
    // however the bytes trickle out.
    const ReplyDeadline deadline(m_dwTimeout, false);
    try {
        WithSocketFailureAs<CHUXSMTPException>([&] {
            // A send may take fewer bytes than asked: the rest follows.
            while (count > 0) {
                const DWORD wait = deadline.RemainingMs();
                if (wait == 0 || !IsWritable(wait)) ThrowWSocketException(WSAETIMEDOUT);
                const int piece = static_cast<int>(std::min(count, kSendPieceBytes));
                const int n = Send(bytes, piece);
                if (n <= 0) ThrowWSocketException(WSAECONNRESET);
                bytes += n;
                count -= static_cast<size_t>(n);
            }
        });
    } catch (CHUXSMTPException*) {
        m_bBroken = true;
        throw;
    }
}

bool CHUXSMTPConnection::ReplyWaiting() {
    try {
        return WithSocketFailureAs<CHUXSMTPException>([&] { return IsReadable(0); });
    } catch (CHUXSMTPException* e) {
        const ExceptionPtr<CHUXSMTPException> dropped(e);
        return false;
    }
}

void CHUXSMTPConnection::SendData(const char* bytes, size_t count) {
    // The server answers only after the end of the data: anything it said
    // before is a refusal (or a fault), never the transaction's result.
    if (ReplyWaiting() && ReadWaitingReply()) ThrowReplyDuringData();
    try {
        SendAll(bytes, count);
    } catch (CHUXSMTPException* e) {
        ExceptionPtr<CHUXSMTPException> failure(e);
        // A server that refused the message and closed the connection has
        // left its reply waiting: that reply is the result, not the reset.
        if (HRESULT_FACILITY(failure->m_hr) == FACILITY_WIN32 && ReplyWaiting() && ReadWaitingReply())
            ThrowReplyDuringData();
        throw failure.release();
    }
}

bool CHUXSMTPConnection::ReadWaitingReply() {
    const DWORD timeout = m_dwTimeout;
    m_dwTimeout = std::min<DWORD>(m_dwTimeout, kQuitWaitAfterFailureMs);
    bool whole = false;
    try {
        CStringA text;
        whole = ReadReply(text);
    } catch (CHUXSMTPException* e) {
        const ExceptionPtr<CHUXSMTPException> dropped(e);
    }
    m_dwTimeout = timeout;
    return whole;
}

void CHUXSMTPConnection::ThrowReplyDuringData() {
    // The data phase cannot be ended in step with the server.
    m_bBroken = true;
    ThrowSmtpException(IDS_SMTP_REPLY_DURING_DATA, FACILITY_ITF, m_sLastResponse);
}

void CHUXSMTPConnection::ConnectDirect(LPCWSTR host, int port) {
    m_socket.SetName(m_sBindAddress);
    // A server whose accept queue is full never answers: the connect waits
    // at most the time-out.
    m_socket.ConnectWithTimeout(host, static_cast<UINT>(port), m_dwTimeout);
    TuneSocket();
}

void CHUXSMTPConnection::TunnelSocks4(LPCWSTR host, int port, LPCWSTR proxyServer, int proxyPort, DWORD timeoutMs) {
    // SOCKS4 connects the socket made here, unbound.
    m_socket.Create(FALSE, FALSE);
    m_socket.TunnelSocks4(host, static_cast<UINT>(port), proxyServer, static_cast<UINT>(proxyPort), timeoutMs);
    TuneSocket();
}

void CHUXSMTPConnection::TunnelSocks5(LPCWSTR host, int port, LPCWSTR proxyServer, int proxyPort, LPCWSTR userName,
                                      LPCWSTR password, DWORD timeoutMs, BOOL udp) {
    m_socket.SetName(m_sBindAddress);
    m_socket.TunnelSocks5(host, static_cast<UINT>(port), proxyServer, static_cast<UINT>(proxyPort), userName, password,
                          timeoutMs, udp);
    TuneSocket();
}

void CHUXSMTPConnection::TunnelHttpConnect(LPCWSTR host, int port, LPCWSTR proxyServer, int proxyPort, CStringA& reply,
                                           LPCWSTR userName, LPCWSTR password, DWORD timeoutMs, LPCWSTR userAgent) {
    m_socket.SetName(m_sBindAddress);
    m_socket.TunnelHttpConnect(host, static_cast<UINT>(port), proxyServer, static_cast<UINT>(proxyPort), reply,
                               userName, password, timeoutMs, userAgent);
    TuneSocket();
}

void CHUXSMTPConnection::OpenTransport(LPCWSTR host, int port) {
    m_proxy.Open(
        host, port, m_dwTimeout, [&](auto... a) { ConnectDirect(a...); }, [&](auto... a) { TunnelSocks4(a...); },
        [&](auto... a) { TunnelSocks5(a...); }, [&](auto&&... a) { TunnelHttpConnect(a...); },
        [] { ThrowWSocketException(ERROR_INVALID_PARAMETER); });
}

void CHUXSMTPConnection::TuneSocket() {
    // Every write is a whole command or a whole data chunk, and each command
    // waits for its reply: holding small writes back (Nagle) would only make
    // each message wait for the peer's delayed acknowledgement.
    const int noDelay = 1;
    m_socket.SetSockOpt(TCP_NODELAY, &noDelay, sizeof noDelay, IPPROTO_TCP);
    // A receiver that stops taking data must not hold the sender for ever:
    // a send that makes no progress within the time-out fails like a read.
    m_socket.SetSockOpt(SO_SNDTIMEO, &m_dwTimeout, sizeof m_dwTimeout);
}

int CHUXSMTPConnection::Send(const void* bytes, int count) { return m_socket.Send(bytes, count); }

int CHUXSMTPConnection::Receive(void* buffer, int size) { return m_socket.Receive(buffer, size); }

void CHUXSMTPConnection::Close() { m_socket.Close(); }

bool CHUXSMTPConnection::IsReadable(DWORD timeoutMs) { return m_socket.IsReadable(timeoutMs); }

bool CHUXSMTPConnection::IsWritable(DWORD timeoutMs) { return m_socket.IsWritable(timeoutMs); }
