// The clocks behind every time stand-in, and the seams that let tests move
// them. Process-wide and thread-safe; production code never calls the
// setters. Other families that need "now" (log file names, trace lines)
// take it from CurrentUnixMilliseconds so tests can move them too.
#pragma once

#include <cstdint>

namespace plat {
// The wall clock: milliseconds since 1970-01-01 00:00:00 UTC.
std::int64_t CurrentUnixMilliseconds();
// The monotonic tick behind GetTickCount64, in milliseconds.
std::uint64_t CurrentTickMilliseconds();
}  // namespace plat

namespace plat::test {
// Adds offset milliseconds to the tick (GetTickCount and GetTickCount64);
// 0 undoes it. The 32-bit tick wraps as on Windows.
void SetTickOffset(std::int64_t milliseconds);
// Makes GetTickCount return `value` now (and count on from there).
void SetTickCount(std::uint32_t value);
// The wall clock reads unixMilliseconds now and runs on from there, or
// stands still there when frozen. Local time still follows TZ.
void SetClockOverride(std::int64_t unixMilliseconds, bool frozen = false);
void ClearClockOverride();
}  // namespace plat::test
