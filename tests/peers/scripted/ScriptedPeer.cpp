/*
 * Plays a scripted TCP server, optionally over TLS with a self-signed certificate, against a
 * client under test. The builder methods only queue steps; Start runs them in order on one thread,
 * which first accepts a connection and reads the step list without the lock, so every step is to
 * be queued before Start. That thread alone uses the connection state (conn_, ssl_, pending_) and
 * shares received_, error_, done_ and the renegotiation count with the test under lock_. A write
 * to the stop_ eventfd makes every later wait return false, which is how the destructor ends a
 * script still waiting on the client.
 */
#include "tests/peers/scripted/ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace kbo::test {
namespace {
// 64 MiB: ReadTo fails once this much is buffered without its terminator.
constexpr size_t kReadCap = 64 * 1024 * 1024;
}

ScriptedPeer::ScriptedPeer() {
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (stop_ < 0 || listen_ < 0) throw std::runtime_error("scripted peer: no descriptors");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("scripted peer: cannot listen");
    port_ = ntohs(a.sin_port);
}

ScriptedPeer::~ScriptedPeer() {
    // The eventfd stays readable after this write, so each later wait in the thread fails as well;
    // without a started thread there is nothing to join.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stop_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    CloseConn();
    if (tls_) SSL_CTX_free(tls_);
    close(listen_);
    close(stop_);
}

// Only connections accepted afterwards use TLS, so this is called before Start.
void ScriptedPeer::UseTls() { tls_ = NewServerContext(); }

// A throwaway P-256 key and a certificate for CN localhost that is its own issuer, valid for one
// day from now; the version value 2 means an X.509 v3 certificate. The context holds its own
// references, so the certificate and key are freed here whether or not setup succeeded.
SSL_CTX* ScriptedPeer::NewServerContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = context && key && cert;
    if (ok) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        ok = X509_sign(cert, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(context, cert) == 1 &&
             SSL_CTX_use_PrivateKey(context, key) == 1;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
        SSL_CTX_free(context);
        throw std::runtime_error("scripted peer: cannot set up TLS");
    }
    return context;
}

ScriptedPeer& ScriptedPeer::Send(std::string bytes) {
    steps_.push_back({Step::kSend, std::move(bytes)});
    return *this;
}
ScriptedPeer& ScriptedPeer::SendSplit(std::string bytes, size_t pieceSize, int pauseMs) {
    // A piece size of 0 is taken as 1 so the send loop always advances.
    steps_.push_back({Step::kSendSplit, std::move(bytes), pieceSize ? pieceSize : 1, pauseMs});
    return *this;
}
ScriptedPeer& ScriptedPeer::ExpectLine(std::string line) {
    steps_.push_back({Step::kExpect, std::move(line)});
    return *this;
}
ScriptedPeer& ScriptedPeer::ReadLine() {
    steps_.push_back({Step::kRead, {}});
    return *this;
}
ScriptedPeer& ScriptedPeer::ReadUntil(std::string terminator) {
    steps_.push_back({Step::kReadUntil, std::move(terminator)});
    return *this;
}
ScriptedPeer& ScriptedPeer::Stall(int ms) {
    steps_.push_back({Step::kStall, {}, 0, ms});
    return *this;
}
ScriptedPeer& ScriptedPeer::StallUntilClosed() {
    steps_.push_back({Step::kStallClosed, {}});
    return *this;
}
ScriptedPeer& ScriptedPeer::Close() {
    steps_.push_back({Step::kClose, {}});
    return *this;
}
ScriptedPeer& ScriptedPeer::Accept() {
    steps_.push_back({Step::kAccept, {}});
    return *this;
}

void ScriptedPeer::Start() {
    thread_ = std::thread([this] { Run(); });
}

