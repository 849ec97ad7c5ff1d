/*
 * Replaces the program's global operator new and delete with malloc and free, and passes each
 * block freed through the plain or sized deletes to the registered inspector before it is
 * released. The inspector is kept in one atomic pointer, so it can be set or cleared while other
 * threads allocate. The two nothrow deletes free without inspecting.
 */
#include "tests/support/FreedBlocks.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Null means no inspector. Each free loads it once, so a change applies from the next free on.
std::atomic<kbo::test::FreedBlockInspector> g_inspector{nullptr};

void Inspect(void* p) {
    // Null blocks are skipped. malloc_usable_size can exceed the size that was asked for, so the
    // inspector sees the whole block, slack included.
    if (auto inspect = g_inspector.load(); p && inspect) inspect(p, malloc_usable_size(p));
}

void* Allocate(std::size_t n) {
    // A request for zero bytes becomes one byte, so a successful new never hands back null. Null
    // from malloc becomes std::bad_alloc.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace kbo::test {
void InspectFreedBlocks(FreedBlockInspector inspector) { g_inspector = inspector; }
}  // namespace kbo::test

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept {
    Inspect(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    Inspect(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Inspect(p);
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Inspect(p);
    std::free(p);
}
