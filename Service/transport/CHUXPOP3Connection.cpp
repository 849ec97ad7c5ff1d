#include "Service/transport/CHUXPOP3Connection.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Service/transport/CHUXMD5.h"
#include "Service/transport/CSecureStringA.h"
#include "Service/transport/ReplyDeadline.h"
#include "Service/transport/TransportStrings.h"
#include "platform/strings/WipeString.h"

using namespace kbo::transport;

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kEndOfData[] = "\r\n.\r\n";
// The longest wait for the answer to QUIT after a failure: the failure
// already cost its time-out, and the server owes nothing more.
constexpr DWORD kQuitWaitAfterFailureMs = 2000;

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

// One line of a listing, as bytes without its line end.
struct Line {
    const BYTE* data;
    size_t length;
};

// The next token of a line: the delimiters at pos are skipped, then the
// token runs to the next delimiter (or the end).
Line NextToken(const Line& line, size_t& pos, const char* delimiters) {
    auto isDelimiter = [&](BYTE b) { return b != 0 && std::strchr(delimiters, b) != nullptr; };
    while (pos < line.length && isDelimiter(line.data[pos])) ++pos;
    const size_t begin = pos;
    while (pos < line.length && !isDelimiter(line.data[pos])) ++pos;
    return {line.data + begin, pos - begin};
}

// A token of decimal digits only and its value, held at the largest 64-bit
// value when it is larger still; false for anything else (a sign included).
bool ParseDigits(const Line& token, unsigned long long& value) {
    if (token.length == 0) return false;
    constexpr unsigned long long kMax = ~0ull;
    unsigned long long v = 0;
    for (size_t i = 0; i < token.length; ++i) {
        const BYTE c = token.data[i];
        if (c < '0' || c > '9') return false;
        const unsigned digit = c - '0';
        v = v > (kMax - digit) / 10 ? kMax : v * 10 + digit;
    }
    value = v;
    return true;
}

// A token of decimal digits only whose value is at most max; false for
// anything else. A value that does not fit is refused, never held to max.
bool ParseNumber(const Line& token, unsigned long long max, unsigned long long& value) {
    unsigned long long v = 0;
    if (!ParseDigits(token, v) || v > max) return false;
    value = v;
    return true;
}

// Empties a reply buffer and reserves room for the reply the command
// expects, without filling it. The room is computed in 64 bits and held to
// a cap, so no number from the server decides how much is reserved.
void PrepareBuffer(CByteArray& buffer, unsigned long long room) {
    buffer.RemoveAll();
    buffer.SetSize(0, static_cast<INT_PTR>(std::min<unsigned long long>(room, CHUXPOP3Connection::kPreallocationCap)));
}

void AppendBytes(CByteArray& buffer, const BYTE* bytes, size_t count) {
    const INT_PTR old = buffer.GetSize();
    // The first append takes the room PrepareBuffer chose; later growth
    // doubles, so a reply larger than the room is not copied once per step.
    buffer.SetSize(old + static_cast<INT_PTR>(count), old == 0 ? -1 : 0);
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

// The growth step of a result list: the announced count, held to a bound,
// so a huge count reserves nothing it will not need.
INT_PTR ListGrowth(int count) { return static_cast<INT_PTR>(std::clamp(count, 1, 1 << 16)); }

}  // namespace

CHUXPOP3Connection::~CHUXPOP3Connection() {
    if (m_bConnected) DisconnectAfterFailure();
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

template <class F>
void CHUXPOP3Connection::OpenTls(UINT failedId, F&& connect) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // A renegotiation asked by the server is refused: each one would start
    // a handshake of its own inside a reply.
    if (context) SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    m_tlsContext.Attach(context);
    if (!m_ssl.Create(m_tlsContext, &m_socket))
        ThrowPop3Exception(IDS_SSL_CREATE_FAILED, FACILITY_ITF, GetSSLErrorText());
    // The POP3 time-out also bounds the connect, the handshake as a whole
    // and every TLS send.
    m_ssl.SetIoTimeout(m_dwTimeout);
    if (!connect()) ThrowPop3Exception(failedId, FACILITY_ITF, GetSSLErrorText());
}

