// Places, painting, the mouse and fonts in the window model: rectangles
// from the template mapped between windows, invalidation reaching only the
// children it covers, a static painted in the colours its dialog chooses,
// the mouse going to the window under it or to the one holding the
// capture, and font descriptions copied and deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/Controls.h"
#include "platform/window/Gdi.h"
#include "platform/window/PropertyPage.h"

namespace {

constexpr UINT kTemplate = 720;
constexpr int kLeft = 10, kRight = 11, kButton = 12;
const plat::window::ControlTemplate kControls[] = {
    {kLeft, u"Static", u"left", SS_NOTIFY, 10, 20, 50, 10},
    {kRight, u"Static", u"right", 0, 100, 20, 50, 10},
    {kButton, u"Button", u"&Go", WS_DISABLED, 10, 40, 50, 14},
};
const plat::window::DialogTemplate kDialogs[] = {{kTemplate, u"Places", kControls, std::size(kControls)}};
const plat::window::DialogTableRegistrar kRegistrar(kDialogs);

// A dialog that paints its left static red and keeps the mouse messages
// its windows receive.
std::vector<std::string> g_heard;
INT_PTR Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CTLCOLORSTATIC && GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == kLeft) {
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(255, 0, 0));
        return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
    }
    if (message == WM_MOUSEMOVE)
        g_heard.push_back(std::to_string(GetDlgCtrlID(window)) + " moved " + std::to_string(GET_X_LPARAM(lParam)) +
                          "," + std::to_string(GET_Y_LPARAM(lParam)));
    if (message == WM_CAPTURECHANGED)
        g_heard.push_back(std::to_string(GetDlgCtrlID(window)) + " lost the capture to " +
                          std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(lParam))));
    return FALSE;
}
LRESULT Heard(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Procedure(window, message, wParam, lParam);
}

class Geometry : public ::testing::Test {
protected:
    void SetUp() override {
        g_heard.clear();
        dialog_ = CreateDialogIndirectParamW(nullptr, &kDialogs[0], nullptr, Procedure, 0);
        ASSERT_NE(dialog_, nullptr);
        MoveWindow(dialog_, 200, 100, 300, 200, FALSE);
    }
    void TearDown() override {
        ReleaseCapture();
        DestroyWindow(dialog_);
    }
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }

    HWND dialog_ = nullptr;
};

TEST_F(Geometry, PlacesComeFromTheTemplateAndMapBetweenWindows) {
    RECT r{};
    ASSERT_TRUE(GetWindowRect(Item(kRight), &r));
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{300, 120, 350, 130}));
    ASSERT_TRUE(GetClientRect(Item(kRight), &r));
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{0, 0, 50, 10}));
    POINT p{5, 5};
    MapWindowPoints(Item(kLeft), Item(kRight), &p, 1);
    EXPECT_EQ(p.x, -85);
    EXPECT_EQ(p.y, 5);
    ScreenToClient(dialog_, &(p = POINT{210, 125}));
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 25);
    EXPECT_FALSE(IsWindowEnabled(Item(kButton)));  // WS_DISABLED in the template
}

TEST_F(Geometry, AStaticPaintsWhenInvalidatedInTheColoursItsDialogChooses) {
    EXPECT_FALSE(plat::window::Drawn(Item(kLeft)).painted);
    // Only the children the rectangle covers are painted.
    RECT left{0, 0, 60, 35};
    InvalidateRect(dialog_, &left, TRUE);
    UpdateWindow(dialog_);
    EXPECT_TRUE(plat::window::Drawn(Item(kLeft)).painted);
    EXPECT_FALSE(plat::window::Drawn(Item(kRight)).painted);
    EXPECT_EQ(plat::window::Drawn(Item(kLeft)).color, RGB(255, 0, 0));
    EXPECT_EQ(static_cast<HGDIOBJ>(plat::window::Drawn(Item(kLeft)).brush), GetStockObject(NULL_BRUSH));
    // A static its dialog leaves alone draws in the system's colours, grey
    // while disabled.
    EnableWindow(Item(kRight), FALSE);
    InvalidateRect(dialog_, nullptr, TRUE);
    UpdateWindow(dialog_);
    EXPECT_EQ(plat::window::Drawn(Item(kRight)).color, GetSysColor(COLOR_GRAYTEXT));
    EXPECT_EQ(plat::window::Drawn(Item(kRight)).bkMode, OPAQUE);
}

TEST_F(Geometry, TheMouseGoesToTheWindowUnderItOrToTheOneHoldingTheCapture) {
    SetWindowLongPtrW(Item(kLeft), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Heard));
    // A static without SS_NOTIFY and a disabled button let the mouse through.
    EXPECT_EQ(plat::window::MouseMove(dialog_, POINT{110, 25}), dialog_);
    EXPECT_EQ(plat::window::MouseMove(dialog_, POINT{20, 45}), dialog_);
    EXPECT_EQ(plat::window::MouseMove(dialog_, POINT{15, 25}), Item(kLeft));
    EXPECT_EQ(g_heard.back(), "10 moved 5,5");
    SetCapture(Item(kLeft));
    EXPECT_EQ(plat::window::MouseMove(dialog_, POINT{110, 25}), Item(kLeft));
    EXPECT_EQ(g_heard.back(), "10 moved 100,5");
    // Whoever takes the capture tells the window that had it.
    SetCapture(dialog_);
    EXPECT_EQ(g_heard.back(), "10 lost the capture to 720");
    EXPECT_EQ(GetCapture(), dialog_);
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST(Gdi, AFontKeepsItsDescriptionUntilDeletedAndCursorsAreTheSystemsById) {
    LOGFONTW description{};
    ASSERT_EQ(GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof description, &description),
              static_cast<int>(sizeof description));
    description.lfUnderline = TRUE;
    HFONT font = CreateFontIndirectW(&description);
    ASSERT_NE(font, nullptr);
    LOGFONTW copy{};
    ASSERT_EQ(GetObjectW(font, sizeof copy, &copy), static_cast<int>(sizeof copy));
    EXPECT_EQ(copy.lfUnderline, TRUE);
    EXPECT_EQ(std::u16string(copy.lfFaceName), std::u16string(description.lfFaceName));
    EXPECT_EQ(GetObjectW(font, sizeof copy - 1, &copy), 0);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_EQ(plat::window::CursorId(LoadCursorW(nullptr, IDC_HAND)), 32649u);
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
}

}  // namespace
