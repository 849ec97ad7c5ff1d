// The registrar: a registry script is parsed whole into a tree of keys,
// then written or removed.
#include <memory>
#include <string>
#include <vector>

#include "platform/atl/Atl.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/Registry.h"

namespace plat::atl {
namespace {

// How a key is treated by the two passes: Normal keys are created on register and deleted on
// unregister only when left empty; NoRemove keys are created but never deleted; ForceRemove keys
// lose their whole tree before being created and lose it again on unregister; Delete keys are
// removed on register and ignored on unregister.
enum class Removal { Normal, NoRemove, ForceRemove, Delete };

struct Value {
    std::u16string name;  // empty: the default value
    DWORD type;
    std::u16string text;
    DWORD number;
};

struct Key {
    std::u16string name;
    Removal removal = Removal::Normal;
    std::vector<Value> values;
    std::vector<Key> keys;
};

struct Root {
    HKEY hkey;
    std::vector<Key> keys;
};

// Recursive descent over one cursor into the script; quoted_ tells each caller whether the token
// it just read was quoted, so a quoted brace, equals sign or keyword is taken as a name, not as
// syntax.
class Parser {
public:
    Parser(const char16_t* text, const Replacements& replacements) : p_(text), replacements_(replacements) {}

    // Each pass reads a hive word and its braced block, parsed as the children of a throwaway Key.
    // Next also fails on a bad token, so the final ok_ tells that case apart from a clean end; an
    // empty script gives true with no roots.
    bool Parse(std::vector<Root>& roots) {
        std::u16string word;
        while (Next(word)) {
            Key top;
            Root root{RootKey(word), {}};
            // An unknown hive word, a missing brace, an unclosed block or a value placed directly
            // under a hive fails the whole parse.
            if (!root.hkey || !Expect(u"{") || !Items(top) || !top.values.empty()) return false;
            root.keys = std::move(top.keys);
            roots.push_back(std::move(root));
        }
        return ok_;
    }

private:
    static HKEY RootKey(const std::u16string& w) {
        if (w == u"HKCR" || w == u"HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
        if (w == u"HKLM" || w == u"HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
        if (w == u"HKCU" || w == u"HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
        return nullptr;
    }

    // After a key's name: an optional default value and an optional block.
    bool Body(Key& key) {
        // Marks where to rewind when the next token belongs to the parent block: for Foo = s 'x'
        // Bar, Bar is read, is not a brace, and the cursor goes back so Items sees Bar as a
        // sibling.
        const char16_t* save = p_;
        std::u16string word;
        if (Next(word) && !quoted_ && word == u"=") {
            Value v;
            if (!TypedValue(v)) return false;
            key.values.push_back(std::move(v));
            save = p_;
            // Text ends after the default value; the caller's Items then fails for the missing
            // closing brace.
            if (!Next(word)) return true;
        }
        if (!quoted_ && word == u"{") return Items(key);
        p_ = save;
        return true;
    }

    // Reads entries up to an unquoted closing brace: val entries add named values, anything else
    // names a child key, optionally after a removal word. Running out of text first returns false.
    bool Items(Key& key) {
        std::u16string word;
        while (Next(word)) {
            if (!quoted_ && word == u"}") return true;
            if (!quoted_ && word == u"val") {
                Value v;
                if (!Next(v.name) || !Expect(u"=") || !TypedValue(v)) return false;
                key.values.push_back(std::move(v));
                continue;
            }
            Key child;
            if (!quoted_ && word == u"NoRemove") child.removal = Removal::NoRemove;
            if (!quoted_ && word == u"ForceRemove") child.removal = Removal::ForceRemove;
            if (!quoted_ && word == u"Delete") child.removal = Removal::Delete;
            if (child.removal != Removal::Normal && !Next(word)) return false;
            child.name = word;
            if (!Body(child)) return false;
            key.keys.push_back(std::move(child));
        }
        return false;
    }

    // s keeps the text as a string; d needs decimal digits only, so '42' gives 4, then 4 * 10 + 2
    // = 42, while an empty or signed text fails, as does any other type.
    bool TypedValue(Value& v) {
        std::u16string type, text;
        if (!Next(type) || !Next(text)) return false;
        if (type == u"s") {
            v.type = REG_SZ;
            v.text = text;
            return true;
        }
        if (type == u"d") {
            DWORD n = 0;
            if (text.empty()) return false;
            for (char16_t c : text) {
                if (c < u'0' || c > u'9') return false;
                n = n * 10 + (c - u'0');
            }
            v.type = REG_DWORD;
            v.number = n;
            return true;
        }
        return false;
    }

    // Only an unquoted token matches, so a quoted brace never opens or closes a block.
    bool Expect(const char16_t* what) {
        std::u16string word;
        return Next(word) && !quoted_ && word == what;
    }

    // The next token with its replacements made; false at the end or on an
    // error (ok_ then false).
    bool Next(std::u16string& token) {
        token.clear();
        quoted_ = false;
        while (*p_ == u' ' || *p_ == u'\t' || *p_ == u'\r' || *p_ == u'\n') ++p_;
        if (!*p_) return false;
        std::u16string raw;
        if (*p_ == u'{' || *p_ == u'}' || *p_ == u'=') {
            raw = *p_++;
        } else if (*p_ == u'\'') {
            quoted_ = true;
            ++p_;
            for (;;) {
                if (!*p_) return ok_ = false;
                if (*p_ == u'\'') {
                    if (p_[1] != u'\'') break;
                    ++p_;
                }
                raw += *p_++;
            }
            ++p_;
        } else {
            while (*p_ && *p_ != u' ' && *p_ != u'\t' && *p_ != u'\r' && *p_ != u'\n' && *p_ != u'{' && *p_ != u'}' &&
                   *p_ != u'=' && *p_ != u'\'')
                raw += *p_++;
        }
        // %name% becomes the value of each entry whose key equals name, appended in table order;
        // %% gives one percent sign; a lone % or an unknown name sets ok_ false. Inserted values
        // are not scanned again.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'%') {
                token += raw[i];
                continue;
            }
            const std::size_t end = raw.find(u'%', i + 1);
            if (end == std::u16string::npos) return ok_ = false;
            const std::u16string name = raw.substr(i + 1, end - i - 1);
            if (name.empty()) {
                token += u'%';
            } else {
                bool found = false;
                for (const auto& [key, value] : replacements_)
                    if (key == name) token += value, found = true;
                if (!found) return ok_ = false;
            }
            i = end;
        }
        return true;
    }

    const char16_t* p_;
    const Replacements& replacements_;
    bool quoted_ = false;
    // Sticky: once false it stays false, and Parse returns it.
    bool ok_ = true;
};

HRESULT FromWin32(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

// A DWORD is written as its four bytes; a string's size counts its NUL, so 'ab' gives (2 + 1) *
// sizeof(WCHAR) bytes.
LONG SetValue(HKEY hkey, const Value& v) {
    if (v.type == REG_DWORD)
        return RegSetValueExW(hkey, v.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number), 4);
    return RegSetValueExW(hkey, v.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                          static_cast<DWORD>((v.text.size() + 1) * sizeof(WCHAR)));
}

// A missing key is not an error for the deletions. After the create, values and then children are
// written; once a step fails the rest are skipped and the first failure is returned, leaving
// earlier writes in place.
HRESULT Register(HKEY parent, const Key& key) {
    if (key.removal == Removal::Delete) {
        const LONG rc = RegDeleteTreeW(parent, key.name.c_str());
        return rc == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(rc);
    }
    if (key.removal == Removal::ForceRemove) {
        const LONG rc = RegDeleteTreeW(parent, key.name.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return FromWin32(rc);
    }
    plat::RegKey hkey;
    HRESULT hr = FromWin32(hkey.Create(parent, key.name, KEY_ALL_ACCESS));
    for (const Value& v : key.values)
        if (SUCCEEDED(hr)) hr = FromWin32(SetValue(hkey, v));
    for (const Key& child : key.keys)
        if (SUCCEEDED(hr)) hr = Register(hkey, child);
    return hr;
}

// Works bottom-up: children, then the listed values, then the key itself when it is Normal and has
// no subkeys or values left, so a key holding entries the script does not list stays. A missing
// key counts as success.
HRESULT Unregister(HKEY parent, const Key& key) {
    if (key.removal == Removal::Delete) return S_OK;
    if (key.removal == Removal::ForceRemove) {
        const LONG rc = RegDeleteTreeW(parent, key.name.c_str());
        return rc == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(rc);
    }
    bool empty = false;
    HRESULT hr = S_OK;
    {
        plat::RegKey hkey;
        LONG rc = hkey.Open(parent, key.name, KEY_ALL_ACCESS);
        if (rc == ERROR_FILE_NOT_FOUND) return S_OK;  // already gone
        if (rc != ERROR_SUCCESS) return FromWin32(rc);
        for (const Key& child : key.keys)
            if (SUCCEEDED(hr)) hr = Unregister(hkey, child);
        // Every listed value is tried even after a failure; only the first error is kept, and an
        // absent value is not one.
        for (const Value& v : key.values) {
            rc = RegDeleteValueW(hkey, v.name.c_str());
            if (SUCCEEDED(hr) && rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) hr = FromWin32(rc);
        }
        DWORD subKeys = 0, values = 0;
        // If the query fails, empty stays false and the key is kept.
        empty = RegQueryInfoKeyW(hkey, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                                 nullptr, nullptr) == ERROR_SUCCESS &&
                subKeys == 0 && values == 0;
    }
    if (SUCCEEDED(hr) && key.removal == Removal::Normal && empty) {
        const LONG rc = RegDeleteKeyW(parent, key.name.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) hr = FromWin32(rc);
    }
    return hr;
}

}  // namespace

// Parsing the whole script first means a syntax error changes nothing; roots and keys are then
// applied in script order, and the first failure stops the run with earlier keys left applied.
HRESULT RunRegistryScript(const char16_t* script, const Replacements& replacements, bool doRegister) {
    if (!script) return E_INVALIDARG;
    std::vector<Root> roots;
    Parser parser(script, replacements);
    if (!parser.Parse(roots)) return E_INVALIDARG;
    for (const Root& root : roots)
        for (const Key& key : root.keys) {
            const HRESULT hr = doRegister ? Register(root.hkey, key) : Unregister(root.hkey, key);
            if (FAILED(hr)) return hr;
        }
    return S_OK;
}

}  // namespace plat::atl
