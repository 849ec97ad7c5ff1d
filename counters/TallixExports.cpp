// Tallix exports. The counter provider is not part of this build yet: every
// export reports that it is not implemented.
#include "platform/base/Base.h"

extern "C" {
__attribute__((visibility("default"))) HRESULT DllRegisterServer() { return E_NOTIMPL; }
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return E_NOTIMPL; }
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_OK; }
}
