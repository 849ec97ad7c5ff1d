// The SMTP client of the service: connect and greet with HELO, send
// messages from spool files (MAIL FROM, RCPT TO per recipient, DATA streamed
// in chunks), QUIT. One object belongs to one thread and may hold sessions
// one after another. Every failure is thrown as a CHUXSMTPException (socket
// failures with facility 7 and the socket code, unexpected replies with the
// command's string id and the last response). Each reply has the time-out
// as its deadline, the connect waits at most the time-out, and a session
// whose transport failed is closed without QUIT; after any failure QUIT
// waits only briefly. Envelope addresses are checked before any command.
#pragma once

#include <string>

#include "Service/transport/CHUXSMTPAddress.h"
#include "Service/transport/CHUXSMTPException.h"
#include "Service/transport/CSmtpDataConverter.h"
#include "Service/transport/CWSocket.h"
#include "Service/transport/ProxySettings.h"
#include "platform/collections/Collections.h"
#include "platform/perf/Modules.h"
#include "platform/strings/Strings.h"

class CHUXSMTPBodyPart;
class CHUXSMTPMessage;

// The authentication methods of CHUXSMTPConnection::Connect.
enum SmtpAuthMethod : int {
    kSmtpAuthNone = 0,  // HELO, no authentication
    kSmtpAuthCramMd5 = 1,
    kSmtpAuthLogin = 2,
    kSmtpAuthPlain = 3,
    kSmtpAuthNtlm = 4,       // NTLM: no SMTP exchange, fails with id 537
    kSmtpAuthAutomatic = 5,  // the best the server's EHLO reply offers
};

class CHUXSMTPConnection {
public:
    CHUXSMTPConnection();
    // Ends a session that is still connected gracefully; failures are
    // swallowed.
    virtual ~CHUXSMTPConnection();
    CHUXSMTPConnection(const CHUXSMTPConnection&) = delete;
    CHUXSMTPConnection& operator=(const CHUXSMTPConnection&) = delete;

    // "auto" (exactly) takes the local host name; it stays "auto" when the
    // name cannot be had. Any other name is stored unchanged.
    void SetHeloName(const CString& name);
    CString GetHeloName() const { return m_sHeloName; }
    CString GetLastReply() const { return m_sLastResponse; }
    int GetLastReplyCode() const { return m_nLastReplyCode; }
    // In milliseconds: the longest a connect, a whole reply, a command's
    // send or one chunk of the data may take.
    void SetTimeout(DWORD timeoutMs) { m_dwTimeout = timeoutMs; }
    DWORD GetTimeout() const { return m_dwTimeout; }
    // The local address the socket binds to before it connects; empty binds
    // nothing.
    void SetBindAddress(const CString& address) { m_sBindAddress = address; }
    bool IsConnected() const { return m_bConnected; }
    // The proxy of the next connections (type 0 connects directly); a type
    // outside 0 to 3 makes Connect fail with ERROR_INVALID_PARAMETER.
    void SetProxy(const ProxySettings& proxy) { m_proxy = proxy; }

