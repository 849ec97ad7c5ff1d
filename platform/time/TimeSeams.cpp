#include "platform/time/TimeSeams.h"

#include <time.h>

#include <atomic>
#include <mutex>

namespace plat {
namespace {

std::atomic<std::int64_t> g_tickOffset{0};

struct ClockOverride {
    std::atomic<bool> active{false};  // read without the lock on the common path
    std::mutex lock;
    bool frozen = false;
    std::int64_t base = 0;        // wall milliseconds at the moment it was set
    std::uint64_t setAtTick = 0;  // raw monotonic milliseconds at that moment
};
ClockOverride& Override() {
    static ClockOverride* o = new ClockOverride;  // never destroyed: late threads may read it
    return *o;
}

std::uint64_t RawTick() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

std::uint64_t CurrentTickMilliseconds() {
    return RawTick() + static_cast<std::uint64_t>(g_tickOffset.load(std::memory_order_relaxed));
}

std::int64_t CurrentUnixMilliseconds() {
    ClockOverride& o = Override();
    if (o.active.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(o.lock);
        if (o.active.load(std::memory_order_relaxed))
            return o.frozen ? o.base : o.base + static_cast<std::int64_t>(RawTick() - o.setAtTick);
    }
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace plat

namespace plat::test {

void SetTickOffset(std::int64_t milliseconds) { g_tickOffset.store(milliseconds); }

void SetTickCount(std::uint32_t value) {
    // Only the low 32 bits matter to GetTickCount; keep the 64-bit tick
    // moving forward from where it is.
    const std::uint64_t raw = RawTick();
    const std::uint64_t now = raw + static_cast<std::uint64_t>(g_tickOffset.load());
    std::uint64_t target = (now & ~std::uint64_t{0xFFFFFFFFu}) + value;
    if (target < now) target += std::uint64_t{1} << 32;
    g_tickOffset.store(static_cast<std::int64_t>(target - raw));
}

void SetClockOverride(std::int64_t unixMilliseconds, bool frozen) {
    ClockOverride& o = Override();
    std::lock_guard<std::mutex> g(o.lock);
    o.active = true;
    o.frozen = frozen;
    o.base = unixMilliseconds;
    o.setAtTick = RawTick();
}

void ClearClockOverride() {
    ClockOverride& o = Override();
    std::lock_guard<std::mutex> g(o.lock);
    o.active = false;
}

}  // namespace plat::test
