// Postfix's smtp-sink as a fast SMTP receiver for load: it accepts and
// discards every message on a free loopback port. Arrivals are counted from
// its running counters, each with the time it was seen, so a benchmark can
// time the last arrival. Start throws std::runtime_error when it does not
// come up; the destructor stops it, and it also ends should this process die.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace kbo::test {

class SmtpSink {
public:
    using Clock = std::chrono::steady_clock;

    SmtpSink() = default;
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    void Start();
    void Stop();

    uint16_t Port() const { return port_; }
    // Messages accepted so far and when the last of them arrived.
    size_t MessageCount() const;
    Clock::time_point LastArrival() const;
    // Waits until at least count messages have arrived; false on time-out.
    bool WaitForMessages(size_t count, int timeoutMs) const;

private:
    void ReadCounters(int fd);

    uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    size_t messages_ = 0;
    Clock::time_point last_{};
};

}  // namespace kbo::test