void CHUXPOP3Connection::ConnectDirect(LPCTSTR host, int port) {
    // The time-out bounds the TCP connect too: a server whose accept queue
    // is full never answers it.
    if (!m_bUseTls) {
        m_socket.SetName(m_sBindAddress);
        m_socket.ConnectWithTimeout(host, static_cast<UINT>(port), m_dwTimeout);
        return;
    }
    OpenTls(IDS_SSL_CONNECT_FAILED, [&] { return m_ssl.Connect(host, static_cast<UINT>(port), SOCK_STREAM); });
}

void CHUXPOP3Connection::TunnelSocks4(LPCTSTR host, int port, LPCTSTR proxyServer, int proxyPort, DWORD timeoutMs) {
    // SOCKS4 connects the socket made here, unbound.
    m_socket.Create(FALSE, FALSE);
    const auto tunnel = [&](auto& transport) {
        return transport.TunnelSocks4(host, static_cast<UINT>(port), proxyServer, static_cast<UINT>(proxyPort),
                                      timeoutMs);
    };
    if (m_bUseTls)
        OpenTls(IDS_SSL_SOCKS4_FAILED, [&] { return tunnel(m_ssl); });
    else
        tunnel(m_socket);
}

void CHUXPOP3Connection::TunnelSocks5(LPCTSTR host, int port, LPCTSTR proxyServer, int proxyPort, LPCTSTR userName,
                                      LPCTSTR password, DWORD timeoutMs, BOOL udp) {
    const auto tunnel = [&](auto& transport) {
        return transport.TunnelSocks5(host, static_cast<UINT>(port), proxyServer, static_cast<UINT>(proxyPort),
                                      userName, password, timeoutMs, udp);
    };
    if (m_bUseTls) {
        OpenTls(IDS_SSL_SOCKS5_FAILED, [&] { return tunnel(m_ssl); });
    } else {
        m_socket.SetName(m_sBindAddress);
        tunnel(m_socket);
    }
}

void CHUXPOP3Connection::TunnelHttpConnect(LPCTSTR host, int port, LPCTSTR proxyServer, int proxyPort, CStringA& reply,
                                           LPCTSTR userName, LPCTSTR password, DWORD timeoutMs, LPCTSTR userAgent) {
    const auto tunnel = [&](auto& transport) {
        return transport.TunnelHttpConnect(host, static_cast<UINT>(port), proxyServer, static_cast<UINT>(proxyPort),
                                           reply, userName, password, timeoutMs, userAgent);
    };
    if (m_bUseTls) {
        OpenTls(IDS_SSL_HTTP_FAILED, [&] { return tunnel(m_ssl); });
    } else {
        m_socket.SetName(m_sBindAddress);
        tunnel(m_socket);
    }
}

void CHUXPOP3Connection::OpenTransport(LPCTSTR host, int port) {
    m_proxy.Open(
        host, port, m_dwTimeout, [&](auto... a) { ConnectDirect(a...); }, [&](auto... a) { TunnelSocks4(a...); },
        [&](auto... a) { TunnelSocks5(a...); }, [&](auto&&... a) { TunnelHttpConnect(a...); },
        [] { ThrowPop3Exception(ERROR_INVALID_PARAMETER, FACILITY_WIN32, CString()); });
}

// ---- replies ------------------------------------------------------------

