// The mailbox sheets' tests: a connector "Main" with one mailbox "first"
// in slapd, shown in a console view whose Properties open the mailbox's
// sheet; attribute values read back from the directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/window/Controls.h"
#include "platform/window/Window.h"
#include "tests/console/ConsoleTestSupport.h"

namespace kbo::test::console {

// DNs of connector Main and of its mailbox "first", built from the directory's connections DN.
inline const std::string kMain = std::string("CN=Main,") + SlapdServer::kConnectionsDn;
inline const std::string kFirst = "CN=1," + kMain;
// Text of the notice shown after saving an existing mailbox.
inline constexpr const char* kRestart = "You have to restart Korbano service in order to apply changes.";

// Window text as a narrow string; the buffer holds the length plus the terminator and is cut to
// the count copied.
inline std::string TextOf(HWND window) {
    std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return N(text);
}

// Fixture that stores connector Main (enabled) and mailbox "first" with server, port, timeout,
// credentials, options 129 (0x81, bits 0 and 7) and a target address, then opens a view on Main;
// tests open the mailbox's sheet with Open.
class MailboxSheet : public ConsoleDirectoryTest {
protected:
    void SetUp() override {
        ConsoleDirectoryTest::SetUp();
        server_->Apply("dn: " + kMain +
                       "\nobjectClass: vantrelltdKbo2\ncn: Main\nadminDisplayName: Main\nEnabled: TRUE\n"
                       "containerInfo: 1\n\n"
                       "dn: " +
                       kFirst +
                       "\nobjectClass: vantrelltdKbo2Mailbox\ncn: 1\nadminDisplayName: first\nEnabled: TRUE\n"
                       "serverName: pop.example.test\nportNumber: 110\nmsExchIncomingConnectionTimeout: 60\n"
                       "authorizedUser: first\nauthorizedPassword: secret\nauthenticationOptions: 2\n"
                       "options: 129\ntargetAddress: first@example.test\n");
        document_ = std::make_unique<Document>();
        ASSERT_TRUE(document_->Ok());
        const HSCOPEITEM exchange = document_->AddExchangeNode(W(SlapdServer::kConnectionsDn));
        ASSERT_EQ(document_->Expand(exchange), S_OK);
        main_ = document_->Find(exchange, u"Main");
        view_ = document_->NewView();
        ASSERT_EQ(view_->ShowScopeItem(main_), S_OK);
    }
    void TearDown() override {
        document_.reset();
        ConsoleDirectoryTest::TearDown();
    }

    // Opens the sheet of the mailbox with this display name.
    std::size_t Open(const char16_t* name = u"first") {
        EXPECT_EQ(view_->Select({view_->FindItem(name)}), S_OK);
        EXPECT_EQ(view_->Properties(), S_OK);
        return Host::Instance().sheets.size() - 1;
    }
    HWND Page(std::size_t sheet, std::size_t page = 0) { return Host::Instance().sheets[sheet].pageWindows[page]; }
    // Always looks on the sheet's first page.
    HWND Item(std::size_t sheet, int id) { return GetDlgItem(Page(sheet), id); }
    // Every value of the attribute, in the directory's order.
    std::vector<std::string> Values(const std::string& dn, const std::string& name) {
        return AttributeValues(*server_, dn, name);
    }
    std::string Attribute(const std::string& dn, const std::string& name) {
        const std::string all = server_->Search(dn, "base", "(objectClass=*)", name);
        // Matches "name:" without the space, so a value is found whether or not a space follows
        // the colon; the space is trimmed below. A missing attribute gives "<absent>".
        const std::size_t at = all.find("\n" + name + ":");
        if (at == std::string::npos) return "<absent>";
        const std::size_t end = all.find('\n', at + 1);
        // name.size() + 2 skips the newline, the name and the colon.
        const std::string value = all.substr(at + name.size() + 2, end - at - name.size() - 2);
        return value.starts_with(' ') ? value.substr(1) : value;
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const auto& b : Host::Instance().boxes) out.push_back(N(b.text));
        return out;
    }

    std::unique_ptr<Document> document_;
    View* view_ = nullptr;
    // Main's scope item, set in SetUp and kept for the tests.
    HSCOPEITEM main_ = 0;
};

}  // namespace kbo::test::console
