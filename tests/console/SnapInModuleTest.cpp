// The snap-in as a library: registration, unregistration, loading through
// the registry, the class objects, unloading, and the About object.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/LastError.h"
#include "platform/com/TypeLib.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "platform/version/Version.h"
#include "tests/console/ConsoleTestSupport.h"

namespace kbo::test::console {
namespace {

// Checks the snap-in library as an in-process COM server. It covers the registry keys that
// registration writes and unregistration removes, the class objects DllGetClassObject hands out,
// aggregation into a controlling object, DllCanUnloadNow, the registered type library, the
// manifest and version resources, and the About object. Value and KeyExists read the registry
// directly, and the CLSID constants go to the library's exports and to CoCreateInstance. Most
// tests load the library from SnapInPath with LoadLibraryW and balance it with FreeLibrary at the
// end.
constexpr CLSID kDataObject = {0x2C5F6FC9, 0x59B6, 0x4E58, {0xB6, 0xB2, 0x20, 0x52, 0x3B, 0x1C, 0x3A, 0x77}};
constexpr CLSID kComponent = {0x832C6628, 0x47B1, 0x4ED8, {0x91, 0xBE, 0xA2, 0xC6, 0x05, 0xCB, 0x36, 0x6D}};
constexpr CLSID kAbout = {0x175AD095, 0x04BC, 0x4DAA, {0x92, 0x15, 0x6C, 0xE0, 0x31, 0xB1, 0x8A, 0xB8}};
// The type library's ID, the one named in the TypeLib keys below and loaded with LoadRegTypeLib at
// version 1.0.
constexpr GUID kLibId = {0x7097BDCC, 0x4A89, 0x458B, {0x8F, 0x2E, 0xE5, 0x66, 0xC7, 0x64, 0x90, 0x4F}};

// A value as text (REG_SZ), "<absent>" when the key or value is missing.
std::string Value(HKEY root, const std::u16string& key, const std::u16string& name) {
    HKEY hkey = nullptr;
    // A key that cannot be opened for reading counts as absent, the same as a missing value.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &hkey) != ERROR_SUCCESS) return "<absent>";
    WCHAR buffer[1024] = {};
    // The size given leaves the last character of the zeroed buffer untouched, so N always finds a
    // terminating zero even if the stored data lacks one.
    DWORD size = sizeof buffer - 2, type = 0;
    // An empty name passes nullptr, which reads the key's default value.
    const LONG rc = RegQueryValueExW(hkey, name.empty() ? nullptr : name.c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(buffer), &size);
    // The key is closed before the result is checked, so it is closed on both paths.
    RegCloseKey(hkey);
    if (rc != ERROR_SUCCESS) return "<absent>";
    // The value's type is not examined; its bytes are read as a wide string.
    return N(buffer);
}

// True when the key opens for reading; the handle is closed at once.
bool KeyExists(HKEY root, const std::u16string& key) {
    HKEY hkey = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &hkey) != ERROR_SUCCESS) return false;
    RegCloseKey(hkey);
    return true;
}

// The snap-in's registration key under MMC's SnapIns, named by the same CLSID as kDataClsid.
const std::u16string kSnapIns = u"Software\\Microsoft\\MMC\\SnapIns\\{EB506B0E-1614-4288-8E0F-9A2FE9F3DACD}";
// The Extensions key of the node type the snap-in extends. NameSpace and ContextMenu under it are
// shared with other extensions, so the snap-in owns only its named values there.
const std::u16string kExtensions =
    u"Software\\Microsoft\\MMC\\NodeTypes\\{F54E0C72-11FF-11d2-9F28-00C04FA37610}\\Extensions";
const std::u16string kDataClsid = u"CLSID\\{EB506B0E-1614-4288-8E0F-9A2FE9F3DACD}";
const std::u16string kAboutClsid = u"CLSID\\{175AD095-04BC-4DAA-9215-6CE031B18AB8}";
const std::u16string kAppId = u"{1E421618-139B-4C78-902D-8033C7AD60B2}";

