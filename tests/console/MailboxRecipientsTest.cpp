// The Recipients page of a mailbox's sheet: the lists and the Received
// search shown from the stored mailbox, adding, editing and removing
// entries through the input dialog, and what OK stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/console/MailboxSheetSupport.h"

namespace kbo::test::console {
namespace {

using plat::window::Click;
using plat::window::ListTexts;
using plat::window::TypeText;

enum Control : int {
    kAddresses = 241,
    kAddAddress = 242,
    kEditAddress = 296,
    kRemoveAddresses = 243,
    kClearAddresses = 244,
    kHeaders = 238,
    kAddHeader = 239,
    kEditHeader = 297,
    kRemoveHeaders = 240,
    kClearHeaders = 245,
    kSearchReceived = 224,
    kTopReceived = 225,
    kCount = 210,
};

using Strings = std::vector<std::string>;

Strings Texts(HWND list) {
    Strings out;
    for (const auto& t : ListTexts(list)) out.push_back(N(t));
    return out;
}

// The next input dialog gets this text typed and OK pressed (when it may).
void Answer(const char16_t* text) {
    Host::Instance().dialogScript.push_back([text](HWND dialog) {
        TypeText(GetDlgItem(dialog, 259), text);
        Click(GetDlgItem(dialog, IDOK));
    });
}

class RecipientsPage : public MailboxSheet {
protected:
    void SetUp() override {
        MailboxSheet::SetUp();
        // Options: single recipient, Received search, top 5.
        server_->Apply("dn: " + kFirst +
                       "\nchangetype: modify\nreplace: proxyAddresses\nproxyAddresses: zed@example.test\n"
                       "proxyAddresses: Alpha@example.test\nproxyAddresses: beta@example.test\n-\n"
                       "replace: referralList\nreferralList: X-Original-To\nreferralList: Delivered-To\n-\n"
                       "replace: options\noptions: " +
                       std::to_string(1 | 0x80 | 0x40000 | (5 << 19)) + "\n");
        view_->ShowScopeItem(main_);
        sheet_ = Open();
        ASSERT_EQ(Host::Instance().SheetShowPage(sheet_, 1), S_OK);
    }
    HWND Control(int id) { return GetDlgItem(Page(sheet_, 1), id); }
    LONG StoredOptions() { return std::stol(Attribute(kFirst, "options")); }

