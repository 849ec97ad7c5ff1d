// Windows as records, dialogs from templates, and their messages.
#include "platform/window/Dialog.h"
#include "platform/window/Controls.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "platform/strings/StringTable.h"
#include "platform/sxs/Sxs.h"
#include "platform/window/WindowRecord.h"

namespace plat::window {
namespace {

// The template registry shared by every DialogTableRegistrar and by FindDialogTemplate: templates
// are kept by module handle, then by dialog id. The lock guards the whole two-level map.
struct DialogTables {
    std::mutex lock;
    std::map<HINSTANCE, std::map<UINT, const DialogTemplate*>> modules;
};
// The registry is allocated once and never freed. Registrars destroyed during static destruction
// can therefore still lock it and erase their module.
DialogTables& Tables() {
    static auto* t = new DialogTables;
    return *t;
}

}  // namespace

// Registers count templates under the module that holds the array. A later template with an id
// already present replaces the stored pointer. The templates are not copied, so the array must
// outlive the registrar.
DialogTableRegistrar::DialogTableRegistrar(const DialogTemplate* dialogs, std::size_t count) : dialogs_(dialogs) {
    DialogTables& t = Tables();
    std::lock_guard<std::mutex> guard(t.lock);
    auto& table = t.modules[plat::ModuleOf(dialogs)];
    for (std::size_t i = 0; i < count; ++i) table[dialogs[i].id] = &dialogs[i];
}

// Erases the whole entry for the module. Any other registrar of the same module loses its
// templates at the same moment.
DialogTableRegistrar::~DialogTableRegistrar() {
    DialogTables& t = Tables();
    std::lock_guard<std::mutex> guard(t.lock);
    t.modules.erase(plat::ModuleOf(dialogs_));
}

// A null module looks in the main module. Returns null when the module never registered or has no
// template with that id.
const DialogTemplate* FindDialogTemplate(HINSTANCE module, UINT id) {
    DialogTables& t = Tables();
    std::lock_guard<std::mutex> guard(t.lock);
    auto m = t.modules.find(module ? module : plat::MainModule());
    if (m == t.modules.end()) return nullptr;
    auto d = m->second.find(id);
    return d == m->second.end() ? nullptr : d->second;
}

// Appends to the queue. Nothing is delivered until Pump runs.
void Desktop::Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    queue_.push_back({window, message, wParam, lParam});
}

// Delivers posted messages in order. A message posted during delivery is appended and handled by
// the same loop, so the loop ends only when the queue is empty.
void Desktop::Pump() {
    while (!queue_.empty()) {
        // The message is copied before it is erased, because erase invalidates the front element.
        const Posted p = queue_.front();
        queue_.erase(queue_.begin());
        // A window destroyed after its message was posted is checked at delivery, and that message
        // is dropped.
        if (AsWindow(p.window)) SendMessageW(p.window, p.message, p.wParam, p.lParam);
    }
}

void PumpMessages() { TheDesktop().Pump(); }

// Returns a copy of what the window's last static paint recorded. An empty DrawnText is returned
// for an invalid handle.
DrawnText Drawn(HWND window) {
    WindowRecord* w = AsWindow(window);
    return w ? w->drawn : DrawnText{};
}

