// The module object: class factories of the class table and registration
// through the classes' scripts.
#include <new>

#include "platform/atl/Atl.h"
#include "platform/registry/Registry.h"

namespace plat::atl {
namespace {

class ClassFactory final : public plat::com::ComObject<IClassFactory> {
public:
    ClassFactory(ComModule& module, ObjectCreator create) : module_(module), lock_(module), create_(create) {}

    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return create_(outer, riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL lock) override {
        if (lock)
            module_.Lock();
        else
            module_.Unlock();
        return S_OK;
    }

private:
    ComModule& module_;
    ModuleLock lock_;
    ObjectCreator create_;
};

}  // namespace

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (std::size_t i = 0; i < count_; ++i) {
        if (*classes_[i].clsid != clsid) continue;
        auto* factory = new (std::nothrow) ClassFactory(*this, classes_[i].create);
        if (!factory) return E_OUTOFMEMORY;
        const HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::UpdateRegistryFromScript(const char16_t* script, bool doRegister, const Replacements& extra) {
    Replacements all{{u"MODULE", modulePath_}};
    AddCommonReplacements(all);
    all.insert(all.end(), extra.begin(), extra.end());
    return RunRegistryScript(script, all, doRegister);
}

HRESULT ComModule::RegisterClasses(bool doRegister) {
    for (std::size_t i = 0; i < count_; ++i) {
        if (!classes_[i].script) continue;
        Replacements own;
        for (const char16_t* const* r = classes_[i].replacements; r && r[0] && r[1]; r += 2)
            own.emplace_back(r[0], r[1]);
        const HRESULT hr = UpdateRegistryFromScript(classes_[i].script, doRegister, own);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// ---- type libraries -----------------------------------------------------------------------

namespace {
std::u16string LibraryKey(const TypeLibrary& library) {
    WCHAR id[40];
    StringFromGUID2(library.libid, id, 40);
    return std::u16string(u"TypeLib\\") + id;
}
std::u16string Hex(DWORD v) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string s;
    do {
        s.insert(s.begin(), digits[v & 0xF]);
        v >>= 4;
    } while (v);
    return s;
}
std::u16string VersionName(const TypeLibrary& library) { return Hex(library.major) + u"." + Hex(library.minor); }
}  // namespace

HRESULT RegisterTypeLibrary(const TypeLibrary& library, const std::u16string& modulePath) {
    std::u16string folder = modulePath;
    const std::size_t slash = folder.find_last_of(u"/\\");
    folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
    std::u16string script = u"HKCR { NoRemove TypeLib { '" + LibraryKey(library).substr(8) + u"' { ForceRemove '" +
                            VersionName(library) + u"' = s '" + library.helpString + u"' { '" + Hex(library.lcid) +
                            u"' { win64 = s '%PATH%' } FLAGS = s '0' HELPDIR = s '%FOLDER%' } } } }";
    return RunRegistryScript(script.c_str(), {{u"PATH", modulePath}, {u"FOLDER", folder}}, true);
}

HRESULT UnregisterTypeLibrary(const TypeLibrary& library) {
    std::u16string script = u"HKCR { NoRemove TypeLib { '" + LibraryKey(library).substr(8) + u"' { ForceRemove '" +
                            VersionName(library) + u"' } } }";
    return RunRegistryScript(script.c_str(), {}, false);
}

}  // namespace plat::atl

// ---- thread locale --------------------------------------------------------------------------

namespace {
thread_local LCID t_locale = LOCALE_USER_DEFAULT;
}

LCID GetThreadLocale() { return t_locale; }

BOOL SetThreadLocale(LCID locale) {
    t_locale = locale;
    return TRUE;
}
