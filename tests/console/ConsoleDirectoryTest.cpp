// The snap-in's component data over a real directory: expanding the
// Exchange node, the data objects of its nodes, the New command and the
// creation of connectors from change packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "SnapIn/PropertyChange.h"
#include "common/ADConnector.h"
#include "tests/console/ConsoleTestSupport.h"

namespace kbo::test::console {
namespace {

// Two targets: the usual connections container, and a sibling "Other Connections" under the
// routing group that SetUp creates, so two documents can work in different containers.
const std::string kConnections = SlapdServer::kConnectionsDn;
const std::string kOther = std::string("CN=Other Connections,") + SlapdServer::kRoutingGroupDn;

// Builds one LDIF entry that ends in a blank line, so several entries can go into one Apply. A
// number of 0 leaves out containerInfo, and enabled false leaves out Enabled. For example,
// Connector("Second", kConnections, 2, false) gives only cn, adminDisplayName and containerInfo:
// 2.
std::string Connector(const std::string& name, const std::string& container, int number, bool enabled = true) {
    std::string entry = "dn: CN=" + name + "," + container + "\nobjectClass: vantrelltdKbo2\ncn: " + name +
                        "\nadminDisplayName: " + name + "\n";
    if (number) entry += "containerInfo: " + std::to_string(number) + "\n";
    if (enabled) entry += "Enabled: TRUE\n";
    return entry + "\n";
}

class ConsoleComponentData : public ConsoleDirectoryTest {
protected:
    void SetUp() override {
        ConsoleDirectoryTest::SetUp();
        // Three connectors numbered 1, 2 and 4, with Second disabled, plus a plain container that
        // must not be listed. The lowest free number here is therefore 3.
        server_->Apply(Connector("First", kConnections, 1) + Connector("Second", kConnections, 2, false) +
                       Connector("Fourth", kConnections, 4) + "dn: CN=Not a connector," + kConnections +
                       "\nobjectClass: container\ncn: Not a connector\n\n" + "dn: " + kOther +
                       "\nobjectClass: container\ncn: Other Connections\n");
    }

    // Sends a change packet to the document's component data as a sheet's
    // page does.
    static HRESULT SendPacket(Document& document, PropertyChangeKind kind, ADConfig* config) {
        // The packet reaches the document through MMCPropertyChangeNotify as a pointer in the
        // LPARAM. It carries the document's own notify handle, the change kind and the config, and
        // leaves its other fields null or zero.
        auto* packet = static_cast<PropertyChangeParam*>(CoTaskMemAlloc(sizeof(PropertyChangeParam)));
        const LONG_PTR handle = document.NotifyHandle();
        *packet = {handle, kind, config, nullptr, 0, nullptr};
        return MMCPropertyChangeNotify(handle, reinterpret_cast<LPARAM>(packet));
    }