namespace {

// A static paints itself: its parent chooses colours, font and brush.
void PaintStatic(WindowRecord* w) {
    // GetDC loads the DC with the window's WM_GETFONT font and a colour chosen by its enabled
    // state. The parent may then change the colour and background mode through WM_CTLCOLORSTATIC.
    HDC dc = GetDC(w);
    if (!dc) return;
    LRESULT brush = 0;
    // wParam is the DC and lParam the static, so the parent can set colours on this DC. Its return
    // value is kept as the brush.
    if (w->parent)
        brush = SendMessageW(w->parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(w));
    // Selecting the stock font returns the font GetDC put in the DC, which is the window's own
    // font. That font is the one whose underline is read below.
    HGDIOBJ font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    LOGFONTW description{};
    GetObjectW(font, sizeof description, &description);
    // The recorded values are read back from the DC after the parent's WM_CTLCOLORSTATIC reply, so
    // they show the parent's choices.
    w->drawn.painted = true;
    w->drawn.color = GetTextColor(dc);
    w->drawn.bkMode = GetBkMode(dc);
    w->drawn.underlined = description.lfUnderline != 0;
    w->drawn.brush = reinterpret_cast<HBRUSH>(brush);
    ReleaseDC(w, dc);
}

// The innermost child under a point of w's client area that takes the
// mouse, or w.
WindowRecord* MouseTarget(WindowRecord* w, POINT point) {
    // Children are tested in tab order, and the first one that contains the point wins. Hidden or
    // disabled children are never targets.
    for (WindowRecord* c : w->children) {
        if (!c->visible || !c->enabled || !PtInRect(&c->rect, point)) continue;
        // A static without SS_NOTIFY is skipped, so the mouse falls through to a later sibling or
        // to w.
        if (c->cls == u"Static" && !(c->style & SS_NOTIFY)) continue;
        // Converts the point into the child's client coordinates. With a child at {10,20,...}, the
        // point (15,25) becomes (5,5).
        return MouseTarget(c, POINT{point.x - c->rect.left, point.y - c->rect.top});
    }
    return w;
}

HWND DeliverMouse(HWND window, POINT point, std::initializer_list<UINT> messages) {
    WindowRecord* w = AsWindow(window);
    if (!w) return nullptr;
    // While a window holds the capture it gets every message, whatever lies under the point, and
    // WM_SETCURSOR is not sent.
    WindowRecord* target = AsWindow(TheDesktop().Capture());
    if (!target) {
        target = MouseTarget(w, point);
        // lParam carries HTCLIENT in the low word and the first mouse message in the high word.
        SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, *messages.begin()));
    }
    // Converts the point from window's client coordinates to target's. The point is unchanged when
    // target is window.
    MapWindowPoints(window, target, &point, 1);
    for (UINT message : messages) {
        // A window may destroy itself on button-down. In that case the remaining messages are not
        // sent.
        if (!AsWindow(target)) break;
        SendMessageW(target, message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(point.x, point.y));
    }
    return target;
}

}  // namespace

HWND MouseMove(HWND window, POINT point) { return DeliverMouse(window, point, {WM_MOUSEMOVE}); }
HWND MouseClick(HWND window, POINT point) { return DeliverMouse(window, point, {WM_LBUTTONDOWN, WM_LBUTTONUP}); }

}  // namespace plat::window

using plat::window::AsWindow;
using plat::window::WindowRecord;

// The dialog is linked into its parent's children before its controls exist. Its procedure sees
// WM_INITDIALOG only after every control is made.
HWND CreateDialogIndirectParamW(HINSTANCE, const plat::window::DialogTemplate* dialog, HWND parent, DLGPROC procedure,
                                LPARAM init) {
    if (!dialog) return nullptr;
    auto* w = new (std::nothrow) WindowRecord;
    if (!w) return nullptr;
    w->id = dialog->id;
    // The class name is compared elsewhere against "Static" and "Edit". This value matches
    // neither, so a dialog gets no static or edit handling.
    w->cls = u"#32770";
    w->text = dialog->caption ? dialog->caption : u"";
    w->procedure = procedure;
    w->commonControls = plat::sxs::ActiveCommonControlsVersion();
    w->parent = AsWindow(parent);
    if (w->parent) w->parent->children.push_back(w);
    for (std::size_t i = 0; i < dialog->count; ++i) {
        auto* c = new WindowRecord;
        const plat::window::ControlTemplate& t = dialog->controls[i];
        c->id = t.id;
        // A control with no class in its template becomes a static.
        c->cls = t.cls ? t.cls : u"Static";
        c->text = t.text ? t.text : u"";
        c->style = t.style;
        c->enabled = !(t.style & WS_DISABLED);
        c->rect = RECT{t.x, t.y, t.x + t.cx, t.y + t.cy};
        c->font = GetStockObject(DEFAULT_GUI_FONT);
        c->commonControls = w->commonControls;
        // InitControl runs before the control has a parent, and before it is added to the dialog's
        // children.
        plat::window::InitControl(*c);
        c->parent = w;
        w->children.push_back(c);
    }
    // wParam is the first control in tab order, or null for a template with no controls.
    if (procedure)
        procedure(w, WM_INITDIALOG, reinterpret_cast<WPARAM>(w->children.empty() ? nullptr : w->children[0]), init);
    return w;
}