// One registry value to check: Value must return value for name under key below root.
struct Expected {
    HKEY root;
    std::u16string key;
    std::u16string name;  // empty: the default value
    std::string value;
};

using ConsoleRegistration = ConsoleTest;

TEST_F(ConsoleRegistration, RegistrationWritesTheSnapInTheClassesAndTheExtensionOfTheExchangeNode) {
    // The InprocServer32 defaults must equal the path this test loads the library from.
    const std::string module = N(SnapInPath());
    const Expected table[] = {
        {HKEY_LOCAL_MACHINE, kSnapIns, u"", "Korbano administrator"},
        {HKEY_LOCAL_MACHINE, kSnapIns, u"NameString", "Korbano administrator"},
        {HKEY_LOCAL_MACHINE, kSnapIns, u"Version", "2.6.0.0"},
        {HKEY_LOCAL_MACHINE, kSnapIns, u"Provider", "Vantrel Ltd."},
        {HKEY_LOCAL_MACHINE, kSnapIns, u"About", "{175AD095-04BC-4DAA-9215-6CE031B18AB8}"},
        {HKEY_LOCAL_MACHINE, kExtensions + u"\\NameSpace", u"{EB506B0E-1614-4288-8E0F-9A2FE9F3DACD}",
         "Korbano administrator"},
        {HKEY_LOCAL_MACHINE, kExtensions + u"\\ContextMenu", u"{EB506B0E-1614-4288-8E0F-9A2FE9F3DACD}",
         "Korbano administrator"},
        {HKEY_CLASSES_ROOT, u"AppID\\" + kAppId, u"", "SnapInKBO"},
        {HKEY_CLASSES_ROOT, u"AppID\\KboConsole.DLL", u"AppID", N(kAppId)},
        {HKEY_CLASSES_ROOT, u"SnapInKBO.ComponentData.1", u"", "ComponentData Class"},
        {HKEY_CLASSES_ROOT, u"SnapInKBO.ComponentData.1\\CLSID", u"", "{EB506B0E-1614-4288-8E0F-9A2FE9F3DACD}"},
        {HKEY_CLASSES_ROOT, u"SnapInKBO.ComponentData\\CurVer", u"", "SnapInKBO.ComponentData.1"},
        {HKEY_CLASSES_ROOT, kDataClsid, u"", "ComponentData Class"},
        {HKEY_CLASSES_ROOT, kDataClsid, u"AppID", N(kAppId)},
        {HKEY_CLASSES_ROOT, kDataClsid + u"\\ProgID", u"", "SnapInKBO.ComponentData.1"},
        {HKEY_CLASSES_ROOT, kDataClsid + u"\\VersionIndependentProgID", u"", "SnapInKBO.ComponentData"},
        {HKEY_CLASSES_ROOT, kDataClsid + u"\\InprocServer32", u"", module},
        {HKEY_CLASSES_ROOT, kDataClsid + u"\\InprocServer32", u"ThreadingModel", "Apartment"},
        {HKEY_CLASSES_ROOT, kDataClsid + u"\\TypeLib", u"", "{7097BDCC-4A89-458B-8F2E-E566C764904F}"},
        {HKEY_CLASSES_ROOT, u"SnapInKBO.SnapinAbout\\CurVer", u"", "SnapInKBO.SnapinAbout.1"},
        {HKEY_CLASSES_ROOT, kAboutClsid, u"", "SnapinAbout Class"},
        {HKEY_CLASSES_ROOT, kAboutClsid + u"\\InprocServer32", u"", module},
        {HKEY_CLASSES_ROOT, u"TypeLib\\{7097BDCC-4A89-458B-8F2E-E566C764904F}\\1.0", u"",
         "KBO Administration Snap-in 1.0 Type Library"},
    };
    // The streamed key and name show which row failed.
    for (const Expected& e : table) EXPECT_EQ(Value(e.root, e.key, e.name), e.value) << N(e.key) << " " << N(e.name);
    // An extension only: no node types of its own, no stand-alone entry.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSnapIns + u"\\StandAlone"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSnapIns + u"\\NodeTypes"));
    // Classes without a script register nothing.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{832C6628-47B1-4ED8-91BE-A2C605CB366D}"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{2C5F6FC9-59B6-4E58-B6B2-20523B1C3A77}"));
}