    std::vector<std::string> Names(Document& document, HSCOPEITEM parent) {
        std::vector<std::string> names;
        // Names come from the document's scope records, not from the directory.
        for (const ScopeItemRecord& r : document.Children(parent)) names.push_back(N(document.Name(r.id)));
        std::sort(names.begin(), names.end());  // in the directory's order, which is not fixed
        return names;
    }
};

TEST_F(ConsoleComponentData, ExpandingTheExchangeNodeListsExactlyItsConnectorObjects) {
    Document document;
    ASSERT_EQ(document.CreateResult(), S_OK);
    EXPECT_EQ(document.scopeImages[0], 1003u);
    EXPECT_EQ(document.scopeImages[1], 1023u);
    const HSCOPEITEM exchange = document.AddExchangeNode(W(kConnections));
    ASSERT_EQ(document.Expand(exchange), S_OK);
    EXPECT_EQ(Names(document, exchange), (std::vector<std::string>{"First", "Fourth", "Second"}));
    for (const ScopeItemRecord& r : document.Children(exchange)) {
        EXPECT_EQ(r.children, 0);
        // A disabled connector uses image 1 and an enabled one uses image 0, for both the closed
        // and the open image.
        const int image = document.Name(r.id) == u"Second" ? 1 : 0;  // "Second" is disabled
        EXPECT_EQ(r.image, image);
        EXPECT_EQ(r.openImage, image);
    }
    // The console drops the children and expands again: each connector once.
    ASSERT_EQ(document.RemoveChildren(exchange), S_OK);
    EXPECT_TRUE(document.Children(exchange).empty());
    ASSERT_EQ(document.Expand(exchange), S_OK);
    EXPECT_EQ(document.Children(exchange).size(), 3u);
}

TEST_F(ConsoleComponentData, AnExchangeNameLongerThanItsBlockIsReadNoFurtherThanTheBlock) {
    Document document;
    ASSERT_EQ(document.CreateResult(), S_OK);
    // A 700-character name plus the container DN does not fit the block the name is read into.
    const HSCOPEITEM exchange = document.AddExchangeNode(u"CN=" + std::u16string(700, u'x') + u"," + W(kConnections));
    // The name is cut at the block: no such container, nothing listed.
    EXPECT_TRUE(FAILED(document.Expand(exchange)));
    EXPECT_TRUE(document.Children(exchange).empty());
}

TEST_F(ConsoleComponentData, AConnectorNodesDataObjectAnswersEveryFormat) {
    Document document;
    ASSERT_EQ(document.CreateResult(), S_OK);
    const HSCOPEITEM exchange = document.AddExchangeNode(W(kConnections));
    ASSERT_EQ(document.Expand(exchange), S_OK);
    const HSCOPEITEM first = document.Find(exchange, u"First");
    ASSERT_NE(first, 0);
    CComPtr<IDataObject> data;
    data.Attach(document.ScopeDataObject(first));
    ASSERT_TRUE(data);

    // Supplies a caller-owned 256-byte block, as GetDataHere requires. GPTR zero-fills it, so a
    // shorter string stays terminated. The whole block is copied out, and strings are then read up
    // to their terminator.
    auto read = [&](const char16_t* name, std::vector<BYTE>& out) {
        HGLOBAL block = GlobalAlloc(GPTR, 256);
        FORMATETC f = {static_cast<CLIPFORMAT>(RegisterClipboardFormatW(name)), nullptr, DVASPECT_CONTENT, -1,
                       TYMED_HGLOBAL};
        STGMEDIUM m{};
        m.tymed = TYMED_HGLOBAL;
        m.hGlobal = block;
        const HRESULT hr = data->GetDataHere(&f, &m);
        const auto* p = static_cast<const BYTE*>(GlobalLock(m.hGlobal));
        out.assign(p, p + GlobalSize(m.hGlobal));
        GlobalUnlock(m.hGlobal);
        GlobalFree(m.hGlobal);
        return hr;
    };
    std::vector<BYTE> bytes;
    ASSERT_EQ(read(u"CCF_DISPLAY_NAME", bytes), S_OK);
    EXPECT_EQ(N(reinterpret_cast<const char16_t*>(bytes.data())), "First");
    ASSERT_EQ(read(u"CCF_SZNODETYPE", bytes), S_OK);
    EXPECT_EQ(N(reinterpret_cast<const char16_t*>(bytes.data())), "{EB506B0E-1614-4288-8E0F-9A2FE9F3DACD}");
    ASSERT_EQ(read(u"CCF_NODETYPE", bytes), S_OK);
    // CCF_NODETYPE and CCF_SNAPIN_CLASSID both carry the same 16 bytes, kSnapInComponentData.
    EXPECT_EQ(std::memcmp(bytes.data(), &kSnapInComponentData, 16), 0);
    ASSERT_EQ(read(u"CCF_SNAPIN_CLASSID", bytes), S_OK);
    EXPECT_EQ(std::memcmp(bytes.data(), &kSnapInComponentData, 16), 0);
    // The snap-in's own formats carry whole pointers.
    ASSERT_EQ(read(u"CCF_BASENODE_PTR", bytes), S_OK);
    LPARAM cookie = 0;
    std::memcpy(&cookie, bytes.data(), sizeof cookie);
    // The pointer format carries the same cookie that the document recorded for the node.
    EXPECT_EQ(cookie, document.Item(first)->cookie);
    ASSERT_EQ(read(u"CCF_DATAOBJ_PTR", bytes), S_OK);
    void* self = nullptr;
    std::memcpy(&self, bytes.data(), sizeof self);
    EXPECT_NE(self, nullptr);
    // This node does not answer the admin DN format.
    EXPECT_EQ(read(u"CF_EXCHANGE_ADMIN_DN", bytes), DV_E_FORMATETC);

    FORMATETC f = {static_cast<CLIPFORMAT>(RegisterClipboardFormatW(u"CCF_OBJECT_TYPES_IN_MULTI_SELECT")), nullptr,
                   DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m{};
    // GetData allocates the medium itself, unlike GetDataHere above; ReleaseStgMedium frees it
    // afterwards.
    ASSERT_EQ(data->GetData(&f, &m), S_OK);
    ASSERT_EQ(GlobalSize(m.hGlobal), 36u);
    const auto* types = static_cast<const SMMCObjectTypes*>(GlobalLock(m.hGlobal));
    EXPECT_EQ(types->count, 1u);
    const GUID mailbox = {0x832C6628, 0x47B1, 0x4ED8, {0x91, 0xBE, 0xA2, 0xC6, 0x05, 0xCB, 0x36, 0x6D}};
    EXPECT_EQ(types->guid[0], mailbox);
    GlobalUnlock(m.hGlobal);
    ReleaseStgMedium(&m);
    f.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(u"CCF_MMC_MULTISELECT_DATAOBJECT"));
    // S_FALSE: a single node's data object does not answer this format.
    EXPECT_EQ(data->GetData(&f, &m), S_FALSE);
}

TEST_F(ConsoleComponentData, TheNewItemIsOfferedOnlyUnderNewAndNamedWithTheProduct) {
    Document document;
    ASSERT_EQ(document.CreateResult(), S_OK);
    const HSCOPEITEM exchange = document.AddExchangeNode(W(kConnections));
    std::vector<MenuItemRecord> items;
    // Only the New insertion point gets an item. Top and task together give E_FAIL and add
    // nothing.
    EXPECT_EQ(document.Menu(exchange, CCM_INSERTIONALLOWED_TOP | CCM_INSERTIONALLOWED_TASK, items), E_FAIL);
    EXPECT_TRUE(items.empty());
    ASSERT_EQ(document.Menu(exchange, CCM_INSERTIONALLOWED_NEW, items), S_OK);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(N(items[0].name), "Korbano");
    EXPECT_EQ(N(items[0].hint), "Korbano");
    // 201 is the command ID that the next test passes to Command to open the New sheet.
    EXPECT_EQ(items[0].command, 201);
    EXPECT_EQ(items[0].insertionPoint, CCM_INSERTIONPOINTID_3RDPARTY_NEW);
}

TEST_F(ConsoleComponentData, TheNewCommandOpensItsSheetForTheDocumentItWasGivenIn) {
    // second is set up last, so if Command used the most recently initialised document the sheet's
    // snapin would be second's. The comparison below shows it is first's.
    Document first, second;  // the second is initialised last
    ASSERT_TRUE(first.Ok() && second.Ok());
    const HSCOPEITEM exchange = first.AddExchangeNode(W(kConnections));
    second.AddExchangeNode(W(kOther));
    first.Command(exchange, 201);
    ASSERT_EQ(Host::Instance().sheets.size(), 1u);
    const SheetRecord& sheet = Host::Instance().sheets[0];
    EXPECT_EQ(N(sheet.title), "Korbano");
    EXPECT_TRUE(sheet.propertySheet);
    // MMC_PSO_NOAPPLYNOW leaves the sheet without an Apply button.
    EXPECT_EQ(sheet.options, MMC_PSO_NOAPPLYNOW);
    EXPECT_TRUE(CComPtr<IUnknown>(first.ComponentData()).IsEqualObject(sheet.snapin));
    // The sheet is shown with the new connector's General page.
    EXPECT_TRUE(sheet.shown);
    EXPECT_FALSE(sheet.discarded);
    ASSERT_FALSE(sheet.pageWindows.empty());
    EXPECT_NE(sheet.pageWindows[0], nullptr);
    EXPECT_TRUE(Host::Instance().boxes.empty());
    // Cancelled here so the sheet does not stay open after the test.
    EXPECT_EQ(Host::Instance().SheetCancel(0), S_OK);
}

TEST_F(ConsoleComponentData, TwoDocumentsEachCreateAConnectorInTheirOwnContainer) {
    Document first, second;
    ASSERT_TRUE(first.Ok() && second.Ok());
    const HSCOPEITEM one = first.AddExchangeNode(W(kConnections));
    const HSCOPEITEM two = second.AddExchangeNode(W(kOther));
    ASSERT_EQ(first.Expand(one), S_OK);
    ASSERT_EQ(second.Expand(two), S_OK);

    // An empty path marks a connector not yet in the directory. Its adminDisplayName becomes the
    // cn, as the cn searches show, and the comma in "Created, first" must survive as part of the
    // name.
    auto a = std::make_unique<ADConnector>(u"");
    a->SetValue(u"adminDisplayName", CComVariant(u"Created, first"));
    a->SetValue(u"Enabled", CComVariant(true));
    ASSERT_EQ(SendPacket(first, PCK_NEW_OBJECT, a.get()), S_OK);
    auto b = std::make_unique<ADConnector>(u"");
    b->SetValue(u"adminDisplayName", CComVariant(u"Created second"));
    ASSERT_EQ(SendPacket(second, PCK_NEW_OBJECT, b.get()), S_OK);

    // Each in its own container, under its own node, with the lowest free
    // number of that container.
    EXPECT_NE(server_->Search(kConnections, "one", "(cn=Created, first)", "containerInfo").find("containerInfo: 3"),
              std::string::npos);
    EXPECT_NE(server_->Search(kOther, "one", "(cn=Created second)", "containerInfo").find("containerInfo: 1"),
              std::string::npos);
    EXPECT_EQ(Names(first, one), (std::vector<std::string>{"Created, first", "First", "Fourth", "Second"}));
    EXPECT_EQ(Names(second, two), (std::vector<std::string>{"Created second"}));
    // Each creation ends with the restart notice.
    ASSERT_EQ(Host::Instance().boxes.size(), 2u);
    EXPECT_EQ(N(Host::Instance().boxes[0].text), "You have to restart Korbano service in order to apply changes.");
    EXPECT_EQ(N(Host::Instance().boxes[0].caption), "Korbano");
    EXPECT_EQ(Host::Instance().boxes[0].style, MB_ICONEXCLAMATION);
}

TEST_F(ConsoleComponentData, AFailedCreationOrSaveShowsTheErrorBoxAndNoRestartNotice) {
    Document document;
    ASSERT_TRUE(document.Ok());
    const HSCOPEITEM exchange = document.AddExchangeNode(W(kConnections));
    ASSERT_EQ(document.Expand(exchange), S_OK);

    // A name the directory already holds: the creation is refused.
    auto duplicate = std::make_unique<ADConnector>(u"");
    // First already exists in the container, so the new entry collides with it.
    duplicate->SetValue(u"adminDisplayName", CComVariant(u"First"));
    EXPECT_TRUE(FAILED(SendPacket(document, PCK_NEW_OBJECT, duplicate.get())));
    ASSERT_EQ(Host::Instance().boxes.size(), 1u);
    // Only the "Error 0x8007" prefix is checked, because the exact code depends on the directory.
    EXPECT_EQ(N(Host::Instance().boxes[0].text).rfind("Error 0x8007", 0), 0u) << N(Host::Instance().boxes[0].text);
    EXPECT_EQ(Host::Instance().boxes[0].style, MB_ICONERROR);

    // An edited connector whose save the directory refuses.
    ADConnector gone(W("LDAP://CN=Gone," + kConnections).c_str());
    gone.SetValue(u"adminDisplayName", CComVariant(u"Gone"));
    EXPECT_TRUE(FAILED(SendPacket(document, PCK_MODIFIED, &gone)));
    // Only the error box is added; no restart notice follows.
    ASSERT_EQ(Host::Instance().boxes.size(), 2u);
    EXPECT_EQ(N(Host::Instance().boxes[1].text).rfind("Error 0x", 0), 0u);
}

}  // namespace
}  // namespace kbo::test::console
