// KboConsole: the management console's extension snap-in. Its four COM
// exports, the entry point that runs the application object when the
// library is loaded and unloaded, and the library's resources: the version
// resource, the type library and the manifest.
#include "SnapIn/SnapInModule.h"
#include "platform/perf/Modules.h"
#include "platform/resources/Resources.h"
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

// The type library: the four creatable classes, no interfaces of its own.
KBO_RESOURCE(kboTypeLibrary, TYPELIB, 1, R"(library {7097BDCC-4A89-458B-8F2E-E566C764904F} 1.0 0x409 SnapInLib
helpstring KBO Administration Snap-in 1.0 Type Library
coclass {EB506B0E-1614-4288-8E0F-9A2FE9F3DACD} ComponentData creatable
helpstring ComponentData Class
coclass {832C6628-47B1-4ED8-91BE-A2C605CB366D} Component creatable
helpstring Component Class
coclass {2C5F6FC9-59B6-4E58-B6B2-20523B1C3A77} DataObject creatable
helpstring DataObject Class
coclass {175AD095-04BC-4DAA-9215-6CE031B18AB8} SnapinAbout creatable
helpstring SnapinAbout Class
)");

// The manifest (RT_MANIFEST, the id of a library's own activation
// context): the windows the library makes use version 6 of the common
// controls.
KBO_RESOURCE(kboManifest, 24, 2, R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity version="1.0.0.0" processorArchitecture="X86" name="VantrelLtd.KBO.SnapIn" type="win32"/>
  <description>Korbano Administration snap-in</description>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="X86" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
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
