// Version resources: a file's VERSION resource text, parsed into
// a block that VerQueryValueW answers from.
#include "platform/version/Version.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"
#include "platform/files/Files.h"
#include "platform/resources/Resources.h"

namespace {

constexpr DWORD kBlockMagic = 0x5245564B;  // "KVER"

bool ParseVersion(const std::string& s, DWORD& ms, DWORD& ls) {
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 0xFFFF || b > 0xFFFF ||
        c > 0xFFFF || d > 0xFFFF)
        return false;
    ms = (a << 16) | b;
    ls = (c << 16) | d;
    return true;
}

// Writes the bytes in the machine's own order, which is how Reader reads them back with memcpy.
void Put32(std::vector<BYTE>& out, DWORD v) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&v);
    out.insert(out.end(), p, p + 4);
}
// Writes the length in UTF-16 units, then the units and their zero. "Comments", for example, takes
// 4 + 18 bytes.
void PutText(std::vector<BYTE>& out, const std::string& utf8) {
    std::u16string w = plat::Utf8ToUtf16(utf8);
    Put32(out, static_cast<DWORD>(w.size()));
    const BYTE* p = reinterpret_cast<const BYTE*>(w.c_str());
    out.insert(out.end(), p, p + (w.size() + 1) * 2);
}

// Block: magic, size, fixed record, translation count and pairs, table
// count, then per table its name and entries (length-prefixed UTF-16 with
// zero), per entry a key and a value.
bool Build(const std::string& text, std::vector<BYTE>& out) {
    // Fields that the text never names stay zero.
    VS_FIXEDFILEINFO fixed{};
    fixed.dwSignature = 0xFEEF04BD;
    fixed.dwStrucVersion = 0x00010000;
    fixed.dwFileFlagsMask = 0x3F;
    std::vector<DWORD> translations;
    struct Table {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    std::vector<Table> tables;
    bool inBlock = false;
    std::size_t at = 0;
    plat::ResourceLine next;
    // Lines are handled in order. Inside a BLOCK, each line is Key=Value until END. Outside one,
    // each line starts with a keyword, and an unknown keyword fails the whole build.
    while (plat::NextResourceLine(text, at, next)) {
        const std::string line(next.line);
        if (inBlock) {
            if (line == "END") {
                inBlock = false;
                continue;
            }
            const std::size_t eq = line.find('=');
            // A line with no '=' or with an empty key fails. The value may be empty, and it may
            // contain further '=' because only the first '=' splits the line.
            if (eq == std::string::npos || eq == 0) return false;
            // tables is never empty here, because inBlock is set only right after a push_back.
            tables.back().entries.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            continue;
        }
        const std::string word(next.word), rest(next.rest);
        unsigned a = 0, b = 0;
        if (word == "FILEVERSION") {
            if (!ParseVersion(rest, fixed.dwFileVersionMS, fixed.dwFileVersionLS)) return false;
        } else if (word == "PRODUCTVERSION") {
            if (!ParseVersion(rest, fixed.dwProductVersionMS, fixed.dwProductVersionLS)) return false;
        } else if (word == "FILEOS") {
            if (std::sscanf(rest.c_str(), "%x", &a) != 1) return false;
            fixed.dwFileOS = a;
        } else if (word == "FILETYPE") {
            if (std::sscanf(rest.c_str(), "%x", &a) != 1) return false;
            fixed.dwFileType = a;
        } else if (word == "TRANSLATION") {
            if (std::sscanf(rest.c_str(), "%x %x", &a, &b) != 2 || a > 0xFFFF || b > 0xFFFF) return false;
            // The language goes in the low half and the code page in the high half, so 0x0409
            // 0x04B0 is stored as 0x04B00409.
            translations.push_back(a | (b << 16));
        } else if (word == "BLOCK") {
            // The table name must be exactly eight hex digits, the form VerQueryValueW expects in
            // a StringFileInfo path.
            if (rest.size() != 8 || rest.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
            tables.push_back({rest, {}});
            inBlock = true;
        } else {
            return false;
        }
    }
    // A BLOCK left open at the end of the text fails the build.
    if (inBlock) return false;
    Put32(out, kBlockMagic);
    // This is a placeholder for the total size, which is patched in after everything else has been
    // written.
    Put32(out, 0);
    const BYTE* f = reinterpret_cast<const BYTE*>(&fixed);
    out.insert(out.end(), f, f + sizeof fixed);
    Put32(out, static_cast<DWORD>(translations.size()));
    for (DWORD t : translations) Put32(out, t);
    Put32(out, static_cast<DWORD>(tables.size()));
    for (const Table& t : tables) {
        PutText(out, t.name);
        Put32(out, static_cast<DWORD>(t.entries.size()));
        for (const auto& [key, value] : t.entries) {
            PutText(out, key);
            PutText(out, value);
        }
    }
    const DWORD size = static_cast<DWORD>(out.size());
    // The size covers the whole block, including the magic and the size field itself.
    std::memcpy(out.data() + 4, &size, 4);
    return true;
}

// The block is rebuilt from the resource text on every call, so the size query and the data query
// each parse it. A parse failure is reported as ERROR_INVALID_DATA.
bool BuildFor(LPCWSTR fileName, std::vector<BYTE>& out) {
    std::string text;
    if (!plat::ReadResourceText(fileName, "VERSION", 1, text)) return false;
    if (!Build(text, out)) return plat::Fail(ERROR_INVALID_DATA);
    return true;
}

// Reads the block back; every length is checked against its size.
class Reader {
public:
    Reader(const BYTE* base, DWORD size, DWORD at) : base_(base), size_(size), at_(at) {}
    bool U32(DWORD& v) {
        // On failure the cursor does not move.
        if (size_ - at_ < 4 || at_ > size_) return false;
        std::memcpy(&v, base_ + at_, 4);
        at_ += 4;
        return true;
    }
    bool Text(const WCHAR*& text, DWORD& length) {
        // A length is accepted only if the text and its zero both fit before the end, so the
        // returned pointer covers the whole string and its terminator.
        if (!U32(length) || length > (size_ - at_) / 2 || (length + 1) * 2 > size_ - at_) return false;
        text = reinterpret_cast<const WCHAR*>(base_ + at_);
        at_ += (length + 1) * 2;
        return true;
    }
    bool Skip(DWORD n) {
        // Advances the cursor without reading, failing if fewer than n bytes remain.
        if (n > size_ - at_) return false;
        at_ += n;
        return true;
    }
    DWORD At() const { return at_; }

private:
    const BYTE* base_;
    DWORD size_;
    DWORD at_;
};

bool EqualNoCase(const WCHAR* a, std::size_t an, const WCHAR* b, std::size_t bn) {
    if (an != bn) return false;
    for (std::size_t i = 0; i < an; ++i) {
        WCHAR x = a[i], y = b[i];
        // Only ASCII A–Z are folded, so other letters must match exactly.
        if (x >= u'A' && x <= u'Z') x += 32;
        if (y >= u'A' && y <= u'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
    if (handle) *handle = 0;
    std::vector<BYTE> block;
    if (!BuildFor(fileName, block)) return 0;
    return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD size, LPVOID data) {
    if (!data) return plat::Fail(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> block;
    if (!BuildFor(fileName, block)) return FALSE;
    if (size < block.size()) return plat::Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(data, block.data(), block.size());
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
    if (!block || !subBlock || !buffer) return FALSE;
    const BYTE* base = static_cast<const BYTE*>(block);
    DWORD magic = 0, size = 0;
    std::memcpy(&magic, base, 4);
    std::memcpy(&size, base + 4, 4);
    // Only blocks made by Build are accepted. The size stored in them bounds every later read.
    if (magic != kBlockMagic) return FALSE;
    std::u16string path(subBlock);
    // Forward slashes are accepted in place of backslashes.
    for (auto& c : path)
        if (c == u'/') c = u'\\';
    auto equals = [&](std::u16string_view a, std::u16string_view b) {
        return EqualNoCase(a.data(), a.size(), b.data(), b.size());
    };
    // Both the root and an empty path return the fixed record, which sits at offset 8 right after
    // the magic and size.
    if (path == u"\\" || path.empty()) {
        *buffer = const_cast<BYTE*>(base + 8);
        if (length) *length = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    Reader r(base, size, 8 + sizeof(VS_FIXEDFILEINFO));
    DWORD count = 0;
    // A count above size / 4 is refused, which keeps count * 4 within the block size.
    if (!r.U32(count) || count > size / 4) return FALSE;
    const DWORD pairsAt = r.At();
    if (!r.Skip(count * 4)) return FALSE;
    if (equals(path, u"\\VarFileInfo\\Translation")) {
        // With no translation pairs, the Translation path has no answer.
        if (count == 0) return FALSE;
        *buffer = const_cast<BYTE*>(base + pairsAt);
        if (length) *length = count * 4;
        return TRUE;
    }
    constexpr std::u16string_view kStrings = u"\\StringFileInfo\\";
    // The path must be the prefix, then an eight-character table name, a backslash and at least
    // one key character. For example, \StringFileInfo\040904B0\FileVersion gives table 040904B0
    // and key FileVersion.
    if (path.size() < kStrings.size() + 10 || !equals(std::u16string_view(path).substr(0, kStrings.size()), kStrings) ||
        path[kStrings.size() + 8] != u'\\')
        return FALSE;
    const std::u16string_view tableName = std::u16string_view(path).substr(kStrings.size(), 8);
    const std::u16string_view key = std::u16string_view(path).substr(kStrings.size() + 9);
    DWORD tables = 0;
    if (!r.U32(tables)) return FALSE;
    // Every table is read in full, matching or not, because each entry's length is needed to reach
    // the next one. The first matching key in a matching table wins.
    for (DWORD t = 0; t < tables; ++t) {
        const WCHAR* name = nullptr;
        DWORD nameLength = 0, entries = 0;
        if (!r.Text(name, nameLength) || !r.U32(entries)) return FALSE;
        const bool match = equals({name, nameLength}, tableName);
        for (DWORD e = 0; e < entries; ++e) {
            const WCHAR *k = nullptr, *v = nullptr;
            DWORD kn = 0, vn = 0;
            if (!r.Text(k, kn) || !r.Text(v, vn)) return FALSE;
            if (match && equals({k, kn}, key)) {
                *buffer = const_cast<WCHAR*>(v);
                // The pointer refers into the caller's block. The length counts the zero, so
                // "Comments" gives 9.
                if (length) *length = vn + 1;
                return TRUE;
            }
        }
    }
    return FALSE;
}

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The name is converted to UTF-16 and passed to the wide form, which does all the work.
    return GetFileVersionInfoSizeW(plat::Utf8ToUtf16(fileName).c_str(), handle);
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD size, LPVOID data) {
    if (!fileName) return plat::Fail(ERROR_INVALID_PARAMETER);
    return GetFileVersionInfoW(plat::Utf8ToUtf16(fileName).c_str(), handle, size, data);
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
    // Only the root block is answered. Every other sub-block gives FALSE.
    if (!subBlock || std::strcmp(subBlock, "\\") != 0) return FALSE;
    return VerQueryValueW(block, u"\\", buffer, length);
}
