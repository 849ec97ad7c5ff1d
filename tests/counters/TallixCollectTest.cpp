// Tallix as the performance library calls it: loaded by the registry's
// names, asked for objects by query, into buffers of every size.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "CountersTestSupport.h"
#include "counters/CKBOTallixer.h"
#include "platform/base/Base.h"
#include "platform/perf/Perf.h"
#include "platform/registry/Registry.h"

namespace {

// Fixture for every test here. SetUp seeds the Perflib keys, then runs Prepare, then loads the
// library and runs DllRegisterServer, then resolves the collect and close entry points. That order
// lets a derived fixture change the seeded keys before registration merges into them. TearDown
// undoes this in reverse. Tests that reload the library assign the new handle to module_ so
// TearDown still frees it.
class Collect : public ctest::Installation {
protected:
    // Runs before registration, on the seeded keys.
    virtual void Prepare() {}
    void SetUp() override {
        ctest::Installation::SetUp();
        // Seeding has to come first: Prepare overrides edit the seeded values, and registration
        // adds its names to them.
        ASSERT_EQ(plat::SeedPerflibKeys(), ERROR_SUCCESS);
        Prepare();
        module_ = LoadLibraryW(plat::Utf8ToUtf16(ctest::Tallix()).c_str());
        ASSERT_NE(module_, nullptr);
        auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
        // Found by the decorated names the registry holds.
        collect_ = reinterpret_cast<PM_COLLECT_PROC>(GetProcAddress(module_, "_CollectTallix@16"));
        close_ = reinterpret_cast<PM_CLOSE_PROC>(GetProcAddress(module_, "_CloseTallix@0"));
        ASSERT_NE(collect_, nullptr);
        ASSERT_NE(close_, nullptr);
    }
    void TearDown() override {
        // The null checks matter because an ASSERT in SetUp returns early and can leave these
        // unset. Close runs before FreeLibrary because close_ points into the module.
        if (close_) close_();
        if (module_) FreeLibrary(module_);
        ctest::Installation::TearDown();
    }

    // bytes goes in as the buffer size and comes back as the byte count written. moved is how far
    // collect advanced the data pointer, and data copies only the bytes it reported.
    struct Result {
        DWORD status;
        DWORD bytes;
        DWORD objects;
        ptrdiff_t moved;
        std::vector<BYTE> data;
    };
    // The buffer gets 16 extra bytes filled with 0xCC, so a write past size shows at buffer[size].
    // For example, size 65536 gives 65552 bytes with the guard at index 65536, and size 0 still
    // leaves a guard byte at index 0.
    Result Run(const char16_t* query, DWORD size) {
        std::vector<BYTE> buffer(size + 16, 0xCC);
        void* p = buffer.data();
        Result r{};
        r.bytes = size;
        // The query is copied because collect takes a writable pointer.
        std::u16string q = query;
        r.status = collect_(q.data(), &p, &r.bytes, &r.objects);
        // On success this must equal bytes, and on ERROR_MORE_DATA it must be zero, which the
        // tests check.
        r.moved = static_cast<BYTE*>(p) - buffer.data();
        r.data.assign(buffer.begin(), buffer.begin() + r.bytes);
        EXPECT_EQ(buffer[size], 0xCC) << "wrote past the buffer";
        return r;
    }
    // Steps from object to object by each header's TotalByteLength. It stops after r.objects
    // objects or when a whole header no longer fits. memcpy avoids unaligned reads. Example:
    // objects with 25, 10 and 9 counters and no instances start at 0, 1064 and 1528.
    std::vector<PERF_OBJECT_TYPE> Objects(const Result& r) {
        std::vector<PERF_OBJECT_TYPE> out;
        size_t pos = 0;
        for (DWORD i = 0; i < r.objects && pos + sizeof(PERF_OBJECT_TYPE) <= r.data.size(); ++i) {
            PERF_OBJECT_TYPE t;
            std::memcpy(&t, r.data.data() + pos, sizeof t);
            out.push_back(t);
            pos += t.TotalByteLength;
        }
        return out;
    }