    // Connects and reads the 220 greeting. Method 0 greets with HELO (user
    // name and password are then unused); any other method greets with
    // EHLO and logs in with that method. Automatic choice takes CRAM-MD5,
    // then LOGIN, then PLAIN, then NTLM from the server's AUTH line; a server that
    // offers none of them fails the connect (id 516), as does any
    // authentication that cannot be done: nothing goes on unauthenticated
    // when authentication was asked for. Null credentials count as empty.
    // A method outside 0 to 5 fails with ERROR_INVALID_PARAMETER.
    void Connect(LPCWSTR host, int authMethod, LPCWSTR userName, LPCWSTR password, int port);
    // Sends one message from a file: MAIL FROM the sender's address, RCPT TO
    // each recipient's address, DATA with the file's bytes and the end of
    // data. An empty file, one of 4 GiB or more, a chunk size below 1, an
    // envelope id holding CR, LF or NUL, and an address a path cannot hold
    // (id 562: "<", ">", a space, a control or non-ASCII character, or an
    // empty recipient) fail before any command is sent. A reply that comes
    // before the end of the data is the failure (id 561, its code as the
    // last reply code), never the transaction's result. The last reply code
    // starts at 0 with each send, so after a failure it is that of a reply
    // of this send or 0. envelopeId receives the id made for DSN when it was
    // empty.
    void SendMessage(LPCWSTR fileName, const CArray<CHUXSMTPAddress>& recipients, const CHUXSMTPAddress& sender,
                     CString& envelopeId, int chunkSize, int dsnFlags, bool returnFullMessage);
    // The same from memory.
    void SendMessage(const BYTE* message, DWORD size, const CArray<CHUXSMTPAddress>& recipients,
                     const CHUXSMTPAddress& sender, CString& envelopeId, int chunkSize, int dsnFlags,
                     bool returnFullMessage);
    // A built message: MAIL FROM its From address, RCPT TO each To, Cc and
    // Bcc address, DATA with its header and body (a MIME body part by part
    // through SendMimePart), every line that begins with "." doubled. The
    // header is built and every part's file opened before MAIL FROM, so a
    // part whose file cannot be read fails the send before any command; a
    // part that fails later, inside the data, leaves the session out of
    // step, and the disconnect that must follow only closes it (the
    // server drops the unfinished message). Fills the message's empty
    // envelope id when it asks for DSN.
    void SendMessage(CHUXSMTPMessage& message);
    // Graceful: QUIT and its 221 first. Always closes the socket; a failure
    // of QUIT is thrown after the close.
    void Disconnect(bool graceful);

    // Dial-up helpers of the Windows Internet library (nothing calls them):
    // 1 when a connection exists, 2 when one was made, 0 with the last error
    // set otherwise (ERROR_CALL_NOT_IMPLEMENTED without the library).
    int OpenDialUp();
    BOOL CloseDialUp();

    // The longest reply accepted; a longer one fails with id 560 and its
    // start.
    static constexpr size_t kMaxReplyBytes = 64 * 1024;

protected:
    // Called before each chunk of message data; false stops the data (the
    // data phase is then left unended).
    virtual bool OnDataChunkSent(ULONGLONG bytesSoFar, ULONGLONG totalBytes);
    virtual void LoginWithCramMd5(LPCWSTR userName, LPCWSTR password);
    // EHLO, then the login by method (automatic: chosen from the reply).
    virtual void GreetExtended(const CString& heloName, LPCWSTR userName, LPCWSTR password, int method);
    virtual void GreetPlain(const CString& heloName);
    // The method for the mechanisms of an AUTH line (upper case, separated
    // by spaces): CRAM-MD5, LOGIN, PLAIN, NTLM in that order of preference,
    // whole names only; 0 when none is offered.
    virtual int PickLoginMethod(const CString& capabilities);
    virtual void LoginWithLogin(LPCWSTR userName, LPCWSTR password);
    virtual void LoginWithPlain(LPCWSTR userName, LPCWSTR password);
    virtual CString BuildMailFromLine(const CString& senderAddress, int dsnFlags, bool returnFullMessage,
                                      CString& envelopeId);
    virtual void SendRecipientLine(int dsnFlags, const CHUXSMTPAddress& recipient);
    // One part of a built message inside its data phase: the part's header
    // (not for the root), its body with every line that begins with "."
    // doubled, each child in order (through this operation), and, when it
    // has children, its closing delimiter.
    virtual void SendMimePart(const CHUXSMTPBodyPart& part, bool isRoot);
    virtual bool ReadStatusReply(int code1, int code2);
    virtual bool ReadStatusReply(int code);
    // Reads one whole reply into text. False when the time-out passed first
    // (the last response is then what came so far).
    virtual bool ReadReply(CStringA& text);
    virtual void TunnelSocks4(LPCWSTR host, int port, LPCWSTR proxyServer, int proxyPort, DWORD timeoutMs);
    virtual void TunnelSocks5(LPCWSTR host, int port, LPCWSTR proxyServer, int proxyPort, LPCWSTR userName,
                              LPCWSTR password, DWORD timeoutMs, BOOL udp);
    virtual void TunnelHttpConnect(LPCWSTR host, int port, LPCWSTR proxyServer, int proxyPort, CStringA& reply,
                                   LPCWSTR userName, LPCWSTR password, DWORD timeoutMs, LPCWSTR userAgent);
    virtual void ConnectDirect(LPCWSTR host, int port);
    virtual int Send(const void* bytes, int count);
    virtual int Receive(void* buffer, int size);
    virtual void Close();
    virtual bool IsReadable(DWORD timeoutMs);
    // Whether a send can go on within the time-out.
    virtual bool IsWritable(DWORD timeoutMs);