void CHUXPOP3Connection::SendCommand(const CStringA& command) {
    try {
        WithSocketFailureAs<CHUXPOP3Exception>([&] { return Send(command.GetString(), command.GetLength()); });
    } catch (CHUXPOP3Exception*) {
        m_bBroken = true;
        throw;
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
    const BYTE* cr = size ? static_cast<const BYTE*>(std::memchr(data, '\r', size)) : nullptr;
    m_sLastResponse = cr ? Widen(data, static_cast<size_t>(cr - data)) : CString();
}

int CHUXPOP3Connection::ReceivePiece(BYTE* chunk, ReplyDeadline& deadline) {
    for (;;) {
        const DWORD wait = deadline.RemainingMs();
        if (wait == 0) return 0;
        const int received = WithSocketFailureAs<CHUXPOP3Exception>(
            [&] { return IsReadable(wait) ? Receive(chunk, m_nReceiveChunk) : -1; });
        if (received == 0) return kClosed;
        if (received < 0) continue;  // nothing yet, or TLS without a whole record
        deadline.Received(static_cast<size_t>(received));
        return received;
    }
}

bool CHUXPOP3Connection::ReadReply(CByteArray& buffer, const char* terminator, bool firstLineOnly, size_t cap,
                                   bool growingDeadline) {
    std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[static_cast<size_t>(m_nReceiveChunk)]);
    if (!chunk) ThrowPop3Exception(ERROR_OUTOFMEMORY, FACILITY_WIN32, CString());
    const size_t termLength = std::strlen(terminator);
    const bool multiLine = std::strcmp(terminator, kLineEnd) != 0;
    const BYTE* const termBegin = reinterpret_cast<const BYTE*>(terminator);
    bool statusLineSeen = false;
    ReplyDeadline deadline(m_dwTimeout, growingDeadline);
    // Until the reply is whole, the session is out of step with the server.
    m_bBroken = true;

    for (;;) {
        const int received = ReceivePiece(chunk.get(), deadline);
        if (received == kClosed) {
            // What this reply brought, never an earlier reply's text: the
            // status line, or the bytes of one that did not end; nothing
            // when no byte came.
            SetLastResponse(buffer, firstLineOnly && statusLineSeen);
            ThrowPop3Exception(IDS_POP3_GRACEFUL_DISCONNECT, FACILITY_ITF, m_sLastResponse);
        }
        if (received == 0) {
            SetLastResponse(buffer, firstLineOnly);
            return false;
        }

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
            m_bBroken = false;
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
                    m_bBroken = false;
                    return true;
                }
            } else if (size > kLineReplyCap) {
                m_sLastResponse = CTransportException::ShownText(data, size);
                return false;
            }
        }
        if (size > cap) {
            // What arrived is shown: a line without its end has no first line.
            if (!multiLine || !statusLineSeen)
                m_sLastResponse = CTransportException::ShownText(data, size);
            else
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

void CHUXPOP3Connection::ResetSession() {
    m_bConnected = false;
    m_bBroken = false;
    Close();
    m_nMessageCount = 0;
    m_bListDone = m_bStatDone = m_bUidlDone = false;
    ClearSizes();
    ClearIds();
}

void CHUXPOP3Connection::ClearSizes() {
    m_adwMessageSizes.RemoveAll();
    m_aWideSizes.clear();
    m_aWideSizes.shrink_to_fit();
}

void CHUXPOP3Connection::ClearIds() {
    m_sIdBytes.clear();
    m_sIdBytes.shrink_to_fit();
    m_aIdEnds.clear();
    m_aIdEnds.shrink_to_fit();
}

CString CHUXPOP3Connection::IdAt(size_t i) const {
    const size_t begin = i == 0 ? 0 : m_aIdEnds[i - 1];
    return Widen(reinterpret_cast<const BYTE*>(m_sIdBytes.data()) + begin, m_aIdEnds[i] - begin);
}

void CHUXPOP3Connection::DisconnectAfterFailure() {
    const DWORD timeout = m_dwTimeout;
    m_dwTimeout = std::min(m_dwTimeout, kQuitWaitAfterFailureMs);
    try {
        Disconnect(TRUE);
    } catch (CHUXPOP3Exception* e) {
        const ExceptionPtr<CHUXPOP3Exception> dropped(e);
    }
    m_dwTimeout = timeout;
}

void CHUXPOP3Connection::Connect(LPCTSTR host, LPCTSTR user, LPCTSTR password, int port, BOOL apop, BOOL useTls) {
    // Nothing of an earlier session (its transport, its lists) carries over.
    ResetSession();
    m_bUseTls = useTls != FALSE;
    try {
        WithSocketFailureAs<CHUXPOP3Exception>([&] { OpenTransport(host, port); });
    } catch (CHUXPOP3Exception*) {
        Close();
        throw;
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
    } catch (CHUXPOP3Exception*) {
        DisconnectAfterFailure();
        throw;
    }
}

void CHUXPOP3Connection::Disconnect(BOOL graceful) {
    HRESULT hr = S_OK;
    CString response;
    // A session whose transport already failed (a time-out, a close, a
    // reset) has nothing more to say to the server: it is only closed.
    if (m_bConnected && graceful && !m_bBroken) {
        try {
            SendCommand("QUIT\r\n");
            if (!ReadStatusReply()) {
                hr = CTransportException::MakeTransportCode(IDS_POP3_UNEXPECTED_QUIT, FACILITY_ITF);
                response = m_sLastResponse;
            }
        } catch (CHUXPOP3Exception* e) {
            const ExceptionPtr<CHUXPOP3Exception> failure(e);
            hr = failure->m_hr;
            response = failure->m_sLastResponse;
        }
    }
    // Closed and cleared whatever QUIT gave: a later session on this object
    // never sees this one's connection or lists.
    ResetSession();
    if (hr != S_OK) ThrowPop3Exception(hr, response);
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

void CHUXPOP3Connection::ReadListing(UINT failedId, UINT unexpectedId,
                                     const std::function<void(const BYTE*, size_t)>& take) {
    std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[static_cast<size_t>(m_nReceiveChunk)]);
    if (!chunk) ThrowPop3Exception(ERROR_OUTOFMEMORY, FACILITY_WIN32, CString());
    // Lines are taken as they arrive: only the unfinished one is kept, so
    // a listing costs its results, not a copy of its bytes as well.
    std::vector<BYTE> pending;
    // The last response is the reply's text, held to a line reply's cap.
    std::vector<BYTE> head;
    auto setLastResponse = [&] {
        m_sLastResponse = Widen(head.data(), head.size());
        if (head.size() == kLineReplyCap) m_sLastResponse += u"...";
    };
    size_t total = 0;
    bool statusLineSeen = false;
    ReplyDeadline deadline(m_dwTimeout, true);
    m_bBroken = true;

    for (;;) {
        const int received = ReceivePiece(chunk.get(), deadline);
        if (received <= 0) {
            setLastResponse();
            ThrowPop3Exception(received == kClosed ? IDS_POP3_GRACEFUL_DISCONNECT : failedId, FACILITY_ITF,
                               m_sLastResponse);
        }
        total += static_cast<size_t>(received);
        if (total > kListingReplyCap) {
            setLastResponse();
            ThrowPop3Exception(failedId, FACILITY_ITF, m_sLastResponse);
        }
        pending.insert(pending.end(), chunk.get(), chunk.get() + received);
        head.insert(head.end(), chunk.get(),
                    chunk.get() + std::min(static_cast<size_t>(received), kLineReplyCap - head.size()));

        size_t pos = 0;
        while (const BYTE* lf =
                   static_cast<const BYTE*>(std::memchr(pending.data() + pos, '\n', pending.size() - pos))) {
            Line line{pending.data() + pos, static_cast<size_t>(lf - (pending.data() + pos))};
            pos += line.length + 1;
            if (line.length > 0 && line.data[line.length - 1] == '\r') --line.length;
            if (!statusLineSeen) {
                statusLineSeen = true;
                if (line.length < 3 || std::memcmp(line.data, "+OK", 3) != 0) {
                    // A refusal is one line: the session is still in step.
                    m_sLastResponse = Widen(pending.data(), pos);
                    m_bBroken = false;
                    ThrowPop3Exception(unexpectedId, FACILITY_ITF, m_sLastResponse);
                }
                continue;
            }
            if (line.length == 1 && line.data[0] == '.') {
                // Bytes after the end line are no part of the reply.
                head.resize(std::min(head.size(), total - (pending.size() - pos)));
                setLastResponse();
                m_bBroken = false;
                return;
            }
            take(line.data, line.length);
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pos));
        if (pending.size() > kLineReplyCap)
            ThrowPop3Exception(statusLineSeen ? unexpectedId : failedId, FACILITY_ITF,
                               CTransportException::ShownText(pending.data(), pending.size()));
    }
}

