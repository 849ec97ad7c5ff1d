// Test helpers for the duplicate filter's sums: a message parsed from its
// bytes as the engine parses it, its hash and digest, and text made to
// have a chosen CRC-32, so two distinct messages can share their hash.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "Service/engine/MessageHash.h"
#include "platform/com/Com.h"

namespace kbo::test {

inline CComPtr<IMimeMessage> LoadMessage(const std::string& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!bytes.empty()) std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    CComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    CComPtr<IMimeMessage> message;
    EXPECT_EQ(CoCreateInstance(CLSID_IMimeMessage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&message)), S_OK);
    EXPECT_EQ(message->Load(stream), S_OK);
    return message;
}

// The hash and the digest of a message's bytes, at level 1 or 2.
inline std::pair<DWORD, MessageDigest> SumsOf(const std::string& bytes, bool includeSource = false) {
    std::pair<DWORD, MessageDigest> sums{};
    CComPtr<IMimeMessage> message = LoadMessage(bytes);
    sums.first = HashMessage(message, includeSource);
    EXPECT_TRUE(DigestMessage(message, includeSource, sums.second));
    return sums;
}

inline DWORD Crc32(const std::string& text) {
    DWORD crc = 0xFFFFFFFFu;
    Crc32Update(crc, text.c_str());
    return ~crc;
}

// Sets the count characters of text from `from` to letters from 'h' to 'o'
// so that the CRC-32 of text becomes target; false when they cannot. The
// CRC is affine in its input bits: flipping a set of bits changes it by the
// XOR of what each flip alone changes it by, so the flips are found by
// Gaussian elimination over those single changes, with no search.
inline bool ForceCrc32(std::string& text, size_t from, size_t count, DWORD target) {
    constexpr size_t kBitsPerChar = 3;  // 'h' is 0x68: its low three bits are free
    if (count * kBitsPerChar > 64 || from + count > text.size()) return false;
    for (size_t i = 0; i < count; ++i) text[from + i] = 'h';
    const DWORD base = Crc32(text);
    auto flip = [&](std::string& s, size_t bit) { s[from + bit / kBitsPerChar] ^= char(1 << (bit % kBitsPerChar)); };
    // basis[b]: a change whose highest bit is b, and the flips that make it.
    std::array<std::pair<DWORD, std::uint64_t>, 32> basis{};
    for (size_t bit = 0; bit < count * kBitsPerChar; ++bit) {
        std::string flipped = text;
        flip(flipped, bit);
        DWORD change = Crc32(flipped) ^ base;
        std::uint64_t flips = std::uint64_t{1} << bit;
        for (int b = 31; b >= 0 && change; --b) {
            if (!((change >> b) & 1)) continue;
            if (!basis[b].first) {
                basis[b] = {change, flips};
                break;
            }
            change ^= basis[b].first;
            flips ^= basis[b].second;
        }
    }
    DWORD want = target ^ base;
    std::uint64_t flips = 0;
    for (int b = 31; b >= 0; --b) {
        if (!((want >> b) & 1)) continue;
        if (!basis[b].first) return false;
        want ^= basis[b].first;
        flips ^= basis[b].second;
    }
    for (size_t bit = 0; bit < count * kBitsPerChar; ++bit)
        if ((flips >> bit) & 1) flip(text, bit);
    return Crc32(text) == target;
}

}  // namespace kbo::test
