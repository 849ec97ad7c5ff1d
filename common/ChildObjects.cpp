/*
 * Walks one directory container's children through ADSI and calls a visitor with the path of each
 * child whose class matches. Binding the container and building the enumerator are the only
 * failures returned. A child that is not a dispatch object, has no IADs interface, or whose class
 * or path cannot be read is skipped silently.
 */
#include "common/ChildObjects.h"

#include "platform/adsi/Adsi.h"
#include "platform/com/Com.h"

HRESULT ForEachChildOfClass(LPCWSTR containerPath, LPCWSTR className,
                            const std::function<void(const CString&)>& visit) {
    CComPtr<IADsContainer> container;
    HRESULT hr = ADsGetObject(containerPath, IID_IADsContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    IEnumVARIANT* children = nullptr;
    hr = ADsBuildEnumerator(container, &children);
    if (FAILED(hr)) return hr;

    CComBSTR wanted(className);
    for (;;) {
        CComVariant child;
        ULONG fetched = 0;
        // One child per fetch; any result other than S_OK, or an empty fetch, ends the walk.
        if (ADsEnumerateNext(children, 1, &child, &fetched) != S_OK || fetched == 0) break;
        if (child.vt != VT_DISPATCH || !child.pdispVal) continue;
        CComQIPtr<IADs> ads(static_cast<IUnknown*>(child.pdispVal));
        if (!ads) continue;
        // The class name is compared case-sensitively.
        CComBSTR cls;
        // Flags 0 in VarBstrCmp give an exact match, so a class differing only in case is passed
        // over.
        if (FAILED(ads->get_Class(&cls)) || VarBstrCmp(cls, wanted, LOCALE_USER_DEFAULT, 0) != VARCMP_EQ) continue;
        CComBSTR path;
        if (FAILED(ads->get_ADsPath(&path))) continue;
        // The path is copied with its BSTR length, not up to its first null.
        visit(CString(path.m_str, static_cast<int>(path.Length())));
    }
    ADsFreeEnumerator(children);
    return S_OK;
}
