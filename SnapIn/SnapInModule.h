// The snap-in library as a whole: the module object with its class table
// and registry scripts, the application object that runs at load, and the
// module-wide globals (version information, module path, product caption,
// node types, clipboard formats, the component data initialised last).
// Registration and unregistration return the first failing HRESULT;
// a library whose start-up fails (no path, no version resource) does not
// load.
#pragma once

#include "SnapIn/CModuleVersionInfo.h"
#include "platform/atl/Atl.h"
#include "platform/strings/ModuleAnchor.h"
#include "platform/strings/Strings.h"

class CComponentData;

inline constexpr CLSID CLSID_DataObject = {
    0x2C5F6FC9, 0x59B6, 0x4E58, {0xB6, 0xB2, 0x20, 0x52, 0x3B, 0x1C, 0x3A, 0x77}};
inline constexpr CLSID CLSID_ComponentData = {
    0xEB506B0E, 0x1614, 0x4288, {0x8E, 0x0F, 0x9A, 0x2F, 0xE9, 0xF3, 0xDA, 0xCD}};
inline constexpr CLSID CLSID_Component = {0x832C6628, 0x47B1, 0x4ED8, {0x91, 0xBE, 0xA2, 0xC6, 0x05, 0xCB, 0x36, 0x6D}};
inline constexpr CLSID CLSID_SnapinAbout = {
    0x175AD095, 0x04BC, 0x4DAA, {0x92, 0x15, 0x6C, 0xE0, 0x31, 0xB1, 0x8A, 0xB8}};
// The node type of the Exchange console's node that the snap-in extends.
inline constexpr GUID NODETYPE_ExchangeContainer = {
    0xF54E0C72, 0x11FF, 0x11D2, {0x9F, 0x28, 0x00, 0xC0, 0x4F, 0xA3, 0x76, 0x10}};

class CSnapInModule : public plat::atl::ComModule {
public:
    CSnapInModule();

protected:
    void AddCommonReplacements(plat::atl::Replacements& replacements) override;
};

class CSnapInApp {
public:
    BOOL InitInstance();
    int ExitInstance();
    // The library's activation context, from its manifest: the windows,
    // dialogs and property-sheet pages the library makes are made inside
    // it, so they use version 6 of the common controls. INVALID_HANDLE_VALUE
    // before start-up and when it could not be made.
    HANDLE GetActivationContext() const { return m_hActCtx; }

private:
    HANDLE m_hActCtx = INVALID_HANDLE_VALUE;
};

extern CModuleVersionInfo VersionInfo;
// The library file's full path, of any length.
extern CString ModulePath;
extern CString ProductCaption;
extern const GUID ResultNodeType;
extern CSnapInModule _Module;
extern CSnapInApp theApp;
extern const GUID StaticNodeType;
extern CComponentData* FirstComponentData;

// This library's module handle (its resources: strings, icons, bitmaps).
inline HINSTANCE SnapInInstance() { return plat::ModuleOf(&plat::kModuleAnchor); }

// The snap-in's MMC registration (script 107), registered or removed.
HRESULT UpdateSnapinRegistry(bool doRegister);
HRESULT RegisterSnapIn();
HRESULT UnregisterSnapIn();
