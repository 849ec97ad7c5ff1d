// LDAP result codes as the HRESULTs that ADSI reports: the Win32 directory
// code of the same meaning in an 0x8007xxxx HRESULT.
#include <ldap.h>

#include "platform/adsi/Adsi.h"

namespace plat::adsi {

// Maps an LDAP result code to an HRESULT through a Win32 code. HRESULT_FROM_WIN32 puts that code
// in the low word, with facility 7 and the failure bit set, so code 5 becomes 0x80070005.
// LDAP_SUCCESS gives S_OK, and LDAP_NO_MEMORY gives E_OUTOFMEMORY directly, with no Win32 code.
HRESULT HresultFromLdap(int rc) {
    DWORD code;
    switch (rc) {
        case LDAP_SUCCESS: return S_OK;
        case LDAP_OPERATIONS_ERROR: code = 8224; break;
        case LDAP_PROTOCOL_ERROR: code = 8225; break;
        case LDAP_TIMELIMIT_EXCEEDED: code = 8226; break;
        // GetNextRow never passes a size-limit result here; it treats that result as the normal
        // end of an unpaged search.
        case LDAP_SIZELIMIT_EXCEEDED: code = 8227; break;
        case LDAP_COMPARE_FALSE: code = 8229; break;
        case LDAP_COMPARE_TRUE: code = 8230; break;
        case LDAP_AUTH_METHOD_NOT_SUPPORTED: code = 8231; break;
        case LDAP_STRONG_AUTH_REQUIRED: code = 8232; break;
        case LDAP_REFERRAL: code = 8235; break;
        case LDAP_ADMINLIMIT_EXCEEDED: code = 8228; break;
        case LDAP_UNAVAILABLE_CRITICAL_EXTENSION: code = 8236; break;
        case LDAP_CONFIDENTIALITY_REQUIRED: code = 8237; break;
        case LDAP_NO_SUCH_ATTRIBUTE: code = 8202; break;
        case LDAP_UNDEFINED_TYPE: code = 8204; break;
        case LDAP_INAPPROPRIATE_MATCHING: code = 8238; break;
        case LDAP_CONSTRAINT_VIOLATION: code = 8239; break;
        case LDAP_TYPE_OR_VALUE_EXISTS: code = 8205; break;
        case LDAP_INVALID_SYNTAX: code = 8203; break;
        case LDAP_NO_SUCH_OBJECT: code = 8240; break;
        case LDAP_ALIAS_PROBLEM: code = 8241; break;
        case LDAP_INVALID_DN_SYNTAX: code = 8242; break;
        case LDAP_IS_LEAF: code = 8243; break;
        case LDAP_ALIAS_DEREF_PROBLEM: code = 8244; break;
        case LDAP_INAPPROPRIATE_AUTH: code = 8233; break;
        case LDAP_INVALID_CREDENTIALS: code = 1326; break;  // ERROR_LOGON_FAILURE
        case LDAP_INSUFFICIENT_ACCESS: code = 5; break;     // ERROR_ACCESS_DENIED
        case LDAP_BUSY: code = 8206; break;
        case LDAP_UNAVAILABLE: code = 8207; break;
        case LDAP_UNWILLING_TO_PERFORM: code = 8245; break;
        case LDAP_LOOP_DETECT: code = 8246; break;
        case LDAP_NAMING_VIOLATION: code = 8247; break;
        case LDAP_OBJECT_CLASS_VIOLATION: code = 8212; break;
        case LDAP_NOT_ALLOWED_ON_NONLEAF: code = 8213; break;
        case LDAP_NOT_ALLOWED_ON_RDN: code = 8214; break;
        case LDAP_ALREADY_EXISTS: code = 5010; break;  // ERROR_OBJECT_ALREADY_EXISTS
        case LDAP_NO_OBJECT_CLASS_MODS: code = 8215; break;
        case LDAP_RESULTS_TOO_LARGE: code = 8248; break;
        case LDAP_AFFECTS_MULTIPLE_DSAS: code = 8249; break;
        // A server that is down and a connection that could not be made share one code. BindObject
        // compares against HresultFromLdap(LDAP_SERVER_DOWN), so its retry on a fresh connection
        // fires for a connect error as well.
        case LDAP_SERVER_DOWN:
        case LDAP_CONNECT_ERROR: code = 8250; break;
        case LDAP_LOCAL_ERROR: code = 8251; break;
        case LDAP_ENCODING_ERROR: code = 8252; break;
        case LDAP_DECODING_ERROR: code = 8253; break;
        // A client-side timeout shares its code with the server's time limit. GetNextRow reports a
        // wait that ran out through this case.
        case LDAP_TIMEOUT: code = 8226; break;
        case LDAP_AUTH_UNKNOWN: code = 8234; break;
        case LDAP_FILTER_ERROR: code = 8254; break;
        case LDAP_USER_CANCELLED: code = 1223; break;  // ERROR_CANCELLED
        case LDAP_PARAM_ERROR: code = 8255; break;
        case LDAP_NO_MEMORY: return E_OUTOFMEMORY;
        case LDAP_NOT_SUPPORTED: code = 8256; break;
        case LDAP_CONTROL_NOT_FOUND: code = 8258; break;
        case LDAP_NO_RESULTS_RETURNED: code = 8257; break;
        case LDAP_MORE_RESULTS_TO_RETURN: code = 234; break;  // ERROR_MORE_DATA
        case LDAP_CLIENT_LOOP: code = 8259; break;
        case LDAP_REFERRAL_LIMIT_EXCEEDED: code = 8260; break;
        // Any code not listed above, including codes this switch does not know, becomes this
        // generic code. Every path that reaches the return assigns code.
        default: code = 8341; break;  // ERROR_DS_GENERIC_ERROR
    }
    return HRESULT_FROM_WIN32(code);
}

}  // namespace plat::adsi
