// The module object, the application object, the registry scripts and the
// module-wide globals, constructed in the order below.
#include "SnapIn/SnapInModule.h"

#include <utility>

#include "SnapIn/CComponent.h"
#include "SnapIn/CComponentData.h"
#include "SnapIn/CDataObject.h"
#include "SnapIn/CSnapinAbout.h"
#include "SnapIn/SnapInResources.h"
#include "platform/files/Files.h"
#include "platform/sxs/Sxs.h"

namespace {

// Writes the AppID key under the GUID that AddCommonReplacements supplies for %APPID%, plus a key
// named for the library file that points back to it.
constexpr char16_t kAppIdScript[] =
    uR"(HKCR
{
    NoRemove AppID
    {
        '%APPID%' = s 'SnapInKBO'
        'KboConsole.DLL'
        {
            val AppID = s '%APPID%'
        }
    }
})";

// A creatable class: its programmatic identifiers, its description and
// its in-process server.
constexpr char16_t kClassScript[] =
    uR"(HKCR
{
    '%PROGID%.1' = s '%DESCRIPTION%'
    {
        CLSID = s '%CLSID%'
    }
    '%PROGID%' = s '%DESCRIPTION%'
    {
        CLSID = s '%CLSID%'
        CurVer = s '%PROGID%.1'
    }
    NoRemove CLSID
    {
        ForceRemove '%CLSID%' = s '%DESCRIPTION%'
        {
            ProgID = s '%PROGID%.1'
            VersionIndependentProgID = s '%PROGID%'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            val AppID = s '%APPID%'
            'TypeLib' = s '{7097BDCC-4A89-458B-8F2E-E566C764904F}'
        }
    }
})";
// Placeholder names and their values in alternating order, ended by nullptr; the names are the
// %PROGID%, %DESCRIPTION% and %CLSID% placeholders of kClassScript.
constexpr const char16_t* kComponentDataClass[] = {u"PROGID",      u"SnapInKBO.ComponentData",
                                                   u"DESCRIPTION", u"ComponentData Class",
                                                   u"CLSID",       u"{EB506B0E-1614-4288-8E0F-9A2FE9F3DACD}",
                                                   nullptr};
constexpr const char16_t* kSnapinAboutClass[] = {u"PROGID",      u"SnapInKBO.SnapinAbout",
                                                 u"DESCRIPTION", u"SnapinAbout Class",
                                                 u"CLSID",       u"{175AD095-04BC-4DAA-9215-6CE031B18AB8}",
                                                 nullptr};

// The MMC registration: an extension of the Exchange node only, with no
// node types of its own.
constexpr char16_t kSnapInScript[] =
    uR"(HKLM
{
    NoRemove Software
    {
        NoRemove Microsoft
        {
            NoRemove MMC
            {
                NoRemove SnapIns
                {
                    ForceRemove '%CLSID_COMPONENTDATA%' = s '%SNAPIN_NAME%'
                    {
                        val NameString = s '%SNAPIN_NAME%'
                        val Version = s '%SNAPIN_VERSION%'
                        val Provider = s '%COMPANY_NAME%'
                        val About = s '%CLSID_SNAPINABOUT%'
                    }
                }
                NoRemove NodeTypes
                {
                    NoRemove '{F54E0C72-11FF-11d2-9F28-00C04FA37610}'
                    {
                        NoRemove Extensions
                        {
                            NoRemove NameSpace
                            {
                                val '%CLSID_COMPONENTDATA%' = s '%SNAPIN_NAME%'
                            }
                            NoRemove ContextMenu
                            {
                                val '%CLSID_COMPONENTDATA%' = s '%SNAPIN_NAME%'
                            }
                        }
                    }
                }
            }
        }
    }
})";

// The class table handed to the module: only the component data and about entries carry
// kClassScript and a replacement list; the data object and component pass nullptr for the script.
const plat::atl::ClassEntry kClasses[] = {
    {&CLSID_DataObject, nullptr, CDataObject::CreateInstance},
    {&CLSID_ComponentData, kClassScript, CComponentData::CreateInstance, kComponentDataClass},
    {&CLSID_Component, nullptr, CComponent::CreateInstance},
    {&CLSID_SnapinAbout, kClassScript, CSnapinAbout::CreateInstance, kSnapinAboutClass},
};

// Sets the thread's locale for the life of the object and restores it.
class ThreadLocaleScope {
public:
    // Saves the current locale before changing it; the destructor puts it back on each return of
    // RegisterSnapIn and UnregisterSnapIn after construction, early failures included.
    explicit ThreadLocaleScope(LCID locale) : saved_(GetThreadLocale()) { SetThreadLocale(locale); }
    ~ThreadLocaleScope() { SetThreadLocale(saved_); }

private:
    LCID saved_;
};

