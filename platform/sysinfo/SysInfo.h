// Public header of the system-information family: this computer's names.
// The NetBIOS form is the first label of the host name in upper case, cut
// to 15 characters; the DNS forms are the host name and its domain as the
// resolver has them. Tests set the host name instead of the machine's.
#pragma once

#include <string>

#include "platform/base/WinTypes.h"

enum COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS = 0,
    ComputerNameDnsHostname = 1,
    ComputerNameDnsDomain = 2,
    ComputerNameDnsFullyQualified = 3,
    ComputerNamePhysicalNetBIOS = 4,
    ComputerNamePhysicalDnsHostname = 5,
    ComputerNamePhysicalDnsDomain = 6,
    ComputerNamePhysicalDnsFullyQualified = 7,
};

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// *size is the buffer's size in characters. On success the name is copied
// with its NUL and *size is its length without it; a buffer too small (or
// null) fails with ERROR_MORE_DATA and *size is the size needed with the
// NUL. An unknown format fails with ERROR_INVALID_PARAMETER.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size);

namespace plat::test {
// The host name (possibly fully qualified) the names are made from; empty
// restores the machine's own.
void SetHostName(const std::string& name);
}  // namespace plat::test