void CHUXPOP3Connection::List() {
    EnsureStatistics();
    SendCommand("LIST\r\n");
    ReadListReply(m_nMessageCount);
    m_bListDone = true;
}

void CHUXPOP3Connection::ReadListReply(int count) {
    ClearSizes();
    m_adwMessageSizes.SetSize(0, ListGrowth(count));
    // One line per message: its number, which must be the next one, and its
    // size, decimal digits; further tokens are ignored. More lines than
    // STAT announced are refused as they arrive. A size beyond 32 bits is
    // a message no RETR can bring, not a broken listing: its entry holds
    // 0xFFFFFFFF and the size is kept in full for the log.
    auto refuse = [this](const Line& line) {
        ClearSizes();
        ThrowPop3Exception(IDS_POP3_UNEXPECTED_LIST, FACILITY_ITF,
                           CTransportException::ShownText(line.data, line.length));
    };
    try {
        ReadListing(IDS_POP3_FAILED_LIST, IDS_POP3_UNEXPECTED_LIST, [&](const BYTE* bytes, size_t length) {
            const Line line{bytes, length};
            size_t pos = 0;
            const Line number = NextToken(line, pos, " \t");
            const Line size = NextToken(line, pos, " \t");
            unsigned long long n = 0, value = 0;
            const auto expected = static_cast<unsigned long long>(m_adwMessageSizes.GetSize()) + 1;
            if (expected > static_cast<unsigned long long>(std::max(count, 0)) || !ParseNumber(number, expected, n) ||
                n != expected || !ParseDigits(size, value))
                refuse(line);
            if (value > 0xFFFFFFFFull) m_aWideSizes.emplace_back(static_cast<int>(n), value);
            m_adwMessageSizes.Add(static_cast<DWORD>(std::min(value, 0xFFFFFFFFull)));
        });
    } catch (CHUXPOP3Exception*) {
        ClearSizes();
        throw;
    }
    if (count < 0 || m_adwMessageSizes.GetSize() != count) {
        ClearSizes();
        ThrowPop3Exception(IDS_POP3_UNEXPECTED_LIST, FACILITY_ITF, m_sLastResponse);
    }
}