    HMODULE module_ = nullptr;
    PM_COLLECT_PROC collect_ = nullptr;
    PM_CLOSE_PROC close_ = nullptr;
};

// With no writer running, the three objects come only from the schema. Each has a 64-byte header
// plus 40 bytes per counter definition and no instance data, so its total length equals its
// definition length.
TEST_F(Collect, WithoutServiceObjectsComeFromTheMapWithoutInstances) {
    const Result r = Run(u"Global", 65536);
    ASSERT_EQ(r.status, ERROR_SUCCESS);
    ASSERT_EQ(r.objects, 3u);
    EXPECT_EQ(r.moved, static_cast<ptrdiff_t>(r.bytes));
    const auto objects = Objects(r);
    const DWORD counters[] = {25, 10, 9};
    const DWORD indices[] = {1848, 1900, 1922};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(objects[i].HeaderLength, 64u);
        EXPECT_EQ(objects[i].NumCounters, counters[i]);
        EXPECT_EQ(objects[i].DefinitionLength, 64 + 40 * counters[i]);
        EXPECT_EQ(objects[i].TotalByteLength, objects[i].DefinitionLength);
        EXPECT_EQ(objects[i].NumInstances, 0);
        EXPECT_EQ(objects[i].ObjectNameTitleIndex, indices[i]);
        EXPECT_EQ(objects[i].ObjectHelpTitleIndex, indices[i] + 1);
        EXPECT_EQ(objects[i].DetailLevel, 100u);
        EXPECT_EQ(objects[i].DefaultCounter, -1);
    }
    PERF_COUNTER_DEFINITION d;
    // 64 + 40 × 24 is the 25th and last definition of the first object. Its name index 1848 + 2 ×
    // 25 = 1898 follows the object's own two indices, name and help, stepping by two. Its counter
    // sits 8 + 4 × 24 = 104 bytes into the counter block.
    std::memcpy(&d, r.data.data() + 64 + 40 * 24, sizeof d);  // "Bytes per sec" of the receive object
    EXPECT_EQ(d.ByteLength, 40u);
    EXPECT_EQ(d.CounterNameTitleIndex, 1848u + 2 * 25);
    EXPECT_EQ(d.CounterType, PERF_COUNTER_COUNTER);
    EXPECT_EQ(d.CounterSize, 4u);
    EXPECT_EQ(d.CounterOffset, 8u + 4 * 24);
}

// A query matches "global" without regard to case, or a list of indices separated by spaces.
// Matching objects come back in schema order, so "1922 1848" yields 1848 then 1922, and outer
// spaces are ignored. Costly and foreign queries, tokens that are not numbers, and indices not in
// the schema select nothing and write zero bytes.
TEST_F(Collect, QueriesSelectObjectsByNameIndex) {
    struct Case {
        const char16_t* query;
        std::vector<DWORD> indices;
    } cases[] = {
        {u"global", {1848, 1900, 1922}},
        {u"1922 1848", {1848, 1922}},
        {u" 1900 ", {1900}},
        {u"Costly", {}},
        {u"Foreign 1900x", {}},
        {u"238", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.query));
        const Result r = Run(c.query, 65536);
        EXPECT_EQ(r.status, ERROR_SUCCESS);
        std::vector<DWORD> got;
        for (const auto& o : Objects(r)) got.push_back(o.ObjectNameTitleIndex);
        EXPECT_EQ(got, c.indices);
        if (c.indices.empty()) {
            EXPECT_EQ(r.bytes, 0u);
        }
    }
}

// A writer creates the "_Total" and "Four" instances and stores 12345 in the last instance's
// BytesPerSec, so the value can be found again in the collected block.
TEST_F(Collect, InstancesAndTooSmallBuffers) {
    CKBOTallixer writer;
    ASSERT_EQ(writer.Initialize(), S_OK);
    CounterInstanceHeader* h = nullptr;
    ASSERT_EQ(writer.CreateInstance(2, static_cast<DWORD>(-5), u"_Total", &h), S_OK);
    ASSERT_EQ(writer.CreateInstance(2, 4, u"Four", &h), S_OK);
    reinterpret_cast<CSendCounters*>(h)->BytesPerSec = 12345;

    const Result full = Run(u"1900", 65536);
    ASSERT_EQ(full.status, ERROR_SUCCESS);
    const auto objects = Objects(full);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].NumInstances, 2);
    // Each instance: definition and name ("Four" + NUL = 10 bytes -> 16),
    // then a counter block of 8 + 4 x 10 bytes.
    size_t pos = objects[0].DefinitionLength + (24 + 16 + 48);  // past "_Total" (14 bytes -> 16)
    PERF_INSTANCE_DEFINITION d;
    std::memcpy(&d, full.data.data() + pos, sizeof d);
    EXPECT_EQ(d.ByteLength, 24u + 16);
    EXPECT_EQ(d.NameOffset, 24u);
    EXPECT_EQ(d.NameLength, 10u);
    EXPECT_EQ(d.UniqueID, PERF_NO_UNIQUE_ID);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(full.data.data() + pos + 24), 4), u"Four");
    PERF_COUNTER_BLOCK b;
    std::memcpy(&b, full.data.data() + pos + d.ByteLength, sizeof b);
    EXPECT_EQ(b.ByteLength, 48u);
    DWORD value = 0;
    // 8 + 4 × 9 = 44 bytes into the block is the tenth counter, where BytesPerSec was stored.
    std::memcpy(&value, full.data.data() + pos + d.ByteLength + 8 + 4 * 9, 4);
    EXPECT_EQ(value, 12345u);
    // Only one object was selected, so its length covers every byte written.
    EXPECT_EQ(objects[0].TotalByteLength, full.bytes);

    for (DWORD size : {full.bytes - 1, DWORD{63}, DWORD{0}}) {
        SCOPED_TRACE(size);
        const Result small = Run(u"1900", size);
        EXPECT_EQ(small.status, ERROR_MORE_DATA);
        EXPECT_EQ(small.bytes, 0u);
        EXPECT_EQ(small.objects, 0u);
        EXPECT_EQ(small.moved, 0);
    }
    EXPECT_EQ(Run(u"1900", full.bytes).status, ERROR_SUCCESS);
}

