// The shell's autocomplete object and its list of file-system names over
// the window model: the object takes over the edit's procedure and, after
// each typed character, refreshes the edit's suggestions from the list.
#include "platform/shell/AutoComplete.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/Utf.h"
#include "platform/files/Files.h"
#include "platform/window/Controls.h"
#include "platform/window/Wnd.h"

// The two class identifiers declared in the header; each is registered with its creator at the end
// of this file.
const CLSID CLSID_AutoComplete = {0x00BB2763, 0x6A77, 0x11D0, {0xA5, 0x35, 0x00, 0xC0, 0x4F, 0xD7, 0xD0, 0x62}};
const CLSID CLSID_ACListISF = {0x03C036F1, 0xA186, 0x11D0, {0x82, 0x4A, 0x00, 0xAA, 0x00, 0x5B, 0x43, 0x83}};

namespace {

// Lowers both sides one code unit at a time with plat::ToLowerChar, so "c:\\Us" matches
// "C:\\Users".
bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (plat::ToLowerChar(text[i]) != plat::ToLowerChar(prefix[i])) return false;
    return true;
}

// Copies the text and its terminating NUL into task memory, which the caller of Next frees with
// CoTaskMemFree. It returns null when the allocation fails.
LPOLESTR TaskCopy(const std::u16string& text) {
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (copy) std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return copy;
}

// ---- the list ------------------------------------------------------------------------------
class FileSystemList final : public plat::com::ComObject<IEnumString, IACList2> {
public:
    // Hands out up to count strings from the cursor next_. fetched may be null only when one
    // string is asked for, as Refresh does. With 3 entries left and count 5, it gives 3, sets
    // *fetched to 3 and returns S_FALSE.
    STDMETHOD(Next)(ULONG count, LPOLESTR* strings, ULONG* fetched) override {
        if (!strings || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        for (; n < count && next_ < entries_.size(); ++n, ++next_) {
            strings[n] = TaskCopy(entries_[next_]);
            // On an allocation failure the strings already handed out in this call are freed, so
            // the caller receives none of them.
            if (!strings[n]) {
                while (n > 0) CoTaskMemFree(strings[--n]);
                if (fetched) *fetched = 0;
                return E_OUTOFMEMORY;
            }
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHOD(Skip)(ULONG count) override {
        // next_ never passes entries_.size(), so left cannot wrap. Skip(10) with 4 entries left
        // moves to the end and returns S_FALSE.
        const std::size_t left = entries_.size() - next_;
        next_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    // Reset reads the folder again rather than just rewinding, so Expand and SetOptions take
    // effect only at the next Reset.
    STDMETHOD(Reset)() override {
        next_ = 0;
        Enumerate();
        return S_OK;
    }
    // The clone starts from the same entries and cursor, but it holds its own copies: a later
    // Expand or Reset on either one does not touch the other.
    STDMETHOD(Clone)(IEnumString** copy) override {
        if (!copy) return E_POINTER;
        auto* list = new (std::nothrow) FileSystemList;
        if (!list) return *copy = nullptr, E_OUTOFMEMORY;
        list->options_ = options_;
        list->root_ = root_;
        list->entries_ = entries_;
        list->next_ = next_;
        *copy = list;
        return S_OK;
    }
    STDMETHOD(Expand)(LPCOLESTR root) override {
        // A null root becomes empty, which makes the next Enumerate list nothing.
        root_ = root ? root : u"";
        return S_OK;
    }
    STDMETHOD(SetOptions)(DWORD flags) override {
        options_ = flags;
        return S_OK;
    }
    STDMETHOD(GetOptions)(DWORD* flags) override {
        if (!flags) return E_POINTER;
        *flags = options_;
        return S_OK;
    }

private:
    // The entries of the expanded folder that the options admit.
    void Enumerate() {
        // Clearing first means that an empty root, missing options or an unreadable folder give an
        // empty list rather than the previous folder's.
        entries_.clear();
        // One of the two file-system options is needed. When both are set, folders only wins.
        if (root_.empty() || !(options_ & (ACLO_FILESYSONLY | ACLO_FILESYSDIRS))) return;
        const bool foldersOnly = (options_ & ACLO_FILESYSDIRS) != 0;
        std::error_code ec;
        // Errors are reported through ec rather than thrown. A folder that cannot be opened, or a
        // failed increment, ends the loop with whatever has been gathered.
        std::filesystem::directory_iterator it(plat::NativePath(root_), ec), end;
        for (; !ec && it != end && entries_.size() < plat::shell::kMaxListEntries; it.increment(ec)) {
            std::error_code typeError;
            // An entry whose type cannot be read counts as not a folder and is skipped.
            if (foldersOnly && !it->is_directory(typeError)) continue;
            const std::string name = it->path().filename().string();
            if (!plat::IsValidUtf8(name)) continue;
            // Each entry is the root text as given plus the name: root "C:\\" and name "Windows"
            // give "C:\\Windows".
            entries_.push_back(root_ + plat::Utf8ToUtf16(name));
        }
        // The sort is by UTF-16 code unit, so uppercase names come before lowercase ones.
        std::sort(entries_.begin(), entries_.end());
    }

    DWORD options_ = ACLO_NONE;
    std::u16string root_;
    std::vector<std::u16string> entries_;
    std::size_t next_ = 0;
};

// ---- the autocomplete object ------------------------------------------------------------------
class AutoComplete;

// The edits that autocomplete objects took over (the window model lives on
// the UI thread).
std::map<HWND, AutoComplete*>& Bound() {
    // The map is allocated once and never destroyed, so no exit-time destructor runs for it.
    static auto* edits = new std::map<HWND, AutoComplete*>;
    return *edits;
}

class AutoComplete final : public plat::com::ComObject<IAutoComplete2> {
public:
    // The two string arguments are ignored.
    STDMETHOD(Init)(HWND edit, IUnknown* list, LPCOLESTR, LPCOLESTR) override {
        if (edit_) return E_UNEXPECTED;
        if (!IsWindow(edit) || !list || Bound().count(edit)) return E_INVALIDARG;
        IEnumString* strings = nullptr;
        if (FAILED(list->QueryInterface(IID_IEnumString, reinterpret_cast<void**>(&strings)))) return E_INVALIDARG;
        // Attach takes over the reference that QueryInterface added, so no extra AddRef is needed.
        list_.Attach(strings);
        expandable_.Release();
        // IACList is optional. Without it expandable_ stays null, and Refresh filters the list
        // without expanding it.
        list->QueryInterface(IID_IACList, reinterpret_cast<void**>(&expandable_));
        edit_ = edit;
        // Registering in Bound before the procedure is replaced lets EditProcedure find this
        // object from the first message.
        Bound()[edit] = this;
        AddRef();  // the edit holds the object until it ends
        previous_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AutoComplete::EditProcedure)));
        return S_OK;
    }
    STDMETHOD(Enable)(BOOL enable) override {
        enabled_ = enable != FALSE;
        // Disabling clears the offered suggestions at once; enabling offers nothing until the next
        // character.
        if (!enabled_) Offer({});
        return S_OK;
    }
    STDMETHOD(SetOptions)(DWORD flags) override {
        options_ = flags;
        if (!(options_ & ACO_AUTOSUGGEST)) Offer({});
        return S_OK;
    }
    STDMETHOD(GetOptions)(DWORD* flags) override {
        if (!flags) return E_POINTER;
        *flags = options_;
        return S_OK;
    }

private:
    // Each message goes to the previous procedure first, so on WM_CHAR the edit's text already
    // holds the typed character when Refresh reads it.
    static LRESULT EditProcedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
        auto it = Bound().find(edit);
        if (it == Bound().end()) return 0;
        AutoComplete* self = it->second;
        const LRESULT result = CallWindowProcW(self->previous_, edit, message, wParam, lParam);
        if (message == WM_CHAR) {
            self->Refresh();
        } else if (message == WM_NCDESTROY) {
            // The edit is gone: so are its suggestions and its hold.
            Bound().erase(edit);
            self->edit_ = nullptr;
            self->Release();
        }
        return result;
    }

