// The hyperlink control over the window model: its colours at each paint,
// the mouse going through to the page until the control reports clicks,
// a click opening the target through the desktop's shell, hover tracking
// with the capture and the hand pointer, the disabled colours, and the
// tooltip text bounded to the notification's own buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SnapIn/CHLinkCtrl.h"
#include "tests/console/ConsoleTestSupport.h"

namespace kbo::test::console {
namespace {

constexpr UINT kTemplate = 510;
constexpr int kLink = 100;
constexpr int kOther = 101;
// The link covers (20,10)-(100,24) of the page.
const plat::window::ControlTemplate kControls[] = {
    {kLink, u"Static", u"support site.", 0, 20, 10, 80, 14},
    {kOther, u"Static", u"plain text", 0, 20, 40, 80, 14},
};
const plat::window::DialogTemplate kDialogs[] = {{kTemplate, u"Links", kControls, 2}};
const plat::window::DialogTableRegistrar kDialogRegistrar(kDialogs);

constexpr COLORREF kBlue = 0xFF0000;
constexpr COLORREF kPurple = 0x800080;
constexpr COLORREF kRed = 0x0000FF;
const std::u16string kTarget = u"https://support.example.test/korbano";

class LinkPage : public CPropertyPage {
public:
    LinkPage(bool hover, std::u16string target) : CPropertyPage(kTemplate), hover_(hover), target_(std::move(target)) {}
    BOOL OnInitDialog() override {
        CPropertyPage::OnInitDialog();
        link.SetStyle(hover_);
        link.SetURL(target_.c_str());
        return TRUE;
    }
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, kLink, link); }

    CHLinkCtrl link;

private:
    bool hover_;
    std::u16string target_;
};

class Hyperlink : public ::testing::Test {
protected:
    void SetUp() override { Host::Instance().Reset(); }
    void TearDown() override {
        if (sheet_ != kNone) Host::Instance().SheetCancel(sheet_);
        Host::Instance().Reset();
    }