// A top-level window with no parent, id or rectangle. It is in no parent's child list.
HWND CreateFrameWindow(const char16_t* cls, const char16_t* text, DLGPROC procedure) {
    auto* w = new (std::nothrow) WindowRecord;
    if (!w) return nullptr;
    w->cls = cls ? cls : u"";
    w->text = text ? text : u"";
    w->procedure = procedure;
    w->commonControls = plat::sxs::ActiveCommonControlsVersion();
    return w;
}

// Returns FALSE for a handle that is not a live window, which includes one already destroyed.
BOOL DestroyWindow(HWND window) {
    WindowRecord* w = AsWindow(window);
    if (!w) return FALSE;
    // As Windows does: the window hears WM_DESTROY while its children still
    // exist, WM_NCDESTROY after they are gone.
    if (w->procedure) w->procedure(w, WM_DESTROY, 0, 0);
    while (!w->children.empty()) DestroyWindow(w->children.back());
    // Each child's DestroyWindow removes it from this window's list, which lets the preceding loop
    // end. By this point the list is empty.
    if (w->procedure) w->procedure(w, WM_NCDESTROY, 0, 0);
    // The window is unlinked from its parent so the parent never lists a freed record.
    if (w->parent) std::erase(w->parent->children, w);
    if (plat::window::TheDesktop().Focus() == w) plat::window::TheDesktop().SetFocus(nullptr);
    if (plat::window::TheDesktop().Capture() == w) plat::window::TheDesktop().SetCapture(nullptr);
    // The magic is cleared before the record is freed.
    w->magic = 0;
    delete w;
    return TRUE;
}

BOOL IsWindow(HWND window) { return AsWindow(window) != nullptr; }

// Text, font, paint and check messages update the record here, and default messages first go to
// ControlMessage. Whatever is left reaches the window's procedure.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord* w = AsWindow(window);
    if (!w) return 0;
    switch (message) {
        case WM_SETTEXT:
            // A null text is stored as the empty string.
            w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
            // An edit tells its dialog, whoever set the text.
            if (w->cls == u"Edit" && w->parent)
                SendMessageW(w->parent, WM_COMMAND, MAKEWPARAM(w->id, EN_CHANGE), reinterpret_cast<LPARAM>(w));
            // With no procedure, WM_SETTEXT reports success at once. With a procedure, the
            // procedure's answer is returned.
            if (!w->procedure) return TRUE;
            break;
        case WM_GETTEXT: {
            const auto max = static_cast<std::size_t>(wParam);
            auto* buffer = reinterpret_cast<LPWSTR>(lParam);
            if (!buffer || max == 0) return 0;
            // Copies at most max-1 characters and always ends with a zero. For example, max 4 and
            // the text "hello" give "hel" and a return of 3.
            const std::size_t n = std::min(max - 1, w->text.size());
            std::copy_n(w->text.data(), n, buffer);
            buffer[n] = 0;
            return static_cast<LRESULT>(n);
        }
        // The length in characters, without the ending zero. The procedure never sees this
        // message.
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
        case WM_SETFONT:
            w->font = reinterpret_cast<HGDIOBJ>(wParam);
            if (!w->procedure) return 0;
            break;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
        case WM_PAINT:
            // The window is marked clean before its procedure can paint, so a repaint the
            // procedure asks for leaves it marked again.
            w->invalid = false;
            if (w->cls == u"Static") plat::window::PaintStatic(w);
            if (!w->procedure) return 0;
            break;
        // Check state lives in the record. Neither message reaches the procedure or
        // ControlMessage.
        case BM_SETCHECK: w->check = static_cast<UINT>(wParam); return 0;
        case BM_GETCHECK: return w->check;
        default: {
            LRESULT answer = 0;
            // When ControlMessage claims a message, its answer is final and the procedure is not
            // called.
            if (plat::window::ControlMessage(*w, message, wParam, lParam, answer)) return answer;
            break;
        }
    }
    if (!w->procedure) return 0;
    // DWLP_MSGRESULT is reset before each call. A WM_NOTIFY the procedure does not answer
    // therefore yields 0.
    w->result = 0;
    const INT_PTR handled = w->procedure(w, message, wParam, lParam);
    // A dialog procedure answers notifications through DWLP_MSGRESULT.
    if (message == WM_NOTIFY && AsWindow(window)) return w->result;
    return handled;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!AsWindow(window)) return FALSE;
    // The handle is checked now and again when Pump delivers the message.
    plat::window::TheDesktop().Post(window, message, wParam, lParam);
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    WindowRecord* w = AsWindow(dialog);
    if (!w) return nullptr;
    // Only direct children are searched, and the first in tab order with the id wins.
    for (WindowRecord* c : w->children)
        if (static_cast<int>(c->id) == id) return c;
    return nullptr;
}

