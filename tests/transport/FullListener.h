// A loopback listener whose accept queue is full: its one place is taken by
// a connection nobody accepts, so a further connect gets no answer at all
// (its SYN is dropped) and waits until the client gives up.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kbo::test {

class FullListener {
public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ok_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) == 0 && ::listen(listener_, 0) == 0;
        port_ = ntohs(a.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok_ = ok_ && filler_ >= 0 && ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~FullListener() {
        if (filler_ >= 0) ::close(filler_);
        if (listener_ >= 0) ::close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    // Whether the listener and its filler were set up.
    bool Ok() const { return ok_; }
    uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    uint16_t port_ = 0;
    bool ok_ = false;
};

}  // namespace kbo::test