    LinkPage& Open(bool hover, const std::u16string& target = kTarget) {
        page_ = new LinkPage(hover, target);
        sheet_ = Host::Instance().OpenSheet(u"Links", true, {CreatePropertySheetPageW(&page_->m_psp)}, 0);
        window_ = Host::Instance().sheets[sheet_].pageWindows[0];
        link_ = GetDlgItem(window_, kLink);
        return *page_;
    }
    // The page repaints what was invalidated, and the link's drawing.
    plat::window::DrawnText Repaint() {
        UpdateWindow(window_);
        return plat::window::Drawn(link_);
    }
    plat::window::DrawnText RepaintAll() {
        InvalidateRect(window_, nullptr, TRUE);
        return Repaint();
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t sheet_ = kNone;
    LinkPage* page_ = nullptr;
    HWND window_ = nullptr;
    HWND link_ = nullptr;
};

TEST_F(Hyperlink, AClickOpensTheTargetAndTheLinkDrawsVisitedFromItsNextRepaint) {
    Open(false);
    // Until it has painted, the static lets the mouse through to the page.
    EXPECT_EQ(plat::window::MouseClick(window_, POINT{30, 15}), window_);
    EXPECT_TRUE(Host::Instance().shellOpens.empty());

    plat::window::DrawnText drawn = RepaintAll();
    EXPECT_EQ(drawn.color, kBlue);
    EXPECT_EQ(drawn.bkMode, TRANSPARENT);
    EXPECT_FALSE(drawn.underlined);
    EXPECT_EQ(static_cast<HGDIOBJ>(drawn.brush), GetStockObject(NULL_BRUSH));
    EXPECT_TRUE(GetWindowLongPtrW(link_, GWL_STYLE) & SS_NOTIFY);
    EXPECT_EQ(plat::window::Drawn(GetDlgItem(window_, kOther)).color, GetSysColor(COLOR_WINDOWTEXT));

    // The pointer over the link is the hand.
    EXPECT_EQ(plat::window::MouseMove(window_, POINT{30, 15}), link_);
    EXPECT_EQ(plat::window::CursorId(GetCursor()), 32649u);

    // A failed open keeps the link colour.
    Host::Instance().shellResult = 2;
    EXPECT_EQ(plat::window::MouseClick(window_, POINT{99, 23}), link_);
    ASSERT_EQ(Host::Instance().shellOpens.size(), 1u);
    EXPECT_EQ(RepaintAll().color, kBlue);

    Host::Instance().shellResult = 42;
    plat::window::MouseClick(window_, POINT{20, 10});
    ASSERT_EQ(Host::Instance().shellOpens.size(), 2u);
    const Host::ShellOpen& open = Host::Instance().shellOpens[1];
    EXPECT_EQ(open.verb, u"open");
    EXPECT_EQ(open.file, kTarget);
    EXPECT_EQ(open.show, SW_SHOW);
    EXPECT_EQ(open.owner, window_);
    EXPECT_EQ(open.cursor, 32514u);  // the wait cursor while the shell works
    EXPECT_EQ(plat::window::CursorId(GetCursor()), 32649u);
    // No repaint is asked for: the old colour stays until the next one.
    EXPECT_EQ(Repaint().color, kBlue);
    EXPECT_EQ(RepaintAll().color, kPurple);
}

TEST_F(Hyperlink, HoverTrackingHighlightsWhileThePointerIsOverTheLinkAndOffItNeverDoes) {
    Open(true);
    RepaintAll();
    plat::window::MouseMove(window_, POINT{50, 15});
    EXPECT_EQ(GetCapture(), link_);
    plat::window::DrawnText drawn = Repaint();  // the link invalidated itself
    EXPECT_EQ(drawn.color, kRed);
    EXPECT_TRUE(drawn.underlined);
    // While it holds the capture, a move off the link still reaches it.
    EXPECT_EQ(plat::window::MouseMove(window_, POINT{150, 60}), link_);
    EXPECT_EQ(GetCapture(), nullptr);
    drawn = Repaint();
    EXPECT_EQ(drawn.color, kBlue);
    EXPECT_FALSE(drawn.underlined);

    // A click marks the link visited at once, under the pointer too; the
    // next move highlights it again, and leaving gives the visited colour.
    plat::window::MouseMove(window_, POINT{50, 15});
    plat::window::MouseClick(window_, POINT{50, 15});
    EXPECT_EQ(RepaintAll().color, kPurple);
    plat::window::MouseMove(window_, POINT{52, 15});
    EXPECT_EQ(Repaint().color, kRed);
    plat::window::MouseMove(window_, POINT{5, 5});
    EXPECT_EQ(Repaint().color, kPurple);
    // Another window taking the capture leaves the link free to take it again.
    plat::window::MouseMove(window_, POINT{50, 15});
    SetCapture(window_);
    ReleaseCapture();
    plat::window::MouseMove(window_, POINT{51, 15});
    EXPECT_EQ(GetCapture(), link_);
    ReleaseCapture();

    Host::Instance().SheetCancel(sheet_);
    Open(false);
    RepaintAll();
    EXPECT_EQ(plat::window::MouseMove(window_, POINT{50, 15}), link_);
    EXPECT_EQ(GetCapture(), nullptr);
    drawn = RepaintAll();
    EXPECT_EQ(drawn.color, kBlue);
    EXPECT_FALSE(drawn.underlined);
}

TEST_F(Hyperlink, ADisabledLinkKeepsTheSystemColoursAndEnablingRepaintsItInLinkColours) {
    Open(false);
    RepaintAll();
    EnableWindow(link_, FALSE);
    // WM_ENABLE invalidated the link's place in the page.
    EXPECT_EQ(Repaint().color, GetSysColor(COLOR_GRAYTEXT));
    // A disabled window takes no mouse.
    EXPECT_EQ(plat::window::MouseClick(window_, POINT{30, 15}), window_);
    EnableWindow(link_, TRUE);
    EXPECT_EQ(Repaint().color, kBlue);
    EXPECT_TRUE(Host::Instance().shellOpens.empty());
}

// The tooltip shows at most 79 characters and always ends inside the
// notification's 80-character buffer, for every tool id.
TEST_F(Hyperlink, TheTooltipIsTheTargetCutTo79CharactersInTheNotificationsOwnBuffer) {
    struct Case {
        const char* name;
        std::u16string target;
        std::u16string wide;
        std::string narrow;
    };
    const std::u16string hundred(100, u'a');
    const std::u16string pair = u"\U0001F600";
    const Case cases[] = {
        {"short", kTarget, kTarget, "https://support.example.test/korbano"},
        {"100 characters", hundred, hundred.substr(0, 79), std::string(79, 'a')},
        {"exactly 79", hundred.substr(0, 79), hundred.substr(0, 79), std::string(79, 'a')},
        {"latin-1 and beyond", u"caf\u00e9-\u03a9", u"caf\u00e9-\u03a9", "caf\xe9-?"},
        {"a pair across the cut", hundred.substr(0, 78) + pair + u"b", hundred.substr(0, 78), std::string(78, 'a')},
        {"empty", u"", u"", ""},
    };
    Open(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page_->link.SetURL(c.target.c_str());
        for (UINT_PTR id : {UINT_PTR{0}, UINT_PTR{0xFFFF}}) {
            NMTTDISPINFOW wide{};
            std::fill(std::begin(wide.szText), std::end(wide.szText), u'#');
            wide.hdr.code = TTN_NEEDTEXTW;
            wide.hdr.idFrom = id;
            EXPECT_EQ(SendMessageW(link_, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&wide)), 0);
            EXPECT_EQ(std::u16string(wide.lpszText), c.wide);

            NMTTDISPINFOA narrow{};
            std::memset(narrow.szText, '#', sizeof narrow.szText);
            narrow.hdr.code = TTN_NEEDTEXTA;
            narrow.hdr.idFrom = id;
            EXPECT_EQ(SendMessageW(link_, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&narrow)), 0);
            ASSERT_NE(std::memchr(narrow.szText, 0, sizeof narrow.szText), nullptr);
            EXPECT_EQ(std::string(narrow.szText), c.narrow);
        }
    }
    // The framework's tooltip asks the link as the pointer moves over it.
    page_->link.SetURL(hundred.c_str());
    RepaintAll();
    plat::window::MouseMove(window_, POINT{50, 15});
    EXPECT_EQ(plat::window::TheDesktop().ToolTipWindow(), link_);
    EXPECT_EQ(plat::window::TheDesktop().ToolTipText(), hundred.substr(0, 79));
    plat::window::MouseMove(window_, POINT{150, 60});
    EXPECT_EQ(plat::window::TheDesktop().ToolTipWindow(), nullptr);
    page_->link.SetToolTips(false);
    plat::window::MouseMove(window_, POINT{50, 15});
    EXPECT_EQ(plat::window::TheDesktop().ToolTipWindow(), nullptr);
}

}  // namespace
}  // namespace kbo::test::console
