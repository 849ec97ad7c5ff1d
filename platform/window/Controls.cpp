// List boxes, combo boxes, list views and icon statics of the window
// model, and what a user does to controls.
#include "platform/window/Controls.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/time/SystemTime.h"
#include "platform/window/WindowRecord.h"

namespace plat::window {
namespace {

char16_t Fold(char16_t c) {
    // Besides ASCII, this adds 32 to units 0xC0–0xDE except 0xD7, mapping the Latin-1 capitals to
    // their small letters.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
    return c;
}

// Units are compared by folded numeric value, not by locale, and a proper prefix sorts first: "ab"
// comes before "ABC".
int CompareNoCase(const std::u16string& a, const std::u16string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

const char16_t* Text(LPARAM lParam) {
    const auto* text = reinterpret_cast<const char16_t*>(lParam);
    // A null lParam is treated as empty text.
    return text ? text : u"";
}

// WPARAM is unsigned, so an index of -1 wraps to a huge value and fails this single test.
bool Valid(const WindowRecord& w, WPARAM index) { return index < w.items.size(); }

// Copies text with its terminating zero into a buffer the caller sized.
LRESULT CopyOut(const std::u16string& text, LPARAM buffer) {
    auto* out = reinterpret_cast<char16_t*>(buffer);
    // The function writes text.size() + 1 units and returns the length without the zero. The
    // caller sizes the buffer from the matching GETTEXTLEN reply.
    if (!out) return -1;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return static_cast<LRESULT>(text.size());
}

// Inserts at index (or at the end), or at the sorted place.
LRESULT Insert(WindowRecord& w, const char16_t* text, INT_PTR index, bool sorted) {
    ListItem item;
    item.text = text;
    std::size_t at = w.items.size();
    if (sorted) {
        // Sorted insertion goes after every item that compares less or equal, so equal texts keep
        // their order of arrival. For example, adding "b" to the list a, B, c lands at index 2.
        at = 0;
        while (at < w.items.size() && CompareNoCase(w.items[at].text, item.text) <= 0) ++at;
    } else if (index >= 0 && static_cast<std::size_t>(index) <= w.items.size()) {
        at = static_cast<std::size_t>(index);
    }
    w.items.insert(w.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    // current follows its item: an insert at or before it moves it down one place. A current of -1
    // stays -1 because `at` is never negative.
    if (w.current >= static_cast<int>(at)) ++w.current;
    return static_cast<LRESULT>(at);
}

LRESULT Delete(WindowRecord& w, WPARAM index) {
    // Returns the remaining count, or -1 for a bad index. Removing the current item clears
    // current, and removing one above it moves current up.
    if (!Valid(w, index)) return -1;
    w.items.erase(w.items.begin() + static_cast<std::ptrdiff_t>(index));
    if (w.current == static_cast<int>(index))
        w.current = -1;
    else if (w.current > static_cast<int>(index))
        --w.current;
    return static_cast<LRESULT>(w.items.size());
}

bool ListBox(WindowRecord& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
        // LBS_SORT decides the position, and wParam is not used.
        case LB_ADDSTRING: result = Insert(w, Text(lParam), -1, (w.style & LBS_SORT) != 0); return true;
        // LB_INSERTSTRING never sorts, even in a sorted list. An index of -1 appends.
        case LB_INSERTSTRING: result = Insert(w, Text(lParam), static_cast<INT_PTR>(wParam), false); return true;
        case LB_DELETESTRING: result = Delete(w, wParam); return true;
        case LB_RESETCONTENT: w.items.clear(), w.current = -1; return true;
        case LB_GETCOUNT: result = static_cast<LRESULT>(w.items.size()); return true;
        case LB_GETTEXTLEN:
            result = Valid(w, wParam) ? static_cast<LRESULT>(w.items[wParam].text.size()) : LB_ERR;
            return true;
        case LB_GETTEXT: result = Valid(w, wParam) ? CopyOut(w.items[wParam].text, lParam) : LB_ERR; return true;
        case LB_GETITEMDATA: result = Valid(w, wParam) ? w.items[wParam].data : LB_ERR; return true;
        case LB_SETITEMDATA:
            if (!Valid(w, wParam)) return result = LB_ERR, true;
            w.items[wParam].data = lParam;
            return true;
        case LB_SETSEL: {
            // lParam -1: every item.
            for (std::size_t i = 0; i < w.items.size(); ++i)
                if (lParam == -1 || static_cast<std::size_t>(lParam) == i) w.items[i].selected = wParam != 0;
            // The loop has already run when the reply is chosen. The reply is 0 when lParam is -1
            // or names an item, and LB_ERR otherwise.
            result = lParam == -1 || Valid(w, static_cast<WPARAM>(lParam)) ? 0 : LB_ERR;
            return true;
        }
        case LB_GETSEL: result = Valid(w, wParam) ? (w.items[wParam].selected ? 1 : 0) : LB_ERR; return true;
        case LB_SETCURSEL:
            // Every flag is cleared first, so at most one item ends up selected. An invalid index,
            // -1 included, clears the selection and replies -1.
            for (auto& item : w.items) item.selected = false;
            if (Valid(w, wParam)) w.items[wParam].selected = true;
            w.current = Valid(w, wParam) ? static_cast<int>(wParam) : -1;
            result = w.current;
            return true;
        case LB_GETCURSEL: result = w.current; return true;
        case LB_GETSELCOUNT:
            result = std::count_if(w.items.begin(), w.items.end(), [](const ListItem& i) { return i.selected; });
            return true;
        case LB_GETSELITEMS: {
            auto* out = reinterpret_cast<int*>(lParam);
            LRESULT n = 0;
            // Writes up to wParam indices in ascending order and returns how many were written. A
            // null buffer gives 0.
            for (std::size_t i = 0; out && i < w.items.size() && n < static_cast<LRESULT>(wParam); ++i)
                if (w.items[i].selected) out[n++] = static_cast<int>(i);
            result = n;
            return true;
        }
        case LB_FINDSTRINGEXACT: {
            const std::u16string text = Text(lParam);
            const std::size_t n = w.items.size();
            // The search starts just after wParam and wraps around, so wParam itself is checked
            // last. With 4 items and wParam 2, the order is 3, 0, 1, 2. A wParam of -1, or one
            // past the end, starts at 0.
            const std::size_t first = wParam == static_cast<WPARAM>(-1) || wParam >= n ? 0 : wParam + 1;
            result = LB_ERR;
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t i = (first + k) % n;
                // Matching is on the whole text with case folded, not on a prefix.
                if (CompareNoCase(w.items[i].text, text) == 0) {
                    result = static_cast<LRESULT>(i);
                    break;
                }
            }
            return true;
        }
    }
    return false;
}

bool ComboBox(WindowRecord& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
        case CB_ADDSTRING: result = Insert(w, Text(lParam), -1, (w.style & CBS_SORT) != 0); return true;
        case CB_INSERTSTRING: result = Insert(w, Text(lParam), static_cast<INT_PTR>(wParam), false); return true;
        case CB_DELETESTRING: result = Delete(w, wParam); return true;
        case CB_RESETCONTENT: w.items.clear(), w.current = -1; return true;
        case CB_GETCOUNT: result = static_cast<LRESULT>(w.items.size()); return true;
        case CB_GETCURSEL: result = w.current; return true;
        // Unlike the list box, this leaves the selection flags alone and only moves current.
        case CB_SETCURSEL:
            w.current = Valid(w, wParam) ? static_cast<int>(wParam) : -1;
            result = Valid(w, wParam) ? w.current : CB_ERR;
            return true;
        case CB_GETLBTEXTLEN:
            result = Valid(w, wParam) ? static_cast<LRESULT>(w.items[wParam].text.size()) : CB_ERR;
            return true;
        case CB_GETLBTEXT: result = Valid(w, wParam) ? CopyOut(w.items[wParam].text, lParam) : CB_ERR; return true;
        case CB_GETITEMDATA: result = Valid(w, wParam) ? w.items[wParam].data : CB_ERR; return true;
        case CB_SETITEMDATA:
            if (!Valid(w, wParam)) return result = CB_ERR, true;
            w.items[wParam].data = lParam;
            return true;
        case CBEM_SETIMAGELIST:
            // Installs the new image list and replies with the previous one.
            result = reinterpret_cast<LRESULT>(std::exchange(w.images, reinterpret_cast<void*>(lParam)));
            return true;
        case CBEM_GETIMAGELIST: result = reinterpret_cast<LRESULT>(w.images); return true;
        case CBEM_INSERTITEMW: {
            const auto* item = reinterpret_cast<const COMBOBOXEXITEMW*>(lParam);
            if (!item) return result = -1, true;
            // iItem is treated as an explicit position, so -1 or an out-of-range value appends.
            result = Insert(w, (item->mask & CBEIF_TEXT) ? Text(reinterpret_cast<LPARAM>(item->pszText)) : u"",
                            item->iItem, false);
            // Insert always returns a valid index, so this reference is safe to take. Indent and
            // data are copied only when the mask names them.
            ListItem& added = w.items[static_cast<std::size_t>(result)];
            if (item->mask & CBEIF_INDENT) added.indent = item->iIndent;
            if (item->mask & CBEIF_LPARAM) added.data = item->lParam;
            return true;
        }
        case CBEM_GETITEMW: {
            auto* item = reinterpret_cast<COMBOBOXEXITEMW*>(lParam);
            // An iItem of -1 reads the current item. If there is no current item, or the index is
            // bad, the reply is FALSE.
            const INT_PTR index = item ? (item->iItem == -1 ? w.current : item->iItem) : -1;
            if (index < 0 || !Valid(w, static_cast<WPARAM>(index))) return result = FALSE, true;
            const ListItem& found = w.items[static_cast<std::size_t>(index)];
            if ((item->mask & CBEIF_TEXT) && item->pszText && item->cchTextMax > 0) {
                // The text is cut to cchTextMax - 1 units and always zero-terminated. For example,
                // cchTextMax 4 and the text "Hello" give "Hel".
                const std::size_t n = std::min(found.text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
                std::copy_n(found.text.data(), n, item->pszText);
                item->pszText[n] = 0;
            }
            if (item->mask & CBEIF_INDENT) item->iIndent = found.indent;
            if (item->mask & CBEIF_LPARAM) item->lParam = found.data;
            result = TRUE;
            return true;
        }
    }
    return false;
}

bool ListView(WindowRecord& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
        case LVM_INSERTCOLUMNW: {
            const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
            if (!column) return result = -1, true;
            // A column index past the end appends, and the reply is where the column landed.
            const std::size_t at = std::min<std::size_t>(wParam, w.columns.size());
            ListColumn c;
            if (column->mask & LVCF_TEXT) c.title = Text(reinterpret_cast<LPARAM>(column->pszText));
            if (column->mask & LVCF_WIDTH) c.width = column->cx;
            w.columns.insert(w.columns.begin() + static_cast<std::ptrdiff_t>(at), c);
            result = static_cast<LRESULT>(at);
            return true;
        }
        case LVM_SETCOLUMNWIDTH:
            if (wParam >= w.columns.size()) return result = FALSE, true;
            w.columns[wParam].width = static_cast<int>(lParam);
            result = TRUE;
            return true;
        // An unknown column reports a width of 0.
        case LVM_GETCOLUMNWIDTH: result = wParam < w.columns.size() ? w.columns[wParam].width : 0; return true;
        case LVM_INSERTITEMW: {
            const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            if (!item) return result = -1, true;
            result = Insert(w, (item->mask & LVIF_TEXT) ? Text(reinterpret_cast<LPARAM>(item->pszText)) : u"",
                            item->iItem, false);
            if (item->mask & LVIF_PARAM) w.items[static_cast<std::size_t>(result)].data = item->lParam;
            return true;
        }
        case LVM_SETITEMTEXTW: {
            const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            if (!item || !Valid(w, wParam) || item->iSubItem < 0) return result = FALSE, true;
            ListItem& target = w.items[wParam];
            const std::u16string text = Text(reinterpret_cast<LPARAM>(item->pszText));
            // Subitem 0 is the item's own text. Subitem n goes to subItems[n - 1], and the vector
            // grows with empty texts until n fits: setting subitem 3 on a bare item makes three
            // entries and fills the last.
            if (item->iSubItem == 0) {
                target.text = text;
            } else {
                if (target.subItems.size() < static_cast<std::size_t>(item->iSubItem))
                    target.subItems.resize(static_cast<std::size_t>(item->iSubItem));
                target.subItems[static_cast<std::size_t>(item->iSubItem - 1)] = text;
            }
            result = TRUE;
            return true;
        }
        case LVM_GETITEMCOUNT: result = static_cast<LRESULT>(w.items.size()); return true;
        // Delete's count, or -1, becomes TRUE or FALSE. A count of 0 after removing the last item
        // still counts as success.
        case LVM_DELETEITEM: result = Delete(w, wParam) >= 0; return true;
        case LVM_DELETEALLITEMS: w.items.clear(), w.current = -1, result = TRUE; return true;
    }
    return false;
}

constexpr char16_t kDateTimePicker[] = u"SysDateTimePick32";

bool ValidSystemTime(const SYSTEMTIME& t) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // These are the same bounds as SystemTimeToFileTime, using the Gregorian leap rule (2000 is a
    // leap year, 1900 is not). wDayOfWeek is ignored.
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1) return false;
    const bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    const int last = days[t.wMonth - 1] + (t.wMonth == 2 && leap ? 1 : 0);
    return t.wDay <= last && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

