// The window model's list controls, a user's clicks and modal dialogs.
#include <gtest/gtest.h>

#include "platform/base/Utf.h"
#include "platform/window/Controls.h"
#include "platform/window/PropertyPage.h"

namespace {

// Template id used both by the dialog table entry and by Recorder's constructor, so
// CDialog(kTemplate) gets the controls listed below.
constexpr UINT kTemplate = 700;
// Each row gives id, class, text and style. WS_GROUP on 11 and 13 starts a new group each time, so
// 11 and 12 form one radio group and check box 13 stands apart. LBS_SORT keeps list 10 in order,
// and LBS_EXTENDEDSEL allows several selected items.
const plat::window::ControlTemplate kControls[] = {
    {10, u"ListBox", u"", LBS_SORT | LBS_NOTIFY | LBS_EXTENDEDSEL},
    {11, u"Button", u"&One", BS_AUTORADIOBUTTON | WS_GROUP},
    {12, u"Button", u"&Two", BS_AUTORADIOBUTTON},
    {13, u"Button", u"&Check", BS_AUTOCHECKBOX | WS_GROUP},
    {14, u"Edit", u"", 0},
    {15, u"Edit", u"", 0},
    {IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON},
};
const plat::window::DialogTemplate kDialogs[] = {{kTemplate, u"Test", kControls, std::size(kControls)}};
// Constructed at namespace scope, so it exists before any test runs and lasts the whole program.
const plat::window::DialogTableRegistrar kRegistrar(kDialogs);

class Recorder : public CDialog {
public:
    explicit Recorder(bool endAtOnce = false) : CDialog(kTemplate), endAtOnce_(endAtOnce) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // Ending during initialisation makes DoModal return IDOK with no user input.
        if (endAtOnce_) EndDialog(IDOK);
        return TRUE;
    }
    // Links choice to the radio group that starts at id 11: 0 is button 11, 1 is button 12, and -1
    // is neither.
    void DoDataExchange(CDataExchange* dx) override { DDX_Radio(dx, 11, choice); }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        commands.push_back(wParam);
        // Passing the command on keeps the base class's handling.
        return CDialog::OnCommand(wParam, lParam);
    }
    std::vector<WPARAM> commands;
    // Starts at 1, so the first exchange checks button 12.
    int choice = 1;

private:
    bool endAtOnce_;
};

// Converts to UTF-8 so that gtest prints readable text when a comparison fails.
std::string N(const std::u16string& s) { return plat::Utf16ToUtf8(s); }

TEST(WindowControls, ASortedListBoxIgnoresLetterCaseAndASelectionTellsTheDialog) {
    HWND window = CreateDialogIndirectParamW(nullptr, &kDialogs[0], nullptr, nullptr, 0);
    ASSERT_NE(window, nullptr);
    HWND list = GetDlgItem(window, 10);
    // Items go in as beta, Alpha, gamma, ALPHA.
    for (const char16_t* text : {u"beta", u"Alpha", u"gamma", u"ALPHA"})
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    std::vector<std::string> texts;
    for (const auto& t : plat::window::ListTexts(list)) texts.push_back(N(t));
    // Sorting ignores case. ALPHA lands after Alpha, which compares equal to it and was added
    // earlier.
    EXPECT_EQ(texts, (std::vector<std::string>{"Alpha", "ALPHA", "beta", "gamma"}));
    // An exact find also ignores case, so GAMMA matches gamma at index 3; a start of -1 searches
    // from the top. The prefix "gam" is not an exact match.
    EXPECT_EQ(SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"GAMMA")), 3);
    EXPECT_EQ(SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"gam")),
              LB_ERR);
    // Selects ALPHA (index 1) and gamma (index 3).
    ASSERT_TRUE(plat::window::SelectListItems(list, {1, 3}));
    EXPECT_EQ(SendMessageW(list, LB_GETSELCOUNT, 0, 0), 2);
    int selected[4] = {};
    // Fills at most 4 slots, in ascending order, and returns the count.
    EXPECT_EQ(SendMessageW(list, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(selected)), 2);
    EXPECT_EQ(selected[1], 3);
    // Deleting a selected item also drops it from the selection.
    SendMessageW(list, LB_DELETESTRING, 3, 0);
    EXPECT_EQ(plat::window::ListSelection(list), std::vector<int>{1});
    EnableWindow(list, FALSE);
    // A disabled list refuses the user's selection.
    EXPECT_FALSE(plat::window::SelectListItems(list, {0}));
    DestroyWindow(window);
}

TEST(WindowControls, ClicksMoveTheRadioGroupAndTheFocusAndAModalDialogEndsWithItsButton) {
    Recorder dialog;
    // Nobody works the dialog: it is closed as Cancel closes it.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    Recorder ended(true);
    EXPECT_EQ(ended.DoModal(), IDOK);
    EXPECT_EQ(ended.choice, 1);

    HWND window = CreateDialogIndirectParamW(nullptr, &kDialogs[0], nullptr, nullptr, 0);
    CheckDlgButton(window, 11, BST_CHECKED);
    // A simulated user click: the auto radio button clears the other button in its group.
    ASSERT_TRUE(plat::window::Click(GetDlgItem(window, 12)));
    EXPECT_EQ(IsDlgButtonChecked(window, 11), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(window, 12), BST_CHECKED);
    ASSERT_TRUE(plat::window::Click(GetDlgItem(window, 13)));
    EXPECT_EQ(IsDlgButtonChecked(window, 12), BST_CHECKED);  // another group
    EXPECT_EQ(IsDlgButtonChecked(window, 13), BST_CHECKED);
    // The click also moved the focus to the control that was clicked.
    EXPECT_TRUE(IsChild(window, GetFocus()));
    EXPECT_EQ(GetFocus(), GetDlgItem(window, 13));
    DestroyWindow(window);
}

}  // namespace