// Seeds the shared keys with another extension's value and an unrelated CLSID key before
// unregistering, so the test can tell removing the snap-in's own entries apart from clearing the
// shared keys.
TEST_F(ConsoleRegistration, UnregistrationRemovesExactlyItsOwnKeysAndValues) {
    // What other extensions and classes keep under the shared keys.
    HKEY hkey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kExtensions + u"\\NameSpace").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &hkey, nullptr),
              ERROR_SUCCESS);
    const std::u16string other = u"another extension";
    // The byte count includes the terminating zero: 17 characters plus one, two bytes each, makes
    // 36.
    RegSetValueExW(hkey, u"{11111111-2222-3333-4444-555555555555}", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(other.c_str()), static_cast<DWORD>((other.size() + 1) * 2));
    RegCloseKey(hkey);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &hkey, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(hkey);

    // Unregistration must succeed even with other entries under its keys.
    ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);

    // The snap-in's own key goes entirely, but under NameSpace and ContextMenu only its value is
    // removed; the keys and the other extension's value stay.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSnapIns));
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kExtensions + u"\\NameSpace", u"{EB506B0E-1614-4288-8E0F-9A2FE9F3DACD}"),
              "<absent>");
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kExtensions + u"\\ContextMenu", u"{EB506B0E-1614-4288-8E0F-9A2FE9F3DACD}"),
              "<absent>");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kExtensions + u"\\NameSpace"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kExtensions + u"\\ContextMenu"));
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kExtensions + u"\\NameSpace", u"{11111111-2222-3333-4444-555555555555}"),
              "another extension");
    // The ProgID, AppID and type-library root keys must all be gone.
    for (const char16_t* key : {u"SnapInKBO.ComponentData.1", u"SnapInKBO.ComponentData", u"SnapInKBO.SnapinAbout.1",
                                u"SnapInKBO.SnapinAbout", u"AppID\\{1E421618-139B-4C78-902D-8033C7AD60B2}",
                                u"AppID\\KboConsole.DLL", u"TypeLib\\{7097BDCC-4A89-458B-8F2E-E566C764904F}"})
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key)) << N(key);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kDataClsid));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kAboutClsid));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));

    CComPtr<ITypeLib> library;
    // The type library is no longer found through the registry.
    EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0x409, &library), TYPE_E_LIBNOTREGISTERED);

    // Registering again after unregistering gives the same keys back.
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    // Version, one value from the registration table, shows that the keys are back.
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kSnapIns, u"Version"), "2.6.0.0");
}

// A console document loads the snap-in through its registration, and the library loaded here by
// path must then answer for every class ID.
TEST_F(ConsoleRegistration, TheHostLoadsTheSnapInThroughTheRegistryAndEveryClassHasAFactory) {
    Document document;
    ASSERT_EQ(document.CreateResult(), S_OK);

    HMODULE module = LoadLibraryW(SnapInPath().c_str());
    ASSERT_NE(module, nullptr);
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnload);
    // A live component data keeps the library loaded.
    EXPECT_EQ(canUnload(), S_FALSE);
    // All four classes hand out a class factory, including the two that have no CLSID key.
    for (const CLSID& clsid : {kDataObject, kSnapInComponentData, kComponent, kAbout}) {
        CComPtr<IClassFactory> factory;
        EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    }
    // An ID the library does not know.
    const CLSID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The out pointer starts non-null so the test can see that a refused request clears it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(unknown, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
    FreeLibrary(module);
}

