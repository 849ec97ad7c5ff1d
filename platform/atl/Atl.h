// Public header of the class-library family for in-process COM servers:
// the module object (lock count, class table, class factories,
// registration through registry scripts with replacements), the registrar
// that runs the scripts, type-library registration from the module's own
// resource, the thread locale (platform/strings/Locale.h), and the framework's module-state guard, which
// is a no-op here because every resource is found through the module that
// owns it (platform/strings/ModuleAnchor.h). Failures are HRESULTs.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/Com.h"
#include "platform/strings/Locale.h"

// ---- registrar ----------------------------------------------------------------------------
namespace plat::atl {
using Replacements = std::vector<std::pair<std::u16string, std::u16string>>;

// Runs a registry script in the framework's format:
//     HKCR { NoRemove CLSID { ForceRemove '{...}' = s 'Name' { InprocServer32 = s '%MODULE%'
//            { val ThreadingModel = s 'Apartment' } } } }
// Roots HKCR, HKLM, HKCU (or their long names). "NoRemove" keys survive
// unregistration; "ForceRemove" keys are deleted whole before registration
// and on unregistration; "Delete" keys are deleted on registration; other
// keys are removed on unregistration when nothing but what the script
// wrote is left in them. "val N = s 'text'" or "= d 'n'" is a value, a
// plain "= s 'text'" the key's default value. "%NAME%" is replaced from
// the list ("%%" is "%"). An unknown name or a syntax error is
// E_INVALIDARG, and nothing is written then. A failing registry call ends
// the run with its code as an HRESULT.
HRESULT RunRegistryScript(const char16_t* script, const Replacements& replacements, bool doRegister);
}  // namespace plat::atl

// ---- type libraries ---------------------------------------------------------------------------
namespace plat::atl {
// The library file's own type library (its TYPELIB resource, see
// platform/com/TypeLib.h) registered with the file's folder as its help
// folder, or unregistered; the type-library calls' failures.
HRESULT RegisterTypeLibrary(const std::u16string& modulePath);
HRESULT UnregisterTypeLibrary(const std::u16string& modulePath);
}  // namespace plat::atl

// ---- module state -------------------------------------------------------------------------------
struct AFX_MODULE_STATE;
inline AFX_MODULE_STATE* AfxGetStaticModuleState() { return nullptr; }
#define AFX_MANAGE_STATE(p) ((void)(p))

// ---- the module object ------------------------------------------------------------------------------
namespace plat::atl {

// Creates an object of a class: its riid interface in *ppv.
using ObjectCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

struct ClassEntry {
    const CLSID* clsid;
    const char16_t* script;  // null: the class registers nothing
    ObjectCreator create;
    // Replacements of this class's run of the script (name, value, ...,
    // null), on top of the module's common ones.
    const char16_t* const* replacements = nullptr;
};

class ComModule {
public:
    ComModule(const ClassEntry* classes, std::size_t count, const char16_t* appIdScript)
        : classes_(classes), count_(count), appIdScript_(appIdScript) {}
    virtual ~ComModule() = default;

    LONG Lock() { return ++locks_; }
    LONG Unlock() { return --locks_; }
    LONG GetLockCount() const { return locks_; }

    // The path of the module's file (the "MODULE" replacement); set by the
    // module at start-up.
    void SetModulePath(std::u16string path) { modulePath_ = std::move(path); }
    const std::u16string& ModulePath() const { return modulePath_; }

    // A class factory of a class in the table; CLASS_E_CLASSNOTAVAILABLE
    // for any other identifier.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
    // Runs the script with the module's common replacements ("MODULE" and
    // what AddCommonReplacements adds) and the given ones on top.
    HRESULT UpdateRegistryFromScript(const char16_t* script, bool doRegister, const Replacements& extra = {});
    // Every class's script in table order; the first failure stops.
    HRESULT RegisterClasses(bool doRegister);
    HRESULT RegisterAppId() { return UpdateRegistryFromScript(appIdScript_, true); }
    HRESULT UnregisterAppId() { return UpdateRegistryFromScript(appIdScript_, false); }

protected:
    virtual void AddCommonReplacements(Replacements&) {}

private:
    const ClassEntry* classes_;
    std::size_t count_;
    const char16_t* appIdScript_;
    std::u16string modulePath_;
    std::atomic<LONG> locks_{0};
};

// Holds a lock on the module for the life of the object that owns it.
class ModuleLock {
public:
    explicit ModuleLock(ComModule& module) : module_(module) { module_.Lock(); }
    ModuleLock(const ModuleLock& other) : ModuleLock(other.module_) {}
    ModuleLock& operator=(const ModuleLock&) { return *this; }
    ~ModuleLock() { module_.Unlock(); }

private:
    ComModule& module_;
};

}  // namespace plat::atl
