/*
 * Represents one mailbox as a result-pane item, loading its directory object on Init and supplying
 * its column texts and enabled or disabled icon. Selection stores the view and enables verbs; the
 * stored view is then used by the enable toggle, copy and delete. Property pages share either the
 * mailbox itself or, for a copy, a separate duplicate. Delete removes the directory object through
 * the parent, then the list item, and then destroys the node.
 */
#include "SnapIn/CResultNode.h"

#include "SnapIn/CComponent.h"
#include "SnapIn/CComponentData.h"
#include "SnapIn/CDataObject.h"
#include "SnapIn/CMailboxAdvanced.h"
#include "SnapIn/CMailboxGeneral.h"
#include "SnapIn/CMailboxRecipients.h"
#include "SnapIn/CMailboxSchedule.h"
#include "SnapIn/CStaticNode.h"
#include "SnapIn/ConsoleRoutines.h"
#include "SnapIn/SnapInResources.h"
#include "common/MailboxOptionFlags.h"

CResultNode::~CResultNode() = default;

const GUID& CResultNode::GetNodeType() const { return ResultNodeType; }

// Parent and owner are only stored once loading succeeds; a failure returns before any display
// data is set.
HRESULT CResultNode::Init(const NodeInitParam& param) {
    m_pMailbox = std::make_shared<ADMailbox>(param.adsPath);
    const HRESULT hr = m_pMailbox->Load(true);
    if (FAILED(hr)) return hr;
    m_pOwner = param.owner;
    m_pParent = param.parent;
    bool enabled = false;
    m_pMailbox->GetBool(u"Enabled", enabled);
    m_resultItem.mask = RDI_STR | RDI_IMAGE | RDI_PARAM;
    m_resultItem.str = MMC_CALLBACK;
    // Image 0 shows an enabled mailbox and 1 a disabled one; SetEnabled and CreatePropertyPages
    // rely on this order.
    m_resultItem.nImage = enabled ? 0 : 1;
    // The item's lParam is the node as its CBaseNode base, which is how the console's later calls
    // find this node.
    m_resultItem.lParam = reinterpret_cast<LPARAM>(static_cast<CBaseNode*>(this));
    return hr;
}

HRESULT CResultNode::GetResultDisplayInfo(RESULTDATAITEM* item) {
    if (item->mask & RDI_IMAGE) item->nImage = m_resultItem.nImage;
    if (!(item->mask & RDI_STR)) return S_OK;
    // Only columns 0 to 3 exist; anything else gets S_FALSE.
    if (item->nCol < 0 || item->nCol > 3) return S_FALSE;
    // The text lives in a member per column, so the pointer handed to the console stays valid
    // after this returns.
    CString& text = m_sColumns[item->nCol];
    text.Empty();
    const ADMailbox& m = *m_pMailbox;
    switch (item->nCol) {
        case 0: m.GetString(u"adminDisplayName", text); break;
        case 1: {
            LONG options = 0;
            m.GetLong(u"options", options);
            if (options & MBO_SINGLE_RECIPIENT) {
                text.LoadString(IDS_SINGLE_USER);
                CString target;
                if (m.GetString(u"targetAddress", target) && !target.IsEmpty()) text += u" (" + target + u")";
            } else {
                text.LoadString(IDS_GLOBAL);
            }
            break;
        }
        case 2: {
            m.GetString(u"serverName", text);
            // A missing port counts as 110 and is not shown; port 995 on "pop.example.com" shows
            // "pop.example.com:995".
            LONG port = 110;
            m.GetLong(u"portNumber", port);
            if (port != 110) {
                CString suffix;
                suffix.Format(u":%u", static_cast<unsigned>(port));
                text += suffix;
            }
            break;
        }
        case 3: {
            m.GetString(u"adminDescription", text);
            text.Trim();
            const int end = text.Find(u"\r\n");
            // A multi-line description shows only its first line followed by "...".
            if (end >= 0) text = text.Left(end) + u"...";
            break;
        }
    }
    item->str = text.Str().data();
    return S_OK;
}

