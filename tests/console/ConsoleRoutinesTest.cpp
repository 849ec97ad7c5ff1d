// The snap-in's shared routines, data objects and version reader, and the
// platform pieces under them (registrar, clipboard formats, global memory
// streams), without a console.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SnapIn/CBaseNode.h"
#include "SnapIn/CDataObject.h"
#include "SnapIn/CMMCPropertyPage.h"
#include "SnapIn/CModuleVersionInfo.h"
#include "SnapIn/ConsoleRoutines.h"
#include "platform/atl/Atl.h"
#include "platform/base/Utf.h"
#include "platform/files/Files.h"
#include "platform/registry/Registry.h"
#include "tests/support/TempFolder.h"

// This program's own version resource: a string table but no translation
// table.
KBO_VERSION_RESOURCE(R"(FILEVERSION 1.2.3.4
PRODUCTVERSION 1.2.3.4
FILEOS 0x40004
FILETYPE 0x1
BLOCK 040904B0
ProductName=Untranslated
END
)");

namespace {

// Turns UTF-16 into UTF-8 so failures print readably and results compare as narrow strings.
std::string N(const std::u16string& s) { return plat::Utf16ToUtf8(s); }

// Each case is checked on its own; the failure message names the text that gave the wrong answer.
TEST(ConsoleRoutines, EmailAddressSyntax) {
    const struct {
        const char16_t* text;
        bool valid;
    } cases[] = {
        {u"a@b", true},    {u"user@example.test", true},
        {u"@b", false},    {u"a@", false},
        {u"a@b@c", false}, {u"a b@c", false},
        {u"a@b\tc", true}, {u"", false},
        {u"plain", false}, {u"@", false},
    };
    // The cases show that one '@' with text on both sides passes, while a second '@', an empty
    // side or a space fails, and a tab does not.
    for (const auto& c : cases) EXPECT_EQ(IsValidEmailAddress(c.text), c.valid) << N(c.text);
    // A null pointer is answered false.
    EXPECT_FALSE(IsValidEmailAddress(nullptr));
}

TEST(ConsoleRoutines, CopyStringToTaskMemoryKeepsTheTerminatingZero) {
    LPOLESTR copy = nullptr;
    ASSERT_EQ(CopyStringToCoTaskMem(u"Name", &copy), S_OK);
    // Ten bytes are the four characters and the terminating zero, two bytes each.
    EXPECT_EQ(std::memcmp(copy, u"Name", 10), 0);
    CoTaskMemFree(copy);
    // Even an empty string yields a block holding its terminating zero.
    ASSERT_EQ(CopyStringToCoTaskMem(u"", &copy), S_OK);
    EXPECT_EQ(copy[0], 0);
    CoTaskMemFree(copy);
}

// A console that records its message boxes.
class RecordingConsole final : public plat::com::ComObject<IConsole2> {
public:
    STDMETHOD(SetHeader)(IHeaderCtrl*) override { return E_NOTIMPL; }
    STDMETHOD(SetToolbar)(IToolbar*) override { return E_NOTIMPL; }
    STDMETHOD(QueryResultView)(IUnknown**) override { return E_NOTIMPL; }
    STDMETHOD(QueryScopeImageList)(IImageList**) override { return E_NOTIMPL; }
    STDMETHOD(QueryResultImageList)(IImageList**) override { return E_NOTIMPL; }
    STDMETHOD(UpdateAllViews)(IDataObject*, LPARAM, LONG_PTR) override { return E_NOTIMPL; }
    STDMETHOD(MessageBox)(LPCWSTR text, LPCWSTR title, UINT style, int* result) override {
        texts.push_back(N(text));
        captions.push_back(N(title));
        styles.push_back(style);
        // The result pointer may be null, so it is written only when given.
        if (result) *result = IDOK;
        return S_OK;
    }
    STDMETHOD(QueryConsoleVerb)(IConsoleVerb**) override { return E_NOTIMPL; }
    STDMETHOD(SelectScopeItem)(HSCOPEITEM) override { return E_NOTIMPL; }
    STDMETHOD(GetMainWindow)(HWND*) override { return E_NOTIMPL; }
    STDMETHOD(NewWindow)(HSCOPEITEM, ULONG) override { return E_NOTIMPL; }
    STDMETHOD(Expand)(HSCOPEITEM, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(IsTaskpadViewPreferred)() override { return E_NOTIMPL; }
    STDMETHOD(SetStatusText)(LPOLESTR) override { return E_NOTIMPL; }
    std::vector<std::string> texts, captions;
    std::vector<UINT> styles;
};

// Covers both sources of the second line: the system's text for the code, and a given text that
// replaces it.
TEST(ConsoleRoutines, TheErrorBoxShowsTheCodeAndTheSystemsTextOrTheGivenOne) {
    CComPtr<RecordingConsole> console;
    console.Attach(new RecordingConsole);
    ShowErrorMessage(console, E_FAIL, nullptr);
    ShowErrorMessage(console, E_FAIL, u"Given text");
    ShowErrorMessage(console, static_cast<HRESULT>(0x8123ABCD), nullptr);
    ASSERT_EQ(console->texts.size(), 3u);
    // The code is printed as eight hex digits after "Error 0x", then a newline; the system's text
    // keeps its own trailing "\r\n".
    EXPECT_EQ(console->texts[0], "Error 0x80004005\nUnspecified error\r\n");
    EXPECT_EQ(console->texts[1], "Error 0x80004005\nGiven text");
    // A code the system has no text for leaves the message ending after the newline.
    EXPECT_EQ(console->texts[2], "Error 0x8123abcd\n");
    EXPECT_EQ(console->styles[0], MB_ICONERROR);
}

// A page that counts its deletion.
class CountedPage final : public CMMCPropertyPage {
public:
    // Built with no config and template 0; only its deletion is observed.
    explicit CountedPage(int& deleted) : CMMCPropertyPage(nullptr, 0, nullptr), deleted_(deleted) {}
    // Lets the test count which pages AddPropertyPages frees.
    ~CountedPage() override { ++deleted_; }

private:
    int& deleted_;
};

// Stands in for the console's sheet: keeps every page handle it is given and refuses removal.
class PageCollector final : public plat::com::ComObject<IPropertySheetCallback> {
public:
    STDMETHOD(AddPage)(HPROPSHEETPAGE page) override {
        pages.push_back(page);
        return S_OK;
    }
    STDMETHOD(RemovePage)(HPROPSHEETPAGE) override { return E_NOTIMPL; }
    std::vector<HPROPSHEETPAGE> pages;
};

TEST(ConsoleRoutines, AddingPagesStopsAtAPageThatCannotBeMadeAndFreesThoseNotHandedOver) {
    int deleted = 0;
    auto* first = new CountedPage(deleted);
    auto* broken = new CountedPage(deleted);
    // A zero size makes the platform refuse to make a handle from the page.
    broken->m_psp.dwSize = 0;  // no handle can be made from it
    auto* third = new CountedPage(deleted);
    CMMCPropertyPage* pages[] = {first, broken, third};
    CComPtr<PageCollector> sheet;
    sheet.Attach(new PageCollector);
    // The second page fails, so the call returns E_FAIL and the third page is never tried.
    EXPECT_EQ(AddPropertyPages(sheet, pages, 3), E_FAIL);
    // Only the first page was handed over before the failure.
    ASSERT_EQ(sheet->pages.size(), 1u);
    // The handle's lParam is the page object itself, which lets the collected handle be matched to
    // the first page.
    EXPECT_EQ(PropertySheetPageOf(sheet->pages[0])->lParam, reinterpret_cast<LPARAM>(first));
    // Pages not handed over are deleted by AddPropertyPages; the handed-over first page is left to
    // whoever holds its handle.
    EXPECT_EQ(deleted, 2);  // the broken page and the one after it
    // A sheet that releases a page it never showed ends the page.
    DestroyPropertySheetPage(sheet->pages[0]);
    EXPECT_EQ(deleted, 3);
    // A count of zero is refused outright, before any page array element is read.
    EXPECT_EQ(AddPropertyPages(sheet, pages, 0), E_INVALIDARG);
}

// A data object that answers one format with a fixed text.
class TextDataObject final : public plat::com::ComObject<plat::com::DataObjectBase> {
public:
    TextDataObject(UINT format, std::u16string text) : format_(format), text_(std::move(text)) {}
    STDMETHOD(GetData)(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
    STDMETHOD(GetDataHere)(FORMATETC* f, STGMEDIUM* m) override {
        if (f->cfFormat != format_) return DV_E_FORMATETC;
        // Copies the text with its terminating zero, but never more than the block holds; "x/y/z"
        // is six characters with the zero, so twelve bytes.
        const SIZE_T bytes = std::min<SIZE_T>(GlobalSize(m->hGlobal), (text_.size() + 1) * 2);
        std::memcpy(GlobalLock(m->hGlobal), text_.c_str(), bytes);
        GlobalUnlock(m->hGlobal);
        return S_OK;
    }

private:
    UINT format_;
    std::u16string text_;
};

// GetExchangeLdapPath asks for the ExchangeAdminDn format, splits the text on '/', drops empty
// parts and joins the rest in reverse with commas.
TEST(ConsoleDataObjects, TheExchangeNodesNameBecomesAnLdapPathInLdapOrder) {
    RegisterClipboardFormats();
    const struct {
        const char16_t* text;
        const char* path;
    } cases[] = {
        {u"x/y/z", "LDAP://z,y,x"},
        {u"x", "LDAP://x"},
        {u"//x//y/", "LDAP://y,x"},
        {u"", "LDAP://"},
        {u"DC=test/DC=example/CN=Configuration", "LDAP://CN=Configuration,DC=example,DC=test"},
    };
    for (const auto& c : cases) {
        CComPtr<IDataObject> data;
        data.Attach(new TextDataObject(ClipboardFormats.ExchangeAdminDn, c.text));
        EXPECT_EQ(N(GetExchangeLdapPath(data).Str()), c.path) << N(c.text);
    }
    // A data object that does not give the name: no path at all.
    CComPtr<IDataObject> other;
    other.Attach(new TextDataObject(ClipboardFormats.DisplayName, u"x"));
    EXPECT_EQ(GetExchangeLdapPath(other).GetLength(), 0);
    EXPECT_EQ(GetBaseNode(other), nullptr);
    EXPECT_EQ(GetExchangeScopeItem(other), 0);
    // A special data object is no data object.
    EXPECT_EQ(GetBaseNode(reinterpret_cast<IDataObject*>(static_cast<LONG_PTR>(-1))), nullptr);
}

// A node with a display name or none.
class TestNode final : public CBaseNode {
public:
    explicit TestNode(LPCWSTR name) {
        // With no name the display name is never set, which the test reads back as an empty
        // string.
        if (name) SetDisplayName(name);
    }
    const GUID& GetNodeType() const override { return StaticNodeType; }
    HRESULT Init(const NodeInitParam&) override { return E_NOTIMPL; }
    HRESULT DeleteChild(CBaseNode*) override { return E_NOTIMPL; }
    HRESULT GetResultDisplayInfo(RESULTDATAITEM*) override { return E_NOTIMPL; }
    HRESULT GetScopeDisplayInfo(SCOPEDATAITEM*) override { return E_NOTIMPL; }
    HRESULT GetResultViewType(LPOLESTR*, LONG*) override { return E_NOTIMPL; }
    HRESULT OnSelect(IDataObject*, LPARAM, LPARAM, CComponent*) override { return E_NOTIMPL; }
    HRESULT OnShow(IDataObject*, LPARAM, LPARAM, CComponent*) override { return E_NOTIMPL; }
    HRESULT OnExpand(IDataObject*, LPARAM, LPARAM, CComponentData*) override { return E_NOTIMPL; }
    HRESULT OnRemoveChildren(IDataObject*, LPARAM, LPARAM, IUnknown*) override { return E_NOTIMPL; }
    HRESULT OnDelete(IDataObject*, int, LPARAM, IUnknown*) override { return E_NOTIMPL; }
    HRESULT OnViewChange(IDataObject*, LPARAM, LPARAM, CComponent*) override { return E_NOTIMPL; }
    HRESULT OnRefresh(IDataObject*, LPARAM, LPARAM, IUnknown*) override { return E_NOTIMPL; }
    HRESULT AddMenuItems(IDataObject*, IContextMenuCallback*, LONG*) override { return E_NOTIMPL; }
    HRESULT Command(LONG, IDataObject*, CComponent*) override { return E_NOTIMPL; }
    HRESULT QueryPagesFor(IDataObject*) override { return E_NOTIMPL; }
    HRESULT CreatePropertyPages(IPropertySheetCallback*, LONG_PTR, IDataObject*) override { return E_NOTIMPL; }
};

// The bytes a format writes, or the failure.
HRESULT Written(CDataObject* data, UINT format, std::vector<BYTE>& out, SIZE_T size = 128) {
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = GlobalAlloc(GPTR, size);
    FORMATETC f = {static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    const HRESULT hr = data->GetDataHere(&f, &m);
    const auto* p = static_cast<const BYTE*>(GlobalLock(m.hGlobal));
    // The whole block is copied, not just the bytes written, so a short answer leaves trailing
    // zeros in out.
    out.assign(p, p + GlobalSize(m.hGlobal));
    GlobalUnlock(m.hGlobal);
    GlobalFree(m.hGlobal);
    return hr;
}

TEST(ConsoleDataObjects, NodeFormatsNeedANodeAndANamelessNodeGivesAnEmptyName) {
    RegisterClipboardFormats();
    TestNode named(u"Abcde"), nameless(nullptr);
    CComPtr<CDataObject> data;
    data.Attach(CDataObject::Create());
    // The cookie is the node's own address; GetBaseNode gives that node back below.
    data->Init(reinterpret_cast<MMC_COOKIE>(static_cast<CBaseNode*>(&named)), CCT_SCOPE);
    std::vector<BYTE> bytes;
    // "Abcde" and its terminating zero take twelve bytes, which fill this block exactly.
    ASSERT_EQ(Written(data, ClipboardFormats.DisplayName, bytes, 12), S_OK);
    EXPECT_EQ(std::memcmp(bytes.data(), u"Abcde", 12), 0);
    // Twelve bytes fit a block of twelve; a block of ten is too small.
    EXPECT_EQ(Written(data, ClipboardFormats.DisplayName, bytes, 10), STG_E_MEDIUMFULL);
    // A braced GUID string has 38 characters; with its zero that is 78 bytes, an exact fit.
    ASSERT_EQ(Written(data, ClipboardFormats.SzNodeType, bytes, 78), S_OK);
    EXPECT_EQ(N(reinterpret_cast<const char16_t*>(bytes.data())), "{EB506B0E-1614-4288-8E0F-9A2FE9F3DACD}");
    EXPECT_EQ(GetBaseNode(data), &named);
    // The data object also hands out a pointer to itself.
    EXPECT_EQ(GetDataObject(data), data.p);
    EXPECT_FALSE(IsMultiSelectDataObject(data));

    data->Init(reinterpret_cast<MMC_COOKIE>(static_cast<CBaseNode*>(&nameless)), CCT_RESULT);
    ASSERT_EQ(Written(data, ClipboardFormats.DisplayName, bytes), S_OK);
    // A node without a name still writes a terminating zero.
    EXPECT_EQ(bytes[0] | bytes[1], 0);

    // With the multi-select cookie, node formats are refused and the selected-node slots take
    // over.
    data->Init(MMC_MULTI_SELECT_COOKIE, CCT_RESULT);
    EXPECT_EQ(Written(data, ClipboardFormats.DisplayName, bytes), DV_E_FORMATETC);
    EXPECT_EQ(Written(data, ClipboardFormats.NodeType, bytes), DV_E_FORMATETC);
    // GetBaseNode returns the multi-select cookie value itself, not a node.
    EXPECT_EQ(reinterpret_cast<MMC_COOKIE>(GetBaseNode(data)), MMC_MULTI_SELECT_COOKIE);
    data->SetSelectedNode(0, &named);
    EXPECT_EQ(data->GetSelectedNode(0), &named);
    // A slot that was never set reads back as null.
    EXPECT_EQ(data->GetSelectedNode(1), nullptr);
    // A format that is registered but not served is refused like any unknown one.
    EXPECT_EQ(Written(data, RegisterClipboardFormatW(u"Some other format"), bytes), DV_E_FORMATETC);
}

TEST(ConsolePlatform, ClipboardFormatIdsFollowTheNameWithoutRegardToCase) {
    RegisterClipboardFormats();
    // Registering a name in another case gives back the id already held for that name.
    EXPECT_EQ(RegisterClipboardFormatW(u"ccf_display_name"), ClipboardFormats.DisplayName);
    const UINT ids[] = {ClipboardFormats.DisplayName,
                        ClipboardFormats.NodeType,
                        ClipboardFormats.SzNodeType,
                        ClipboardFormats.ObjectTypesInMultiSelect,
                        ClipboardFormats.MmcMultiSelectDataObject,
                        ClipboardFormats.MultiSelectSnapins,
                        ClipboardFormats.SnapinClassId,
                        ClipboardFormats.BaseNodePtr,
                        ClipboardFormats.DataObjPtr,
                        ClipboardFormats.ExchangeAdminDcName,
                        ClipboardFormats.ExchangeAdminDn,
                        ClipboardFormats.ExchangeAdminHScopeItem};
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        // Registered clipboard formats lie at 0xC000 and above, and no two of these names may
        // share an id.
        EXPECT_GE(ids[i], 0xC000u);
        for (std::size_t j = i + 1; j < std::size(ids); ++j) EXPECT_NE(ids[i], ids[j]);
    }
    // An empty name is not registered and gives 0.
    EXPECT_EQ(RegisterClipboardFormatW(u""), 0u);
}

TEST(ConsoleVersionInfo, AResourceWithoutTranslationsReadsTheDefaultTableWhichIsUsuallyAbsent) {
    // GetModuleFileNameW returns the length it wrote, so the resize trims the buffer to the path.
    std::u16string self(4096, u'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), 4096));
    CModuleVersionInfo info;
    ASSERT_TRUE(info.Load(self.c_str()));
    // The resource holds a string table but no translation table, so no translations are counted.
    EXPECT_EQ(info.GetTranslationCount(), 0u);
    EXPECT_EQ(info.GetLanguage(), 0);
    // With no translation, the reader falls back to language 0 and code page 1252.
    EXPECT_EQ(info.GetCodePage(), 1252);
    // The default table differs from the resource's one string table, so the product name reads
    // empty.
    EXPECT_TRUE(info.GetProductName().IsEmpty());
    EXPECT_EQ(info.GetFileVersion64(), 0x0001000200030004ull);
    EXPECT_FALSE(info.Load(u"/nonexistent/library.so"));
}

// Each test runs in its own temporary folder, and KBO_REGISTRY sends registry access to a database
// file there, so keys never leak between tests.
class ConsoleRegistrar : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("KBO_REGISTRY", (dir_ + "/registry.db").c_str(), 1); }
    kbo::test::TempFolder temp_{"kbo-registrar"};
    std::string dir_ = temp_.String();
};

// The true and false passed to RunRegistryScript register and unregister; an invalid script writes
// nothing at all.
TEST_F(ConsoleRegistrar, AScriptWithASyntaxErrorOrAnUnknownReplacementWritesNothing) {
    const plat::atl::Replacements r = {{u"NAME", u"It's"}};
    // The block of A is never closed, so the whole script is refused.
    EXPECT_EQ(plat::atl::RunRegistryScript(u"HKCR { A = s '%NAME%' { B } ", r, true), E_INVALIDARG);
    // A replacement name without a value makes the script invalid.
    EXPECT_EQ(plat::atl::RunRegistryScript(u"HKCR { A = s '%OTHER%' }", r, true), E_INVALIDARG);
    HKEY hkey = nullptr;
    // Neither failed script created key A.
    EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"A", 0, KEY_READ, &hkey), ERROR_SUCCESS);
    // A replacement with a quote in it stays one value.
    ASSERT_EQ(plat::atl::RunRegistryScript(u"HKCR { A = s '%NAME%' { val 'x y' = d '7' } }", r, true), S_OK);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"A", 0, KEY_READ, &hkey), ERROR_SUCCESS);
    WCHAR text[16] = {};
    DWORD size = sizeof text, type = 0, number = 0;
    // A null value name reads the key's default value, which the "A = s" part set.
    ASSERT_EQ(RegQueryValueExW(hkey, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(N(text), "It's");
    // The previous query changed size, so it is reset to a DWORD's four bytes.
    size = 4;
    ASSERT_EQ(RegQueryValueExW(hkey, u"x y", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size), ERROR_SUCCESS);
    // The d marker stores the value as a DWORD.
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 7u);
    RegCloseKey(hkey);
    // Running the same script to unregister removes key A again.
    ASSERT_EQ(plat::atl::RunRegistryScript(u"HKCR { A = s '%NAME%' { val 'x y' = d '7' } }", r, false), S_OK);
    EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"A", 0, KEY_READ, &hkey), ERROR_SUCCESS);
}

TEST(ConsolePlatform, AStreamOverAFixedBlockCannotWritePastIt) {
    HGLOBAL block = GlobalAlloc(GPTR, 4);
    CComPtr<IStream> stream;
    // FALSE keeps the block owned by the caller, who frees it after the stream is released.
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
    EXPECT_EQ(stream->Write("abcd", 4, nullptr), S_OK);
    // The block was allocated fixed, so the stream cannot grow it and a fifth byte fails.
    EXPECT_EQ(stream->Write("e", 1, nullptr), STG_E_MEDIUMFULL);
    stream.Release();
    // A failed write leaves the block at its four bytes.
    EXPECT_EQ(GlobalSize(block), 4u);
    GlobalFree(block);
    // A movable block grows.
    CComPtr<IStream> growing;
    // With no block given, the stream allocates its own and frees it on release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &growing), S_OK);
    // Eight bytes fit because the stream's own block grows as needed.
    EXPECT_EQ(growing->Write("abcdefgh", 8, nullptr), S_OK);
}

}  // namespace