    // The list's strings that start with the edit's text; the list is
    // expanded to the folder the text names up to its last separator.
    void Refresh() {
        std::vector<std::u16string> offered;
        const std::u16string text = GetWindowTextString(edit_).Str();
        if (enabled_ && (options_ & ACO_AUTOSUGGEST) && !text.empty()) {
            if (expandable_) {
                // For "C:\\Win" the separator is at index 2, so the list is expanded to "C:\\".
                // Text with no separator expands to an empty root, for which the file-system list
                // lists nothing.
                const std::size_t separator = text.find_last_of(u"/\\");
                expandable_->Expand(separator == std::u16string::npos ? u"" : text.substr(0, separator + 1).c_str());
            }
            // Reset must follow Expand, because the file-system list reads the folder only in
            // Reset.
            list_->Reset();
            LPOLESTR item = nullptr;
            // Strings are taken one at a time, and any result other than S_OK stops the loop. Each
            // string is freed right after it is copied.
            while (list_->Next(1, &item, nullptr) == S_OK) {
                std::u16string candidate(item);
                CoTaskMemFree(item);
                if (StartsWithNoCase(candidate, text)) offered.push_back(std::move(candidate));
            }
        }
        // Offer runs even when nothing qualifies, so the previous suggestions are always replaced.
        Offer(std::move(offered));
    }

    void Offer(std::vector<std::u16string> offered) {
        if (edit_) plat::window::SetSuggestions(edit_, std::move(offered));
    }

    HWND edit_ = nullptr;
    WNDPROC previous_ = nullptr;
    CComPtr<IEnumString> list_;
    CComPtr<IACList> expandable_;
    // A new object offers nothing until SetOptions adds ACO_AUTOSUGGEST.
    DWORD options_ = ACO_AUTOAPPEND;
    bool enabled_ = true;
};

// Running at static initialization makes both class identifiers creatable once this file is linked
// in.
const bool kClassesRegistered = [] {
    plat::com::RegisterClassCreator(CLSID_AutoComplete, &plat::com::CreateObject<AutoComplete>);
    plat::com::RegisterClassCreator(CLSID_ACListISF, &plat::com::CreateObject<FileSystemList>);
    return true;
}();

}  // namespace
