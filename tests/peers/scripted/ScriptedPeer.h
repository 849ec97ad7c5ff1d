// A scripted TCP server for tests: listens on 127.0.0.1 on a free port and,
// on its own thread, plays a script against the connection it accepts: send
// bytes (whole or split into timed pieces), read or expect lines, read up to
// a terminator, stall, close, accept the next connection. Protocol-neutral.
// A script that does not match what the client sends records the first
// mismatch in Error(); the destructor stops the thread at once. With UseTls
// every connection is TLS from the first byte (a self-signed certificate
// made in memory), and Close sends the TLS close notification first.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace kbo::test {

class ScriptedPeer {
public:
    ScriptedPeer();
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    uint16_t Port() const { return port_; }
    // Before Start: serve TLS from the first byte.
    void UseTls();
    // A TLS server context with a fresh self-signed certificate (the
    // caller frees it); throws std::runtime_error when it cannot be made.
    static SSL_CTX* NewServerContext();

    // Script steps, in order; the first connection is accepted before the
    // first step.
    ScriptedPeer& Send(std::string bytes);
    // The bytes in pieces of pieceSize, with a pause before each later piece.
    ScriptedPeer& SendSplit(std::string bytes, size_t pieceSize, int pauseMs);
    // The same, but over TLS the bytes are one record (at most 16 KiB) whose
    // encrypted bytes go out in the pieces: a record that trickles in.
    ScriptedPeer& SendSplitRecord(std::string bytes, size_t pieceSize, int pauseMs);
    // Reads one line (through LF) and compares it without its line end.
    ScriptedPeer& ExpectLine(std::string line);
    // Reads one line, whatever it holds.
    ScriptedPeer& ReadLine();
    // Reads up to and including the terminator.
    ScriptedPeer& ReadUntil(std::string terminator);
    ScriptedPeer& Stall(int ms);
    // Waits until the client closes (or the peer is stopped).
    ScriptedPeer& StallUntilClosed();
    ScriptedPeer& Close();
    // Closes the current connection and accepts the next one.
    ScriptedPeer& Accept();
    // After UseTls: asks the client for a new handshake and waits until it
    // is done or refused (a refusal ends the script). The peer then offers
    // TLS 1.2 at most, the last version that has renegotiation.
    ScriptedPeer& Renegotiate();

    // Starts playing the script on the peer's thread.
    void Start();
    // Waits until the script has ended; false when it has not within ms.
    bool WaitDone(int ms);
    // Every line (or ReadUntil block) read from the client, with line ends.
    std::vector<std::string> Received() const;
    // The first failure of the script, empty when none.
    std::string Error() const;
    // The renegotiations the client went through.
    int Renegotiations() const;

private:
    struct Step {
        enum Kind {
            kSend,
            kSendSplit,
            kSendSplitRecord,
            kExpect,
            kRead,
            kReadUntil,
            kStall,
            kStallClosed,
            kClose,
            kAccept,
            kRenegotiate
        } kind;
        std::string text;
        size_t piece = 0;
        int ms = 0;
    };
    void Run();
    bool AcceptOne();
    bool WaitFor(int fd, short events, int ms);  // false on stop or time-out
    bool SendAll(const std::string& bytes);
    // One read of at most size bytes: the count, 0 at the client's close, -1
    // on failure or stop.
    long ReadSome(char* buffer, size_t size);
    bool ReadTo(const std::string& terminator, std::string& out);
    void Fail(const std::string& why);
    void CloseConn();
    // One renegotiation of the current TLS connection; false when the
    // client refused it (or the connection failed).
    bool RenegotiateOnce();
    // bytes in pieces with a pause before each later piece; raw skips TLS.
    bool SendPieces(const std::string& bytes, size_t piece, int pauseMs, bool raw);
    // The TLS record of bytes, as it would go on the wire.
    std::string EncryptedRecord(const std::string& bytes);

    SSL_CTX* tls_ = nullptr;
    SSL* ssl_ = nullptr;
    int listen_ = -1;
    int conn_ = -1;
    int stop_ = -1;  // eventfd, set by the destructor
    uint16_t port_ = 0;
    std::vector<Step> steps_;
    std::string pending_;  // bytes read beyond the last line
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<std::string> received_;
    std::string error_;
    bool done_ = false;
    int renegotiations_ = 0;
};

}  // namespace kbo::test
