// The time a reply (or a TLS handshake) may take as a whole: the time-out
// from its start, so a peer that sends one byte just before each wait runs
// out cannot keep a read alive. A deadline that grows allows one more
// millisecond for each kMinimumRate / 1000 bytes received, so a large
// message on a slow link still arrives while a trickle does not.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/base/WinTypes.h"

class ReplyDeadline {
public:
    // Bytes per second a growing deadline expects at least.
    static constexpr unsigned long long kMinimumRate = 16 * 1024;

    ReplyDeadline(DWORD timeoutMs, bool grows)
        : m_start(std::chrono::steady_clock::now()), m_timeoutMs(timeoutMs), m_bGrows(grows) {}

    void Received(size_t bytes) { m_received += bytes; }

    // Milliseconds left, 0 when the deadline has passed.
    DWORD RemainingMs() const {
        const unsigned long long allowed = m_timeoutMs + (m_bGrows ? m_received * 1000 / kMinimumRate : 0);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
        if (elapsed < 0) return static_cast<DWORD>(allowed > 0xFFFFFFFEull ? 0xFFFFFFFEull : allowed);
        const unsigned long long used = static_cast<unsigned long long>(elapsed);
        if (used >= allowed) return 0;
        const unsigned long long left = allowed - used;
        return static_cast<DWORD>(left > 0xFFFFFFFEull ? 0xFFFFFFFEull : left);
    }

private:
    std::chrono::steady_clock::time_point m_start;
    unsigned long long m_timeoutMs;
    bool m_bGrows;
    unsigned long long m_received = 0;
};
