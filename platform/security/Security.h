// Public header of the security family: the records, statuses and function
// types of the security support provider interface (SSPI). The interface
// itself lives in "SECUR32.DLL", which a client loads with LoadLibraryW and
// reads with GetProcAddress; no such library exists here, so the load fails
// (ERROR_MOD_NOT_FOUND) unless a test registers a module under that name
// (plat::RegisterModule).
#pragma once

#include "platform/base/WinTypes.h"

using SECURITY_STATUS = LONG;

// Statuses: negative is a failure.
constexpr SECURITY_STATUS SEC_E_OK = 0;
constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = 0x00090312;
constexpr SECURITY_STATUS SEC_I_COMPLETE_NEEDED = 0x00090313;
constexpr SECURITY_STATUS SEC_I_COMPLETE_AND_CONTINUE = 0x00090314;
constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = static_cast<SECURITY_STATUS>(0x80090300);
constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = static_cast<SECURITY_STATUS>(0x80090301);
constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = static_cast<SECURITY_STATUS>(0x80090302);
constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = static_cast<SECURITY_STATUS>(0x80090304);
constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = static_cast<SECURITY_STATUS>(0x80090308);
constexpr SECURITY_STATUS SEC_E_LOGON_DENIED = static_cast<SECURITY_STATUS>(0x8009030C);

// A credentials or context handle: two opaque halves, pointer-sized as on
// Windows.
struct SecHandle {
    ULONG_PTR dwLower;
    ULONG_PTR dwUpper;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;
using PCredHandle = CredHandle*;
using PCtxtHandle = CtxtHandle*;

using TimeStamp = LARGE_INTEGER;
using PTimeStamp = TimeStamp*;

constexpr ULONG SECBUFFER_VERSION = 0;
constexpr ULONG SECBUFFER_TOKEN = 2;

struct SecBuffer {
    ULONG cbBuffer;
    ULONG BufferType;
    void* pvBuffer;
};
using PSecBuffer = SecBuffer*;

struct SecBufferDesc {
    ULONG ulVersion;
    ULONG cBuffers;
    PSecBuffer pBuffers;
};
using PSecBufferDesc = SecBufferDesc*;

constexpr ULONG SECPKG_CRED_OUTBOUND = 2;
constexpr ULONG SECURITY_NATIVE_DREP = 0x10;
constexpr ULONG SEC_WINNT_AUTH_IDENTITY_UNICODE = 2;

// Explicit credentials: lengths in characters, without the terminating zero.
struct SEC_WINNT_AUTH_IDENTITY_W {
    WCHAR* User;
    ULONG UserLength;
    WCHAR* Domain;
    ULONG DomainLength;
    WCHAR* Password;
    ULONG PasswordLength;
    ULONG Flags;
};

using SEC_GET_KEY_FN = void (*)(void* arg, void* principal, ULONG keyVersion, void** key, SECURITY_STATUS* status);

// The functions of "SECUR32.DLL" that a client takes by name.
using ACQUIRE_CREDENTIALS_HANDLE_FN_W = SECURITY_STATUS (*)(WCHAR* principal, WCHAR* package, ULONG credentialUse,
                                                            void* logonId, void* authData, SEC_GET_KEY_FN getKeyFn,
                                                            void* getKeyArgument, PCredHandle credential,
                                                            PTimeStamp expiry);
using INITIALIZE_SECURITY_CONTEXT_FN_W = SECURITY_STATUS (*)(PCredHandle credential, PCtxtHandle context,
                                                             WCHAR* targetName, ULONG contextReq, ULONG reserved1,
                                                             ULONG targetDataRep, PSecBufferDesc input, ULONG reserved2,
                                                             PCtxtHandle newContext, PSecBufferDesc output,
                                                             ULONG* contextAttr, PTimeStamp expiry);
using COMPLETE_AUTH_TOKEN_FN = SECURITY_STATUS (*)(PCtxtHandle context, PSecBufferDesc token);
using DELETE_SECURITY_CONTEXT_FN = SECURITY_STATUS (*)(PCtxtHandle context);
using FREE_CREDENTIALS_HANDLE_FN = SECURITY_STATUS (*)(PCredHandle credential);
