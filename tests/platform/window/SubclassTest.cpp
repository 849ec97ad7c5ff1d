// Controls made at run time and taken over: a subclass sees its own
// notifications first and its enabling, a new control takes its place in
// tab order; trackbars, tooltips and image lists; a page's other messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/Controls.h"
#include "platform/window/PropertyPage.h"
#include "platform/window/Wnd.h"

namespace {

// Template id shared by the dialog table and Page's constructor.
constexpr UINT kTemplate = 710;
constexpr int kEdit = 10, kSlider = 11, kCombo = 12;
// Rows are an edit, a trackbar with automatic ticks and an extended combo box shown as a drop-down
// list, with ids that the tests look up.
const plat::window::ControlTemplate kControls[] = {
    {kEdit, u"Edit", u"", 0},
    {kSlider, u"msctls_trackbar32", u"", TBS_AUTOTICKS},
    {kCombo, u"ComboBoxEx32", u"", CBS_DROPDOWNLIST},
};
const plat::window::DialogTemplate kDialogs[] = {{kTemplate, u"Test", kControls, std::size(kControls)}};
const plat::window::DialogTableRegistrar kRegistrar(kDialogs);

// A property page that logs each command as "command <notification code>" and each horizontal
// scroll as "scroll <high word>" in events. The fixture builds its window straight from m_psp,
// with no sheet.
class Page : public CPropertyPage {
public:
    Page() : CPropertyPage(kTemplate) {}
    BOOL OnCommand(WPARAM wParam, LPARAM) override {
        // HIWORD(wParam) is the notification code, such as EN_CHANGE from the edit.
        events.push_back("command " + std::to_string(HIWORD(wParam)));
        return TRUE;
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM, LRESULT* result) override {
        // Returning FALSE leaves every message except WM_HSCROLL to the default handling.
        if (message != WM_HSCROLL) return FALSE;
        // In the trackbar test the high word carries the new thumb position: "scroll 63".
        events.push_back("scroll " + std::to_string(HIWORD(wParam)));
        *result = 0;
        return TRUE;
    }
    // Left empty so that destroying the window does nothing more to the object, which the fixture
    // holds as a member.
    void PostNcDestroy() override {}
    std::vector<std::string> events;
};

// A window object that logs the reflected EN_CHANGE and each WM_ENABLE of the control it takes
// over. With takeChanges set it swallows the change.
class Watched : public CWnd {
public:
    bool takeChanges = false;
    std::vector<std::string> seen;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // OCM_COMMAND is the parent's WM_COMMAND reflected back to the control itself, and it
        // arrives before the page sees the command.
        if (message == OCM_COMMAND && HIWORD(wParam) == EN_CHANGE) {
            seen.push_back("own change");
            // Returning without calling Default keeps the notification from reaching the page.
            if (takeChanges) return TRUE;
        }
        if (message == WM_ENABLE) seen.push_back(wParam ? "enabled" : "disabled");
        return Default(message, wParam, lParam);
    }
};

