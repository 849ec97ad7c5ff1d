// The module object: class factories of the class table and registration
// through the classes' scripts.
#include <new>

#include "platform/atl/Atl.h"
#include "platform/com/TypeLib.h"
#include "platform/registry/Registry.h"

namespace plat::atl {
namespace {

// Factory for one table entry: it hands creation to the entry's ObjectCreator, and its ModuleLock
// keeps the module's lock count raised for as long as the factory exists.
class ClassFactory final : public plat::com::ComObject<IClassFactory> {
public:
    ClassFactory(ComModule& module, ObjectCreator create) : module_(module), lock_(module), create_(create) {}

    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // outer is passed through unchanged, so aggregation is the creator's concern. *ppv was
        // cleared first, so it stays null if the creator fails without setting it.
        return create_(outer, riid, ppv);
    }
    // Each LockServer(TRUE) needs a matching FALSE, or the module's lock count stays raised.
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
        // The first entry with a matching CLSID wins; the allocation is nothrow, so running out of
        // memory throws no exception.
        if (*classes_[i].clsid == clsid)
            return plat::com::QueryNewObject(new (std::nothrow) ClassFactory(*this, classes_[i].create), nullptr, riid,
                                             ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::UpdateRegistryFromScript(const char16_t* script, bool doRegister, const Replacements& extra) {
    // Order of the list: MODULE first, then the subclass's common replacements, then extra.
    Replacements all{{u"MODULE", modulePath_}};
    AddCommonReplacements(all);
    all.insert(all.end(), extra.begin(), extra.end());
    return RunRegistryScript(script, all, doRegister);
}

HRESULT ComModule::RegisterClasses(bool doRegister) {
    for (std::size_t i = 0; i < count_; ++i) {
        if (!classes_[i].script) continue;
        Replacements own;
        // Read as name/value pairs, stopping at a null name or a null value; for example, {u"A",
        // u"1", nullptr} adds one pair.
        for (const char16_t* const* r = classes_[i].replacements; r && r[0] && r[1]; r += 2)
            own.emplace_back(r[0], r[1]);
        const HRESULT hr = UpdateRegistryFromScript(classes_[i].script, doRegister, own);
        // Classes after the failing one are not run, and the scripts already run are not undone.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// ---- type libraries -----------------------------------------------------------------------

HRESULT RegisterTypeLibrary(const std::u16string& modulePath) {
    CComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLib(modulePath.c_str(), &library);
    if (FAILED(hr)) return hr;
    return RegisterTypeLib(library, modulePath.c_str(), nullptr);
}

HRESULT UnregisterTypeLibrary(const std::u16string& modulePath) {
    CComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLib(modulePath.c_str(), &library);
    if (FAILED(hr)) return hr;
    // The TLIBATTR supplies the GUID, version, locale and system kind that UnRegisterTypeLib
    // needs.
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) return hr;
    hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                           attributes->syskind);
    // Released whatever UnRegisterTypeLib returned; a GetLibAttr failure returns earlier, before
    // there is anything to release.
    library->ReleaseTLibAttr(attributes);
    return hr;
}

}  // namespace plat::atl
