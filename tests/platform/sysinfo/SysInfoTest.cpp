/*
 * Checks GetComputerNameExW for host names set through a test hook, reading each format through
 * the two-call size protocol. It then tries buffer-size edges and an unknown format. Last, it
 * clears the hook and reads the machine's own name.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/sysinfo/SysInfo.h"

namespace {

// The first call, with no buffer, fails with ERROR_MORE_DATA and sets size to the length plus one
// for the terminator. The second returns the length without it, so length + 1 equals size.
std::u16string Name(COMPUTER_NAME_FORMAT format) {
    DWORD size = 0;
    EXPECT_FALSE(GetComputerNameExW(format, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    std::u16string name(size, u'\0');
    DWORD length = size;
    EXPECT_TRUE(GetComputerNameExW(format, name.data(), &length));
    EXPECT_EQ(length + 1, size);
    name.resize(length);
    return name;
}

TEST(SysInfo, TheComputerNamesInTheirForms) {
    struct Case {
        std::string host;
        // The NetBIOS form is the first label upper-cased and cut to 15 characters, so a
        // 24-character label gives RELAYHOST-WITH-.
        std::u16string netbios, dnsHost, domain, full;
    } cases[] = {
        {"relayhost-with-long-name.example.test", u"RELAYHOST-WITH-", u"relayhost-with-long-name", u"example.test",
         u"relayhost-with-long-name.example.test"},
        {"mx1.corp.example.test", u"MX1", u"mx1", u"corp.example.test", u"mx1.corp.example.test"},
        {"Short", u"SHORT", u"Short", u"", u"Short"},
    };
    for (const Case& c : cases) {
        plat::test::SetHostName(c.host);
        EXPECT_EQ(Name(ComputerNameNetBIOS), c.netbios) << c.host;
        EXPECT_EQ(Name(ComputerNameDnsHostname), c.dnsHost) << c.host;
        EXPECT_EQ(Name(ComputerNameDnsDomain), c.domain) << c.host;
        EXPECT_EQ(Name(ComputerNameDnsFullyQualified), c.full) << c.host;
    }
    // A buffer of exactly the size asked for is enough; one less is not.
    plat::test::SetHostName("mx1.corp.example.test");
    WCHAR buffer[4] = {};
    DWORD size = 3;
    // Size 3 cannot hold "MX1" plus its terminator, so the call fails and sets size to 4 for the
    // retry.
    EXPECT_FALSE(GetComputerNameExW(ComputerNameNetBIOS, buffer, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(GetComputerNameExW(ComputerNameNetBIOS, buffer, &size));
    EXPECT_EQ(std::u16string(buffer), u"MX1");
    EXPECT_FALSE(GetComputerNameExW(static_cast<COMPUTER_NAME_FORMAT>(99), buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The machine's own name: the NetBIOS form is the cut, upper-case form
    // of the DNS host name.
    plat::test::SetHostName("");
    std::u16string host = Name(ComputerNameDnsHostname), netbios = Name(ComputerNameNetBIOS);
    ASSERT_FALSE(host.empty());
    EXPECT_LE(netbios.size(), 15u);
    EXPECT_EQ(netbios.size(), std::min<size_t>(host.size(), 15));
}

}  // namespace