int GetDlgCtrlID(HWND window) {
    WindowRecord* w = AsWindow(window);
    return w ? static_cast<int>(w->id) : 0;
}

HWND GetParent(HWND window) {
    WindowRecord* w = AsWindow(window);
    return w ? w->parent : nullptr;
}

// TRUE for any live window, whatever WM_SETTEXT returned.
BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    if (!AsWindow(window)) return FALSE;
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    return TRUE;
}

// A negative bufferMax becomes 0, and WM_GETTEXT then copies nothing and returns 0.
int GetWindowTextW(HWND window, LPWSTR buffer, int bufferMax) {
    return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(bufferMax < 0 ? 0 : bufferMax),
                                         reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND window) { return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)); }

BOOL EnableWindow(HWND window, BOOL enable) {
    WindowRecord* w = AsWindow(window);
    if (!w) return FALSE;
    const BOOL wasDisabled = !w->enabled;
    w->enabled = enable != FALSE;
    // WM_ENABLE is sent only when the state changes. Disabling an enabled window sends WM_ENABLE
    // with FALSE and returns FALSE, its previous disabled state.
    if (wasDisabled != !w->enabled) SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
    WindowRecord* w = AsWindow(window);
    return w && w->enabled;
}

BOOL ShowWindow(HWND window, int command) {
    WindowRecord* w = AsWindow(window);
    if (!w) return FALSE;
    const BOOL was = w->visible;
    // Every command except SW_HIDE shows the window. No message is sent, and the previous
    // visibility is returned.
    w->visible = command != SW_HIDE;
    return was;
}

BOOL IsWindowVisible(HWND window) {
    WindowRecord* w = AsWindow(window);
    return w && w->visible;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND button = GetDlgItem(dialog, id);
    if (!button) return FALSE;
    SendMessageW(button, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    return button ? static_cast<UINT>(SendMessageW(button, BM_GETCHECK, 0, 0)) : 0;
}

HWND SetFocus(HWND window) {
    plat::window::Desktop& d = plat::window::TheDesktop();
    HWND old = d.Focus();
    // An invalid handle or the window that already has the focus changes nothing.
    if (!AsWindow(window) || old == window) return old;
    // The focus moves before EN_KILLFOCUS is sent, so a dialog that calls GetFocus while handling
    // it sees the new window. The window that gains the focus is not told.
    d.SetFocus(window);
    // An edit that loses the focus tells its dialog, which can then ask
    // where the focus went.
    if (WindowRecord* o = AsWindow(old); o && o->cls == u"Edit" && o->parent)
        SendMessageW(o->parent, WM_COMMAND, MAKEWPARAM(o->id, EN_KILLFOCUS), reinterpret_cast<LPARAM>(o));
    return old;
}

BOOL IsChild(HWND parent, HWND window) {
    WindowRecord* p = AsWindow(parent);
    // Walks up from window through each ancestor. Any ancestor equal to parent counts, and a null
    // or invalid parent gives FALSE.
    for (WindowRecord* w = AsWindow(window); w && p; w = w->parent)
        if (w->parent == p) return TRUE;
    return FALSE;
}

// Only records the result. The dialog stays alive until someone destroys it, and DialogEnded reads
// the mark.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    WindowRecord* w = AsWindow(dialog);
    if (!w) return FALSE;
    w->ended = true;
    w->endResult = result;
    return TRUE;
}

