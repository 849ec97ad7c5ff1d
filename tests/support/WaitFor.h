// Polling for a condition in tests that drive other processes or threads:
// true as soon as it holds (looked at every 20 ms), false when the time is up.
#pragma once

#include <chrono>
#include <thread>

namespace kbo::test {

template <class Condition>
bool WaitFor(Condition condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace kbo::test
