// The folder picker's text exchange and checks, run by a page's data
// exchange in a sheet of the console host (each check's box, answer,
// failure and focus), and the shell's folder completion bound to its edit:
// typing offers the folders that start with the text, never files, and
// nothing once completion is switched off.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SnapIn/CGetFolderControl.h"
#include "SnapIn/SnapInModule.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kbo::test::console {
namespace {

// Template id handed to CPropertyPage by FolderPage; the same id is the key of the dialog table
// registered below, which lets the host build the page.
constexpr UINT kTemplate = 511;
constexpr int kFolder = 100;
constexpr int kButton = 101;
// A second edit that takes the focus before each save, so a test can tell whether a refused check
// pulls the focus back to the folder edit.
constexpr int kOther = 102;
const plat::window::ControlTemplate kControls[] = {
    {kFolder, u"Edit", u"", WS_TABSTOP, 10, 10, 200, 14},
    {kOther, u"Edit", u"", WS_TABSTOP, 10, 40, 200, 14},
};
const plat::window::DialogTemplate kDialogs[] = {{kTemplate, u"Folders", kControls, 2}};
// A namespace-scope object, so it is constructed before any test runs and the template is
// available when Open creates the sheet.
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);

constexpr UINT kInvalidFolder = 32778;  // "Please select a valid folder"
constexpr UINT kSpecifyFolder = 32779;  // "Please specify a folder"
// One help id passed to every DDV check.
constexpr UINT kHelpId = 4711;

using Exchange = std::function<void(CDataExchange*, CGetFolderControl&)>;

// A property page whose data exchange first binds the folder control and then runs the test's own
// exchange or check against it.
class FolderPage : public CPropertyPage {
public:
    FolderPage(Exchange exchange, bool completion)
        : CPropertyPage(kTemplate), exchange_(std::move(exchange)), completion_(completion) {}
    void DoDataExchange(CDataExchange* dx) override {
        // Completion is chosen before the edit is taken over.
        if (!folder.GetSafeHwnd()) folder.EnableAutoComplete(completion_);
        // Bound before exchange_ runs, so every check sees the control already attached to the
        // edit.
        DDX_FolderControl(dx, kFolder, folder, kButton);
        if (exchange_) exchange_(dx, folder);
    }

    CGetFolderControl folder;

private:
    Exchange exchange_;
    bool completion_;
};

class FolderPicker : public ::testing::Test {
protected:
    // Two folders and a file share the prefix "In", so the completion test can show that files are
    // left out; Incoming/2024 gives a second level.
    void SetUp() override {
        Host::Instance().Reset();
        // Every box is expected with this caption.
        ProductCaption = u"Korbano";
        std::filesystem::create_directories(folders_.Path() / "Incoming" / "2024");
        std::filesystem::create_directories(folders_.Path() / "Inbound");
        std::filesystem::create_directories(folders_.Path() / "Logs");
        folders_.Write("Index.txt", "not a folder");
    }
    void TearDown() override {
        Close();
        Host::Instance().Reset();
    }

    // Any earlier sheet is closed first, so each call gets a fresh page; window_ is the sheet's
    // only page and edit_ its folder edit.
    FolderPage& Open(Exchange exchange = {}, bool completion = true) {
        Close();
        page_ = new FolderPage(std::move(exchange), completion);
        sheet_ = Host::Instance().OpenSheet(u"Folders", true, {CreatePropertySheetPageW(&page_->m_psp)}, 0);
        window_ = Host::Instance().sheets[sheet_].pageWindows[0];
        edit_ = GetDlgItem(window_, kFolder);
        return *page_;
    }
    // sheet_ returns to kNone, so TearDown after a test's own Close cancels nothing twice.
    void Close() {
        if (sheet_ != kNone) Host::Instance().SheetCancel(sheet_);
        sheet_ = kNone;
    }
    std::u16string Path(const std::string& name) const { return folders_.WideFile(name); }
    std::vector<std::u16string> Paths(std::initializer_list<const char*> names) const {
        std::vector<std::u16string> out;
        for (const char* name : names) out.push_back(Path(name));
        return out;
    }
    // Types the text as keystrokes, which unlike SetWindowTextW can trigger completion, then
    // returns the offered list.
    std::vector<std::u16string> Typed(const std::u16string& text) {
        EXPECT_TRUE(plat::window::TypeText(edit_, text.c_str()));
        return plat::window::Suggestions(edit_);
    }