namespace plat::window {
int CommonControlsVersion(HWND window) {
    WindowRecord* w = AsWindow(window);
    return w ? w->commonControls : 0;
}

bool DialogEnded(HWND dialog, INT_PTR* result) {
    WindowRecord* w = AsWindow(dialog);
    if (!w || !w->ended) return false;
    if (result) *result = w->endResult;
    return true;
}
}  // namespace plat::window

HWND GetFocus() { return plat::window::TheDesktop().Focus(); }

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    WindowRecord* w = AsWindow(window);
    if (!w) return 0;
    // Only the style bits change. The visible and enabled fields, set from WS_VISIBLE and
    // WS_DISABLED at creation, are not recomputed.
    if (index == GWL_STYLE) return static_cast<LONG_PTR>(std::exchange(w->style, static_cast<DWORD>(value)));
    if (index == GWLP_WNDPROC)
        return reinterpret_cast<LONG_PTR>(std::exchange(w->procedure, reinterpret_cast<DLGPROC>(value)));
    // Index values other than the four handled here store nothing and return 0.
    LONG_PTR* slot = index == DWLP_MSGRESULT ? &w->result : index == GWLP_USERDATA ? &w->userData : nullptr;
    if (!slot) return 0;
    return std::exchange(*slot, value);
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    WindowRecord* w = AsWindow(window);
    if (!w) return 0;
    if (index == GWL_STYLE) return static_cast<LONG_PTR>(w->style);
    if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(w->procedure);
    return index == DWLP_MSGRESULT ? w->result : index == GWLP_USERDATA ? w->userData : 0;
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return procedure && AsWindow(window) ? procedure(window, message, wParam, lParam) : 0;
}

HWND CreateWindowExW(DWORD, LPCWSTR cls, LPCWSTR text, DWORD style, int x, int y, int width, int height, HWND parent,
                     HMENU id, HINSTANCE, LPVOID) {
    WindowRecord* p = AsWindow(parent);
    // A non-null parent must be a live window. A null parent makes a top-level window.
    if (parent && !p) return nullptr;
    auto* w = new (std::nothrow) WindowRecord;
    if (!w) return nullptr;
    // The id travels in the HMENU argument as an integer value.
    w->id = static_cast<UINT>(reinterpret_cast<UINT_PTR>(id));
    w->cls = cls ? cls : u"";
    w->text = text ? text : u"";
    w->style = style;
    w->visible = (style & WS_VISIBLE) != 0;
    w->enabled = (style & WS_DISABLED) == 0;
    w->rect = RECT{x, y, x + width, y + height};
    w->parent = p;
    w->commonControls = plat::sxs::ActiveCommonControlsVersion();
    // InitControl runs before the window joins its parent's children, which puts it last in tab
    // order.
    plat::window::InitControl(*w);
    if (p) p->children.push_back(w);
    return w;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    WindowRecord* w = AsWindow(window);
    if (!w) return FALSE;
    if (!(flags & SWP_NOMOVE))
        w->rect = RECT{x, y, x + (w->rect.right - w->rect.left), y + (w->rect.bottom - w->rect.top)};
    // Resizing keeps the top-left corner. Moving, just above, keeps the size.
    if (!(flags & SWP_NOSIZE)) w->rect = RECT{w->rect.left, w->rect.top, w->rect.left + width, w->rect.top + height};
    if (!(flags & SWP_NOZORDER) && w->parent) {
        WindowRecord* after = AsWindow(insertAfter);
        if (after && after->parent != w->parent) return FALSE;
        auto& siblings = w->parent->children;
        std::erase(siblings, w);
        // The window is taken out of the list and put right after insertAfter. A null or invalid
        // insertAfter puts it first.
        const auto at = after ? std::find(siblings.begin(), siblings.end(), after) + 1 : siblings.begin();
        siblings.insert(at, w);
    }
    // When both flags are given, SWP_HIDEWINDOW wins because it is applied last.
    if (flags & SWP_SHOWWINDOW) w->visible = true;
    if (flags & SWP_HIDEWINDOW) w->visible = false;
    return TRUE;
}

