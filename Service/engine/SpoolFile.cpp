/*
 * Builds and parses spool file names and, before a connector starts, settles the spool files a
 * crash left unfinished. FormatSpoolFileName and ParseSpoolFileName share one layout, and
 * ParseSpoolFileName accepts only names whose mailbox field is exactly 32 hexadecimal digits.
 * SettleSpoolFiles lists the folder's files for one connector and parses each name. It then marks
 * a file complete or tries to remove it, depending on the file's read-only mark and on the message
 * database. Folders, names that do not parse, other connectors' files and files already carrying
 * the archive mark are left alone.
 */
#include "Service/engine/SpoolFile.h"

#include "Service/engine/CDebugTrace.h"
#include "Service/engine/CMessageDB.h"
#include "platform/files/Files.h"

namespace {

bool IsLowerHex(WCHAR c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

// Exactly count lower-case hexadecimal digits at text[from].
bool HexField(const CString& text, int from, int count, DWORD& value) {
    // A field that runs past the end fails here, before any character is read.
    if (from + count > text.GetLength()) return false;
    value = 0;
    for (int i = from; i < from + count; ++i) {
        WCHAR c = text[i];
        if (!IsLowerHex(c)) return false;
        // Each digit shifts the value one hexadecimal place; for example "1a" gives 1*16+10 = 26.
        value = value * 16 + static_cast<DWORD>(c <= u'9' ? c - u'0' : c - u'a' + 10);
    }
    return true;
}

}  // namespace

CString FormatSpoolFileName(DWORD connector, DWORD hash, DWORD uniquifier, LPCWSTR mailbox) {
    CString name;
    name.Format(u"%02x-%08x-%04x-%s.eml", connector, hash, uniquifier, mailbox);
    return name;
}

bool ParseSpoolFileName(LPCWSTR name, SpoolFileName& parsed) {
    if (!name) return false;
    const CString text(name);
    // "NN-hhhhhhhh-uuuu-" is 17 characters; the identifier is 32 digits.
    constexpr int kMailboxStart = 17, kMailboxLength = 32;
    // The name must be exactly 17 + 32 + 4 = 53 characters, so a longer or shorter mailbox, or a
    // missing extension, is refused.
    if (text.GetLength() != kMailboxStart + kMailboxLength + 4) return false;
    if (text[2] != u'-' || text[11] != u'-' || text[16] != u'-') return false;
    if (text.Right(4) != CString(u".eml")) return false;
    SpoolFileName out;
    if (!HexField(text, 0, 2, out.connector) || !HexField(text, 3, 8, out.hash) ||
        !HexField(text, 12, 4, out.uniquifier) || out.uniquifier == 0)
        return false;
    for (int i = kMailboxStart; i < kMailboxStart + kMailboxLength; ++i) {
        WCHAR c = text[i];
        // The mailbox digits may also be upper-case A to F, unlike the three number fields, which
        // accept only lower case.
        if (!IsLowerHex(c) && !(c >= u'A' && c <= u'F')) return false;
    }
    out.mailbox = text.Mid(kMailboxStart, kMailboxLength);
    // The caller's struct is written only on success, so a failed parse leaves it unchanged.
    parsed = out;
    return true;
}

int SettleSpoolFiles(LPCWSTR folder, DWORD connector, CMessageDB& database) {
    CDebugTrace::Scope trace("SettleSpoolFiles");
    CString prefix(folder ? folder : u"");
    CString mask;
    // The folder is a raw prefix with no separator added; for example "C:\Data\" and connector 3
    // give the mask "C:\Data\03-*.eml".
    mask.Format(u"%s%02x-*.eml", prefix.GetString(), connector);
    int changed = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(mask, &data);
    // No match, or a folder that cannot be searched, counts as nothing to settle.
    if (find == INVALID_HANDLE_VALUE) {
        trace.SetResult(0);
        return 0;
    }
    do {
        // A file with the archive mark is already complete and stays for the delivery loop.
        if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE)) continue;
        SpoolFileName parsed;
        if (!ParseSpoolFileName(data.cFileName, parsed) || parsed.connector != connector) continue;
        const CString path = prefix + data.cFileName;
        bool written = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        CString list;
        // Only a read-only (written) file whose mailbox and hash the database finds is kept; any
        // other file gets a removal attempt, so that its message, still on the server, is
        // downloaded again.
        if (written && database.Find(parsed.mailbox, parsed.hash, list).IsFound()) {
            // Setting only the archive attribute also drops the read-only mark; a change that
            // fails is not counted, and the file is met again on the next run.
            if (SetFileAttributesW(path, FILE_ATTRIBUTE_ARCHIVE)) ++changed;
        } else if (DeleteFileW(path)) {
            ++changed;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    trace.SetResult(0);
    return changed;
}
