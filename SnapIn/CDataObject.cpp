/*
 * Implements the snap-in's data object and the helpers that read data objects back. GetDataHere
 * builds each format's bytes in a vector, then writes them into the caller's block through a
 * stream. GetData serves only the multi-select object-type list. Every format test compares
 * against ClipboardFormats, which stays zero until RegisterClipboardFormats has run. Each reader
 * goes through ExtractFromDataObject, which hands the object a zeroed block. Pointer readers copy
 * its first pointer-sized bytes, and text readers stop at the first zero or at the block's end.
 */
#include "SnapIn/CDataObject.h"

#include <cstring>
#include <new>
#include <vector>

#include "SnapIn/CBaseNode.h"

ClipboardFormatTable ClipboardFormats{};

// RegisterClipboardFormatW gives the same id for the same name each time it is called, so the
// console and the Exchange snap-in that use these names exchange data under matching ids.
void RegisterClipboardFormats() {
    ClipboardFormats.DisplayName = RegisterClipboardFormatW(u"CCF_DISPLAY_NAME");
    ClipboardFormats.NodeType = RegisterClipboardFormatW(u"CCF_NODETYPE");
    ClipboardFormats.SzNodeType = RegisterClipboardFormatW(u"CCF_SZNODETYPE");
    ClipboardFormats.ObjectTypesInMultiSelect = RegisterClipboardFormatW(u"CCF_OBJECT_TYPES_IN_MULTI_SELECT");
    ClipboardFormats.MmcMultiSelectDataObject = RegisterClipboardFormatW(u"CCF_MMC_MULTISELECT_DATAOBJECT");
    ClipboardFormats.MultiSelectSnapins = RegisterClipboardFormatW(u"CCF_MULTI_SELECT_SNAPINS");
    ClipboardFormats.SnapinClassId = RegisterClipboardFormatW(u"CCF_SNAPIN_CLASSID");
    ClipboardFormats.BaseNodePtr = RegisterClipboardFormatW(u"CCF_BASENODE_PTR");
    ClipboardFormats.DataObjPtr = RegisterClipboardFormatW(u"CCF_DATAOBJ_PTR");
    ClipboardFormats.ExchangeAdminDcName = RegisterClipboardFormatW(u"CF_EXCHANGE_ADMIN_DC_NAME");
    ClipboardFormats.ExchangeAdminDn = RegisterClipboardFormatW(u"CF_EXCHANGE_ADMIN_DN");
    ClipboardFormats.ExchangeAdminHScopeItem = RegisterClipboardFormatW(u"CF_EXCHANGE_ADMIN_HSCOPEITEM");
}

HRESULT CDataObject::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return plat::com::QueryNewObject(Create(), outer, riid, ppv);
}

CDataObject* CDataObject::Create() { return new (std::nothrow) CDataObject; }

// Each call drops any earlier selection. Only the multi-select cookie gets an array: kMaxSelection
// null entries. If that allocation fails, m_selection stays null and later SetSelectedNode calls
// do nothing.
void CDataObject::Init(MMC_COOKIE cookie, DWORD context) {
    m_cookie = cookie;
    m_context = context;
    m_selection.reset();
    if (cookie == MMC_MULTI_SELECT_COOKIE) m_selection.reset(new (std::nothrow) CBaseNode*[kMaxSelection]());
}

void CDataObject::SetSelectedNode(int index, CBaseNode* node) {
    // An index outside 0..kMaxSelection-1, or a missing array, is ignored without error.
    if (m_selection && index >= 0 && index < kMaxSelection) m_selection[index] = node;
}

CBaseNode* CDataObject::GetSelectedNode(int index) const {
    return m_selection && index >= 0 && index < kMaxSelection ? m_selection[index] : nullptr;
}

CBaseNode* CDataObject::Node() const {
    // Cookie 0 and the multi-select marker name no single node, so the node formats in GetDataHere
    // answer DV_E_FORMATETC for them.
    return m_cookie == 0 || m_cookie == MMC_MULTI_SELECT_COOKIE ? nullptr : reinterpret_cast<CBaseNode*>(m_cookie);
}

