#include "common/FolderPath.h"

#include "platform/files/Files.h"

CString FolderWithSeparator(const CString& folder) {
    if (folder.IsEmpty()) return folder;
    const char16_t last = folder.Str().back();
    return last == u'\\' || last == u'/' ? folder : folder + u"\\";
}

bool IsExistingFolder(LPCWSTR path) {
    if (!path || !*path) return false;
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
