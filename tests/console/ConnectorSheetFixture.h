// A connector's property sheet through the console host, for the tests of
// its later pages: a private slapd with the connector "Main" (working
// folders that exist, the usual server and administrator), the sheet
// opened from its scope item, the directory's stored values read back, and
// the message boxes shown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "SnapIn/SnapInResources.h"
#include "platform/window/Controls.h"
#include "platform/window/Wnd.h"
#include "tests/console/ConsoleTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kbo::test::console {

class ConnectorSheet : public ConsoleDirectoryTest {
protected:
    static constexpr const char* kRestart = "You have to restart Korbano service in order to apply changes.";

    void SetUp() override {
        ConsoleDirectoryTest::SetUp();
        std::filesystem::create_directories(folders_.Path() / "incoming");
        std::filesystem::create_directories(folders_.Path() / "logs");
        document_ = std::make_unique<Document>();
        ASSERT_TRUE(document_->Ok());
        exchange_ = document_->AddExchangeNode(W(SlapdServer::kConnectionsDn));
    }
    void TearDown() override {
        for (std::size_t i = 0; i < Host::Instance().sheets.size(); ++i)
            if (Host::Instance().sheets[i].shown && !Host::Instance().sheets[i].closed) Host::Instance().SheetCancel(i);
        document_.reset();
        ConsoleDirectoryTest::TearDown();
    }

    std::string MainDn() const { return std::string("CN=Main,") + SlapdServer::kConnectionsDn; }
    // The connector "Main" with the settings its General page accepts, plus
    // extra LDIF lines.
    void AddMain(const std::string& extra = {}) {
        server_->Apply("dn: " + MainDn() +
                       "\nobjectClass: vantrelltdKbo2\ncn: Main\nadminDisplayName: Main\ncontainerInfo: 1\n"
                       "msExchMaxThreads: 2\nmsExchAdminMailbox: " +
                       SlapdServer::kAdministratorDn + "\nmsExchRoutingMasterDN: " + server_->VirtualServerDn() +
                       "\nmsExchDataPath: " + (folders_.Path() / "incoming").string() +
                       "\\\nlogFilename: " + (folders_.Path() / "logs").string() + "\\\n" + extra);
    }
    // Main stored with these options (none: absent), read anew as the
    // console reads it when it lists the connector.
    void Reload(std::optional<long long> options) {
        server_->Apply("dn: " + MainDn() + "\nchangetype: modify\nreplace: options\n" +
                       (options ? "options: " + std::to_string(*options) + "\n" : std::string()));
        document_.reset();
        main_ = 0;
        document_ = std::make_unique<Document>();
        exchange_ = document_->AddExchangeNode(W(SlapdServer::kConnectionsDn));
    }
    // Main's sheet, opened as the console opens it, with page made current.
    HWND Open(std::size_t page) {
        if (!main_) {
            EXPECT_EQ(document_->Expand(exchange_), S_OK);
            main_ = document_->Find(exchange_, u"Main");
        }
        Host::Instance().boxes.clear();
        EXPECT_EQ(document_->Properties(main_), S_OK);
        sheet_ = Host::Instance().sheets.size() - 1;
        EXPECT_EQ(Host::Instance().SheetShowPage(sheet_, page), S_OK);
        return Host::Instance().sheets[sheet_].pageWindows.at(page);
    }
    std::string Attribute(const std::string& dn, const std::string& name) const {
        const std::string all = server_->Search(dn, "base", "(objectClass=*)", name);
        const std::size_t at = all.find("\n" + name + ": ");
        if (at == std::string::npos) return "<absent>";
        return all.substr(at + name.size() + 3, all.find('\n', at + 1) - at - name.size() - 3);
    }
    static std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const MessageBoxRecord& b : Host::Instance().boxes) texts.push_back(N(b.text));
        return texts;
    }
    static std::string Text(HWND page, int id) { return N(GetWindowTextString(GetDlgItem(page, id)).Str()); }

    TempFolder folders_;
    std::unique_ptr<Document> document_;
    HSCOPEITEM exchange_ = 0;
    HSCOPEITEM main_ = 0;
    std::size_t sheet_ = 0;
};

}  // namespace kbo::test::console
