// Windows Sockets started once for a whole test program (WSAStartup 2.2
// before the first test, WSACleanup after the last). A test source that
// drives the socket clients registers it:
//   const auto* const g_winsock = ::testing::AddGlobalTestEnvironment(new kbo::test::WinsockEnvironment);
#pragma once

#include <gtest/gtest.h>

namespace kbo::test {

class WinsockEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace kbo::test