// Checks done_ every 5 ms; true only says the script ended, and Error tells whether it failed.
bool ScriptedPeer::WaitDone(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (done_) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> ScriptedPeer::Received() const {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

std::string ScriptedPeer::Error() const {
    std::lock_guard<std::mutex> g(lock_);
    return error_;
}

// Keeps only the first error, the one that stopped the script.
void ScriptedPeer::Fail(const std::string& why) {
    std::lock_guard<std::mutex> g(lock_);
    if (error_.empty()) error_ = why;
}

// Also clears pending_ so bytes left over from one connection are not read by the next.
void ScriptedPeer::CloseConn() {
    if (ssl_) {
        SSL_shutdown(ssl_);  // the close notification, not waiting for the client's
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (conn_ >= 0) close(conn_);
    conn_ = -1;
    pending_.clear();
}

// Waits ms milliseconds (-1: without limit) for events on fd. Returns false on time-out, a poll
// error or a stop request, else true for any event on fd, a hang-up or error included, which the
// following read or write then reports.
bool ScriptedPeer::WaitFor(int fd, short events, int ms) {
    pollfd fds[2] = {{fd, events, 0}, {stop_, POLLIN, 0}};
    for (;;) {
        const int rc = poll(fds, 2, ms);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0 || fds[1].revents) return false;
        return fds[0].revents != 0;
    }
}

// With TLS the text is sealed into one record first and that record's bytes are sent in pieces, so
// the client gets a record split over several reads; without TLS it acts like SendSplit.
ScriptedPeer& ScriptedPeer::SendSplitRecord(std::string bytes, size_t pieceSize, int pauseMs) {
    steps_.push_back({Step::kSendSplitRecord, std::move(bytes), pieceSize ? pieceSize : 1, pauseMs});
    return *this;
}

// raw sends the bytes with send() by hiding ssl_ for the duration and restoring it afterwards. The
// pause comes between pieces, not before the first, and a stop request during it ends the send
// with false. For example, 10 bytes in pieces of 4 go out as 4, 4 and 2 bytes with two pauses.
bool ScriptedPeer::SendPieces(const std::string& bytes, size_t piece, int pauseMs, bool raw) {
    SSL* const tls = ssl_;
    if (raw) ssl_ = nullptr;  // the pieces are wire bytes already
    bool ok = true;
    for (size_t off = 0; ok && off < bytes.size(); off += piece) {
        if (off && pauseMs > 0) {
            pollfd f{stop_, POLLIN, 0};
            if (poll(&f, 1, pauseMs) != 0) ok = false;
        }
        if (ok) ok = SendAll(bytes.substr(off, piece));
    }
    ssl_ = tls;
    return ok;
}

std::string ScriptedPeer::EncryptedRecord(const std::string& bytes) {
    // The connection writes into memory for one record, then to its socket
    // again.
    BIO* socket = SSL_get_wbio(ssl_);
    // SSL_set0_wbio frees the write BIO it replaces, so the socket BIO gets an extra reference
    // before the swap and is handed back after the write; on a failed write the record stays empty
    // and nothing is sent.
    BIO_up_ref(socket);
    BIO* memory = BIO_new(BIO_s_mem());
    SSL_set0_wbio(ssl_, memory);
    std::string record;
    if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(memory, &data);
        record.assign(data, static_cast<size_t>(length));
    }
    ERR_clear_error();
    SSL_set0_wbio(ssl_, socket);
    return record;
}

ScriptedPeer& ScriptedPeer::Renegotiate() {
    // Renegotiation does not exist in TLS 1.3, so the context is capped at TLS 1.2; this has
    // effect only after UseTls and for connections made afterwards.
    if (tls_) SSL_CTX_set_max_proto_version(tls_, TLS1_2_VERSION);
    steps_.push_back({Step::kRenegotiate, {}});
    return *this;
}

int ScriptedPeer::Renegotiations() const {
    std::lock_guard<std::mutex> g(lock_);
    return renegotiations_;
}

// Starts a server-initiated renegotiation and returns true once the client has completed the new
// handshake; false without TLS or on any failure.
bool ScriptedPeer::RenegotiateOnce() {
    if (!ssl_ || SSL_renegotiate(ssl_) != 1 || SSL_do_handshake(ssl_) != 1) {
        ERR_clear_error();
        return false;
    }
    // The client's half of the new handshake arrives like data: each read
    // takes one record and returns, so the wait ends with the handshake.
    SSL_clear_mode(ssl_, SSL_MODE_AUTO_RETRY);
    bool ok = true;
    while (ok && SSL_renegotiate_pending(ssl_)) {
        if (!WaitFor(conn_, POLLIN, -1)) {
            ok = false;
            break;
        }
        char byte;
        // Peeking drives the handshake without consuming application data, which stays buffered
        // for later steps; WANT_READ is the normal result while the handshake is still under way.
        const int n = SSL_peek(ssl_, &byte, 1);
        if (n <= 0 && SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) ok = false;
        ERR_clear_error();
    }
    // Automatic retry is restored so later reads block for data as before.
    SSL_set_mode(ssl_, SSL_MODE_AUTO_RETRY);
    if (ok) {
        std::lock_guard<std::mutex> g(lock_);
        ++renegotiations_;
    }
    return ok;
}

bool ScriptedPeer::AcceptOne() {
    // Any earlier connection is closed first, so a kAccept step replaces it; the wait for a client
    // has no limit but a stop request ends it.
    CloseConn();
    if (!WaitFor(listen_, POLLIN, -1)) return false;
    conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn_ < 0) {
        Fail("accept failed");
        return false;
    }
    if (tls_) {
        // A client that never handshakes does not hold the peer for long.
        timeval tv{10, 0};
        setsockopt(conn_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssl_ = SSL_new(tls_);
        if (!ssl_ || SSL_set_fd(ssl_, conn_) != 1 || SSL_accept(ssl_) != 1) {
            ERR_clear_error();
            Fail("TLS handshake failed");
            return false;
        }
    }
    return true;
}

// Writes until every byte is out, waiting for writability before each write. MSG_NOSIGNAL turns a
// closed client into an error instead of SIGPIPE; EINTR and EAGAIN retry.
bool ScriptedPeer::SendAll(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        if (!WaitFor(conn_, POLLOUT, -1)) return false;
        if (ssl_) {
            const int n = SSL_write(ssl_, bytes.data() + off, static_cast<int>(bytes.size() - off));
            if (n <= 0) {
                ERR_clear_error();
                Fail("TLS write failed");
                return false;
            }
            off += static_cast<size_t>(n);
            continue;
        }
        const ssize_t n = send(conn_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            Fail(std::string("send failed: ") + std::strerror(errno));
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

// Puts into out everything up to and including the first terminator, keeps the rest in pending_
// for the next step and records the match in received_. A client close fails with a message; a
// stop request returns false without one.
bool ScriptedPeer::ReadTo(const std::string& terminator, std::string& out) {
    for (;;) {
        const size_t p = pending_.find(terminator);
        if (p != std::string::npos) {
            out = pending_.substr(0, p + terminator.size());
            pending_.erase(0, p + terminator.size());
            std::lock_guard<std::mutex> g(lock_);
            received_.push_back(out);
            return true;
        }
        if (pending_.size() > kReadCap) {
            Fail("client sent more than the read cap without a terminator");
            return false;
        }
        char buf[65536];
        const long n = ReadSome(buf, sizeof buf);
        if (n <= 0) {
            if (n == 0) Fail("client closed while the script expected data");
            return false;
        }
        pending_.append(buf, static_cast<size_t>(n));
    }
}

// Returns the number of bytes read, 0 when the client closed or the read failed, -1 on a stop
// request. Decrypted bytes already held by OpenSSL are read without polling, since the socket may
// have nothing more to report.
long ScriptedPeer::ReadSome(char* buffer, size_t size) {
    for (;;) {
        if (!(ssl_ && SSL_pending(ssl_) > 0) && !WaitFor(conn_, POLLIN, -1)) return -1;
        if (ssl_) {
            const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
            if (n > 0) return n;
            const int kind = SSL_get_error(ssl_, n);
            ERR_clear_error();
            if (kind == SSL_ERROR_WANT_READ) continue;
            return 0;  // closed (cleanly or not)
        }
        const ssize_t n = recv(conn_, buffer, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return n < 0 ? 0 : static_cast<long>(n);
    }
}

void ScriptedPeer::Run() {
    bool ok = AcceptOne();
    // Stops at the first failed step; done_ is set all the same.
    for (size_t i = 0; ok && i < steps_.size(); ++i) {
        const Step& s = steps_[i];
        switch (s.kind) {
            case Step::kSend: ok = SendAll(s.text); break;
            case Step::kSendSplit: ok = SendPieces(s.text, s.piece, s.ms, false); break;
            case Step::kSendSplitRecord:
                ok = ssl_ ? SendPieces(EncryptedRecord(s.text), s.piece, s.ms, true)
                          : SendPieces(s.text, s.piece, s.ms, false);
                break;
            case Step::kExpect: {
                std::string line;
                ok = ReadTo("\n", line);
                if (!ok) break;
                // Drops the newline and one CR before it, so the client may end lines with LF or
                // CR LF; the rest must equal the expected text exactly.
                std::string bare = line.substr(0, line.size() - 1);
                if (!bare.empty() && bare.back() == '\r') bare.pop_back();
                if (bare != s.text) {
                    Fail("expected \"" + s.text + "\", got \"" + bare + "\"");
                    ok = false;
                }
                break;
            }
            case Step::kRead: {
                std::string line;
                ok = ReadTo("\n", line);
                break;
            }
            case Step::kReadUntil: {
                std::string block;
                ok = ReadTo(s.text, block);
                break;
            }
            case Step::kStall: {
                // Sleeps by waiting on stop_ alone: poll returns 0 after s.ms, nonzero on a stop
                // request, which fails the step.
                pollfd f{stop_, POLLIN, 0};
                if (poll(&f, 1, s.ms) != 0) ok = false;
                break;
            }
            case Step::kStallClosed:
                // Discards whatever the client sends until it closes (0); a stop request (-1)
                // fails the step.
                for (;;) {
                    char buf[4096];
                    const long n = ReadSome(buf, sizeof buf);
                    if (n < 0) ok = false;
                    if (n <= 0) break;
                }
                break;
            case Step::kClose: CloseConn(); break;
            case Step::kAccept: ok = AcceptOne(); break;
            case Step::kRenegotiate: ok = RenegotiateOnce(); break;
        }
    }
    // The connection is closed before done_ is set, so a test that sees done_ also sees the
    // connection gone.
    CloseConn();
    std::lock_guard<std::mutex> g(lock_);
    done_ = true;
}

}  // namespace kbo::test