HRESULT CResultNode::OnSelect(IDataObject* dataObject, LPARAM arg, LPARAM, CComponent* component) {
    // Only a selection notification (high word non-zero, low word zero) with a view is handled;
    // SetEnabled passes 0x10000 to meet this.
    if (HIWORD(arg) == 0 || LOWORD(arg) != 0 || !component) return E_FAIL;
    m_pComponent = component;
    IConsoleVerb* verbs = nullptr;
    component->GetConsoleInterface(kViewInterfaceVerb, reinterpret_cast<void**>(&verbs));
    if (!verbs) return E_UNEXPECTED;
    verbs->SetVerbState(MMC_VERB_DELETE, ENABLED, TRUE);
    verbs->SetVerbState(MMC_VERB_REFRESH, ENABLED, TRUE);
    CDataObject* own = GetDataObject(dataObject);
    // For a multiple selection Properties stays disabled; for one item it is enabled and made the
    // default verb.
    if (own && own->GetCookie() == MMC_MULTI_SELECT_COOKIE)
        return verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, FALSE);
    HRESULT hr = verbs->SetVerbState(MMC_VERB_PROPERTIES, ENABLED, TRUE);
    if (SUCCEEDED(hr)) hr = verbs->SetDefaultVerb(MMC_VERB_PROPERTIES);
    return hr;
}

HRESULT CResultNode::AddMenuItems(IDataObject*, IContextMenuCallback* callback, LONG* allowed) {
    if (!(*allowed & CCM_INSERTIONALLOWED_TOP)) return S_FALSE;
    bool enabled = false;
    m_pMailbox->GetBool(u"Enabled", enabled);
    AddMenuItem(callback, ID_TOGGLE_ENABLED, enabled ? IDS_DISABLE : IDS_ENABLE,
                enabled ? IDS_DISABLE_MAILBOX_HINT : IDS_ENABLE_MAILBOX_HINT, CCM_INSERTIONPOINTID_PRIMARY_TOP);
    AddMenuItem(callback, ID_COPY_MAILBOX, IDS_COPY, IDS_COPY_HINT, CCM_INSERTIONPOINTID_PRIMARY_TOP);
    return S_OK;
}

HRESULT CResultNode::Command(LONG commandId, IDataObject* dataObject, CComponent* component) {
    switch (commandId) {
        case ID_COPY_MAILBOX: return CopyMailbox(dataObject);
        case ID_TOGGLE_ENABLED:
        case ID_ENABLE:
        case ID_DISABLE: return SetEnabled(commandId, component);
    }
    return S_FALSE;
}

// Commands can arrive before this node was ever selected in the view, so a selection is simulated
// to get the view and its interfaces.
HRESULT CResultNode::SetEnabled(LONG commandId, CComponent* component) {
    if (!m_pComponent) {
        const HRESULT hr = OnSelect(nullptr, 0x10000, 0, component);
        if (FAILED(hr)) return hr;
    }
    IResultData* results = nullptr;
    m_pComponent->GetConsoleInterface(kViewInterfaceResultData, reinterpret_cast<void**>(&results));
    bool enabled = false;
    m_pMailbox->GetBool(u"Enabled", enabled);
    // Explicit enable or disable of a mailbox already in that state does nothing; the toggle
    // always flips.
    if ((commandId == ID_ENABLE && enabled) || (commandId == ID_DISABLE && !enabled)) return S_OK;
    IConsole2* console = nullptr;
    m_pComponent->GetConsoleInterface(kViewInterfaceConsole, reinterpret_cast<void**>(&console));
    const HRESULT hr = SaveEnabled(*m_pMailbox, !enabled, console);
    if (FAILED(hr)) return hr;
    // The icon follows the new state, the opposite of the one read before saving.
    m_resultItem.nImage = enabled ? 1 : 0;
    if (!results) return S_OK;
    RESULTDATAITEM item{};
    item.mask = RDI_IMAGE;
    item.itemID = m_resultItem.itemID;
    item.nImage = m_resultItem.nImage;
    return results->SetItem(&item);
}