// The library's full path: the buffer grows until the path fits.
CString OwnPath() {
    // GetModuleFileNameW returns the buffer size when it truncates, so only n below the size means
    // the path fits: a 300-character path returns 260 at size 260, the buffer doubles to 520, and
    // the second call returns 300. A zero result or a buffer past 1<<20 characters gives an empty
    // string, which makes InitInstance fail.
    std::u16string path(MAX_PATH, u'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(SnapInInstance(), path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return CString();
        if (n < path.size()) return CString(path.c_str(), static_cast<int>(n));
        if (path.size() > 1u << 20) return CString();
        path.resize(path.size() * 2);
    }
}

}  // namespace

// ---- globals, in construction order ----------------------------------------------------------------
CModuleVersionInfo VersionInfo;
// Empty until InitInstance fills it; the type library steps of registration and unregistration use
// it.
CString ModulePath;
// Set from the version resource's product name during InitInstance.
CString ProductCaption;
// Result items use the Component class id as node type; StaticNodeType below uses the
// ComponentData class id.
const GUID ResultNodeType = CLSID_Component;
CSnapInModule _Module;
CSnapInApp theApp;
const GUID StaticNodeType = CLSID_ComponentData;
CComponentData* FirstComponentData = nullptr;

// Passes the class table, its length and the AppID script, which RegisterAppId and RegisterClasses
// work from.
CSnapInModule::CSnapInModule() : ComModule(kClasses, std::size(kClasses), kAppIdScript) {}

// Supplies the %APPID% value that both kAppIdScript and kClassScript use.
void CSnapInModule::AddCommonReplacements(plat::atl::Replacements& replacements) {
    replacements.emplace_back(u"APPID", u"{1E421618-139B-4C78-902D-8033C7AD60B2}");
}

// The path comes first because the version information is read from that file; a FALSE here is
// what DllMain returns on the first attach, refusing the load. A failed CreateActCtxW does not
// fail start-up: it returns INVALID_HANDLE_VALUE, the member's state before start-up.
BOOL CSnapInApp::InitInstance() {
    const CString path = OwnPath();
    if (path.IsEmpty()) return FALSE;
    ModulePath = path;
    _Module.SetModulePath(ModulePath.Str());
    if (!VersionInfo.Load(ModulePath)) return FALSE;
    ProductCaption = VersionInfo.GetProductName();
    // The framework's own start-up: the activation context of the library's
    // manifest (resource 2). Without it the library still loads; its
    // windows then use the older common controls.
    ACTCTXW context{};
    // The two flags tell CreateActCtxW to read hModule and lpResourceName, so the manifest comes
    // from this library's resource 2.
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.hModule = SnapInInstance();
    context.lpResourceName = MAKEINTRESOURCEW(2);
    m_hActCtx = CreateActCtxW(&context);
    return TRUE;
}

int CSnapInApp::ExitInstance() {
    // std::exchange leaves the member at INVALID_HANDLE_VALUE, the same state as before start-up.
    ReleaseActCtx(std::exchange(m_hActCtx, INVALID_HANDLE_VALUE));
    return 0;
}

// Both class-id strings come from the task allocator and are freed on each path after they are
// allocated, the first also when the second conversion fails. The name, version and provider
// written under the MMC key follow the version resource's FileDescription, FileVersion and
// CompanyName.
HRESULT UpdateSnapinRegistry(bool doRegister) {
    LPOLESTR componentData = nullptr;
    HRESULT hr = StringFromCLSID(CLSID_ComponentData, &componentData);
    if (FAILED(hr)) return hr;
    LPOLESTR about = nullptr;
    hr = StringFromCLSID(CLSID_SnapinAbout, &about);
    if (FAILED(hr)) {
        CoTaskMemFree(componentData);
        return hr;
    }
    const plat::atl::Replacements replacements = {
        {u"CLSID_COMPONENTDATA", componentData},
        {u"CLSID_SNAPINABOUT", about},
        {u"SNAPIN_NAME", VersionInfo.GetFileDescription().Str()},
        {u"SNAPIN_VERSION", VersionInfo.GetFileVersion().Str()},
        {u"COMPANY_NAME", VersionInfo.GetCompanyName().Str()},
    };
    hr = _Module.UpdateRegistryFromScript(kSnapInScript, doRegister, replacements);
    // The strings are freed only after the script has run with them.
    CoTaskMemFree(componentData);
    CoTaskMemFree(about);
    return hr;
}

