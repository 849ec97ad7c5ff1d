// The shell's folder browser: the desktop chooses; an item list is the
// chosen path in task memory.
#include <cstdlib>
#include <cstring>

#include "platform/window/Window.h"

struct ITEMIDLIST {
    char16_t path[1];  // the folder, with its zero
};

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
    if (!info) return nullptr;
    const char16_t* start = info->lpfn ? reinterpret_cast<const char16_t*>(info->lParam) : nullptr;
    const std::u16string folder = plat::window::TheDesktop().BrowseForFolder(info->lpszTitle, start);
    if (folder.empty()) return nullptr;
    // Task memory, so that the caller frees it as it would the shell's.
    auto* list = static_cast<ITEMIDLIST*>(std::malloc((folder.size() + 1) * sizeof(char16_t)));
    if (!list) return nullptr;
    std::memcpy(list->path, folder.c_str(), (folder.size() + 1) * sizeof(char16_t));
    if (info->pszDisplayName) {
        const std::size_t slash = folder.find_last_of(u"/\\");
        const std::u16string name = slash == std::u16string::npos ? folder : folder.substr(slash + 1);
        const std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
        std::memcpy(info->pszDisplayName, name.c_str(), n * sizeof(char16_t));
        info->pszDisplayName[n] = 0;
    }
    return list;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
    if (!list || !path) return FALSE;
    const std::size_t n = std::char_traits<char16_t>::length(list->path);
    if (n >= MAX_PATH) return FALSE;
    std::memcpy(path, list->path, (n + 1) * sizeof(char16_t));
    return TRUE;
}