std::u16string WindowClassOf(HWND window) {
    WindowRecord* w = AsWindow(window);
    return w ? w->cls : std::u16string();
}

std::vector<HWND> ChildWindows(HWND window) {
    WindowRecord* w = AsWindow(window);
    if (!w) return {};
    // Returns a snapshot, so a caller may destroy or add children while it iterates.
    return std::vector<HWND>(w->children.begin(), w->children.end());
}

namespace {
// Adds up rect.left and rect.top of the window and each ancestor, which yields its client origin
// in screen coordinates. A dialog at (100,50) with a control at (10,20) puts the control at
// (110,70). A null window gives (0,0).
POINT Origin(WindowRecord* w) {
    POINT p{0, 0};
    for (; w; w = w->parent) {
        p.x += w->rect.left;
        p.y += w->rect.top;
    }
    return p;
}
}  // namespace

BOOL GetWindowRect(HWND window, LPRECT rect) {
    WindowRecord* w = AsWindow(window);
    if (!w || !rect) return FALSE;
    const POINT o = Origin(w);
    *rect = RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
    return TRUE;
}

// Windows here have no borders, so the client area is the whole window, starting at 0,0.
BOOL GetClientRect(HWND window, LPRECT rect) {
    WindowRecord* w = AsWindow(window);
    if (!w || !rect) return FALSE;
    *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    WindowRecord* w = AsWindow(window);
    if (!w) return FALSE;
    w->rect = RECT{x, y, x + width, y + height};
    // repaint only marks the window; painting waits for UpdateWindow.
    if (repaint) InvalidateRect(window, nullptr, TRUE);
    return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) {
    WindowRecord* w = AsWindow(window);
    if (!w || !point) return FALSE;
    const POINT o = Origin(w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
    WindowRecord* w = AsWindow(window);
    if (!w || !point) return FALSE;
    const POINT o = Origin(w);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    // A null handle stands for the screen, whose origin is 0,0.
    const POINT a = from ? Origin(AsWindow(from)) : POINT{0, 0};
    const POINT b = to ? Origin(AsWindow(to)) : POINT{0, 0};
    const LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // The offset is packed as Windows does, with dx in the low word and dy in the high word.
    // Mapping from the control at (110,70) to the dialog at (100,50) returns dx 10 and dy 20.
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

// rect and the children's rects are both in this window's client coordinates. Every overlapping
// child is marked whole, down through its own children. The erase flag is ignored.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
    WindowRecord* w = AsWindow(window);
    if (!w) return FALSE;
    w->invalid = true;
    for (WindowRecord* c : w->children) {
        RECT overlap;
        if (!rect || IntersectRect(&overlap, rect, &c->rect)) InvalidateRect(c, nullptr, TRUE);
    }
    return TRUE;
}

BOOL UpdateWindow(HWND window) {
    WindowRecord* w = AsWindow(window);
    if (!w) return FALSE;
    if (w->invalid) SendMessageW(window, WM_PAINT, 0, 0);
    // A parent is painted before its children. The children come from a snapshot, so painting may
    // change the list safely for this loop.
    for (HWND c : ChildWindows(window)) UpdateWindow(c);
    return TRUE;
}

HWND SetCapture(HWND window) {
    plat::window::Desktop& d = plat::window::TheDesktop();
    HWND old = d.Capture();
    // An invalid window clears the capture.
    d.SetCapture(AsWindow(window) ? window : nullptr);
    // The window losing the capture is told only when the capture actually changes, with the new
    // holder as lParam.
    if (old && old != window) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    return old;
}

BOOL ReleaseCapture() {
    plat::window::Desktop& d = plat::window::TheDesktop();
    HWND old = d.Capture();
    d.SetCapture(nullptr);
    // lParam is 0 because no window takes the capture. The function returns TRUE even when nothing
    // held it.
    if (old) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() { return plat::window::TheDesktop().Capture(); }
