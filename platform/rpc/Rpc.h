// Public header of the RPC runtime family: the three calls that make and
// print unique identifiers (MIME boundaries, envelope ids). A new UUID is a
// random one (version 4) from the system's random source; a failure of that
// source is reported as RPC_S_UUID_NO_ADDRESS.
#pragma once

#include "platform/base/WinTypes.h"

using UUID = GUID;
using RPC_STATUS = LONG;
using RPC_WSTR = WCHAR*;

constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_OUT_OF_MEMORY = 14;
constexpr RPC_STATUS RPC_S_INVALID_ARG = 87;
constexpr RPC_STATUS RPC_S_UUID_LOCAL_ONLY = 1824;
constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;

RPC_STATUS UuidCreate(UUID* uuid);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, allocated for the
// caller, who frees it with RpcStringFreeW.
RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text);
// Frees the string and sets the pointer to null.
RPC_STATUS RpcStringFreeW(RPC_WSTR* text);
