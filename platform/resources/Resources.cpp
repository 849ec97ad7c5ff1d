// Compiled-in text resources: ELF sections of a module's file, found by
// name in its section table; every offset and size is checked against the
// file's bytes before it is used.
#include "platform/resources/Resources.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/base/UniqueFd.h"
#include "platform/base/Utf.h"
#include "platform/base/WinError.h"
#include "platform/files/Files.h"

namespace {

// The section KBO_RESOURCE puts a resource of that type and name in.
std::string SectionName(std::string_view type, std::string_view name) {
    // For example, type "TEXT" and name "7" give the section ".kbo_res.TEXT.7".
    return ".kbo_res." + std::string(type) + "." + std::string(name);
}

}  // namespace

namespace plat {

// Reads the named section of a 64-bit ELF file into text. The header, the section table and the
// name table are each read at checked offsets, so an inconsistent file fails instead of being read
// past its end.
bool ReadFileSection(LPCWSTR path, const char* section, std::string& text) {
    text.clear();
    if (!path || !section) return Fail(ERROR_INVALID_PARAMETER);
    const UniqueFd fd(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Fail(ERROR_FILE_NOT_FOUND);
    // A read counts only when it is complete. Offsets above INT64_MAX are refused before the cast
    // to off_t could make them negative.
    auto readAt = [&fd](void* buffer, std::size_t n, Elf64_Off at) {
        return at <= static_cast<Elf64_Off>(INT64_MAX) &&
               ::pread(fd.get(), buffer, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    };
    // A section count of zero or of 4096 and up is refused, which bounds the section-table read.
    // e_shstrndx must name a real entry.
    Elf64_Ehdr eh{};
    if (!readAt(&eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
        eh.e_shnum >= 4096 || eh.e_shstrndx >= eh.e_shnum)
        return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!readAt(sections.data(), sections.size() * sizeof(Elf64_Shdr), eh.e_shoff))
        return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    // The size is bounded before allocating, so a forged name-table size cannot force a huge
    // buffer.
    if (names.sh_size > kMaxResource * 16) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    std::string nameTable(names.sh_size, '\0');
    if (!readAt(nameTable.data(), nameTable.size(), names.sh_offset)) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    for (const Elf64_Shdr& s : sections) {
        // sh_name must fall inside the table. The std::string keeps a NUL after its bytes, so
        // strcmp stops even if the last name lacks one.
        if (s.sh_name >= nameTable.size() || std::strcmp(nameTable.c_str() + s.sh_name, section) != 0) continue;
        // The first section with the name decides. A NOBITS section, an empty one or an oversized
        // one fails, and later sections of the same name are not tried.
        if (s.sh_type == SHT_NOBITS || s.sh_size == 0 || s.sh_size > kMaxResource) return Fail(ERROR_INVALID_DATA);
        text.resize(s.sh_size);
        if (!readAt(text.data(), text.size(), s.sh_offset)) {
            text.clear();
            return Fail(ERROR_INVALID_DATA);
        }
        // The text ends at its first NUL, so a section padded with zeros yields only its text.
        text.resize(std::strlen(text.c_str()));
        return true;
    }
    return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
}

bool ReadResourceText(LPCWSTR path, std::string_view type, unsigned id, std::string& text) {
    const std::string section = SectionName(type, std::to_string(id));
    return ReadFileSection(path, section.c_str(), text);
}

// Advances `at` past each line it reads and returns the next line that is not blank, trimmed at
// both ends. For example, "  set  a b\r" gives line "set  a b", word "set" and rest " a b", since
// only one space is dropped.
bool NextResourceLine(std::string_view text, std::size_t& at, ResourceLine& out) {
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty()) continue;
        const std::size_t blank = line.find(' ');
        out.line = line;
        out.word = line.substr(0, blank);
        out.rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        return true;
    }
    return false;
}

}  // namespace plat

// ---- resources of loaded modules -------------------------------------------------------------
struct HRSRC__ {
    // The path and the section identify a resource; LockResource hands out a pointer into the
    // text.
    std::u16string path;
    std::string section;
    std::string text;
};

namespace {

// A name or type as it appears in the section name: an integer's digits,
// or a string of ASCII letters and digits; empty when neither.
std::string ResourcePart(LPCWSTR part) {
    if (!part) return {};
    const auto value = reinterpret_cast<ULONG_PTR>(part);
    // A value below 0x10000 is an integer id; for example, 5 becomes "5".
    if ((value >> 16) == 0) return std::to_string(value);
    std::string out;
    for (const char16_t* c = part; *c; ++c) {
        const bool ok = (*c >= u'A' && *c <= u'Z') || (*c >= u'a' && *c <= u'z') || (*c >= u'0' && *c <= u'9');
        // Any character other than an ASCII letter or digit, or a name longer than 64 characters,
        // gives an empty string, which FindResourceW rejects.
        if (!ok || out.size() >= 64) return {};
        out.push_back(static_cast<char>(*c));
    }
    return out;
}

// Every resource found so far, kept for the process's life as a module's
// resources are kept while it is loaded.
struct Found {
    std::mutex lock;
    // A deque keeps earlier elements in place on push_back, so handles given out stay valid.
    std::deque<HRSRC__> resources;
};
Found& TheFound() {
    // It is never freed, so handles outlive static destruction.
    static auto* found = new Found;
    return *found;
}

}  // namespace

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    const std::string nameText = ResourcePart(name), typeText = ResourcePart(type);
    if (nameText.empty() || typeText.empty()) {
        plat::Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string path(4096, u'\0');
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    // A result that fills the buffer is taken as truncated.
    if (n == 0 || n >= path.size()) return nullptr;
    path.resize(n);
    const std::string section = SectionName(typeText, nameText);
    Found& found = TheFound();
    std::lock_guard<std::mutex> guard(found.lock);
    // The same file and section return the same handle. The lock is held through the read, so two
    // threads cannot add duplicates.
    for (HRSRC__& r : found.resources)
        if (r.path == path && r.section == section) return &r;
    std::string text;
    // Failures are not cached; a later call reads the file again.
    if (!plat::ReadFileSection(path.c_str(), section.c_str(), text)) return nullptr;
    found.resources.push_back({path, section, std::move(text)});
    return &found.resources.back();
}

DWORD SizeofResource(HMODULE, HRSRC resource) { return resource ? static_cast<DWORD>(resource->text.size()) : 0; }

// The handle itself serves as the loaded data; LockResource returns its NUL-terminated text, whose
// length without the NUL is what SizeofResource reports.
HGLOBAL LoadResource(HMODULE, HRSRC resource) { return resource; }

LPVOID LockResource(HGLOBAL data) {
    return data ? const_cast<char*>(static_cast<HRSRC__*>(data)->text.c_str()) : nullptr;
}