    // Largest size_t, never a real sheet index, so it marks that no sheet is open.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    TempFolder folders_{"kbo-folders"};
    std::size_t sheet_ = kNone;
    FolderPage* page_ = nullptr;
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

TEST_F(FolderPicker, EachCheckRefusesOnlyOnSavingWithItsBoxAndLeavesTheFocusOnTheFolder) {
    struct Case {
        const char* name;
        Exchange check;
        std::u16string text;
        int answer;          // the user's answer to a box (0: none scripted)
        std::u16string box;  // empty: no box
        UINT style;
        bool refused;
    };
    const auto notFile = [](CDataExchange* dx, CGetFolderControl& c) {
        DDV_FolderNotFile(dx, c, kInvalidFolder, kHelpId);
    };
    const auto exists = [](CDataExchange* dx, CGetFolderControl& c) {
        DDV_FolderExists(dx, c, kInvalidFolder, kHelpId);
    };
    const auto replace = [](CDataExchange* dx, CGetFolderControl& c) { DDV_FolderReplace(dx, c, kHelpId); };
    const auto notEmpty = [](CDataExchange* dx, CGetFolderControl& c) {
        DDV_FolderNotEmpty(dx, c, kSpecifyFolder, kHelpId);
    };
    const std::u16string invalid = u"Please select a valid folder";
    const std::u16string folder = Path("Logs"), file = Path("Index.txt"), missing = Path("Missing");
    const std::u16string prompt = folder + u"\nThis folder already exists.\nReplace existing folder?";
    constexpr UINT kWarn = MB_ICONEXCLAMATION | MB_OK;
    constexpr UINT kAsk = MB_YESNO | MB_ICONQUESTION;
    // notFile refuses only an existing file; exists accepts a file as well as a folder; replace
    // asks only about an existing folder and accepts only IDYES; notEmpty refuses only empty text.
    const Case cases[] = {
        {"an existing file is not a folder", notFile, file, 0, invalid, kWarn, true},
        {"an existing folder is not a file", notFile, folder, 0, u"", 0, false},
        {"nothing there is not a file", notFile, missing, 0, u"", 0, false},
        {"a missing path does not exist", exists, missing, 0, invalid, kWarn, true},
        {"an existing folder exists", exists, folder, 0, u"", 0, false},
        {"an existing file exists too", exists, file, 0, u"", 0, false},
        {"replacing a folder answered Yes", replace, folder, IDYES, prompt, kAsk, false},
        {"replacing a folder answered No", replace, folder, IDNO, prompt, kAsk, true},
        {"replacing a folder answered otherwise", replace, folder, IDCANCEL, prompt, kAsk, true},
        {"nothing there to replace", replace, missing, 0, u"", 0, false},
        {"an empty path", notEmpty, u"", 0, u"Please specify a folder", kWarn, true},
        {"a path", notEmpty, u"x", 0, u"", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderPage& page = Open(c.check);
        // Loading the page checks nothing, whatever the text.
        SetWindowTextW(edit_, c.text.c_str());
        // Loading runs the exchange too, but no case's check may show a box or fail here.
        EXPECT_TRUE(page.UpdateData(FALSE));
        EXPECT_TRUE(Host::Instance().boxes.empty());

        const HWND other = GetDlgItem(window_, kOther);
        SetFocus(other);
        if (c.answer) Host::Instance().answers.push_back(c.answer);
        EXPECT_EQ(page.UpdateData(TRUE), c.refused ? FALSE : TRUE);
        // A refused save moves the focus back to the folder edit; an accepted one leaves it on
        // kOther.
        EXPECT_EQ(GetFocus(), c.refused ? edit_ : other);
        if (c.box.empty()) {
            EXPECT_TRUE(Host::Instance().boxes.empty());
        } else {
            ASSERT_EQ(Host::Instance().boxes.size(), 1u);
            const MessageBoxRecord& box = Host::Instance().boxes[0];
            EXPECT_EQ(N(box.text), N(c.box));
            EXPECT_EQ(N(box.caption), "Korbano");
            EXPECT_EQ(box.style, c.style);
        }
        EXPECT_TRUE(Host::Instance().answers.empty());
        Close();
        // Clears boxes and answers, so the next case starts with empty records.
        Host::Instance().Reset();
    }
}

TEST_F(FolderPicker, TextExchangeLoadsTheStringIntoTheFolderAndSavesTheTypedTextBack) {
    CString value = CString(Path("Logs").c_str());
    // value is captured by reference: opening the page loads it into the edit, and only a save
    // writes the edit back into it.
    FolderPage& page = Open([&value](CDataExchange* dx, CGetFolderControl& c) { DDX_FolderText(dx, c, value); });
    EXPECT_EQ(N(GetWindowTextString(edit_).Str()), N(Path("Logs")));
    plat::window::TypeText(edit_, u"/elsewhere");
    // Typing alone does not reach value; it changes only at UpdateData(TRUE) below.
    EXPECT_EQ(N(value.Str()), N(Path("Logs")));
    EXPECT_TRUE(page.UpdateData(TRUE));
    EXPECT_EQ(N(value.Str()), "/elsewhere");
}

TEST_F(FolderPicker, TypingOffersTheFoldersThatStartWithTheTextAndNeverFiles) {
    Open();
    // Text set by a program offers nothing; only typing does.
    SetWindowTextW(edit_, Path("In").c_str());
    EXPECT_TRUE(plat::window::Suggestions(edit_).empty());

    // Expected alphabetically, and Index.txt is left out although it matches "In".
    EXPECT_EQ(Typed(Path("In")), Paths({"Inbound", "Incoming"}));  // not Index.txt
    EXPECT_EQ(Typed(Path("inc")), Paths({"Incoming"}));            // letter case ignored
    // The folder's own prefix offers all three of its subfolders.
    EXPECT_EQ(Typed(folders_.Prefix()), Paths({"Inbound", "Incoming", "Logs"}));
    // A trailing separator lists the subfolders of Incoming.
    EXPECT_EQ(Typed(Path("Incoming/")), Paths({"Incoming/2024"}));
    EXPECT_TRUE(Typed(Path("Index")).empty());
    EXPECT_TRUE(Typed(Path("Missing/")).empty());
    EXPECT_TRUE(Typed(u"").empty());
}

TEST_F(FolderPicker, SwitchedOffCompletionOffersNothing) {
    FolderPage& page = Open();
    EXPECT_FALSE(Typed(Path("L")).empty());
    // Switching off on a live edit also clears suggestions that are already shown.
    page.folder.EnableAutoComplete(false);
    EXPECT_TRUE(plat::window::Suggestions(edit_).empty());
    EXPECT_TRUE(Typed(Path("L")).empty());
    // Switching back on restores completion without reopening the page.
    page.folder.EnableAutoComplete(true);
    EXPECT_EQ(Typed(Path("L")), Paths({"Logs"}));

    // Off before the edit is taken over: no completion is made at all.
    Open({}, false);
    // With completion off before the takeover, nothing is ever offered, for any prefix.
    EXPECT_TRUE(Typed(Path("L")).empty());
    EXPECT_TRUE(Typed(Path("In")).empty());
}

}  // namespace
}  // namespace kbo::test::console