bool DateTimePicker(WindowRecord& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    auto* time = reinterpret_cast<SYSTEMTIME*>(lParam);
    switch (message) {
        case DTM_GETSYSTEMTIME:
            if (!time) return result = static_cast<LRESULT>(GDT_ERROR), true;
            // While the picker holds no time, the reply is GDT_NONE and the caller's SYSTEMTIME is
            // left untouched.
            if (w.noTime) return result = GDT_NONE, true;
            *time = w.time;
            result = GDT_VALID;
            return true;
        case DTM_SETSYSTEMTIME:
            result = FALSE;
            // Clearing is allowed only with DTS_SHOWNONE. Any other wParam, or an invalid time,
            // leaves the picker unchanged and replies FALSE.
            if (wParam == GDT_NONE && (w.style & DTS_SHOWNONE)) {
                w.noTime = true;
                result = TRUE;
            } else if (wParam == GDT_VALID && time && ValidSystemTime(*time)) {
                w.time = *time;
                w.noTime = false;
                result = TRUE;
            }
            return true;
    }
    return false;
}

void Notify(WindowRecord& w, UINT code) {
    // The control id and the code are packed into wParam, and the record's address goes in lParam.
    // A control without a parent notifies no one.
    if (w.parent) SendMessageW(w.parent, WM_COMMAND, MAKEWPARAM(w.id, code), reinterpret_cast<LPARAM>(&w));
}

