// The snap-in's data object: how the console names one of the snap-in's
// nodes (by its pointer, the cookie) or a multi-selection of mailboxes
// (cookie MMC_MULTI_SELECT_COOKIE with the selected nodes). It answers the
// console's formats for its node and the snap-in's own formats, which carry
// pointers and are pointer-sized. Also the table of registered clipboard
// formats and the readers of data objects, which never fail loudly: a
// foreign or special data object yields no node, an empty path or 0.
#pragma once

#include <memory>

#include "SnapIn/SnapInModule.h"
#include "platform/mmc/Mmc.h"

class CBaseNode;

struct ClipboardFormatTable {
    UINT DisplayName;
    UINT NodeType;
    UINT SzNodeType;
    UINT ObjectTypesInMultiSelect;
    UINT MmcMultiSelectDataObject;
    UINT MultiSelectSnapins;
    UINT SnapinClassId;
    UINT BaseNodePtr;
    UINT DataObjPtr;
    UINT ExchangeAdminDcName;
    UINT ExchangeAdminDn;
    UINT ExchangeAdminHScopeItem;
};
extern ClipboardFormatTable ClipboardFormats;
// Registers the twelve formats by name and stores their ids.
void RegisterClipboardFormats();

// The snap-in's own contexts of a data object, beside CCT_SCOPE and
// CCT_RESULT: which pages the node's property sheet shows.
constexpr DWORD CCT_MAILBOX_WIZARD = 0x8071;
constexpr DWORD CCT_MAILBOX_COPY = 0x8072;

// Entries of a multi-selection.
constexpr int kMaxSelection = 65535;

class CDataObject final : public plat::com::ComObject<plat::com::DataObjectBase> {
public:
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);
    // A new object with one reference, or null.
    static CDataObject* Create();

    void Init(MMC_COOKIE cookie, DWORD context);
    MMC_COOKIE GetCookie() const { return m_cookie; }
    DWORD GetType() const { return m_context; }
    void SetType(DWORD context) { m_context = context; }
    void SetSelectedNode(int index, CBaseNode* node);
    CBaseNode* GetSelectedNode(int index) const;

    STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) override;
    STDMETHOD(GetDataHere)(FORMATETC* format, STGMEDIUM* medium) override;

private:
    CDataObject() = default;
    ~CDataObject() override = default;
    CBaseNode* Node() const;

    plat::atl::ModuleLock m_lock{_Module};
    MMC_COOKIE m_cookie = 0;
    std::unique_ptr<CBaseNode*[]> m_selection;
    DWORD m_context = 0;
};

// The block the format gives through GetDataHere (a zeroed block of size
// bytes, freed by the caller with GlobalFree), or its failure; S_FALSE and
// no block for a special data object.
HRESULT ExtractFromDataObject(IDataObject* dataObject, UINT format, SIZE_T size, HGLOBAL* block);
// The snap-in's node of the data object: a node pointer, the marker
// MMC_MULTI_SELECT_COOKIE for a multi-selection, or null for a foreign one.
CBaseNode* GetBaseNode(IDataObject* dataObject);
CDataObject* GetDataObject(IDataObject* dataObject);
// "LDAP://" and the Exchange node's distinguished name, empty when the
// data object does not give it.
CString GetExchangeLdapPath(IDataObject* dataObject);
HSCOPEITEM GetExchangeScopeItem(IDataObject* dataObject);
CString GetExchangeDcName(IDataObject* dataObject);
bool IsMultiSelectDataObject(IDataObject* dataObject);
