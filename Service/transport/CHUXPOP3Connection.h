// The POP3 client of the download threads: one session on one thread, plain
// TCP or TLS from the first byte; USER/PASS (or APOP) login, STAT, LIST,
// UIDL, RETR, DELE, QUIT. Results of STAT, LIST and UIDL are kept for the
// session. A retrieved message is the server's bytes between the status
// line and the end line, dot-stuffing kept, without the last line end.
// Every failure is a CHUXPOP3Exception thrown by pointer (the catcher
// deletes it); socket failures are carried with facility 7, and a failure
// carries only its own command's reply (empty when none came). Every reply
// is bounded: a reply that passes its cap fails like an incomplete one, and
// each reply (like the connect and the TLS handshake) has the time-out as
// its deadline, not only as the longest silence. Listing lines must carry
// the expected message numbers; unique ids are kept exactly as sent. A
// session whose transport failed is closed without QUIT; Disconnect always
// closes and clears the session's results, whatever it reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Service/transport/CHUXPOP3Buffer.h"
#include "Service/transport/CHUXPOP3Exception.h"
#include "Service/transport/CSSLSocket.h"
#include "Service/transport/CTlsContextHolder.h"
#include "Service/transport/CWSocket.h"
#include "Service/transport/ProxySettings.h"
#include "platform/strings/Strings.h"

class ReplyDeadline;

class CHUXPOP3Connection {
public:
    // Caps on what one reply may hold.
    static constexpr size_t kLineReplyCap = 64 * 1024;
    static constexpr size_t kListingReplyCap = 64u * 1024 * 1024;
    static constexpr size_t kMessageReplyCap = 512u * 1024 * 1024;
    // The largest message (by its LIST size) a RETR can bring: the reply's
    // cap less the least a reply adds ("+OK" CR LF before it, "." CR LF
    // after it). A larger one can never be retrieved.
    static constexpr DWORD kLargestMessage = static_cast<DWORD>(kMessageReplyCap - 8);
    // The most a server's announced size may make us reserve up front.
    static constexpr size_t kPreallocationCap = 64u * 1024 * 1024;

    CHUXPOP3Connection() = default;
    // A connected session is ended with QUIT; its failure is dropped.
    virtual ~CHUXPOP3Connection();
    CHUXPOP3Connection(const CHUXPOP3Connection&) = delete;
    CHUXPOP3Connection& operator=(const CHUXPOP3Connection&) = delete;

    // In milliseconds: the longest a connect, the TLS handshake or a whole
    // reply may take (a message's reply gets more time as its bytes come).
    void SetTimeout(DWORD milliseconds) { m_dwTimeout = milliseconds; }
    void SetBindAddress(LPCTSTR address) { m_sBindAddress = address; }
    CString GetLastReply() const { return m_sLastResponse; }
    // The proxy of the next connections (type 0 connects directly); a type
    // outside 0 to 3 makes Connect fail with ERROR_INVALID_PARAMETER.
    void SetProxy(const ProxySettings& proxy) { m_proxy = proxy; }
    // The number of entries of the last LIST result.
    int GetMessageCount() const { return static_cast<int>(m_adwMessageSizes.GetSize()); }
    // n is 1-based; LIST (or UIDL) runs first when not done in this session.
    // An n outside the list throws ERROR_INVALID_PARAMETER with facility 7.
    // A size that does not fit 32 bits is held at 0xFFFFFFFF, beyond any
    // message a RETR can bring.
    DWORD GetMessageSize(int n);
    CString GetMessageUID(int n);
    // The size the last LIST announced for message n (1-based), in full,
    // for the log (held at the largest 64-bit value beyond that); 0 for an
    // n outside that LIST. Runs no command.
    ULONGLONG GetAnnouncedSize(int n) const;

    void Connect(LPCTSTR host, LPCTSTR user, LPCTSTR password, int port = 110, BOOL apop = FALSE, BOOL useTls = FALSE);
    void Disconnect(BOOL graceful = TRUE);
    void Statistics(int& count, int& mailboxSize);
    void List();
    void UIDL();
    // message's previous content is replaced.
    void Retrieve(int n, CByteArray& message);
    void Delete(int n);