WindowRecord* Reachable(HWND control) {
    WindowRecord* w = AsWindow(control);
    // Simulated input reaches only enabled, visible controls. Focus moves to the control first, as
    // a real click or keystroke would do.
    if (!w || !w->enabled || !w->visible) return nullptr;
    ::SetFocus(control);
    return AsWindow(control);  // the focus change may have ended it
}

}  // namespace

bool Trackbar(WindowRecord& w, UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    // Clamps the position into the range. Using max keeps clamp's bounds in order when the range
    // is set inverted: a range of 10..5 pins the position to 10.
    const auto keep = [&w] { w.position = std::clamp(w.position, w.rangeMin, std::max(w.rangeMin, w.rangeMax)); };
    switch (message) {
        case TBM_GETPOS: result = w.position; return true;
        case TBM_GETRANGEMIN: result = w.rangeMin; return true;
        case TBM_GETRANGEMAX: result = w.rangeMax; return true;
        case TBM_SETPOS: w.position = static_cast<LONG>(lParam), keep(); return true;
        case TBM_SETRANGE:
            // The ends of the range are the signed 16-bit halves of lParam, so 0xFFFF in the low
            // word gives a minimum of -1.
            w.rangeMin = static_cast<SHORT>(LOWORD(lParam));
            w.rangeMax = static_cast<SHORT>(HIWORD(lParam));
            keep();
            return true;
    }
    return false;
}

