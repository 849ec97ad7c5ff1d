/*
 * Starts Winsock 2.2 in SetUp and stops it in TearDown, once for the program.
 */
#include "tests/support/Winsock.h"

#include "platform/winsock/Winsock.h"

namespace kbo::test {

void WinsockEnvironment::SetUp() {
    WSADATA data;
    // A nonzero WSAStartup result fails the setup through gtest.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
}

void WinsockEnvironment::TearDown() { WSACleanup(); }

}  // namespace kbo::test
