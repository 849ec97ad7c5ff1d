// The manifest reader: the element structure of a small XML text, enough to
// find the assembly's dependencies. Every position is checked against the
// text, and elements nest at most kMaxDepth deep.
#include "platform/sxs/Manifest.h"

#include <vector>

#include "platform/sxs/Sxs.h"

namespace plat::sxs {
namespace {

constexpr std::size_t kMaxDepth = 32;
constexpr std::string_view kCommonControls = "Microsoft.Windows.Common-Controls";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// A name without its namespace prefix ("asmv1:assembly" is "assembly").
std::string_view LocalName(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

struct Attribute {
    std::string_view name;
    std::string_view value;
};

struct StartTag {
    std::string_view name;
    std::vector<Attribute> attributes;
    bool empty = false;  // "<name ... />"
};

// The start tag whose name begins at at; at moves past its ">". False when
// the tag is not well formed.
bool ReadStartTag(std::string_view text, std::size_t& at, StartTag& tag) {
    auto skipBlanks = [&] {
        while (at < text.size() && IsBlank(text[at])) ++at;
    };
    auto readName = [&] {
        const std::size_t from = at;
        while (at < text.size() && !IsBlank(text[at]) && text[at] != '=' && text[at] != '/' && text[at] != '>') ++at;
        return text.substr(from, at - from);
    };
    tag.name = readName();
    tag.attributes.clear();
    if (tag.name.empty()) return false;
    for (;;) {
        const bool separated = at < text.size() && IsBlank(text[at]);
        skipBlanks();
        if (at >= text.size()) return false;
        if (text[at] == '>' || text.compare(at, 2, "/>") == 0) {
            tag.empty = text[at] == '/';
            at += tag.empty ? 2 : 1;
            return true;
        }
        Attribute attribute;
        attribute.name = readName();
        skipBlanks();
        if (!separated || attribute.name.empty() || at >= text.size() || text[at] != '=') return false;
        ++at;
        skipBlanks();
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return false;
        const std::size_t close = text.find(text[at], at + 1);
        if (close == std::string_view::npos) return false;
        attribute.value = text.substr(at + 1, close - at - 1);
        tag.attributes.push_back(attribute);
        at = close + 1;
    }
}

// An assembly identity directly inside assembly/dependency/dependentAssembly
// that names the common controls version 6.0.0.0.
bool NamesCommonControls6(const std::vector<std::string_view>& open, const StartTag& tag) {
    if (LocalName(tag.name) != "assemblyIdentity" || open.size() != 3 || LocalName(open[0]) != "assembly" ||
        LocalName(open[1]) != "dependency" || LocalName(open[2]) != "dependentAssembly")
        return false;
    bool name = false, version = false;
    for (const Attribute& a : tag.attributes) {
        if (a.name == "name") name = EqualNoCase(a.value, kCommonControls);
        if (a.name == "version") version = a.value == "6.0.0.0";
    }
    return name && version;
}

}  // namespace

std::optional<int> ReadManifest(std::string_view text) {
    std::vector<std::string_view> open;  // the elements open, outermost first
    StartTag tag;
    bool rootSeen = false, depends = false;
    std::size_t at = 0;
    // Past the end of a construct that starts at at: false when it is left
    // open.
    auto skipPast = [&](std::size_t start, std::string_view end) {
        const std::size_t found = text.find(end, at + start);
        if (found == std::string_view::npos) return false;
        at = found + end.size();
        return true;
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<?")) {
            if (!skipPast(2, "?>")) return std::nullopt;
        } else if (rest.starts_with("<!--")) {
            if (!skipPast(4, "-->")) return std::nullopt;
        } else if (rest.starts_with("<![CDATA[")) {
            if (open.empty() || !skipPast(9, "]]>")) return std::nullopt;
        } else if (rest.starts_with("<!")) {
            return std::nullopt;  // a document type: no manifest has one
        } else if (rest.starts_with("</")) {
            const std::size_t close = text.find('>', at + 2);
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view name = text.substr(at + 2, close - at - 2);
            while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
            if (open.empty() || open.back() != name) return std::nullopt;
            open.pop_back();
            at = close + 1;
        } else {
            ++at;
            if ((rootSeen && open.empty()) || !ReadStartTag(text, at, tag)) return std::nullopt;
            rootSeen = true;
            if (NamesCommonControls6(open, tag)) depends = true;
            if (!tag.empty) {
                if (open.size() >= kMaxDepth) return std::nullopt;
                open.push_back(tag.name);
            }
        }
    }
    if (!rootSeen || !open.empty()) return std::nullopt;
    return depends ? 6 : 5;
}

int ManifestCommonControlsVersion(std::string_view manifest) { return ReadManifest(manifest).value_or(5); }

}  // namespace plat::sxs
