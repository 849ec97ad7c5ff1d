// The calling thread's last error, shared by GetLastError and
// WSAGetLastError as on Windows, and the one place where errno and resolver
// codes become Windows codes.
#pragma once

#include "platform/base/WinTypes.h"

DWORD GetLastError();
void SetLastError(DWORD code);
int WSAGetLastError();
void WSASetLastError(int code);

namespace plat {
// errno value -> Win32 file/system code (ERROR_FILE_NOT_FOUND, ...).
DWORD Win32FromErrno(int err);
// errno value -> Windows Sockets code (WSAECONNREFUSED, ...).
int WsaFromErrno(int err);
// getaddrinfo() EAI_* value -> Windows Sockets resolver code.
int WsaFromGai(int eai, int savedErrno);
// Sets the last error from errno and returns FALSE, for the common
// "fail like Windows" exit of a stand-in.
BOOL FailFromErrno(int err);
BOOL Fail(DWORD code);
// English text of a Win32 or Windows Sockets code, or nullptr if unknown.
const char* SystemErrorText(DWORD code);
}  // namespace plat