// Reads the type library's registry keys and then the library itself, checking its attributes, its
// documentation strings, and that it holds exactly four types, all coclasses.
TEST_F(ConsoleRegistration, TheRegisteredTypeLibraryNamesTheLibraryAndItsFourCreatableClasses) {
    const std::u16string module = SnapInPath();
    const std::u16string version = u"TypeLib\\{7097BDCC-4A89-458B-8F2E-E566C764904F}\\1.0";
    // The win64 subkey under locale 409 points at the library file.
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, version + u"\\409\\win64", u""), N(module));
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, version + u"\\FLAGS", u""), "0");
    // HELPDIR is the library's directory: the path up to its last "/", which is the separator the
    // test path uses.
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, version + u"\\HELPDIR", u""), N(module.substr(0, module.rfind(u'/'))));

    CComPtr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0x409, &library), S_OK);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->lcid, 0x409u);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    library->ReleaseTLibAttr(attributes);
    // Index MEMBERID_NIL asks for the library's own name and doc string, and any other index for
    // that type's. Both strings are freed after copying, and a null one reads as empty.
    const auto documentation = [&library](INT index) {
        BSTR name = nullptr, help = nullptr;
        EXPECT_EQ(library->GetDocumentation(index, &name, &help, nullptr, nullptr), S_OK);
        std::string both = N(name ? name : u"") + " / " + N(help ? help : u"");
        SysFreeString(name);
        SysFreeString(help);
        return both;
    };
    EXPECT_EQ(documentation(MEMBERID_NIL), "SnapInLib / KBO Administration Snap-in 1.0 Type Library");
    ASSERT_EQ(library->GetTypeInfoCount(), 4u);
    // The order the types are expected in, each documented as its name followed by " Class".
    const char* const classes[] = {"ComponentData", "Component", "DataObject", "SnapinAbout"};
    for (UINT i = 0; i < 4; ++i) {
        EXPECT_EQ(documentation(static_cast<INT>(i)), std::string(classes[i]) + " / " + classes[i] + " Class");
        // Starts at a kind other than coclass, so a call that writes nothing cannot pass the
        // check.
        TYPEKIND kind = TKIND_ENUM;
        EXPECT_EQ(library->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, TKIND_COCLASS);
    }
}

TEST_F(ConsoleRegistration, TheLibraryCarriesItsAssemblyIdentityAndTheCommonControlsDependencyAsManifestTwo) {
    HMODULE module = LoadLibraryW(SnapInPath().c_str());
    ASSERT_NE(module, nullptr);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(2), RT_MANIFEST);
    ASSERT_NE(resource, nullptr);
    // The resource is not zero-terminated, so the string is built from its size.
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, resource))),
                               SizeofResource(module, resource));
    // The identity, then the dependency's identity inside its element.
    const std::size_t identity = manifest.find(
        R"(<assemblyIdentity version="1.0.0.0" processorArchitecture="X86" name="VantrelLtd.KBO.SnapIn" type="win32"/>)");
    const std::size_t description = manifest.find("<description>Korbano Administration snap-in</description>");
    // The dependency must open with this exact indentation, with dependentAssembly and an identity
    // on the following lines.
    const std::size_t dependency = manifest.find("<dependency>\n    <dependentAssembly>\n      <assemblyIdentity");
    const std::size_t controls =
        manifest.find(R"(<assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" )"
                      R"(processorArchitecture="X86" publicKeyToken="6595b64144ccf1df" language="*"/>)");
    // rfind at position 0 checks that the XML declaration is the very start of the resource.
    EXPECT_EQ(manifest.rfind(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)", 0), 0u);
    EXPECT_NE(identity, std::string::npos);
    EXPECT_NE(description, std::string::npos);
    EXPECT_NE(dependency, std::string::npos);
    EXPECT_NE(controls, std::string::npos);
    // The library's identity must come before the dependency, and the dependency before the Common
    // Controls identity it contains.
    EXPECT_LT(identity, dependency);
    EXPECT_LT(dependency, controls);
    EXPECT_NE(manifest.find("</dependentAssembly>\n  </dependency>\n</assembly>"), std::string::npos);
    // No other manifest.
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST), nullptr);
    FreeLibrary(module);
}

// A controlling object that counts what its parts delegate to it.
class Outer final : public IUnknown {
public:
    // Counts every query. IID_IUnknown returns this object itself; any other ID goes to inner once
    // it is set, and before that is refused with E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        ++queries;
        if (riid != IID_IUnknown) return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    // The comma expression counts the call and returns the new reference count.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++addRefs, ++refs; }
    // Never deletes, because the object lives on the stack; refs starts at 1 for that owning
    // reference and only records what the parts did.
    ULONG STDMETHODCALLTYPE Release() override { return ++releases, --refs; }