    // A new envelope id: a new UUID as 32 upper-case hexadecimal digits
    // (no dashes); an RPC failure throws with its status and facility 1.
    static CString MakeEnvelopeId();

private:
    // Opens the connection as the proxy settings say.
    void OpenTransport(LPCWSTR host, int port);
    // The socket options of a session, once its connection is open.
    void TuneSocket();
    // Sends every byte; a socket failure is thrown with facility 7.
    void SendAll(const char* bytes, size_t count);
    void SendCommand(const CStringA& command) {
        SendAll(command.GetString(), static_cast<size_t>(command.GetLength()));
    }
    // The mechanisms of the last response's AUTH line ("250-AUTH ..." or
    // "250 AUTH ..."), in upper case; false when it has none.
    bool FindAuthCapability(CString& capabilities) const;
    // The challenge of the last 334 reply, decoded.
    std::string DecodedChallenge() const;
    // Sends the Base64 of a credential as a line; every copy is wiped.
    void SendEncodedCredential(const void* bytes, size_t count);
    // Refuses text that would break out of a command line.
    static void CheckCommandArgument(const CString& text);
    // Refuses an address a path cannot hold (the sender may be empty).
    static void CheckAddress(const CString& address, bool mayBeEmpty);
    // Bytes of a built message inside its data phase, through the
    // message's converter.
    void SendMessageText(const std::string& bytes);
    // Sends message data; a reply that arrived before (or instead of) the
    // end of the data fails the send with that reply.
    void SendData(const char* bytes, size_t count);
    // Whether bytes (or the close) from the server wait to be read.
    bool ReplyWaiting();
    // The end of the data: the converter's last bytes with the end line,
    // then the 250 of the transaction.
    void EndData(CSmtpDataConverter& converter, char* out, size_t pending);
    // Reads a reply the server already sent, waiting only briefly; false
    // when no whole reply came.
    bool ReadWaitingReply();
    // Fails the send with the reply just read (its code stays the last
    // reply code); the session is then out of step.
    [[noreturn]] void ThrowReplyDuringData();
    // Ends the session after a failure: QUIT with a short wait when the
    // server is still in step, only the close otherwise; errors dropped.
    void DisconnectAfterFailure();
    void CheckEnvelope(const CArray<CHUXSMTPAddress>& recipients, const CHUXSMTPAddress& sender,
                       const CString& envelopeId, int chunkSize);
    void SendEnvelope(const CArray<CHUXSMTPAddress>& recipients, const CHUXSMTPAddress& sender, CString& envelopeId,
                      int dsnFlags, bool returnFullMessage);

    CWSocket m_socket;
    bool m_bConnected = false;
    // The transport failed or a reply is unfinished: out of step.
    bool m_bBroken = false;
    // A session operation failed: QUIT waits only briefly.
    bool m_bFailed = false;
    CString m_sLastResponse;
    CString m_sHeloName;
    DWORD m_dwTimeout = 60000;
    int m_nLastReplyCode = 0;
    CString m_sBindAddress;
    ProxySettings m_proxy;
    // The data phase of the built message being sent.
    CSmtpDataConverter m_messageData;

    // The Windows Internet library, loaded by name when present; a missing
    // library leaves all three functions null and is no error.
    using GetConnectedStateFn = BOOL (*)(LPDWORD flags, DWORD reserved);
    using AutodialHangupFn = BOOL (*)(DWORD reserved);
    using AttemptConnectFn = DWORD (*)(DWORD reserved);
    HMODULE m_hDialUp = nullptr;
    GetConnectedStateFn m_pfnGetConnectedState = nullptr;
    AutodialHangupFn m_pfnAutodialHangup = nullptr;
    AttemptConnectFn m_pfnAttemptConnect = nullptr;
};
