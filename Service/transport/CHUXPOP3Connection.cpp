#include "Service/transport/CHUXPOP3Connection.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Service/transport/CHUXMD5.h"
#include "Service/transport/CSecureStringA.h"
#include "platform/strings/WipeString.h"
#include "Service/transport/TransportStrings.h"

using namespace kbo::transport;

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kEndOfData[] = "\r\n.\r\n";

// Bytes to text: each non-zero byte becomes the character of the same value.
CString Widen(const BYTE* bytes, size_t count) {
    CString text;
    text.Preallocate(static_cast<int>(std::min<size_t>(count, 1u << 20)));
    for (size_t i = 0; i < count; ++i)
        if (bytes[i]) text.AppendChar(static_cast<WCHAR>(bytes[i]));
    return text;
}

// The decimal value at the start of text (white space skipped, optional
// sign, digits up to the first other character, 0 without digits), held to
// the range of an int.
int DecimalValue(const CString& text) {
    int i = 0;
    while (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n') ++i;
    bool negative = false;
    if (text[i] == u'+' || text[i] == u'-') negative = text[i++] == u'-';
    long long v = 0;
    for (; text[i] >= u'0' && text[i] <= u'9'; ++i) v = std::min<long long>(v * 10 + (text[i] - u'0'), 1LL << 32);
    if (negative) v = -v;
    return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// A token of only decimal digits, as an unsigned 32-bit value (held to its
// range); false for anything else.
bool ParseUnsigned(const CString& token, DWORD& value) {
    if (token.IsEmpty()) return false;
    unsigned long long v = 0;
    for (int i = 0; i < token.GetLength(); ++i) {
        const WCHAR c = token[i];
        if (c < u'0' || c > u'9') return false;
        v = std::min<unsigned long long>(v * 10 + (c - u'0'), 0xFFFFFFFFull);
    }
    value = static_cast<DWORD>(v);
    return true;
}

// The lines of a listing body up to its end line, without line ends.
std::vector<CString> ListingLines(const CString& body) {
    std::vector<CString> lines;
    int start = 0;
    while (start < body.GetLength()) {
        int lf = body.Find(u'\n', start);
        const int end = lf < 0 ? body.GetLength() : lf;
        CString line = body.Mid(start, end - start);
        if (!line.IsEmpty() && line[line.GetLength() - 1] == u'\r') line.Truncate(line.GetLength() - 1);
        if (line == u".") break;
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Empties a reply buffer and reserves room for the reply the command
// expects. The room is computed in 64 bits and held to a cap, so no number
// from the server decides how much is reserved; growth beyond it doubles.
void PrepareBuffer(CByteArray& buffer, unsigned long long room) {
    buffer.SetSize(0);
    buffer.SetSize(static_cast<INT_PTR>(std::min<unsigned long long>(room, CHUXPOP3Connection::kPreallocationCap)));
    buffer.SetSize(0);
}

void AppendBytes(CByteArray& buffer, const BYTE* bytes, size_t count) {
    const INT_PTR old = buffer.GetSize();
    buffer.SetSize(old + static_cast<INT_PTR>(count));
    std::memcpy(buffer.GetData() + old, bytes, count);
}

// "VERB argument\r\n" (or "VERB argument extra\r\n") for a command that
// carries a credential, built in place: the room is reserved before the
// credential is copied in, so no buffer that held it is freed unwiped, as
// formatting's temporaries and a growing string's old buffers would be.
void CredentialCommand(CSecureStringA& command, const char* verb, const CStringA& argument,
                       const CStringA& extra = CStringA()) {
    WipeStringA(command);
    command.Preallocate(static_cast<int>(std::strlen(verb)) + argument.GetLength() + extra.GetLength() + 4);
    command += verb;
    command += ' ';
    command += argument;
    if (!extra.IsEmpty()) {
        command += ' ';
        command += extra;
    }
    command += "\r\n";
}

}  // namespace

CHUXPOP3Connection::~CHUXPOP3Connection() {
    if (m_bConnected) {
        try {
            Disconnect(TRUE);
        } catch (CHUXPOP3Exception* e) {
            e->Delete();
        } catch (CWSocketException* e) {
            e->Delete();
        } catch (...) {}
    }
    Close();
}

// ---- transport ----------------------------------------------------------

int CHUXPOP3Connection::Send(const void* bytes, int count) {
    if (!m_bUseTls) return m_socket.Send(bytes, count, 0);
    // A TLS write may take part of the bytes: the rest follows, never dropped.
    int sent = 0;
    while (sent < count) {
        const int n = m_ssl.Send(static_cast<const BYTE*>(bytes) + sent, count - sent);
        if (n <= 0) ThrowPop3Exception(IDS_SSL_SEND_FAILED, FACILITY_ITF, GetSSLErrorText());
        sent += n;
    }
    return sent;
}

int CHUXPOP3Connection::Receive(void* buffer, int size) {
    if (!m_bUseTls) return m_socket.Receive(buffer, size, 0);
    const int n = m_ssl.Receive(buffer, size);
    if (n > 0) return n;
    if (m_ssl.GetSSL() && SSL_get_error(m_ssl.GetSSL(), n) == SSL_ERROR_WANT_READ) return n < 0 ? n : -1;
    ThrowPop3Exception(IDS_SSL_RECEIVE_FAILED, FACILITY_ITF, GetSSLErrorText());
}

void CHUXPOP3Connection::Close() {
    // The TLS connection (if any) is freed before its socket closes.
    m_ssl.Close();
    m_socket.Close();
}

bool CHUXPOP3Connection::IsReadable(DWORD milliseconds) {
    return m_bUseTls ? m_ssl.IsReadable(milliseconds) : m_socket.IsReadable(milliseconds);
}

CString CHUXPOP3Connection::GetSSLErrorText() {
    CString text;
    char buffer[1024];
    while (unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += CString(static_cast<const char*>(buffer));
        text += u"\r\n";
    }
    return text;
}

void CHUXPOP3Connection::ConnectDirect(LPCTSTR host, int port) {
    if (!m_bUseTls) {
        m_socket.SetName(m_sBindAddress);
        m_socket.Connect(host, static_cast<UINT>(port), SOCK_STREAM);
        return;
    }
    m_tlsContext.Attach(SSL_CTX_new(TLS_client_method()));
    if (!m_ssl.Create(m_tlsContext, &m_socket))
        ThrowPop3Exception(IDS_SSL_CREATE_FAILED, FACILITY_ITF, GetSSLErrorText());
    // The POP3 time-out also bounds the handshake and every TLS record.
    m_ssl.SetIoTimeout(m_dwTimeout);
    if (!m_ssl.Connect(host, static_cast<UINT>(port), SOCK_STREAM))
        ThrowPop3Exception(IDS_SSL_CONNECT_FAILED, FACILITY_ITF, GetSSLErrorText());
}

// ---- replies ------------------------------------------------------------

void CHUXPOP3Connection::SendCommand(const CStringA& command) {
    try {
        Send(command.GetString(), command.GetLength());
    } catch (CWSocketException* e) {
        const int code = e->m_nError;
        e->Delete();
        ThrowPop3Exception(static_cast<DWORD>(code), FACILITY_WIN32, CString());
    }
}

bool CHUXPOP3Connection::IsPositive(const CByteArray& buffer) {
    return buffer.GetSize() >= 3 && std::memcmp(buffer.GetData(), "+OK", 3) == 0;
}

void CHUXPOP3Connection::SetLastResponse(const CByteArray& buffer, bool firstLineOnly) {
    const BYTE* data = buffer.GetData();
    const size_t size = static_cast<size_t>(buffer.GetSize());
    if (!firstLineOnly) {
        m_sLastResponse = Widen(data, size);
        return;
    }
    const BYTE* cr = static_cast<const BYTE*>(std::memchr(data, '\r', size));
    m_sLastResponse = cr ? Widen(data, static_cast<size_t>(cr - data)) : CString();
}

CString CHUXPOP3Connection::BodyText(const CByteArray& buffer) {
    const BYTE* data = buffer.GetData();
    const size_t size = static_cast<size_t>(buffer.GetSize());
    const BYTE* lf = static_cast<const BYTE*>(std::memchr(data, '\n', size));
    if (!lf) return CString();
    return Widen(lf + 1, size - static_cast<size_t>(lf + 1 - data));
}

bool CHUXPOP3Connection::ReadReply(CByteArray& buffer, const char* terminator, bool firstLineOnly, size_t cap) {
    std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[static_cast<size_t>(m_nReceiveChunk)]);
    if (!chunk) ThrowPop3Exception(ERROR_OUTOFMEMORY, FACILITY_WIN32, CString());
    const size_t termLength = std::strlen(terminator);
    const bool multiLine = std::strcmp(terminator, kLineEnd) != 0;
    const BYTE* const termBegin = reinterpret_cast<const BYTE*>(terminator);
    bool statusLineSeen = false;

    for (;;) {
        int received;
        try {
            if (!IsReadable(m_dwTimeout)) {
                SetLastResponse(buffer, firstLineOnly);
                return false;
            }
            received = Receive(chunk.get(), m_nReceiveChunk);
        } catch (CWSocketException* e) {
            const int code = e->m_nError;
            e->Delete();
            ThrowPop3Exception(static_cast<DWORD>(code), FACILITY_WIN32, CString());
        }
        if (received == 0) ThrowPop3Exception(IDS_POP3_GRACEFUL_DISCONNECT, FACILITY_ITF, m_sLastResponse);
        if (received < 0) continue;  // TLS: no whole record yet

        const size_t before = static_cast<size_t>(buffer.GetSize());
        try {
            AppendBytes(buffer, chunk.get(), static_cast<size_t>(received));
        } catch (const std::bad_alloc&) {
            ThrowPop3Exception(ERROR_OUTOFMEMORY, FACILITY_WIN32, CString());
        }
        const BYTE* data = buffer.GetData();
        const size_t size = static_cast<size_t>(buffer.GetSize());
        // Search from where a terminator split over two receives can start.
        const size_t from = before >= termLength - 1 ? before - (termLength - 1) : 0;
        const BYTE* hit = std::search(data + from, data + size, termBegin, termBegin + termLength);
        if (hit != data + size) {
            // The reply ends at its terminator; whatever follows is no part of it.
            buffer.SetSize(static_cast<INT_PTR>(hit - data + termLength));
            SetLastResponse(buffer, firstLineOnly);
            return true;
        }
        if (multiLine && !statusLineSeen) {
            // A status line that is not positive has no data lines after it.
            // The line end is looked for in the new bytes only, and a status
            // line longer than a line reply may be is not waited out.
            const size_t lineFrom = before > 0 ? before - 1 : 0;
            const BYTE* crlf = std::search(data + lineFrom, data + size, termBegin, termBegin + 2);
            if (crlf != data + size) {
                statusLineSeen = true;
                if (!IsPositive(buffer)) {
                    buffer.SetSize(static_cast<INT_PTR>(crlf - data + 2));
                    SetLastResponse(buffer, firstLineOnly);
                    return true;
                }
            } else if (size > kLineReplyCap) {
                SetLastResponse(buffer, true);
                return false;
            }
        }
        if (size > cap) {
            SetLastResponse(buffer, true);
            return false;
        }
    }
}

bool CHUXPOP3Connection::ReadStatusReply(CString& replyText) {
    CHUXPOP3Buffer buffer;
    PrepareBuffer(buffer, 1024);
    const bool ok = ReadReply(buffer, kLineEnd, false);
    replyText = m_sLastResponse;
    return ok && IsPositive(buffer);
}

bool CHUXPOP3Connection::ReadStatusReply() {
    CString ignored;
    return ReadStatusReply(ignored);
}

// ---- session ------------------------------------------------------------

void CHUXPOP3Connection::DisconnectAfterFailure() {
    try {
        Disconnect(TRUE);
    } catch (CHUXPOP3Exception* e) {
        e->Delete();
    }
}

void CHUXPOP3Connection::Connect(LPCTSTR host, LPCTSTR user, LPCTSTR password, int port, BOOL apop, BOOL useTls) {
    m_bUseTls = useTls != FALSE;
    try {
        ConnectDirect(host, port);
    } catch (CWSocketException* e) {
        const int code = e->m_nError;
        e->Delete();
        DisconnectAfterFailure();
        ThrowPop3Exception(static_cast<DWORD>(code), FACILITY_WIN32, CString());
    }
    m_bConnected = true;

    try {
        CString greeting;
        if (!ReadStatusReply(greeting)) ThrowPop3Exception(IDS_POP3_UNEXPECTED_LOGIN, FACILITY_ITF, m_sLastResponse);

        CString timeStamp;
        const int open = greeting.Find(u'<');
        const int close = greeting.Find(u'>');
        if (open >= 0 && close > open) timeStamp = greeting.Mid(open, close - open + 1);

        CSecureStringA userA(user);
        CSecureStringA passwordA(password);
        CSecureStringA command;
        if (!apop) {
            CredentialCommand(command, "USER", userA);
            SendCommand(command);
            WipeStringA(command);
            if (!ReadStatusReply()) ThrowPop3Exception(IDS_POP3_UNEXPECTED_LOGIN, FACILITY_ITF, m_sLastResponse);
            CredentialCommand(command, "PASS", passwordA);
            SendCommand(command);
            WipeStringA(command);
            if (!ReadStatusReply()) ThrowPop3Exception(IDS_POP3_UNEXPECTED_LOGIN, FACILITY_ITF, m_sLastResponse);
        } else {
            if (timeStamp.IsEmpty()) ThrowPop3Exception(IDS_POP3_UNEXPECTED_LOGIN, FACILITY_ITF, m_sLastResponse);
            CSecureStringA secret(timeStamp);
            secret.Preallocate(secret.GetLength() + passwordA.GetLength());
            secret += passwordA;
            CHUXMD5 md5;
            CHUXMD5Hash digest;
            if (!md5.Hash(reinterpret_cast<const BYTE*>(secret.GetString()), static_cast<DWORD>(secret.GetLength()),
                          digest))
                ThrowPop3Exception(GetLastError(), FACILITY_WIN32, CString());
            CredentialCommand(command, "APOP", userA, CStringA(digest.Format(false)));
            SendCommand(command);
            WipeStringA(command);
            if (!ReadStatusReply()) ThrowPop3Exception(IDS_POP3_UNEXPECTED_LOGIN, FACILITY_ITF, m_sLastResponse);
        }
    } catch (CWSocketException* e) {
        const int code = e->m_nError;
        e->Delete();
        DisconnectAfterFailure();
        ThrowPop3Exception(static_cast<DWORD>(code), FACILITY_WIN32, CString());
    } catch (CHUXPOP3Exception* e) {
        const HRESULT hr = e->m_hr;
        const CString response = e->m_sLastResponse;
        e->Delete();
        DisconnectAfterFailure();
        ThrowPop3Exception(hr, response);
    }
}

void CHUXPOP3Connection::Disconnect(BOOL graceful) {
    bool failed = false;
    HRESULT hr = 0;
    CString response;
    if (m_bConnected) {
        if (graceful) {
            try {
                Send("QUIT\r\n", 6);
            } catch (CWSocketException* e) {
                hr = CTransportException::MakeTransportCode(static_cast<DWORD>(e->m_nError), FACILITY_WIN32);
                failed = true;
                e->Delete();
            }
            if (!ReadStatusReply()) {
                hr = CTransportException::MakeTransportCode(IDS_POP3_UNEXPECTED_QUIT, FACILITY_ITF);
                failed = true;
                response = m_sLastResponse;
            }
        }
        m_bConnected = false;
    }
    Close();
    m_bListDone = m_bStatDone = m_bUidlDone = false;
    m_adwMessageSizes.RemoveAll();
    m_asMessageIds.RemoveAll();
    if (failed) ThrowPop3Exception(hr, response);
}

void CHUXPOP3Connection::Statistics(int& count, int& mailboxSize) {
    SendCommand("STAT\r\n");
    ReadStatReply(count, mailboxSize);
    m_bStatDone = true;
}

void CHUXPOP3Connection::ReadStatReply(int& count, int& mailboxSize) {
    CHUXPOP3Buffer buffer;
    PrepareBuffer(buffer, 128);
    if (!ReadReply(buffer, kLineEnd, false)) ThrowPop3Exception(IDS_POP3_FAILED_STAT, FACILITY_ITF, m_sLastResponse);
    if (!IsPositive(buffer)) ThrowPop3Exception(IDS_POP3_UNEXPECTED_STAT, FACILITY_ITF, m_sLastResponse);
    int pos = 3;
    const CString countText = m_sLastResponse.Tokenize(u" \t", pos);
    if (pos < 0 || countText.IsEmpty()) ThrowPop3Exception(IDS_POP3_UNEXPECTED_STAT, FACILITY_ITF, m_sLastResponse);
    const CString sizeText = m_sLastResponse.Tokenize(u" \t\r\n", pos);
    if (pos < 0 || sizeText.IsEmpty()) ThrowPop3Exception(IDS_POP3_UNEXPECTED_STAT, FACILITY_ITF, m_sLastResponse);
    count = DecimalValue(countText);
    m_nMessageCount = count;
    mailboxSize = DecimalValue(sizeText);
}

void CHUXPOP3Connection::EnsureStatistics() {
    if (m_bStatDone) return;
    int count, size;
    Statistics(count, size);
}

std::vector<CString> CHUXPOP3Connection::ReadListing(int count, UINT failedId, UINT unexpectedId) {
    CHUXPOP3Buffer buffer;
    PrepareBuffer(buffer, static_cast<unsigned long long>(std::max(count, 0)) * 14 + 100);
    if (!ReadReply(buffer, kEndOfData, false, kListingReplyCap))
        ThrowPop3Exception(failedId, FACILITY_ITF, m_sLastResponse);
    if (!IsPositive(buffer)) ThrowPop3Exception(unexpectedId, FACILITY_ITF, m_sLastResponse);
    const CString body = BodyText(buffer);
    if (body.IsEmpty()) ThrowPop3Exception(unexpectedId, FACILITY_ITF, m_sLastResponse);
    return ListingLines(body);
}

void CHUXPOP3Connection::List() {
    EnsureStatistics();
    SendCommand("LIST\r\n");
    ReadListReply(m_nMessageCount);
    m_bListDone = true;
}

void CHUXPOP3Connection::ReadListReply(int count) {
    const std::vector<CString> lines = ReadListing(count, IDS_POP3_FAILED_LIST, IDS_POP3_UNEXPECTED_LIST);
    m_adwMessageSizes.RemoveAll();
    // One line per message: its number and its size; further tokens are
    // ignored. The i-th line is message i + 1.
    CDWordArray sizes;
    for (const CString& line : lines) {
        int pos = 0;
        const CString number = line.Tokenize(u" \t", pos);
        const CString size = pos < 0 ? CString() : line.Tokenize(u" \t", pos);
        DWORD n = 0, value = 0;
        if (!ParseUnsigned(number, n) || !ParseUnsigned(size, value))
            ThrowPop3Exception(IDS_POP3_UNEXPECTED_LIST, FACILITY_ITF, m_sLastResponse);
        sizes.Add(value);
    }
    if (count < 0 || sizes.GetSize() != count)
        ThrowPop3Exception(IDS_POP3_UNEXPECTED_LIST, FACILITY_ITF, m_sLastResponse);
    m_adwMessageSizes.Copy(sizes);
}

void CHUXPOP3Connection::UIDL() {
    EnsureStatistics();
    SendCommand("UIDL\r\n");
    ReadUidlReply(m_nMessageCount);
    m_bUidlDone = true;
}

void CHUXPOP3Connection::ReadUidlReply(int count) {
    const std::vector<CString> lines = ReadListing(count, IDS_POP3_FAILED_UIDL, IDS_POP3_UNEXPECTED_UIDL);
    m_asMessageIds.RemoveAll();
    CStringArray ids;
    for (const CString& line : lines) {
        // Number and id are separated by spaces only: a tab belongs to the
        // id, as it always has, so ids stored from earlier sessions match.
        int pos = 0;
        const CString number = line.Tokenize(u" ", pos);
        const CString id = pos < 0 ? CString() : line.Tokenize(u" ", pos);
        DWORD n = 0;
        if (!ParseUnsigned(number, n) || id.IsEmpty())
            ThrowPop3Exception(IDS_POP3_UNEXPECTED_UIDL, FACILITY_ITF, m_sLastResponse);
        ids.Add(id);
    }
    if (count < 0 || ids.GetSize() != count)
        ThrowPop3Exception(IDS_POP3_UNEXPECTED_UIDL, FACILITY_ITF, m_sLastResponse);
    m_asMessageIds.Copy(ids);
}

DWORD CHUXPOP3Connection::GetMessageSize(int n) {
    if (!m_bListDone) List();
    if (n < 1 || n > m_adwMessageSizes.GetSize())
        ThrowPop3Exception(ERROR_INVALID_PARAMETER, FACILITY_WIN32, CString());
    return m_adwMessageSizes[n - 1];
}

CString CHUXPOP3Connection::GetMessageUID(int n) {
    if (!m_bUidlDone) UIDL();
    if (n < 1 || n > m_asMessageIds.GetSize()) ThrowPop3Exception(ERROR_INVALID_PARAMETER, FACILITY_WIN32, CString());
    return m_asMessageIds[n - 1];
}

int CHUXPOP3Connection::FindMessageByUID(LPCTSTR id) {
    if (!m_bUidlDone) UIDL();
    for (INT_PTR i = 0; i < m_asMessageIds.GetSize(); ++i)
        if (m_asMessageIds[i] == id) return static_cast<int>(i + 1);
    return -1;
}

void CHUXPOP3Connection::Retrieve(int n, CByteArray& message) {
    const DWORD size = GetMessageSize(n);
    CStringA command;
    command.Format("RETR %d\r\n", n);
    SendCommand(command);
    ReadMessageReply(message, size);
}

void CHUXPOP3Connection::Top(int n, CByteArray& header) {
    const DWORD size = GetMessageSize(n);
    CStringA command;
    command.Format("TOP %d 0\r\n", n);
    SendCommand(command);
    ReadMessageReply(header, size);
}

void CHUXPOP3Connection::ReadMessageReply(CByteArray& message, DWORD size) {
    // The reply is read straight into the caller's buffer, and the status
    // line and end line are cut off in place: one copy of a large message.
    // LIST counts the message without its transparency dots: leave room for
    // them too, so an honest size is read without growing the buffer.
    PrepareBuffer(message, static_cast<unsigned long long>(size) + size / 8 + 4096);
    if (!ReadReply(message, kEndOfData, true, kMessageReplyCap)) {
        message.RemoveAll();
        ThrowPop3Exception(IDS_POP3_FAILED_RETR, FACILITY_ITF, m_sLastResponse);
    }
    if (!IsPositive(message)) {
        message.RemoveAll();
        ThrowPop3Exception(IDS_POP3_UNEXPECTED_RETR, FACILITY_ITF, m_sLastResponse);
    }
    const BYTE* data = message.GetData();
    const size_t total = static_cast<size_t>(message.GetSize());
    const BYTE* lf = static_cast<const BYTE*>(std::memchr(data, '\n', total));
    const size_t bodyStart = lf ? static_cast<size_t>(lf - data) + 1 : total;
    const size_t bodyLength = total - bodyStart;
    if (bodyLength <= 5) {
        message.RemoveAll();
        return;
    }
    message.SetSize(static_cast<INT_PTR>(total - 5));
    message.RemoveAt(0, static_cast<INT_PTR>(bodyStart));
}

void CHUXPOP3Connection::Delete(int n) {
    if (!m_bListDone) List();
    CStringA command;
    command.Format("DELE %d\r\n", n);
    SendCommand(command);
    if (!ReadStatusReply()) ThrowPop3Exception(IDS_POP3_UNEXPECTED_DELE, FACILITY_ITF, m_sLastResponse);
}

bool CHUXPOP3Connection::Reset() {
    SendCommand("RSET\r\n");
    if (!ReadStatusReply()) ThrowPop3Exception(IDS_POP3_UNEXPECTED_RSET, FACILITY_ITF, m_sLastResponse);
    return true;
}

bool CHUXPOP3Connection::Noop() {
    SendCommand("NOOP\r\n");
    if (!ReadStatusReply()) ThrowPop3Exception(IDS_POP3_UNEXPECTED_NOOP, FACILITY_ITF, m_sLastResponse);
    return true;
}