    // The aggregated object's own IUnknown, filled in by CreateInstance; calls on it are not
    // counted here.
    IUnknown* inner = nullptr;
    int queries = 0, addRefs = 0, releases = 0;
    ULONG refs = 1;
};

// Creates each class aggregated inside Outer and traces the counts, so Outer's counters show which
// calls a part delegates to the controlling object and which stay on the inner IUnknown.
TEST_F(ConsoleRegistration, EveryClassObjectAggregatesIntoAControllingObject) {
    HMODULE module = LoadLibraryW(SnapInPath().c_str());
    ASSERT_NE(module, nullptr);
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnload);
    const std::pair<CLSID, IID> classes[] = {{kDataObject, IID_IDataObject},
                                             {kSnapInComponentData, IID_IComponentData},
                                             {kComponent, IID_IComponent},
                                             {kAbout, IID_ISnapinAbout}};
    for (const auto& [clsid, iid] : classes) {
        WCHAR name[40];
        // The class ID as text for SCOPED_TRACE, so a failure names the class.
        StringFromGUID2(clsid, name, 40);
        SCOPED_TRACE(N(name));
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        Outer outer;
        // Aggregated, only the inner IUnknown may be asked for.
        void* refused = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(&outer, iid, &refused), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(refused, nullptr);
        ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
        ASSERT_NE(outer.inner, nullptr);
        ASSERT_NE(outer.inner, static_cast<IUnknown*>(&outer));
        // Creating the inner object must not call back into Outer.
        EXPECT_EQ(outer.addRefs + outer.releases + outer.queries, 0);
        // The live object keeps the library from unloading.
        EXPECT_EQ(canUnload(), S_FALSE);

        // The inner IUnknown hands out the object's interfaces, held by the
        // outer object; its own count is the object's life.
        IUnknown* part = nullptr;
        // Asking the inner IUnknown for the class's interface counts one AddRef on Outer, not on
        // the inner object.
        ASSERT_EQ(outer.inner->QueryInterface(iid, reinterpret_cast<void**>(&part)), S_OK);
        EXPECT_EQ(outer.addRefs, 1);
        // The inner IUnknown keeps its own count: 1 after creation, 2 after this AddRef, and back
        // to 1.
        EXPECT_EQ(outer.inner->AddRef(), 2u);
        EXPECT_EQ(outer.inner->Release(), 1u);
        IUnknown* self = nullptr;
        // Asking the inner for IUnknown returns the inner itself, which raises its count to 2; the
        // Release brings it back to 1.
        ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)), S_OK);
        EXPECT_EQ(self, outer.inner);
        EXPECT_EQ(self->Release(), 1u);

        // The part's IUnknown methods are the outer object's.
        const ULONG held = part->AddRef();
        EXPECT_EQ(held, outer.refs);
        EXPECT_EQ(outer.addRefs, 2);
        IUnknown* identity = nullptr;
        // part's IUnknown is Outer, and this is Outer's first QueryInterface call; its AddRef
        // makes addRefs 3.
        ASSERT_EQ(part->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
        EXPECT_EQ(outer.queries, 1);
        // One Release for identity and two for part balance the three AddRefs, leaving refs at its
        // starting 1.
        identity->Release();
        part->Release();
        part->Release();
        EXPECT_EQ(outer.addRefs, outer.releases);
        EXPECT_EQ(outer.refs, 1u);

        // The outer object lets go of its part: the object ends.
        EXPECT_EQ(outer.inner->Release(), 0u);
        factory.Release();
        EXPECT_EQ(canUnload(), S_OK);
    }
    FreeLibrary(module);
}

