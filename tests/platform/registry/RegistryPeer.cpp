// Helper process for the registry tests. Commands (key paths under
// HKEY_LOCAL_MACHINE, text as UTF-8):
//   set KEY NAME TEXT    writes a REG_SZ value
//   get KEY NAME         prints a REG_SZ value
//   fill KEY PREFIX N    creates N sub-keys PREFIX0.. each with a DWORD value
// The exit code is the registry's Win32 code (0 on success, 1 for misuse).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/Utf.h"
#include "platform/registry/Registry.h"

namespace {
std::u16string W(const char* text) { return plat::Utf8ToUtf16(text); }

LONG Open(const char* path, HKEY& key) {
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 1;
    std::string cmd = argv[1];
    HKEY key = nullptr;
    LONG err = Open(argv[2], key);
    if (err != ERROR_SUCCESS) return static_cast<int>(err);
    if (cmd == "set" && argc == 5) {
        std::u16string text = W(argv[4]);
        err = RegSetValueExW(key, W(argv[3]).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * 2));
    } else if (cmd == "get" && argc == 4) {
        WCHAR buffer[256] = {};
        DWORD size = sizeof(buffer) - 2, type = 0;
        err = RegQueryValueExW(key, W(argv[3]).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        if (err == ERROR_SUCCESS) std::printf("%s", plat::Utf16ToUtf8(buffer).c_str());
    } else if (cmd == "fill" && argc == 5) {
        int n = std::atoi(argv[4]);
        for (int i = 0; i < n && err == ERROR_SUCCESS; ++i) {
            HKEY sub = nullptr;
            std::string name = std::string(argv[3]) + std::to_string(i);
            err = RegCreateKeyExW(key, W(name.c_str()).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
            if (err != ERROR_SUCCESS) break;
            DWORD v = static_cast<DWORD>(i);
            err = RegSetValueExW(sub, u"Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
            RegCloseKey(sub);
        }
    } else {
        err = 1;
    }
    RegCloseKey(key);
    return static_cast<int>(err);
}