    std::size_t sheet_ = 0;
};

TEST_F(RecipientsPage, TheListsAndTheReceivedSearchShowTheStoredMailboxSorted) {
    EXPECT_EQ(Texts(Control(kAddresses)), (Strings{"Alpha@example.test", "beta@example.test", "zed@example.test"}));
    EXPECT_EQ(Texts(Control(kHeaders)), (Strings{"Delivered-To", "X-Original-To"}));
    for (int id : {kEditAddress, kRemoveAddresses, kEditHeader, kRemoveHeaders})
        EXPECT_FALSE(IsWindowEnabled(Control(id))) << id;
    for (int id : {kAddAddress, kClearAddresses, kAddHeader, kClearHeaders, kTopReceived, kCount})
        EXPECT_TRUE(IsWindowEnabled(Control(id))) << id;
    EXPECT_EQ(IsDlgButtonChecked(Page(sheet_, 1), kSearchReceived), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(Page(sheet_, 1), kTopReceived), BST_CHECKED);
    EXPECT_EQ(TextOf(Control(kCount)), "5");
    EXPECT_TRUE(Host::Instance().sheets[sheet_].modified);
    EXPECT_EQ(Host::Instance().SheetHelp(sheet_), TRUE);
    EXPECT_EQ(N(Host::Instance().helpTopics.back()), "kbo.chm::/htm/MailboxRecipients.htm");

    // Without the Received search its two controls are off; their values
    // are still stored.
    Click(Control(kSearchReceived));
    EXPECT_FALSE(IsWindowEnabled(Control(kTopReceived)));
    EXPECT_FALSE(IsWindowEnabled(Control(kCount)));
    Click(Control(kSearchReceived));
    Click(Control(kTopReceived));
    EXPECT_FALSE(IsWindowEnabled(Control(kCount)));
    EXPECT_TRUE(IsWindowEnabled(Control(kTopReceived)));
    Click(Control(kTopReceived));
    Click(Control(kSearchReceived));
    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    EXPECT_EQ(StoredOptions(), 1 | 0x40000 | (5 << 19));
    EXPECT_EQ(Values(kFirst, "proxyAddresses"),
              (Strings{"Alpha@example.test", "beta@example.test", "zed@example.test"}));
}

TEST_F(RecipientsPage, TheCountIsItsLeadingNumberClampedToWhatTheOptionsHold) {
    const std::pair<const char16_t*, LONG> cases[] = {{u"20", 15},   {u"-3", 0}, {u"abc", 0},         {u"7xyz", 7},
                                                      {u"  12", 12}, {u"", 0},   {u"99999999999", 15}};
    for (const auto& [text, count] : cases) {
        SCOPED_TRACE(N(text));
        if (!Host::Instance().sheets[sheet_].shown || Host::Instance().sheets[sheet_].closed) {
            sheet_ = Open();
            Host::Instance().SheetShowPage(sheet_, 1);
        }
        TypeText(Control(kCount), text);
        ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
        EXPECT_EQ(StoredOptions(), 1 | 0x80 | 0x40000 | (count << 19));
    }
}

TEST_F(RecipientsPage, EntriesAreAddedEditedAndRemovedThroughTheInputDialog) {
    HWND addresses = Control(kAddresses), headers = Control(kHeaders);
    Answer(u"carol@example.test");
    Click(Control(kAddAddress));
    // Equal to a listed one but for letter case: not listed twice.
    Answer(u"ALPHA@example.test");
    Click(Control(kAddAddress));
    // An invalid address cannot be confirmed.
    Answer(u"not an address");
    Click(Control(kAddAddress));
    EXPECT_EQ(Texts(addresses),
              (Strings{"Alpha@example.test", "beta@example.test", "carol@example.test", "zed@example.test"}));
    EXPECT_EQ(N(Host::Instance().dialogs.back()), "Input value");

    // Header names lose their trailing colons; one of colons alone is none.
    Answer(u"  X-Envelope-To:: ");
    Click(Control(kAddHeader));
    Answer(u":::");
    Click(Control(kAddHeader));
    EXPECT_EQ(Texts(headers), (Strings{"Delivered-To", "X-Envelope-To", "X-Original-To"}));

    // Two selected: Edit is off, Remove takes both.
    plat::window::SelectListItems(addresses, {1, 3});
    EXPECT_FALSE(IsWindowEnabled(Control(kEditAddress)));
    EXPECT_TRUE(IsWindowEnabled(Control(kRemoveAddresses)));
    // A double-click edits the first selected one.
    Answer(u"bert@example.test");
    plat::window::DoubleClickList(addresses);
    EXPECT_EQ(Texts(addresses),
              (Strings{"Alpha@example.test", "bert@example.test", "carol@example.test", "zed@example.test"}));
    plat::window::SelectListItems(addresses, {0, 3});
    Click(Control(kRemoveAddresses));
    EXPECT_EQ(Texts(addresses), (Strings{"bert@example.test", "carol@example.test"}));
    // A header name edited into colons alone is ignored: the entry stays.
    plat::window::SelectListItems(headers, {1});
    Answer(u"::");
    Click(Control(kEditHeader));
    EXPECT_EQ(Texts(headers), (Strings{"Delivered-To", "X-Envelope-To", "X-Original-To"}));
    // A cancelled edit changes nothing.
    plat::window::SelectListItems(headers, {0});
    ASSERT_TRUE(IsWindowEnabled(Control(kEditHeader)));
    Host::Instance().dialogScript.push_back([](HWND dialog) { Click(GetDlgItem(dialog, IDCANCEL)); });
    Click(Control(kEditHeader));
    Click(Control(kClearHeaders));
    EXPECT_TRUE(Texts(headers).empty());
    EXPECT_FALSE(IsWindowEnabled(Control(kClearHeaders)));

    ASSERT_EQ(Host::Instance().SheetOk(sheet_), S_OK);
    EXPECT_EQ(Values(kFirst, "proxyAddresses"), (Strings{"bert@example.test", "carol@example.test"}));
    EXPECT_EQ(Attribute(kFirst, "referralList"), "<absent>");
    EXPECT_EQ(N(Host::Instance().boxes.back().text), kRestart);
}

}  // namespace
}  // namespace kbo::test::console