// DllCanUnloadNow must return S_OK with no objects, S_FALSE while an About object made by
// CoCreateInstance is alive, and S_OK again after the CComPtr releases it at the end of the block.
TEST_F(ConsoleRegistration, TheLibraryCanUnloadOnlyWhenNoObjectIsAlive) {
    HMODULE module = LoadLibraryW(SnapInPath().c_str());
    ASSERT_NE(module, nullptr);
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
    EXPECT_EQ(canUnload(), S_OK);
    {
        CComPtr<ISnapinAbout> about;
        ASSERT_EQ(
            CoCreateInstance(kAbout, nullptr, CLSCTX_INPROC_SERVER, IID_ISnapinAbout, reinterpret_cast<void**>(&about)),
            S_OK);
        EXPECT_EQ(canUnload(), S_FALSE);
    }
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(module);
}

// Reads the About object's texts and images, freeing each returned string with CoTaskMemFree.
TEST_F(ConsoleRegistration, TheAboutObjectGivesTheVersionResourcesTextsAndOneImageForClosedAndOpen) {
    CComPtr<ISnapinAbout> about;
    ASSERT_EQ(
        CoCreateInstance(kAbout, nullptr, CLSCTX_INPROC_SERVER, IID_ISnapinAbout, reinterpret_cast<void**>(&about)),
        S_OK);
    // Turns a result into text, or "<failed>" on a failed call or a null string, and frees the
    // string in either case.
    auto text = [](HRESULT hr, LPOLESTR s) {
        std::string out = SUCCEEDED(hr) && s ? N(s) : "<failed>";
        CoTaskMemFree(s);
        return out;
    };
    // s is reused for every call, and text frees each result before the next call writes s again.
    LPOLESTR s = nullptr;
    HRESULT hr = about->GetSnapinDescription(&s);
    EXPECT_EQ(text(hr, s), "Manages Korbanos and its mailboxes through Microsoft Management Console.");
    hr = about->GetProvider(&s);
    EXPECT_EQ(text(hr, s), "Vantrel Ltd.");
    hr = about->GetSnapinVersion(&s);
    EXPECT_EQ(text(hr, s), "2.6.0.0");

    HICON icon = nullptr;
    ASSERT_EQ(about->GetSnapinImage(&icon), S_OK);
    // The icon must come from image resource 1003, the same ID as the large folder bitmap.
    EXPECT_EQ(plat::window::ImageResourceId(icon), 1003u);
    HBITMAP small = nullptr, open = nullptr, large = nullptr;
    COLORREF mask = 0;
    ASSERT_EQ(about->GetStaticFolderImage(&small, &open, &large, &mask), S_OK);
    // One image serves both the closed and the open folder, so small and open are the same handle;
    // the large one is a different handle.
    EXPECT_EQ(small, open);
    EXPECT_NE(small, large);
    EXPECT_EQ(plat::window::ImageResourceId(large), 1003u);
    EXPECT_EQ(mask, 0x040404u);
}

// Reads the library's version block, then shows that a file with no version resource reports size
// 0 and the matching error.
TEST(ConsoleVersionResource, TheLibrarysResourceReadsCaseInsensitivelyAndAFileWithoutOneHasNone) {
    const std::u16string path = SnapInPath();
    DWORD handle = 0;
    // handle is filled by the size call and passed back to GetFileVersionInfoW.
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), handle, size, block.data()));
    LPVOID value = nullptr;
    UINT length = 0;
    // "Productname" differs in case from the usual ProductName key, so finding it shows that the
    // lookup ignores case.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\Productname", &value, &length));
    EXPECT_EQ(N(static_cast<LPCWSTR>(value)), "Korbano");
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    // One Translation entry, a language and a code page of two bytes each, makes four bytes.
    EXPECT_EQ(length, 4u);
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // The high word is the major version and the low word the minor, 2 and 6, matching the
    // registered Version 2.6.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020006u);
    EXPECT_EQ(fixed->dwFileType, VFT_DLL);
    EXPECT_EQ(fixed->dwFileOS, VOS_NT_WINDOWS32);
    // The host library carries no version resource.
    EXPECT_EQ(GetFileVersionInfoSizeW(Host::LibraryPath().c_str(), &handle), 0u);
    // GetLastError is read right after the failing call, before anything else can change it.
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

}  // namespace
}  // namespace kbo::test::console