STDMETHODIMP CDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!format || !medium) return E_POINTER;
    if (format->cfFormat == ClipboardFormats.ObjectTypesInMultiSelect) {
        // A one-type list: the count, the mailbox node type, and room for
        // one more type.
        medium->tymed = TYMED_HGLOBAL;
        medium->pUnkForRelease = nullptr;
        medium->hGlobal = GlobalAlloc(GMEM_SHARE | GMEM_MOVEABLE, sizeof(SMMCObjectTypes) + sizeof(GUID));
        if (!medium->hGlobal) return STG_E_MEDIUMFULL;
        auto* types = static_cast<BYTE*>(GlobalLock(medium->hGlobal));
        // GlobalSize can exceed the size asked for, so the whole block is zeroed, which also
        // leaves the spare GUID slot empty.
        std::memset(types, 0, GlobalSize(medium->hGlobal));
        const DWORD count = 1;
        std::memcpy(types, &count, sizeof count);
        std::memcpy(types + offsetof(SMMCObjectTypes, guid), &ResultNodeType, sizeof(GUID));
        GlobalUnlock(medium->hGlobal);
        return S_OK;
    }
    // IsMultiSelectDataObject accepts only S_OK, so this object is never taken for the console's
    // own multi-select object.
    if (format->cfFormat == ClipboardFormats.MmcMultiSelectDataObject) return S_FALSE;
    return DV_E_FORMATETC;
}

STDMETHODIMP CDataObject::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!format || !medium) return E_POINTER;
    const UINT cf = format->cfFormat;
    const CBaseNode* node = Node();
    // Collecting the bytes first means an unknown format or a missing node returns before anything
    // touches the caller's block.
    std::vector<BYTE> bytes;
    auto put = [&bytes](const void* p, std::size_t n) {
        bytes.insert(bytes.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
    };
    if (cf == ClipboardFormats.DisplayName) {
        if (!node) return DV_E_FORMATETC;
        LPCWSTR name = node->GetDisplayName();
        if (!name) name = u"";  // a mailbox has no display name of its own
        // The terminator is included: "Mail" puts 5 characters, 10 bytes, and a null name puts
        // only the 2-byte terminator.
        put(name, (std::char_traits<char16_t>::length(name) + 1) * sizeof(WCHAR));
    } else if (cf == ClipboardFormats.SnapinClassId) {
        put(&CLSID_ComponentData, sizeof(CLSID));
    } else if (cf == ClipboardFormats.NodeType) {
        if (!node) return DV_E_FORMATETC;
        put(&node->GetNodeType(), sizeof(GUID));
    } else if (cf == ClipboardFormats.SzNodeType) {
        if (!node) return DV_E_FORMATETC;
        WCHAR text[40];
        StringFromGUID2(node->GetNodeType(), text, 40);
        // StringFromGUID2 writes 38 characters plus a terminator, so 39 WCHARs (78 bytes) carry
        // the braced GUID and its zero.
        put(text, 39 * sizeof(WCHAR));
    } else if (cf == ClipboardFormats.BaseNodePtr) {
        // The cookie is itself the node pointer (or the multi-select marker), and GetBaseNode
        // reads it straight back.
        put(&m_cookie, sizeof m_cookie);
    } else if (cf == ClipboardFormats.DataObjPtr) {
        const CDataObject* self = this;
        put(&self, sizeof self);
    } else {
        return DV_E_FORMATETC;
    }
    CComPtr<IStream> stream;
    // FALSE keeps the caller as owner of hGlobal, so releasing the stream leaves the block alive
    // for the caller.
    HRESULT hr = CreateStreamOnHGlobal(medium->hGlobal, FALSE, &stream);
    if (FAILED(hr)) return hr;
    return stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
}

// ---- readers -----------------------------------------------------------------------------------

