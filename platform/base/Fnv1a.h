// 64-bit FNV-1a over bytes: a quick fingerprint (of a record's bytes, of a
// folder's name), not a defence against anyone who chooses the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

inline std::uint64_t Fnv1a(const void* bytes, std::size_t count) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const auto* p = static_cast<const unsigned char*>(bytes); count--; ++p) h = (h ^ *p) * 0x100000001b3ull;
    return h;
}

}  // namespace plat