bool ToolTip(WindowRecord& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
        case TTM_ACTIVATE: w.active = wParam != 0; return true;
        case TTM_ADDTOOLW: {
            const auto* tool = reinterpret_cast<const TOOLINFOW*>(lParam);
            // Each added tool replaces the stored text, so only the last tool's text is kept.
            if (tool) w.text = Text(reinterpret_cast<LPARAM>(tool->lpszText));
            result = tool ? TRUE : FALSE;
            return true;
        }
        case TTM_RELAYEVENT: return true;  // no pointer in the model: nothing to show
    }
    return false;
}

bool ControlMessage(WindowRecord& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // The handler is chosen by exact, case-sensitive class name. A false reply means the message
    // was not handled here.
    if (w.cls == u"msctls_trackbar32") return Trackbar(w, message, wParam, lParam, result);
    if (w.cls == u"tooltips_class32") return ToolTip(w, message, wParam, lParam, result);
    if (w.cls == u"ListBox") return ListBox(w, message, wParam, lParam, result);
    if (w.cls == u"ComboBox" || w.cls == u"ComboBoxEx32") return ComboBox(w, message, wParam, lParam, result);
    if (w.cls == u"SysListView32") return ListView(w, message, wParam, lParam, result);
    if (w.cls == kDateTimePicker) return DateTimePicker(w, message, wParam, lParam, result);
    if (w.cls == u"Static" && message == STM_SETICON) {
        // STM_SETICON replies with the previous icon.
        result = reinterpret_cast<LRESULT>(w.icon);
        w.icon = reinterpret_cast<HICON>(wParam);
        return true;
    }
    if (w.cls == u"Static" && message == STM_GETICON) {
        result = reinterpret_cast<LRESULT>(w.icon);
        return true;
    }
    return false;
}