    // RSET and NOOP; a reply that is not positive throws.
    void Reset();
    void Noop();
    void Top(int n, CByteArray& header);
    // 1-based number of the first message with this unique id, or -1.
    int FindMessageByUID(LPCTSTR id);

protected:
    virtual void ReadStatReply(int& count, int& mailboxSize);
    virtual bool ReadStatusReply(CString& replyText);
    virtual bool ReadStatusReply();
    virtual void ReadListReply(int count);
    virtual void ReadUidlReply(int count);
    virtual void ReadMessageReply(CByteArray& message, DWORD size);
    // Reads until the terminator (or, for a multi-line reply, until a first
    // line that is not positive); false when the time-out passed between
    // two pieces or the reply outgrew cap. Bytes after the terminator are
    // dropped. Sets the last response.
    // growingDeadline lets the deadline grow with the bytes received (a
    // message on a slow link).
    virtual bool ReadReply(CByteArray& buffer, const char* terminator, bool firstLineOnly, size_t cap = kLineReplyCap,
                           bool growingDeadline = false);
    virtual CString GetSSLErrorText();
    virtual void TunnelSocks4(LPCTSTR host, int port, LPCTSTR proxyServer, int proxyPort, DWORD timeoutMs);
    virtual void TunnelSocks5(LPCTSTR host, int port, LPCTSTR proxyServer, int proxyPort, LPCTSTR userName,
                              LPCTSTR password, DWORD timeoutMs, BOOL udp);
    virtual void TunnelHttpConnect(LPCTSTR host, int port, LPCTSTR proxyServer, int proxyPort, CStringA& reply,
                                   LPCTSTR userName, LPCTSTR password, DWORD timeoutMs, LPCTSTR userAgent);
    virtual void ConnectDirect(LPCTSTR host, int port);

    // The transport, plain or TLS by m_bUseTls.
    int Send(const void* bytes, int count);
    int Receive(void* buffer, int size);
    void Close();
    bool IsReadable(DWORD milliseconds);

private:
    // Opens the transport as the proxy settings say.
    void OpenTransport(LPCTSTR host, int port);
    // A TLS session over the socket, opened by connect (a direct connect or
    // a tunnel); its false throws failedId with the TLS error text.
    template <class F>
    void OpenTls(UINT failedId, F&& connect);
    void SendCommand(const CStringA& command);
    void SetLastResponse(const CByteArray& buffer, bool firstLineOnly);
    static bool IsPositive(const CByteArray& buffer);
    // One receive within the deadline: the count, 0 when the deadline
    // passed, kClosed when the server closed the connection (the caller
    // throws 630 with what this reply brought).
    static constexpr int kClosed = -1;
    int ReceivePiece(BYTE* chunk, ReplyDeadline& deadline);
    // Closes the transport and forgets the session's results.
    void ResetSession();
    void ClearSizes();
    void ClearIds();
    CString IdAt(size_t i) const;
    // Drops a failed session's connection: QUIT with a short wait when the
    // server is still in step, only the close otherwise; errors dropped.
    void DisconnectAfterFailure();
    // STAT first when this session has not asked it yet (LIST, UIDL need its count).
    void EnsureStatistics();
    // A LIST or UIDL reply: each data line (without its line end) goes to
    // take as it arrives, up to the end line. failedId when it did not end
    // in time (or outgrew its cap), unexpectedId when it is not positive or
    // a line passes the line cap.
    void ReadListing(UINT failedId, UINT unexpectedId, const std::function<void(const BYTE*, size_t)>& take);

    // The socket is declared first so that it outlives the TLS connection
    // that points to it.
    CWSocket m_socket;
    CTlsContextHolder m_tlsContext;
    CSSLSocket m_ssl;
    bool m_bUseTls = false;
    bool m_bConnected = false;
    // The transport failed or a reply is unfinished: the session is out of
    // step with the server.
    bool m_bBroken = false;
    CString m_sLastResponse;
    DWORD m_dwTimeout = 60000;
    CString m_sBindAddress;
    ProxySettings m_proxy;
    int m_nReceiveChunk = 1024;
    int m_nMessageCount = 0;
    bool m_bListDone = false;
    bool m_bStatDone = false;
    bool m_bUidlDone = false;
    CDWordArray m_adwMessageSizes;
    // The sizes of the last LIST that do not fit 32 bits, by message
    // number, ascending; their entries above hold 0xFFFFFFFF.
    std::vector<std::pair<int, ULONGLONG>> m_aWideSizes;
    // The ids of the last UIDL, packed: their bytes one after another and
    // where each one ends. An id costs its bytes and four more, so a
    // listing near its byte cap stays near that size in memory.
    std::string m_sIdBytes;
    std::vector<uint32_t> m_aIdEnds;
};