HRESULT CResultNode::OnDelete(IDataObject*, int index, LPARAM, IUnknown* owner) {
    // The view that asks: a member of a selection other than the first was
    // never selected on its own.
    CComPtr<IComponent> view;
    if (owner && SUCCEEDED(owner->QueryInterface(IID_IComponent, reinterpret_cast<void**>(&view))))
        m_pComponent = static_cast<CComponent*>(view.p);
    // Without a view or a parent nothing can be removed, and S_FALSE is returned.
    if (!m_pComponent || !m_pParent) return S_FALSE;
    IConsole2* console = nullptr;
    IResultData* results = nullptr;
    m_pComponent->GetConsoleInterface(kViewInterfaceConsole, reinterpret_cast<void**>(&console));
    m_pComponent->GetConsoleInterface(kViewInterfaceResultData, reinterpret_cast<void**>(&results));
    int answer = IDYES;
    // A negative index is a single item and asks by the mailbox name; index 0 asks once for the
    // whole selection; later members delete without asking.
    if (index <= 0 && console) {
        CString text, title;
        text.LoadString(index < 0 ? IDS_DELETE_MAILBOX : IDS_DELETE_MAILBOXES);
        if (index < 0)
            m_pMailbox->GetString(u"adminDisplayName", title);
        else
            title = ProductCaption;
        console->MessageBox(text, title, MB_YESNO | MB_ICONQUESTION, &answer);
    }
    if (answer != IDYES) return S_FALSE;
    // The directory object goes first; the item only when it is gone.
    const HRESULT hr = m_pParent->DeleteChild(this);
    // After a failed delete the error is shown and S_OK returned, so the item stays in the list.
    if (FAILED(hr)) {
        ShowErrorMessage(console, hr, nullptr);
        return S_OK;
    }
    if (results) results->DeleteItem(m_resultItem.itemID, 0);
    // The node destroys itself last; nothing after this line may touch its members.
    delete this;
    return S_OK;
}

HRESULT CResultNode::CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle, IDataObject* dataObject) {
    // The icons the list shows, loaded once and shared as the console's
    // resource icons are.
    static const HICON icons[2] = {LoadIconW(SnapInInstance(), MAKEINTRESOURCEW(IDI_MAILBOX)),
                                   LoadIconW(SnapInInstance(), MAKEINTRESOURCEW(IDI_MAILBOX_DISABLED))};
    CDataObject* own = GetDataObject(dataObject);
    // CopyMailbox marks the data object as a copy before opening the sheet, which is how this call
    // tells the two cases apart.
    const bool copy = own && own->GetType() == CCT_MAILBOX_COPY;
    // A copy sheet edits a copy of the mailbox that its pages share; the
    // source stays as it is whatever the sheet does.
    std::shared_ptr<ADConfig> mailbox =
        copy ? std::shared_ptr<ADConfig>(std::make_shared<ADMailbox>(*m_pMailbox)) : m_pMailbox;
    CMMCPropertyPage* pages[] = {
        new CMailboxGeneral(mailbox, this, handle, icons[m_resultItem.nImage == 0 ? 0 : 1], !copy),
        new CMailboxRecipients(mailbox),
        new CMailboxAdvanced(mailbox),
        new CMailboxSchedule(mailbox),
    };
    return AddPropertyPages(callback, pages, static_cast<int>(std::size(pages)));
}

HRESULT CResultNode::CopyMailbox(IDataObject* dataObject) {
    CDataObject* own = GetDataObject(dataObject);
    if (!own || !m_pComponent) return E_UNEXPECTED;
    IConsole2* console = nullptr;
    m_pComponent->GetConsoleInterface(kViewInterfaceConsole, reinterpret_cast<void**>(&console));
    CString title, copy;
    m_pMailbox->GetString(u"adminDisplayName", title);
    copy.LoadString(IDS_COPY);
    // The sheet title is the mailbox name, a space and the IDS_COPY text.
    title += u" " + copy;
    own->SetType(CCT_MAILBOX_COPY);
    // The sheet opens without Apply and with help, for the marked data object and the view that
    // last selected this node.
    return OpenPropertySheet(console, title, true, own->GetCookie(), dataObject,
                             MMC_PSO_NOAPPLYNOW | MMC_PSO_HASHELP | MMC_PSO_NO_PROPTITLE,
                             static_cast<IComponent*>(m_pComponent), false);
}