// A name that is not exported fails with ERROR_PROC_NOT_FOUND. The decorated and plain open names
// resolve to the same address. Loading that system path by full name fails with
// ERROR_MOD_NOT_FOUND.
TEST_F(Collect, ProviderIsFoundOnlyUnderItsNames) {
    EXPECT_EQ(GetProcAddress(module_, "_NoSuchExport@4"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(module_, "_OpenTallix@4"), GetProcAddress(module_, "OpenTallix"));
    EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\WININET.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// The loader calls the library's entry point as it loads and unloads it: the
// module object, attached, names the library's own file in registration;
// once the last load is freed it is detached and can no longer name it.
TEST_F(Collect, TheLoaderAttachesAndDetachesTheModule) {
    // The canonical form of the path is compared because the registry's Library value must equal
    // it exactly.
    const std::string path = std::filesystem::canonical(ctest::Tallix()).string();
    // Reads the service's Performance\Library string and converts it to UTF-8, so it can be
    // checked both before and after the reload.
    auto library = [&] {
        plat::RegKey perf;
        std::vector<BYTE> bytes;
        DWORD type = 0;
        EXPECT_EQ(
            perf.Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\KboRelay\\Performance", KEY_READ),
            ERROR_SUCCESS);
        EXPECT_EQ(plat::RegReadValue(perf.Get(), u"Library", 4096, &type, &bytes), ERROR_SUCCESS);
        return plat::Utf16ToUtf8(plat::RegStringFromBytes(bytes.data(), bytes.size()));
    };
    EXPECT_EQ(library(), path);

    // A reference of the test's own keeps the library mapped past the
    // loader's last FreeLibrary.
    void* own = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(own, nullptr);
    // Resolving through the dlopen handle keeps reg callable after the loader frees the module,
    // which lets it report the detached state.
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(own, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    // A second load and its FreeLibrary leave the first attach in place.
    HMODULE second = LoadLibraryW(plat::Utf8ToUtf16(path).c_str());
    // A second load returns the same handle, and freeing it only drops the count, so the module
    // stays attached.
    EXPECT_EQ(second, module_);
    FreeLibrary(second);
    EXPECT_EQ(reg(), S_OK);
    FreeLibrary(module_);
    // After the last FreeLibrary the module is detached. Registration then cannot name its file
    // and returns ERROR_MOD_NOT_FOUND as an HRESULT.
    EXPECT_EQ(reg(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    // The reload is stored in module_ so that TearDown closes and frees it. Only after that is the
    // test's own reference dropped.
    module_ = LoadLibraryW(plat::Utf8ToUtf16(path).c_str());
    ASSERT_NE(module_, nullptr);
    EXPECT_EQ(reg(), S_OK);
    EXPECT_EQ(library(), path);
    dlclose(own);
}

// Perflib strings that end without their terminators, at an odd byte
// count, are read within their size and merged.
class CollectOverRaggedStrings : public Collect {
protected:
    // Writes a Counter value of 12 UTF-16 units, "1", "1847", "2" and an unterminated "Sys",
    // followed by one extra byte: 25 bytes in all.
    void Prepare() override {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009", 0,
                                KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        // The explicit length of 12 keeps the embedded NULs. Without it the constructor would stop
        // at the first one.
        const std::u16string ragged = std::u16string(
            u"1\0"
            u"1847\0"
            u"2\0Sys",
            12);
        std::vector<BYTE> bytes(reinterpret_cast<const BYTE*>(ragged.data()),
                                reinterpret_cast<const BYTE*>(ragged.data()) + ragged.size() * 2);
        bytes.push_back('t');  // a stray odd byte
        ASSERT_EQ(RegSetValueExW(key, u"Counter", 0, REG_MULTI_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

// After registration the old entries survive in order, "Sys" gains its terminator, and the odd
// byte is gone. The new 1848 entry appears somewhere, and the value ends with two NULs.
TEST_F(CollectOverRaggedStrings, RegistrationMergesWithinTheByteCount) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"Counter", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // The string is sized from the byte count the first query reports, so the second query fills
    // it exactly.
    std::u16string names(size / 2, u'?');
    ASSERT_EQ(RegQueryValueExW(key, u"Counter", nullptr, &type, reinterpret_cast<BYTE*>(names.data()), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    using namespace std::string_literals;
    const std::u16string kept =
        u"1\0"
        u"1847\0"
        u"2\0Sys\0"s;
    EXPECT_EQ(names.substr(0, kept.size()), kept);
    EXPECT_NE(names.find(u"\0"
                         u"1848\0Vantrel:KBO - Recieve\0"s),
              std::u16string::npos);
    EXPECT_EQ(names.substr(names.size() - 2), u"\0\0"s);
}

}  // namespace
