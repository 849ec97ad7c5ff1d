// Test support of the console tests: a temporary registry, a private
// slapd, KboConsole registered as regsvr32 would, and the console host's
// classes registered, so that a Document loads the snap-in as the
// management console does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Utf.h"
#include "platform/perf/Modules.h"
#include "tests/peers/console-host/ConsoleHost.h"
#include "tests/peers/slapd/SlapdServer.h"
#include "tests/support/TempFolder.h"

namespace kbo::test::console {

inline std::u16string W(const std::string& s) { return plat::Utf8ToUtf16(s); }
inline std::string N(const std::u16string& s) { return plat::Utf16ToUtf8(s); }

// The snap-in library in the build tree.
inline std::u16string SnapInPath() {
    return W(std::string(std::getenv("KBO_TEST_BINARY_DIR")) + "/SnapIn/libKboConsole.so");
}

// Calls one of the library's registration exports.
inline HRESULT CallExport(const char* name) {
    HMODULE module = LoadLibraryW(SnapInPath().c_str());
    if (!module) return E_FAIL;
    auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
    const HRESULT hr = function ? function() : E_NOINTERFACE;
    FreeLibrary(module);
    return hr;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("KBO_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
        Host::Instance().Reset();
        ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
        ASSERT_EQ(Host::RegisterClasses(), S_OK);
    }
    void TearDown() override { Host::Instance().Reset(); }

    TempFolder temp_{"kbo-console"};
    std::string dir_ = temp_.String();
};

// Every value of an attribute of the directory object, in the directory's
// order, as ldapsearch prints them.
inline std::vector<std::string> AttributeValues(const SlapdServer& server, const std::string& dn,
                                                const std::string& name) {
    const std::string all = server.Search(dn, "base", "(objectClass=*)", name);
    std::vector<std::string> out;
    for (std::size_t at = all.find("\n" + name + ": "); at != std::string::npos;
         at = all.find("\n" + name + ": ", at + 1)) {
        const std::size_t from = at + name.size() + 3;
        out.push_back(all.substr(from, all.find('\n', from) - from));
    }
    return out;
}

// With a directory: the tree of tests/peers/slapd.
class ConsoleDirectoryTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        server_ = std::make_unique<SlapdServer>("CONSOLEHOST");
        server_->UseForDirectory();
    }
    void TearDown() override {
        server_.reset();
        ConsoleTest::TearDown();
    }

    std::unique_ptr<SlapdServer> server_;
};

}  // namespace kbo::test::console