// MMC entries go first; if they fail nothing else is written. Then AppID, classes and type
// library, each only after the previous step succeeded; any other success code, such as S_FALSE,
// is returned as S_OK.
HRESULT RegisterSnapIn() {
    HRESULT hr = UpdateSnapinRegistry(true);
    if (FAILED(hr)) return hr;
    // The system default locale covers only the class and type library steps; the MMC step above
    // runs under the caller's locale.
    ThreadLocaleScope locale(LOCALE_SYSTEM_DEFAULT);
    hr = _Module.RegisterAppId();
    if (SUCCEEDED(hr)) hr = _Module.RegisterClasses(true);
    if (SUCCEEDED(hr)) hr = plat::atl::RegisterTypeLibrary(ModulePath.Str());
    return FAILED(hr) ? hr : S_OK;
}

// Removes the MMC entries first, then classes and type library, and the AppID last; the first
// failure stops the rest.
HRESULT UnregisterSnapIn() {
    HRESULT hr = UpdateSnapinRegistry(false);
    if (FAILED(hr)) return hr;
    ThreadLocaleScope locale(LOCALE_SYSTEM_DEFAULT);
    hr = _Module.RegisterClasses(false);
    if (SUCCEEDED(hr)) hr = plat::atl::UnregisterTypeLibrary(ModulePath.Str());
    if (SUCCEEDED(hr)) hr = _Module.UnregisterAppId();
    return FAILED(hr) ? hr : S_OK;
}

// ---- resources -------------------------------------------------------------------------------------
namespace {
// Texts keyed by the IDS_ ids of SnapInResources.h, handed to the registrar below as this
// library's string table.
const plat::StringTableEntry kStrings[] = {
    {IDS_SERVER, u"Server"},
    {IDS_TYPE, u"Type"},
    {IDS_ENABLE, u"Enable"},
    {IDS_DISABLE, u"Disable"},
    {IDS_ENABLE_MAILBOX_HINT, u"Enables mailbox for processing."},
    {IDS_DISABLE_MAILBOX_HINT, u"Disables mailbox from processing."},
    {IDS_DELETE_MAILBOX, u"Are you sure to delete the mailbox permanently?"},
    {IDS_ENABLE_CONNECTOR_HINT, u"Enables connector service."},
    {IDS_DISABLE_CONNECTOR_HINT, u"Disables connector service."},
    {IDS_START_PROCESSING, u"Start Mailbox Processing"},
    {IDS_START_PROCESSING_HINT, u"Initiates immidiate mailboxes processing."},
    {IDS_NEW_MAILBOX, u"Mailbox"},
    {IDS_NEW_MAILBOX_HINT, u"Adds a new mailbox."},
    {IDS_NEW_MAILBOX_WIZARD, u"New Mailbox Wizard"},
    {IDS_NAME, u"Name"},
    {IDS_DELETE_CONNECTOR, u"Are you sure to delete the connector permanently?"},
    {IDS_GLOBAL, u"Global"},
    {IDS_SINGLE_USER, u"Single-user"},
    {IDS_COMMENTS, u"Comments"},
    {IDS_DELETE_MAILBOXES, u"Are you sure to delete selected mailboxes permanently?"},
    {IDS_ENABLE_MAILBOXES_HINT, u"Enables selected mailboxes for processing."},
    {IDS_DISABLE_MAILBOXES_HINT, u"Disables selected mailboxes from processing."},
    {IDS_TOGGLE_MAILBOXES_HINT, u"Toggles selected mailboxes processing status."},
    {IDS_TOGGLE_STATUS, u"Toggle status"},
    {IDS_COPY, u"Copy..."},
    {IDS_COPY_HINT, u"Creates a new mailbox, copying information from the selected mailbox."},
    {IDS_RESTART_SERVICE, u"You have to restart Korbano service in order to apply changes."},
};
// A namespace-scope object, so the table is registered when this file's globals are constructed.
const plat::StringTableRegistrar kStringRegistrar(kStrings);

// Registered as icons, and the wizard header below as a bitmap, each through its own registrar.
const UINT kIcons[] = {IDI_CONNECTOR, IDI_MAILBOX, IDI_MAILBOX_DISABLED, IDI_CONNECTOR_DISABLED};
const plat::window::ImageTableRegistrar kIconRegistrar(kIcons, plat::window::ImageKind::Icon);
const UINT kBitmaps[] = {IDB_WIZARD_HEADER};
const plat::window::ImageTableRegistrar kBitmapRegistrar(kBitmaps, plat::window::ImageKind::Bitmap);
}  // namespace
