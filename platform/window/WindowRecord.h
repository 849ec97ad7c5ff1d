// Inside the windows family: what a window handle points to. The layout is
// shared by every module of the process (each links its own copy of the
// family), so a window made in one module is driven from another.
#pragma once

#include <string>
#include <vector>

#include "platform/window/Dialog.h"

namespace plat::window {

constexpr DWORD kWindowMagic = 0x57494E44;  // "WIND"

// One item of a list box, a combo box or a list view.
struct ListItem {
    std::u16string text;
    std::vector<std::u16string> subItems;  // a list view's later columns
    LPARAM data = 0;
    bool selected = false;
    int indent = 0;
};

struct ListColumn {
    std::u16string title;
    int width = 0;
};

struct WindowRecord {
    DWORD magic = kWindowMagic;
    UINT id = 0;
    std::u16string cls;
    std::u16string text;
    DWORD style = 0;
    bool enabled = true;
    bool visible = true;
    UINT check = 0;
    WindowRecord* parent = nullptr;
    std::vector<WindowRecord*> children;
    DLGPROC procedure = nullptr;
    LONG_PTR result = 0;
    LONG_PTR userData = 0;
    RECT rect{};  // in the parent's client coordinates
    HGDIOBJ font = nullptr;
    bool invalid = false;  // to be painted
    DrawnText drawn;       // what it drew at its last paint
    // List controls: the items, the current (combo) selection, the columns.
    std::vector<ListItem> items;
    int current = -1;
    std::vector<ListColumn> columns;
    // A static's icon; an extended combo box's image list (not owned).
    HICON icon = nullptr;
    void* images = nullptr;
    // A trackbar's range and position; a tooltip's activation.
    LONG rangeMin = 0;
    LONG rangeMax = 100;
    LONG position = 0;
    bool active = false;
    // A date-time picker's time, or none (DTS_SHOWNONE).
    SYSTEMTIME time{};
    bool noTime = false;
    // An edit's autocomplete drop-down: the completions offered for what
    // was typed (none: no list shown).
    std::vector<std::u16string> suggestions;
    // A modal dialog: ended with a result.
    bool ended = false;
    INT_PTR endResult = 0;
    // The version of the common controls the window uses: that of the
    // activation context active when it was made (platform/sxs).
    int commonControls = 5;
};

inline WindowRecord* AsWindow(HWND window) {
    auto* w = static_cast<WindowRecord*>(window);
    return w && w->magic == kWindowMagic ? w : nullptr;
}

// The messages of the list controls, statics and buttons that their own
// class answers (Controls.cpp); false when the class does not know it.
bool ControlMessage(WindowRecord& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
// A control's state when its dialog makes it (a picker's current time).
void InitControl(WindowRecord& w);

}  // namespace plat::window
