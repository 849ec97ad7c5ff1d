// The second, wide sum of a message kept beside its 32-bit hash: the
// SHA-256 of exactly the bytes the hash is computed over. Two messages
// whose hashes are equal are copies of one message only when their digests
// are equal too. Made by DigestMessage, stored and compared by CMessageDB.
#pragma once

#include <array>

#include "platform/base/Base.h"

using MessageDigest = std::array<BYTE, 32>;
