// The window model's value controls and checks: date-time pickers with
// their refusal of a time out of range, radio buttons set by id range,
// window styles changed at run time, and the data exchange of unsigned
// numbers with the framework's range checks.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/Utf.h"
#include "platform/window/Controls.h"
#include "platform/window/PropertyPage.h"

namespace {

constexpr UINT kTemplate = 701;
enum : int { kFirst = 10, kSecond, kThird, kPicker, kNumber, kShowNone };
const plat::window::ControlTemplate kControls[] = {
    {kFirst, u"Button", u"&One", BS_AUTORADIOBUTTON | WS_GROUP},
    {kSecond, u"Button", u"&Two", BS_AUTORADIOBUTTON},
    {kThird, u"Button", u"T&hree", BS_AUTORADIOBUTTON},
    {kPicker, u"SysDateTimePick32", u"", DTS_UPDOWN},
    {kNumber, u"Edit", u"", ES_NUMBER},
    {kShowNone, u"SysDateTimePick32", u"", DTS_SHOWNONE},
};
const plat::window::DialogTemplate kDialogs[] = {{kTemplate, u"Values", kControls, std::size(kControls)}};
const plat::window::DialogTableRegistrar kRegistrar(kDialogs);

// A page that exchanges a radio group and a byte with a range check, and
// records the pickers' change notices.
class Page : public CPropertyPage {
public:
    Page() : CPropertyPage(kTemplate) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Radio(dx, kFirst, choice);
        DDX_Text(dx, kNumber, count);
        DDV_MinMaxByte(dx, count, 1, 200);
    }
    BOOL OnNotify(WPARAM, LPARAM lParam, LRESULT* result) override {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->code == DTN_DATETIMECHANGE)
            changedHour = reinterpret_cast<const NMDATETIMECHANGE*>(lParam)->st.wHour;
        *result = 0;
        return TRUE;
    }
    void PostNcDestroy() override {}

    int choice = 1;
    BYTE count = 7;
    int changedHour = -1;
};

class WindowValues : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = CreateDialogIndirectParamW(nullptr, kDialogs, nullptr, page_.m_psp.pfnDlgProc,
                                             reinterpret_cast<LPARAM>(&page_.m_psp));
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override { DestroyWindow(window_); }
    HWND Item(int id) { return GetDlgItem(window_, id); }

    Page page_;
    HWND window_ = nullptr;
};

TEST_F(WindowValues, APickerRefusesATimeOutOfRangeAndKeepsItsOwn) {
    HWND picker = Item(kPicker);
    SYSTEMTIME time{1899, 12, 0, 30, 8, 30, 15, 0};
    ASSERT_TRUE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time)));
    for (const SYSTEMTIME bad : {SYSTEMTIME{1899, 12, 0, 30, 24, 0, 0, 0}, SYSTEMTIME{1899, 12, 0, 30, 0, 60, 0, 0},
                                 SYSTEMTIME{1899, 12, 0, 30, 0, 0, 60, 0}, SYSTEMTIME{2023, 2, 0, 29, 0, 0, 0, 0},
                                 SYSTEMTIME{1899, 13, 0, 1, 0, 0, 0, 0}, SYSTEMTIME{1600, 1, 0, 1, 0, 0, 0, 0}}) {
        EXPECT_FALSE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&bad)));
        EXPECT_FALSE(plat::window::ChooseDateTime(picker, bad));
    }
    EXPECT_EQ(page_.changedHour, -1);  // neither a program's setting nor a refusal tells the page
    // None only with DTS_SHOWNONE.
    EXPECT_FALSE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_NONE, 0));
    SYSTEMTIME out{};
    ASSERT_EQ(static_cast<DWORD>(SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&out))),
              GDT_VALID);
    EXPECT_EQ(out.wHour, 8);
    EXPECT_EQ(out.wMinute, 30);
    EXPECT_EQ(out.wSecond, 15);
    EXPECT_TRUE(SendMessageW(Item(kShowNone), DTM_SETSYSTEMTIME, GDT_NONE, 0));
    EXPECT_EQ(static_cast<DWORD>(SendMessageW(Item(kShowNone), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&out))),
              GDT_NONE);

    time.wHour = 17;
    ASSERT_TRUE(plat::window::ChooseDateTime(picker, time));
    EXPECT_EQ(page_.changedHour, 17);
    EnableWindow(picker, FALSE);
    time.wHour = 18;
    EXPECT_FALSE(plat::window::ChooseDateTime(picker, time));  // a user cannot reach it
    SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&out));
    EXPECT_EQ(out.wHour, 17);
    // A style can be changed at run time, as a picker is switched to times.
    SetWindowLongPtrW(picker, GWL_STYLE, GetWindowLongPtrW(picker, GWL_STYLE) | DTS_TIMEFORMAT);
    EXPECT_EQ(GetWindowLongPtrW(picker, GWL_STYLE), static_cast<LONG_PTR>(DTS_UPDOWN | DTS_TIMEFORMAT));
}

TEST_F(WindowValues, RadioButtonsSetByIdRangeAreReadByTheExchange) {
    EXPECT_EQ(IsDlgButtonChecked(window_, kSecond), BST_CHECKED);  // the page's first exchange
    CheckRadioButton(window_, kFirst, kThird, kThird);
    SetWindowTextW(Item(kNumber), u"5");
    ASSERT_TRUE(page_.UpdateData(TRUE));
    EXPECT_EQ(page_.choice, 2);
    CheckRadioButton(window_, kFirst, kThird, 0);
    ASSERT_TRUE(page_.UpdateData(TRUE));
    EXPECT_EQ(page_.choice, -1);
}

TEST_F(WindowValues, AByteOutsideItsRangeIsRefusedAndTheFieldGetsTheFocus) {
    // A number that parses reaches the member even when the range check
    // then refuses it, as in the class library; one that does not parse
    // leaves the member alone.
    const struct {
        const char16_t* text;
        bool accepted;
        int value;
    } cases[] = {{u"12", true, 12}, {u" 200 ", true, 200}, {u"256", false, 7},
                 {u"-1", false, 7}, {u"", false, 7},       {u"1x", false, 7},
                 {u"0", false, 0},  {u"201", false, 201},  {u"99999999999999999999", false, 7}};
    for (const auto& c : cases) {
        page_.count = 7;
        SetFocus(nullptr);
        SetWindowTextW(Item(kNumber), c.text);
        EXPECT_EQ(page_.UpdateData(TRUE), c.accepted ? TRUE : FALSE) << plat::Utf16ToUtf8(c.text);
        EXPECT_EQ(page_.count, c.value) << plat::Utf16ToUtf8(c.text);
        EXPECT_EQ(GetFocus(), c.accepted ? nullptr : Item(kNumber)) << plat::Utf16ToUtf8(c.text);
    }
}

}  // namespace