struct WindowSubclass : ::testing::Test {
    void SetUp() override {
        // Passes m_psp as the creation parameter, as a property sheet would, so that the page's
        // dialog procedure can bind the page to the new window.
        window = CreateDialogIndirectParamW(page.m_psp.hInstance, page.m_psp.pResource, nullptr, page.m_psp.pfnDlgProc,
                                            reinterpret_cast<LPARAM>(&page.m_psp));
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override { DestroyWindow(window); }
    Page page;
    HWND window = nullptr;
};

TEST_F(WindowSubclass, ASubclassTakesItsOwnNotificationBeforeItsDialogAndHearsItsEnabling) {
    Watched edit;
    HWND control = GetDlgItem(window, kEdit);
    ASSERT_TRUE(edit.SubclassWindow(control));
    // A window that is already taken over cannot be taken over again.
    EXPECT_FALSE(edit.SubclassWindow(control));
    // With takeChanges off, this change is logged by the edit and also reaches the page.
    SetWindowTextW(control, u"one");
    edit.takeChanges = true;
    SetWindowTextW(control, u"two");  // taken by the edit: the page hears nothing
    EnableWindow(control, FALSE);
    EnableWindow(control, FALSE);  // no change, no message
    EXPECT_EQ(edit.seen, (std::vector<std::string>{"own change", "own change", "disabled"}));
    // Only the change from "one" reached the page.
    EXPECT_EQ(page.events, (std::vector<std::string>{"command " + std::to_string(EN_CHANGE)}));
    EXPECT_EQ(GetWindowTextString(control).Str(), u"two");
    // Given back, the edit's messages go to the page alone again.
    EXPECT_EQ(edit.UnsubclassWindow(), control);
    SetWindowTextW(control, u"three");
    // After the edit is given back it logs nothing more, and the page gets the second command.
    EXPECT_EQ(edit.seen.size(), 3u);
    EXPECT_EQ(page.events.size(), 2u);
}

TEST_F(WindowSubclass, AControlMadeLaterFollowsItsStylesAndTakesThePlaceItIsPutIn) {
    Watched button;
    // The id 77 travels in the hMenu argument, as it does for child controls. Position 5,6 and
    // size 30x12 are in the dialog's client coordinates.
    HWND made = CreateWindowExW(0, u"Button", u"...", WS_CHILD | WS_VISIBLE | WS_DISABLED, 5, 6, 30, 12, window,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(77)), nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    RECT r{};
    GetWindowRect(made, &r);
    // A null source means screen coordinates. The two points are the RECT's corners.
    MapWindowPoints(nullptr, window, reinterpret_cast<LPPOINT>(&r), 2);
    // The right edge is 5+30 and the bottom is 6+12.
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{5, 6, 35, 18}));
    // SWP_NOMOVE keeps the corner at 5,6, so the new 20x10 size ends at 25,16.
    SetWindowPos(made, nullptr, 0, 0, 20, 10, SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(made, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<LPPOINT>(&r), 2);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{5, 6, 25, 16}));
    // Text is measured in the window's font: the dialog font is 11 high.
    HDC dc = GetDC(made);
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, u"abc", 3, &size));
    EXPECT_EQ(size.cx, 18);
    EXPECT_EQ(size.cy, 11);
    ReleaseDC(made, dc);
    ASSERT_TRUE(button.SubclassWindow(made));
    // Taking the window over leaves its styles as they were.
    EXPECT_FALSE(IsWindowEnabled(made));
    EXPECT_TRUE(IsWindowVisible(made));
    // A new child goes last in the child order.
    EXPECT_EQ(ChildWindows(window).back(), made);
    // Inserting after the edit gives the order edit, 77, trackbar, combo.
    ASSERT_TRUE(SetWindowPos(made, GetDlgItem(window, kEdit), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    const std::vector<HWND> order = ChildWindows(window);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(GetDlgCtrlID(order[0]), kEdit);
    EXPECT_EQ(GetDlgCtrlID(order[1]), 77);
    // A tooltip keeps its tool's text and ends with its owner.
    HWND tip = CreateWindowExW(0, u"tooltips_class32", nullptr, 0, 0, 0, 0, 0, made, nullptr, nullptr, nullptr);
    SendMessageW(tip, TTM_ACTIVATE, TRUE, 0);
    TOOLINFOW tool{};
    // Every other tool field stays zero; only the text matters here.
    tool.lpszText = const_cast<LPWSTR>(u"Modify");
    EXPECT_EQ(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)), TRUE);
    EXPECT_EQ(GetWindowTextString(tip).Str(), u"Modify");
    EXPECT_TRUE(plat::window::ToolTipActive(tip));
    DestroyWindow(made);
    // The window ended: its object let go of it.
    EXPECT_EQ(button.GetSafeHwnd(), nullptr);
}

TEST_F(WindowSubclass, ATrackbarKeepsItsThumbInRangeAndTellsItsParentOfAUsersMove) {
    HWND slider = GetDlgItem(window, kSlider);
    // MAKELONG packs the minimum 1 in the low word and the maximum 63 in the high word.
    SendMessageW(slider, TBM_SETRANGE, FALSE, MAKELONG(1, 63));
    // A position below the range is clamped to the minimum, 1.
    SendMessageW(slider, TBM_SETPOS, TRUE, 0);
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 1);
    SendMessageW(slider, TBM_SETPOS, TRUE, 12);  // a program's move: nobody hears it
    EXPECT_TRUE(page.events.empty());
    // A simulated user drag to 99 is clamped to 63, and the parent is told the clamped value.
    EXPECT_TRUE(plat::window::MoveTrackbar(slider, 99));
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 63);
    EXPECT_EQ(page.events, (std::vector<std::string>{"scroll 63"}));
    EnableWindow(slider, FALSE);
    // A disabled trackbar refuses a user's move.
    EXPECT_FALSE(plat::window::MoveTrackbar(slider, 5));
    EXPECT_EQ(SendMessageW(slider, TBM_GETRANGEMAX, 0, 0), 63);
}

TEST_F(WindowSubclass, AnImageListHoldsIconsByResourceAndAComboBoxKeepsTheOneItIsGiven) {
    // 16x16 images, with an initial size of 0 and growth of 1.
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLORDDB | ILC_MASK, 0, 1);
    ASSERT_NE(images, nullptr);
    // A null icon is refused with -1 and adds nothing.
    EXPECT_EQ(ImageList_AddIcon(images, nullptr), -1);
    EXPECT_EQ(ImageList_GetImageCount(images), 0);
    HWND combo = GetDlgItem(window, kCombo);
    // The message returns the previous list, and the combo box had none.
    EXPECT_EQ(SendMessageW(combo, CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images)), 0);
    EXPECT_EQ(SendMessageW(combo, CBEM_GETIMAGELIST, 0, 0), reinterpret_cast<LRESULT>(images));
    EXPECT_EQ(plat::window::ImageListIconId(images, 0), 0u);
    EXPECT_TRUE(ImageList_Destroy(images));
}

}  // namespace
