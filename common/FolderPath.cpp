#include "common/FolderPath.h"

#include "platform/files/Files.h"

CString FolderWithSeparator(const CString& folder) {
    if (folder.IsEmpty()) return folder;
    const std::u16string& text = folder.Str();
    const char16_t last = text.back();
    const bool ended = last == u'\\' || last == u'/';
    const std::u16string body = ended ? text.substr(0, text.size() - 1) : text;
    // The separator the folder itself uses, so that a file's path joined to
    // it is written one way, as the program opens it and logs it: a folder
    // stored as "/var/spool" or "/var/spool\" joins as "/var/spool/".
    const bool slashes = body.find(u'/') != std::u16string::npos;
    const bool backslashes = body.find(u'\\') != std::u16string::npos;
    const char16_t separator = slashes && !backslashes ? u'/' : backslashes && !slashes ? u'\\' : ended ? last : u'\\';
    return CString((body + separator).c_str());
}

bool IsExistingFolder(LPCWSTR path) {
    if (!path || !*path) return false;
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
