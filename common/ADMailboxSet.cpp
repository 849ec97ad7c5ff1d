#include "common/ADMailboxSet.h"

#include "common/ObjectNaming.h"

bool ADMailboxSet::LoadMailboxes() {
    m_mailboxes.RemoveAll();
    if (m_connector.m_sADsPath.IsEmpty() || FAILED(m_connector.Load(true))) return false;

    CComPtr<IADsContainer> container;
    if (FAILED(ADsGetObject(m_connector.m_sADsPath, IID_IADsContainer, reinterpret_cast<void**>(&container))))
        return false;
    IEnumVARIANT* children = nullptr;
    if (FAILED(ADsBuildEnumerator(container, &children))) return false;

    CComBSTR mailboxClass(kMailboxClass);
    for (;;) {
        CComVariant child;
        ULONG fetched = 0;
        if (ADsEnumerateNext(children, 1, &child, &fetched) != S_OK || fetched == 0) break;
        if (child.vt != VT_DISPATCH || !child.pdispVal) continue;
        CComQIPtr<IADs> ads(static_cast<IUnknown*>(child.pdispVal));
        if (!ads) continue;
        CComBSTR cls;
        if (FAILED(ads->get_Class(&cls)) || VarBstrCmp(cls, mailboxClass, LOCALE_USER_DEFAULT, 0) != VARCMP_EQ)
            continue;
        CComBSTR path;
        if (FAILED(ads->get_ADsPath(&path))) continue;
        ADMailbox mailbox(CString(path.m_str, static_cast<int>(path.Length())));
        if (SUCCEEDED(mailbox.Load(true))) m_mailboxes.Add(mailbox);
    }
    ADsFreeEnumerator(children);
    return true;
}
