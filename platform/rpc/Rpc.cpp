/*
 * Makes random (version 4) UUIDs and prints them as 36-character lower-case text. UuidCreate packs
 * 16 bytes from getrandom big-endian into the GUID fields, then overwrites the version and variant
 * bits. UuidToStringW formats into a narrow buffer and widens it into a new[] array, which
 * RpcStringFreeW releases with delete[], so only strings from UuidToStringW may be passed to it.
 */
#include "platform/rpc/Rpc.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <new>

RPC_STATUS UuidCreate(UUID* uuid) {
    if (!uuid) return RPC_S_INVALID_ARG;
    BYTE bytes[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked, or fail with EINTR; the loop goes on until all
    // 16 are in.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return RPC_S_UUID_NO_ADDRESS;
        }
        got += static_cast<size_t>(n);
    }
    uuid->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                  static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
    uuid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    // Version 4 (random), variant RFC 4122.
    uuid->Data3 = static_cast<WORD>(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]);
    // The top two bits become 10: a random 0xFF turns into 0xBF.
    uuid->Data4[0] = static_cast<BYTE>((bytes[8] & 0x3F) | 0x80);
    for (int i = 1; i < 8; ++i) uuid->Data4[i] = bytes[8 + i];
    return RPC_S_OK;
}

RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text) {
    if (!uuid || !text) return RPC_S_INVALID_ARG;
    char narrow[37];
    std::snprintf(narrow, sizeof narrow, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid->Data1, uuid->Data2,
                  uuid->Data3, uuid->Data4[0], uuid->Data4[1], uuid->Data4[2], uuid->Data4[3], uuid->Data4[4],
                  uuid->Data4[5], uuid->Data4[6], uuid->Data4[7]);
    auto* out = new (std::nothrow) WCHAR[37];
    if (!out) return RPC_S_OUT_OF_MEMORY;
    for (int i = 0; i < 37; ++i) out[i] = static_cast<WCHAR>(narrow[i]);
    *text = out;
    return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* text) {
    if (!text) return RPC_S_INVALID_ARG;
    delete[] * text;
    *text = nullptr;
    return RPC_S_OK;
}