void CHUXPOP3Connection::UIDL() {
    EnsureStatistics();
    SendCommand("UIDL\r\n");
    ReadUidlReply(m_nMessageCount);
    m_bUidlDone = true;
}

void CHUXPOP3Connection::ReadUidlReply(int count) {
    ClearIds();
    // Room for what the count announces, held to what the byte cap allows.
    const auto announced = static_cast<size_t>(std::max(count, 0));
    m_aIdEnds.reserve(std::min(announced, kListingReplyCap / 5));
    m_sIdBytes.reserve(std::min(announced * 16, kListingReplyCap));
    auto refuse = [this](const Line& line) {
        ClearIds();
        ThrowPop3Exception(IDS_POP3_UNEXPECTED_UIDL, FACILITY_ITF,
                           CTransportException::ShownText(line.data, line.length));
    };
    try {
        ReadListing(IDS_POP3_FAILED_UIDL, IDS_POP3_UNEXPECTED_UIDL, [&](const BYTE* bytes, size_t length) {
            const Line line{bytes, length};
            // Number and id are separated by spaces. An id is kept exactly
            // as sent: one with a byte outside 0x21-0x7E (a tab, a NUL, a
            // control or 8-bit character) is refused rather than altered,
            // so two different ids can never become one.
            size_t pos = 0;
            const Line number = NextToken(line, pos, " ");
            const Line id = NextToken(line, pos, " ");
            unsigned long long n = 0;
            const auto expected = static_cast<unsigned long long>(m_aIdEnds.size()) + 1;
            if (expected > static_cast<unsigned long long>(std::max(count, 0)) || !ParseNumber(number, expected, n) ||
                n != expected || id.length == 0)
                refuse(line);
            for (size_t i = 0; i < id.length; ++i)
                if (id.data[i] < 0x21 || id.data[i] > 0x7E) refuse(line);
            m_sIdBytes.append(reinterpret_cast<const char*>(id.data), id.length);
            m_aIdEnds.push_back(static_cast<uint32_t>(m_sIdBytes.size()));
        });
    } catch (CHUXPOP3Exception*) {
        ClearIds();
        throw;
    }
    if (count < 0 || m_aIdEnds.size() != announced) {
        ClearIds();
        ThrowPop3Exception(IDS_POP3_UNEXPECTED_UIDL, FACILITY_ITF, m_sLastResponse);
    }
}