BOOL Click(HWND control) {
    WindowRecord* w = Reachable(control);
    if (!w) return FALSE;
    const DWORD type = w->style & BS_TYPEMASK;
    if (w->cls == u"Button" && type == BS_AUTOCHECKBOX)
        w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    if (w->cls == u"Button" && type == BS_AUTORADIOBUTTON && w->parent) {
        // The group: from the control with WS_GROUP at or before this one
        // up to the next with WS_GROUP; other controls inside it (a check
        // box between two of its buttons) are passed over.
        auto& siblings = w->parent->children;
        auto first = std::find(siblings.begin(), siblings.end(), w);
        while (first != siblings.begin() && !((*first)->style & WS_GROUP)) --first;
        for (auto it = first; it != siblings.end(); ++it) {
            if (it != first && ((*it)->style & WS_GROUP)) break;
            if ((*it)->cls == u"Button" && ((*it)->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                (*it)->check = *it == w ? BST_CHECKED : BST_UNCHECKED;
        }
    }
    // BN_CLICKED is sent for every reachable control, whatever its class or style.
    Notify(*w, BN_CLICKED);
    return TRUE;
}

BOOL TypeText(HWND edit, const char16_t* text) {
    if (!Reachable(edit)) return FALSE;
    const std::u16string typed = text ? text : u"";
    // The whole text is replaced at once. Then a single WM_CHAR carries the last typed unit, or
    // VK_BACK for empty text, so key handlers still see a keystroke.
    SetWindowTextW(edit, typed.c_str());
    // The dialog's answer to EN_CHANGE may have ended the edit.
    if (AsWindow(edit)) SendMessageW(edit, WM_CHAR, typed.empty() ? VK_BACK : typed.back(), 0);
    return TRUE;
}

std::vector<std::u16string> Suggestions(HWND edit) {
    WindowRecord* w = AsWindow(edit);
    // Returns a copy of the stored list, which is empty for an unknown handle.
    return w ? w->suggestions : std::vector<std::u16string>();
}

void SetSuggestions(HWND edit, std::vector<std::u16string> suggestions) {
    if (WindowRecord* w = AsWindow(edit)) w->suggestions = std::move(suggestions);
}

BOOL SelectListItems(HWND list, const std::vector<int>& indices) {
    WindowRecord* w = Reachable(list);
    if (!w) return FALSE;
    for (auto& item : w->items) item.selected = false;
    // Indices out of range do not select anything. current becomes the first listed index, or -1
    // for an empty list.
    for (int i : indices)
        if (i >= 0 && static_cast<std::size_t>(i) < w->items.size())
            w->items[static_cast<std::size_t>(i)].selected = true;
    w->current = indices.empty() ? -1 : indices.front();
    // LBN_SELCHANGE is sent only when the list has LBS_NOTIFY.
    if (w->style & LBS_NOTIFY) Notify(*w, LBN_SELCHANGE);
    return TRUE;
}

BOOL DoubleClickList(HWND list) {
    WindowRecord* w = Reachable(list);
    if (!w) return FALSE;
    // As in real list boxes, a double click notifies only with LBS_NOTIFY.
    if (w->style & LBS_NOTIFY) Notify(*w, LBN_DBLCLK);
    return TRUE;
}

BOOL SelectComboItem(HWND combo, int index) {
    WindowRecord* w = Reachable(combo);
    // This leaves the selection flags alone, and it notifies CBN_SELCHANGE regardless of style.
    if (!w || index < 0 || static_cast<std::size_t>(index) >= w->items.size()) return FALSE;
    w->current = index;
    Notify(*w, CBN_SELCHANGE);
    return TRUE;
}

BOOL MoveTrackbar(HWND trackbar, int position) {
    WindowRecord* w = Reachable(trackbar);
    if (!w || w->cls != u"msctls_trackbar32") return FALSE;
    // Going through TBM_SETPOS clamps the position. The parent then gets WM_HSCROLL with the
    // clamped position in the high word as a 16-bit value.
    SendMessageW(trackbar, TBM_SETPOS, TRUE, position);
    if (w->parent)
        SendMessageW(w->parent, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, static_cast<WORD>(w->position)),
                     reinterpret_cast<LPARAM>(trackbar));
    return TRUE;
}

bool ToolTipActive(HWND tooltip) {
    WindowRecord* w = AsWindow(tooltip);
    return w && w->active;
}

void InitControl(WindowRecord& w) {
    // A new date-time picker starts at the current local time, so it follows the clock override.
    if (w.cls == kDateTimePicker) GetLocalTime(&w.time);
}

BOOL ChooseDateTime(HWND picker, const SYSTEMTIME& time) {
    WindowRecord* w = AsWindow(picker);
    // A picker is refused when the time is invalid or the picker is not reachable. The time is
    // checked before focus moves.
    if (!w || w->cls != kDateTimePicker || !ValidSystemTime(time) || !Reachable(picker)) return FALSE;
    w->time = time;
    w->noTime = false;
    if (w->parent) {
        // The parent receives a copy of the chosen time in a DTN_DATETIMECHANGE notification, with
        // the control id as wParam.
        NMDATETIMECHANGE change{};
        change.nmhdr.hwndFrom = w;
        change.nmhdr.idFrom = w->id;
        change.nmhdr.code = DTN_DATETIMECHANGE;
        change.dwFlags = GDT_VALID;
        change.st = time;
        SendMessageW(w->parent, WM_NOTIFY, w->id, reinterpret_cast<LPARAM>(&change));
    }
    return TRUE;
}

std::vector<std::u16string> ListTexts(HWND control) {
    std::vector<std::u16string> out;
    // The item texts are returned in list order, or an empty vector for an unknown handle.
    if (WindowRecord* w = AsWindow(control))
        for (const auto& item : w->items) out.push_back(item.text);
    return out;
}

std::u16string ListItemText(HWND control, int item, int column) {
    WindowRecord* w = AsWindow(control);
    if (!w || item < 0 || static_cast<std::size_t>(item) >= w->items.size() || column < 0) return {};
    const ListItem& i = w->items[static_cast<std::size_t>(item)];
    if (column == 0) return i.text;
    // Column n reads subItems[n - 1]. A subitem that was never set gives empty text.
    return static_cast<std::size_t>(column) <= i.subItems.size() ? i.subItems[static_cast<std::size_t>(column - 1)]
                                                                 : std::u16string();
}

std::vector<int> ListSelection(HWND list) {
    std::vector<int> out;
    // Returns the selected indices in ascending order.
    if (WindowRecord* w = AsWindow(list))
        for (std::size_t i = 0; i < w->items.size(); ++i)
            if (w->items[i].selected) out.push_back(static_cast<int>(i));
    return out;
}

int ListItemIndent(HWND control, int item) {
    WindowRecord* w = AsWindow(control);
    if (!w || item < 0 || static_cast<std::size_t>(item) >= w->items.size()) return 0;
    // The indent is set only through CBEM_INSERTITEMW, and it is 0 for a bad handle or index.
    return w->items[static_cast<std::size_t>(item)].indent;
}

std::vector<std::u16string> ListColumnTitles(HWND view) {
    std::vector<std::u16string> out;
    // Titles and widths are reported in column order.
    if (WindowRecord* w = AsWindow(view))
        for (const auto& c : w->columns) out.push_back(c.title);
    return out;
}

std::vector<int> ListColumnWidths(HWND view) {
    std::vector<int> out;
    if (WindowRecord* w = AsWindow(view))
        for (const auto& c : w->columns) out.push_back(c.width);
    return out;
}

}  // namespace plat::window

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    plat::window::WindowRecord* w = plat::window::AsWindow(dialog);
    if (!w) return FALSE;
    for (plat::window::WindowRecord* c : w->children) {
        const int id = static_cast<int>(c->id);
        // Every child with an id in [first, last] is set, whatever its class: the one equal to
        // check is checked and the rest are cleared.
        if (id >= first && id <= last) c->check = id == check ? BST_CHECKED : BST_UNCHECKED;
    }
    return TRUE;
}

