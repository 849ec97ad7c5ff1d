// KboConsole: the management console's extension snap-in. Its four COM
// exports, the entry point that runs the application object when the
// library is loaded and unloaded, and the library's version resource.
#include "SnapIn/SnapInModule.h"
#include "platform/perf/Modules.h"
#include "platform/version/Version.h"

KBO_VERSION_RESOURCE(R"(FILEVERSION 2.6.0.0
PRODUCTVERSION 2.6.0.0
FILEOS 0x40004
FILETYPE 0x2
TRANSLATION 0x0409 0x04B0
BLOCK 040904B0
Comments=Manages Korbanos and its mailboxes through Microsoft Management Console.
CompanyName=Vantrel Ltd.
FileDescription=Korbano administrator
FileVersion=2.6.0.0
InternalName=KboConsole
OriginalFilename=KboConsole.dll
ProductName=Korbano
ProductVersion=2.6.0
END
)");

#define KBO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Every module of the process that loads the library calls the entry
// point; the application object starts once and stops with the last.
int g_attached = 0;
}  // namespace

KBO_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (g_attached == 0 && !theApp.InitInstance()) return FALSE;
        ++g_attached;
    } else if (reason == DLL_PROCESS_DETACH && g_attached > 0 && --g_attached == 0) {
        theApp.ExitInstance();
    }
    return TRUE;
}

KBO_EXPORT HRESULT DllCanUnloadNow() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return _Module.GetLockCount() == 0 ? S_OK : S_FALSE;
}

KBO_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return _Module.GetClassObject(rclsid, riid, ppv);
}

KBO_EXPORT HRESULT DllRegisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return RegisterSnapIn();
}

KBO_EXPORT HRESULT DllUnregisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return UnregisterSnapIn();
}