HRESULT ExtractFromDataObject(IDataObject* dataObject, UINT format, SIZE_T size, HGLOBAL* block) {
    if (!block) return E_POINTER;
    *block = nullptr;
    // MMC's special data objects are values, not objects, so they are never called; callers must
    // check block, since S_FALSE comes with none.
    if (IS_SPECIAL_DATAOBJECT(dataObject)) return S_FALSE;
    // GPTR memory is fixed and zeroed, so bytes the object does not write read as zero. This gives
    // ReadText its terminator and ReadPointerSized its 0.
    HGLOBAL memory = GlobalAlloc(GPTR, size);
    if (!memory) return E_OUTOFMEMORY;
    FORMATETC f = {static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = memory;
    const HRESULT hr = dataObject->GetDataHere(&f, &medium);
    // Only a failure frees the block; a success code, S_FALSE included, is passed on with the
    // block.
    if (FAILED(hr)) {
        GlobalFree(memory);
        return hr;
    }
    *block = memory;
    return hr;
}

namespace {
// A pointer-sized value at the start of the format's block; 0 when it
// cannot be read.
LONG_PTR ReadPointerSized(IDataObject* dataObject, UINT format) {
    HGLOBAL block = nullptr;
    LONG_PTR value = 0;
    // Both tests are needed because a special data object succeeds with S_FALSE yet gives no
    // block.
    if (SUCCEEDED(ExtractFromDataObject(dataObject, format, sizeof value, &block)) && block) {
        std::memcpy(&value, GlobalLock(block), sizeof value);
        GlobalUnlock(block);
        GlobalFree(block);
    }
    return value;
}

// UTF-16 text of the format's block: up to its first zero and never past
// the block. False when the block cannot be read.
bool ReadText(IDataObject* dataObject, UINT format, SIZE_T size, CString& text) {
    HGLOBAL block = nullptr;
    if (FAILED(ExtractFromDataObject(dataObject, format, size, &block)) || !block) return false;
    const auto* p = static_cast<const WCHAR*>(GlobalLock(block));
    // Bounding the scan by the block's real size keeps an unterminated string from running past
    // it.
    const SIZE_T most = GlobalSize(block) / sizeof(WCHAR);
    SIZE_T n = 0;
    while (n < most && p[n]) ++n;
    text = CString(p, static_cast<int>(n));
    GlobalUnlock(block);
    GlobalFree(block);
    return true;
}
}  // namespace

CBaseNode* GetBaseNode(IDataObject* dataObject) {
    return reinterpret_cast<CBaseNode*>(ReadPointerSized(dataObject, ClipboardFormats.BaseNodePtr));
}

CDataObject* GetDataObject(IDataObject* dataObject) {
    return reinterpret_cast<CDataObject*>(ReadPointerSized(dataObject, ClipboardFormats.DataObjPtr));
}

HSCOPEITEM GetExchangeScopeItem(IDataObject* dataObject) {
    return ReadPointerSized(dataObject, ClipboardFormats.ExchangeAdminHScopeItem);
}

CString GetExchangeDcName(IDataObject* dataObject) {
    CString name;
    ReadText(dataObject, ClipboardFormats.ExchangeAdminDcName, 512, name);
    return name;
}

CString GetExchangeLdapPath(IDataObject* dataObject) {
    CString text;
    if (!ReadText(dataObject, ClipboardFormats.ExchangeAdminDn, 1024, text)) return CString();
    // Components stand in the reverse of LDAP order, separated by "/".
    std::vector<CString> parts;
    int start = 0;
    for (;;) {
        const CString part = text.Tokenize(u"/", start);
        // Tokenize sets start to -1 once no token remains; its empty result on that call is not
        // kept.
        if (start < 0) break;
        if (!part.IsEmpty()) parts.push_back(part);
    }
    CString path(u"LDAP://");
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it != parts.rbegin()) path += u",";
        path += *it;
    }
    return path;
}

bool IsMultiSelectDataObject(IDataObject* dataObject) {
    if (IS_SPECIAL_DATAOBJECT(dataObject)) return false;
    FORMATETC f = {static_cast<CLIPFORMAT>(ClipboardFormats.MmcMultiSelectDataObject), nullptr, DVASPECT_CONTENT, -1,
                   TYMED_HGLOBAL};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    if (dataObject->GetData(&f, &medium) != S_OK) return false;
    DWORD value = 0;
    // The first DWORD is the answer; a block smaller than a DWORD, or one that cannot be locked,
    // leaves value 0, read as false.
    if (const void* p = GlobalLock(medium.hGlobal)) {
        if (GlobalSize(medium.hGlobal) >= sizeof value) std::memcpy(&value, p, sizeof value);
        GlobalUnlock(medium.hGlobal);
    }
    // The medium came from the other object, so it is released on every path after a successful
    // GetData.
    ReleaseStgMedium(&medium);
    return value != 0;
}