// ---- image lists -------------------------------------------------------------------------------
struct _IMAGELIST {
    // Holds kImageListMagic while the list is live and is cleared before delete. AsImageList
    // refuses any handle whose value differs.
    DWORD magic;
    // Resource ids of the icons, one per image, in image index order.
    std::vector<UINT> icons;
};

namespace {
constexpr DWORD kImageListMagic = 0x494D4C53;  // "IMLS"
_IMAGELIST* AsImageList(HIMAGELIST list) { return list && list->magic == kImageListMagic ? list : nullptr; }
}  // namespace

UINT plat::window::ImageListIconId(HIMAGELIST list, int index) {
    _IMAGELIST* l = AsImageList(list);
    // Returns 0 for an unknown list or an index out of range.
    if (!l || index < 0 || static_cast<std::size_t>(index) >= l->icons.size()) return 0;
    return l->icons[static_cast<std::size_t>(index)];
}

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
    // Only the size is checked. Flags and growth counts are not used, the list starts empty, and a
    // failed allocation returns null.
    if (cx <= 0 || cy <= 0) return nullptr;
    return new (std::nothrow) _IMAGELIST{kImageListMagic, {}};
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    _IMAGELIST* l = AsImageList(list);
    if (!l) return FALSE;
    l->magic = 0;
    delete l;
    return TRUE;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
    _IMAGELIST* l = AsImageList(list);
    const UINT id = plat::window::ImageResourceId(icon);
    // An icon without a resource id cannot be stored, so the call fails with -1.
    if (!l || !id) return -1;
    // An index of -1 appends and returns the new index. Any other index must already exist and is
    // replaced in place.
    if (index == -1) {
        l->icons.push_back(id);
        return static_cast<int>(l->icons.size()) - 1;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= l->icons.size()) return -1;
    l->icons[static_cast<std::size_t>(index)] = id;
    return index;
}

int ImageList_GetImageCount(HIMAGELIST list) {
    _IMAGELIST* l = AsImageList(list);
    // An unknown handle counts as an empty list.
    return l ? static_cast<int>(l->icons.size()) : 0;
}