DWORD CHUXPOP3Connection::GetMessageSize(int n) {
    if (!m_bListDone) List();
    if (n < 1 || n > m_adwMessageSizes.GetSize())
        ThrowPop3Exception(ERROR_INVALID_PARAMETER, FACILITY_WIN32, CString());
    return m_adwMessageSizes[n - 1];
}

ULONGLONG CHUXPOP3Connection::GetAnnouncedSize(int n) const {
    if (n < 1 || n > m_adwMessageSizes.GetSize()) return 0;
    const DWORD held = m_adwMessageSizes[n - 1];
    if (held != 0xFFFFFFFFu) return held;
    const auto wide = std::lower_bound(m_aWideSizes.begin(), m_aWideSizes.end(), n,
                                       [](const std::pair<int, ULONGLONG>& e, int k) { return e.first < k; });
    return wide != m_aWideSizes.end() && wide->first == n ? wide->second : held;
}

CString CHUXPOP3Connection::GetMessageUID(int n) {
    if (!m_bUidlDone) UIDL();
    if (n < 1 || static_cast<size_t>(n) > m_aIdEnds.size())
        ThrowPop3Exception(ERROR_INVALID_PARAMETER, FACILITY_WIN32, CString());
    return IdAt(static_cast<size_t>(n - 1));
}

int CHUXPOP3Connection::FindMessageByUID(LPCTSTR id) {
    if (!m_bUidlDone) UIDL();
    for (size_t i = 0; i < m_aIdEnds.size(); ++i)
        if (IdAt(i) == id) return static_cast<int>(i + 1);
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
    // them too, so an honest size is read without growing the buffer. The
    // deadline grows with the bytes, so a large message on a slow link
    // still arrives.
    PrepareBuffer(message, static_cast<unsigned long long>(size) + size / 8 + 4096);
    if (!ReadReply(message, kEndOfData, true, kMessageReplyCap, true)) {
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

void CHUXPOP3Connection::Reset() {
    SendCommand("RSET\r\n");
    if (!ReadStatusReply()) ThrowPop3Exception(IDS_POP3_UNEXPECTED_RSET, FACILITY_ITF, m_sLastResponse);
}

void CHUXPOP3Connection::Noop() {
    SendCommand("NOOP\r\n");
    if (!ReadStatusReply()) ThrowPop3Exception(IDS_POP3_UNEXPECTED_NOOP, FACILITY_ITF, m_sLastResponse);
}
