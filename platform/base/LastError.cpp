// Thread-local last error, errno/resolver mapping and the system's English
// texts for every code the system can report.
#include "platform/base/LastError.h"

#include <netdb.h>

#include <cerrno>

#include "platform/base/WinError.h"

namespace {
// One slot per thread, starting at zero; Win32 and socket errors share it.
thread_local DWORD t_lastError = 0;
}

// Reads only the calling thread's slot: a SetLastError on another thread is never seen here.
DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }
// The WSA calls use the same slot as the Win32 ones, so WSASetLastError(x) followed by
// GetLastError() gives x back as a DWORD.
int WSAGetLastError() { return static_cast<int>(t_lastError); }
void WSASetLastError(int code) { t_lastError = static_cast<DWORD>(code); }

namespace plat {

// Maps an errno value to the nearest Win32 code. Several errno values share one code, so the
// result cannot be mapped back: EACCES, EPERM, EROFS and EISDIR all give ERROR_ACCESS_DENIED. Both
// EIO and every unlisted value give ERROR_GEN_FAILURE, so a caller that needs to tell them apart
// must check errno itself.
DWORD Win32FromErrno(int err) {
    switch (err) {
        // Zero means no error, so a saved errno of 0 maps to ERROR_SUCCESS rather than to a
        // failure.
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        // The per-process and the system-wide descriptor limits are reported alike.
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        // A read-only file system is reported as a refusal of access, like a permission failure.
        case EROFS: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        // Running out of space and running out of quota both read as a full disk.
        case ENOSPC: return ERROR_DISK_FULL;
        case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case EBUSY: return ERROR_BUSY;
        // Using a directory where a file is needed reads as access denied, not as a path error.
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EPIPE: return ERROR_BROKEN_PIPE;
        case EIO: return ERROR_GEN_FAILURE;
        case ETIMEDOUT: return ERROR_TIMEOUT;
        // A cancelled operation reads as an aborted one.
        case ECANCELED: return ERROR_OPERATION_ABORTED;
        case ENOSYS:
        case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
        // A file grown too large and a value too wide for its type both read as arithmetic
        // overflow.
        case EFBIG:
        case EOVERFLOW: return ERROR_ARITHMETIC_OVERFLOW;
        case EFAULT: return ERROR_NOACCESS;
        // EAGAIN reads as ERROR_RETRY; LockFileRange reports EAGAIN when another open holds a lock
        // in the way and wait is false, so such a conflict reaches a caller as ERROR_RETRY when it
        // is mapped here.
        case EAGAIN: return ERROR_RETRY;
        case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
        // Anything not listed reads as a general failure.
        default: return ERROR_GEN_FAILURE;
    }
}

// The socket counterpart of Win32FromErrno: it gives Winsock codes as int, for example ECONNRESET
// gives WSAECONNRESET. Unlike the Win32 mapping, an unlisted errno gives WSAEINVAL, not a general
// failure.
int WsaFromErrno(int err) {
    switch (err) {
        // Zero maps to zero, the socket calls' value for no error.
        case 0: return 0;
        case EINTR: return WSAEINTR;
        case EBADF: return WSAEBADF;
        case EACCES:
        case EPERM: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE:
        case ENFILE: return WSAEMFILE;
        // Both a would-block result and a non-blocking connect still in progress read as
        // WSAEWOULDBLOCK, the code Winsock itself gives for a pending non-blocking connect.
        case EAGAIN: return WSAEWOULDBLOCK;
        case EINPROGRESS: return WSAEWOULDBLOCK;
        // A second connect while one is still pending reads as already in progress.
        case EALREADY: return WSAEALREADY;
        case ENOTSOCK: return WSAENOTSOCK;
        case EDESTADDRREQ: return WSAEDESTADDRREQ;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTOTYPE: return WSAEPROTOTYPE;
        case ENOPROTOOPT: return WSAENOPROTOOPT;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP: return WSAEOPNOTSUPP;
        case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ENETRESET: return WSAENETRESET;
        case ECONNABORTED: return WSAECONNABORTED;
        // Writing to a socket whose peer has closed reads as a reset connection, the same as a
        // reset seen on a read.
        case ECONNRESET:
        case EPIPE: return WSAECONNRESET;
        // Running out of memory folds into the no-buffer-space code.
        case ENOBUFS:
        case ENOMEM: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case ESHUTDOWN: return WSAESHUTDOWN;
        case ETOOMANYREFS: return WSAETOOMANYREFS;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case ELOOP: return WSAELOOP;
        case ENAMETOOLONG: return WSAENAMETOOLONG;
        case EHOSTDOWN: return WSAEHOSTDOWN;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        // A cancelled socket call reads as WSAECANCELLED.
        case ECANCELED: return WSAECANCELLED;
        // Any unlisted errno reads as an invalid argument.
        default: return WSAEINVAL;
    }
}

// Maps a getaddrinfo result, not an errno. Only EAI_SYSTEM uses savedErrno: the real cause is then
// in errno, which the caller must save straight after getaddrinfo, before another call can change
// it. For example EAI_SYSTEM with savedErrno ECONNREFUSED gives WSAECONNREFUSED, and EAI_NONAME
// gives WSAHOST_NOT_FOUND whatever savedErrno holds.
int WsaFromGai(int eai, int savedErrno) {
    switch (eai) {
        case 0: return 0;
        // An unknown name and a name with no address both read as host not found; EAI_NODATA is
        // not defined by every C library, so its case is kept only where it exists.
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            return WSAHOST_NOT_FOUND;
        // A temporary resolver failure reads as try again, so a caller may repeat the lookup.
        case EAI_AGAIN: return WSATRY_AGAIN;
        // A permanent resolver failure reads as no recovery.
        case EAI_FAIL: return WSANO_RECOVERY;
        case EAI_MEMORY: return WSA_NOT_ENOUGH_MEMORY;
        case EAI_FAMILY: return WSAEAFNOSUPPORT;
        case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
        // A service name the resolver does not know reads as WSATYPE_NOT_FOUND_CODE.
        case EAI_SERVICE: return WSATYPE_NOT_FOUND_CODE;
        // Bad flags read as an invalid argument.
        case EAI_BADFLAGS: return WSAEINVAL;
        case EAI_SYSTEM: return WsaFromErrno(savedErrno);
        // Any other resolver result reads as no recovery, the permanent failure code.
        default: return WSANO_RECOVERY;
    }
}

// Sets the last error from errno and returns FALSE, so a BOOL call can fail in one statement as
// return FailFromErrno(errno). err is taken by value, so it must be read before another call
// changes errno. An err of 0 still returns FALSE, with ERROR_SUCCESS as the last error.
BOOL FailFromErrno(int err) {
    SetLastError(Win32FromErrno(err));
    return FALSE;
}

// The same for a Win32 code the caller already has: it sets the slot and returns FALSE.
BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

namespace {
// One entry of the text table; text points to a string literal, so the pointer stays valid for the
// life of the process.
struct CodeText {
    DWORD code;
    const char* text;
};
// The system's own wording, without the trailing line end that
// FormatMessage adds.
constexpr CodeText kTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {13, "The data is invalid."},
    {14, "Not enough storage is available to complete this operation."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {54, "The network is busy."},
    {58, "The specified server cannot perform the requested operation."},
    {59, "An unexpected network error occurred."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {110, "The system cannot open the device or file specified."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {124, "The system call level is not correct."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {1114, "A dynamic link library (DLL) initialization routine failed."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {288, "Attempt to release mutex not owned by caller."},
    {298, "Too many posts were made to a semaphore."},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {487, "Attempt to access invalid address."},
    {534, "Arithmetic result exceeded 32 bits."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, "Overlapped I/O event is not in a signaled state."},
    {997, "Overlapped I/O operation is in progress."},
    {998, "Invalid access to memory location."},
    {1004, "Invalid flags."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1015,
     "The registry is corrupted. The structure of one of the files containing registry data is corrupted, or the "
     "system's memory image of the file is corrupted, or the file could not be recovered because the alternate "
     "copy or log was absent or corrupted."},
    {1016,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write "
     "out, or flush, one of the files that contain the system's image of the registry."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1020, "Cannot create a symbolic link in a registry key that already has subkeys or values."},
    {1051, "A stop control has been sent to a service that other running services are dependent on."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1054, "A thread could not be created for the service."},
    {1055, "The service database is locked."},
    {1056, "An instance of the service is already running."},
    {1057, "The account name is invalid or does not exist, or the password is invalid for the account name specified."},
    {1058,
     "The service cannot be started, either because it is disabled or because it has no enabled devices "
     "associated with it."},
    {1059, "Circular service dependency was specified."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1063, "The service process could not connect to the service controller."},
    {1064, "An exception occurred in the service when handling the control request."},
    {1065, "The database specified does not exist."},
    {1066, "The service has returned a service-specific error code."},
    {1067, "The process terminated unexpectedly."},
    {1068, "The dependency service or group failed to start."},
    {1069, "The service did not start due to a logon failure."},
    {1070, "After starting, the service hung in a start-pending state."},
    {1071, "The specified service database lock is invalid."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1077, "No attempts to start the service have been made since the last boot."},
    {1078, "The name is already in use as either a service name or a service display name."},
    {1083, "The executable program that this service is configured to run in does not implement the service."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1115, "A system shutdown is in progress."},
    {1168, "Element not found."},
    {1223, "The operation was canceled by the user."},
    {1225, "The remote computer refused the network connection."},
    {1226, "The network connection was gracefully closed."},
    {1236, "The network connection was aborted by the local system."},
    {1237, "The operation could not be completed. A retry should be performed."},
    {1338, "The security descriptor structure is invalid."},
    {1359, "An internal error occurred."},
    {1460, "This operation returned because the timeout period expired."},
    {1500, "The event log file is corrupted."},
    {1501, "No event log file could be opened, so the event logging service did not start."},
    {1502, "The event log file is full."},
    {1503, "The event log file has changed between read operations."},
    {1804, "The specified datatype is invalid."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1814, "The specified resource name cannot be found in the image file."},
    {1816, "Not enough quota is available to process this command."},
    {1326, "The user name or password is incorrect."},
    {5010, "The object already exists."},
    {8202, "The specified directory service attribute or value does not exist."},
    {8203, "The attribute syntax specified to the directory service is invalid."},
    {8204, "The attribute type specified to the directory service is not defined."},
    {8205, "The specified directory service attribute or value already exists."},
    {8206, "The directory service is busy."},
    {8207, "The directory service is unavailable."},
    {8212, "The requested operation did not satisfy one or more constraints associated with the class of the object."},
    {8213, "The directory service can perform the requested operation only on a leaf object."},
    {8224, "An operations error occurred."},
    {8226, "The time limit for this request was exceeded."},
    {8227, "The size limit for this request was exceeded."},
    {8231, "The authentication method is not supported."},
    {8232, "Strong authentication is required for this operation."},
    {8233, "Inappropriate authentication."},
    {8234, "The authentication mechanism is unknown."},
    {8239, "A constraint violation occurred."},
    {8240, "There is no such object on the server."},
    {8242, "An invalid dn syntax has been specified."},
    {8245, "The server is unwilling to process the request."},
    {8247, "A naming violation has occurred."},
    {8250, "The server is not operational."},
    {8254, "The search filter cannot be recognized."},
    {8341, "A directory service error has occurred."},
    {14001,
     "The application has failed to start because its side-by-side configuration is incorrect. Please see the "
     "application event log or use the command-line sxstrace.exe tool for more detail."},
    {14084, "The activation context being deactivated is not the most recently activated one."},
    {14085, "The activation context being deactivated is not active for the current thread of execution."},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10009, "The file handle supplied is not valid."},
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10014, "The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {10022, "An invalid argument was supplied."},
    {10024, "Too many open sockets."},
    {10035, "A non-blocking socket operation could not be completed immediately."},
    {10036, "A blocking operation is currently executing."},
    {10037, "An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {10038, "An operation was attempted on something that is not a socket."},
    {10039, "A required address was omitted from an operation on a socket."},
    {10040,
     "A message sent on a datagram socket was larger than the internal message buffer or some other network "
     "limit, or the buffer used to receive a datagram into was smaller than the datagram itself."},
    {10041,
     "A protocol was specified in the socket function call that does not support the semantics of the socket "
     "type requested."},
    {10042, "An unknown, invalid, or unsupported option or level was specified in a getsockopt or setsockopt call."},
    {10043, "The requested protocol has not been configured into the system, or no implementation for it exists."},
    {10044, "The support for the specified socket type does not exist in this address family."},
    {10045, "The attempted operation is not supported for the type of object referenced."},
    {10046, "The protocol family has not been configured into the system or no implementation for it exists."},
    {10047, "An address incompatible with the requested protocol was used."},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10049, "The requested address is not valid in its context."},
    {10050, "A socket operation encountered a dead network."},
    {10051, "A socket operation was attempted to an unreachable network."},
    {10052,
     "The connection has been broken due to keep-alive activity detecting a failure while the operation was in "
     "progress."},
    {10053, "An established connection was aborted by the software in your host machine."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10055,
     "An operation on a socket could not be performed because the system lacked sufficient buffer space or "
     "because a queue was full."},
    {10056, "A connect request was made on an already connected socket."},
    {10057,
     "A request to send or receive data was disallowed because the socket is not connected and (when sending "
     "on a datagram socket using a sendto call) no address was supplied."},
    {10058,
     "A request to send or receive data was disallowed because the socket had already been shut down in that "
     "direction with a previous shutdown call."},
    {10059, "Too many references to some kernel object."},
    {10060,
     "A connection attempt failed because the connected party did not properly respond after a period of "
     "time, or established connection failed because connected host has failed to respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10062, "Cannot translate name."},
    {10063, "Name component or name was too long."},
    {10064, "A socket operation failed because the destination host was down."},
    {10065, "A socket operation was attempted to an unreachable host."},
    {10091,
     "WSAStartup cannot function at this time because the underlying system it uses to provide network "
     "services is currently unavailable."},
    {10092, "The Windows Sockets version requested is not supported."},
    {10093, "Either the application has not called WSAStartup, or WSAStartup failed."},
    {10101,
     "Returned by WSARecv or WSARecvFrom to indicate the remote party has initiated a graceful shutdown "
     "sequence."},
    {10103, "A call to WSALookupServiceEnd was made while this call was still processing. The call has been canceled."},
    {10109, "The specified class was not found."},
    {11001, "No such host is known."},
    {11002,
     "This is usually a temporary error during hostname resolution and means that the local server did not "
     "receive a response from an authoritative server."},
    {11003, "A non-recoverable error occurred during a database lookup."},
    {11004, "The requested name is valid, but no data of the requested type was found."},
    // COM's general HRESULTs (an HRESULT of facility 7 takes its Win32 text).
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x80020003, "Member not found."},
    {0x80020005, "Type mismatch."},
    {0x80020008, "Bad variable type."},
    {0x8002000A, "Out of present range."},
    {0x8002000B, "Invalid index."},
    {0x8002000D, "Memory is locked."},
    {0x80028018, "Old format or invalid type library."},
    {0x8002801C, "Error accessing the OLE registry."},
    {0x8002801D, "Library not registered."},
    {0x8002802B, "Element not found."},
    {0x80029C4A, "Error loading type library/DLL."},
    {0x80040110, "Class does not support aggregation (or class object is remote)"},
    {0x80040111, "ClassFactory cannot supply requested class"},
    {0x80040154, "Class not registered"},
    {0x80040064, "Invalid FORMATETC structure"},
    {0x80030070, "There is insufficient disk space to complete operation."},
    {0x800401F3, "Invalid class string"},
    {0x800401F8, "DLL for class not found"},
    {0x800401F9, "Error in the DLL"},
};
}  // namespace

// A linear search over the table in its written order. The entries are not sorted (1114 sits among
// the codes in the hundreds, 1326 after the 1800s), so a binary search would need the table
// reordered first. Win32, Winsock and HRESULT codes share one DWORD key space. SystemErrorText(5)
// gives "Access is denied.", while SystemErrorText(7) gives null because no entry has code 7.
const char* SystemErrorText(DWORD code) {
    // The table is constant and only read, so concurrent calls share it without a lock; the first
    // entry with a matching code wins.
    for (const auto& e : kTexts)
        if (e.code == code) return e.text;
    // Null for an unknown code, so a caller must supply its own text for it.
    return nullptr;
}

}  // namespace plat
