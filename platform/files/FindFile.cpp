// Folder listings: FindFirstFileW and kin. The names are read when the
// listing starts; each entry's attributes, size and times are read when it
// is handed out, so an entry reports its state at that moment.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Handle.h"
#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"
#include "platform/files/FilePath.h"
#include "platform/files/Files.h"

namespace {

class FindObject : public plat::KernelObject {
public:
    std::string folder;
    std::vector<std::string> names;
    std::size_t next = 0;
};

// "*" any run of characters, "?" exactly one (a byte of UTF-8 text; names
// are matched as the system stores them, case-sensitively).
bool Matches(const char* mask, const char* name) {
    auto nextChar = [](const char* p) {
        ++p;
        while ((static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;  // rest of a UTF-8 sequence
        return p;
    };
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*mask == '*') {
            star = mask++;
            resume = name;
        } else if (*mask == '?') {
            ++mask;
            name = nextChar(name);
        } else if (*mask && *mask == *name) {
            ++mask;
            ++name;
        } else if (star) {
            mask = star + 1;
            name = resume = nextChar(resume);
        } else {
            return false;
        }
    }
    while (*mask == '*') ++mask;
    return *mask == 0;
}

// Fills the record for one entry; false when the entry is gone or its name
// does not fit the record.
bool Fill(const std::string& folder, const std::string& name, WIN32_FIND_DATAW* data) {
    std::string full = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat st;
    if (::stat(full.c_str(), &st) != 0) return false;
    std::u16string wide = plat::Utf8ToUtf16(name);
    if (wide.size() >= MAX_PATH) return false;
    std::memset(data, 0, sizeof(*data));
    if (S_ISDIR(st.st_mode)) {
        data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
        DWORD a = 0;
        if (S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR)) a |= FILE_ATTRIBUTE_ARCHIVE;
        if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
        data->dwFileAttributes = a ? a : FILE_ATTRIBUTE_NORMAL;
        auto size = static_cast<std::uint64_t>(st.st_size);
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    }
    // No birth time in struct stat: the status-change time stands in.
    data->ftCreationTime = plat::FileTimeFromTimespec(st.st_ctim);
    data->ftLastAccessTime = plat::FileTimeFromTimespec(st.st_atim);
    data->ftLastWriteTime = plat::FileTimeFromTimespec(st.st_mtim);
    std::memcpy(data->cFileName, wide.data(), wide.size() * sizeof(char16_t));
    return true;
}

// Hands out the next entry that still exists.
bool Advance(FindObject& find, WIN32_FIND_DATAW* data) {
    while (find.next < find.names.size())
        if (Fill(find.folder, find.names[find.next++], data)) return true;
    return false;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (!lpFindFileData) return plat::Fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
    if (!lpFileName || !*lpFileName) return plat::Fail(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
    std::string path = plat::NativePath(lpFileName);
    auto find = std::make_shared<FindObject>();
    auto slash = path.find_last_of('/');
    std::string mask;
    if (slash == std::string::npos) {
        find->folder = ".";
        mask = path;
    } else {
        find->folder = slash == 0 ? "/" : path.substr(0, slash);
        mask = path.substr(slash + 1);
    }
    if (mask.empty()) return plat::Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    if (mask == "*.*") mask = "*";  // every name, with or without a dot

    struct stat st;
    if (::stat(find->folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return plat::Fail(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
    if (mask.find_first_of("*?") == std::string::npos) {
        find->names.push_back(mask);
    } else {
        DIR* dir = ::opendir(find->folder.c_str());
        if (!dir) return plat::FailPath(errno, find->folder), INVALID_HANDLE_VALUE;
        while (struct dirent* entry = ::readdir(dir)) {
            if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
            if (Matches(mask.c_str(), entry->d_name)) find->names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    if (!Advance(*find, lpFindFileData)) return plat::Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    return plat::NewHandle(std::move(find));
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    if (!lpFindFileData) return plat::Fail(ERROR_INVALID_PARAMETER);
    auto find = plat::LookupHandleAs<FindObject>(hFindFile);
    if (!find) return FALSE;
    if (!Advance(*find, lpFindFileData)) return plat::Fail(ERROR_NO_MORE_FILES);
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    if (!plat::LookupHandleAs<FindObject>(hFindFile)) return FALSE;
    return CloseHandle(hFindFile);
}
