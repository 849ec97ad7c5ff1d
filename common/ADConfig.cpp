/*
 * Implements the cached directory object. Load binds the ADSI object at m_sADsPath, reads cn, the
 * two timestamps and the GUID, and can then rebuild the parallel m_keys and m_values arrays from
 * the names that GetAttributeNames lists. The setters and getters work only on those arrays. Save
 * and SaveAttributes write them back and commit with SetInfo. The arrays always share length and
 * index, and Find scans m_keys linearly, so each lookup costs one comparison per stored attribute.
 */
#include "common/ADConfig.h"

#include <cstring>
#include <vector>

namespace {

// A value read for a date field: VT_DATE as it is, anything else converted;
// a failed conversion leaves the date invalid.
void TakeDate(const VARIANT& v, COleDateTime& date) {
    // A VT_DATE value is taken as it is. Any other type, such as a string, goes through
    // VariantChangeType, and a failure marks the date invalid rather than keeping its old value.
    if (v.vt == VT_DATE) {
        date = COleDateTime(v.date);
        return;
    }
    CComVariant converted;
    if (SUCCEEDED(VariantChangeType(&converted, &v, 0, VT_DATE))) {
        date = COleDateTime(converted.date);
    } else {
        date.SetStatus(COleDateTime::invalid);
    }
}

// Both the exact type and a non-null parray are required, because GetBinary and GetBinaryString
// read rgsabound[0] and pvData without further checks.
bool IsByteArray(const VARIANT* v) { return v && v->vt == (VT_ARRAY | VT_UI1) && v->parray; }

}  // namespace

ADConfig::ADConfig(LPCWSTR adsPath) : m_sADsPath(adsPath) {}

ADConfig::ADConfig(const ADConfig& other) = default;

ADConfig& ADConfig::operator=(const ADConfig& other) = default;

ADConfig::~ADConfig() = default;

// A null name always gives -1, so every getter reports a null name as absent.
INT_PTR ADConfig::Find(LPCWSTR name) const {
    if (!name) return -1;
    for (INT_PTR i = 0; i < m_keys.GetSize(); ++i)
        if (m_keys[i] == name) return i;
    return -1;
}

const VARIANT* ADConfig::Stored(LPCWSTR name) const {
    INT_PTR i = Find(name);
    return i < 0 ? nullptr : &m_values[i];
}

// ---- directory ---------------------------------------------------------------------

HRESULT ADConfig::Load(bool withAttributes) {
    CComPtr<IADs> ads;
    HRESULT hr = ADsGetObject(m_sADsPath, IID_IADs, reinterpret_cast<void**>(&ads));
    if (FAILED(hr)) return hr;

    // All three identity attributes are fetched into the object's cache in one GetInfoEx call
    // before the Gets below read them.
    const LPCWSTR identity[] = {u"cn", u"createTimeStamp", u"modifyTimeStamp"};
    CComVariant names;
    ADsBuildVarArrayStr(identity, 3, &names);
    hr = ads->GetInfoEx(names, 0);
    if (FAILED(hr)) return hr;

    CComVariant v;
    hr = ads->Get(u"cn", &v);
    if (FAILED(hr)) return hr;
    CComVariant text;
    // If cn cannot be turned into a BSTR, m_sName keeps whatever it held before.
    if (SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR)))
        m_sName = CString(text.bstrVal, SysStringLen(text.bstrVal));
    // v is cleared before each reuse so the previous value is freed before Get writes into it.
    v.Clear();
    hr = ads->Get(u"createTimeStamp", &v);
    if (FAILED(hr)) return hr;
    TakeDate(v, m_dtCreated);
    v.Clear();
    hr = ads->Get(u"modifyTimeStamp", &v);
    if (FAILED(hr)) return hr;
    TakeDate(v, m_dtModified);
    CComBSTR guid;
    hr = ads->get_GUID(&guid);
    if (FAILED(hr)) return hr;
    m_sGUID = CString(guid.m_str, static_cast<int>(guid.Length()));

    if (!withAttributes) return hr;
    // The map is emptied only after the identity reads succeed; if a later Get fails, it holds
    // just the attributes read so far.
    m_keys.RemoveAll();
    m_values.RemoveAll();
    for (const LPCWSTR* name = GetAttributeNames(); name && *name; ++name) {
        CComVariant value;
        hr = ads->Get(*name, &value);
        // hr is reset here so that an absent last attribute does not leave Load returning an
        // error.
        if (hr == E_ADS_PROPERTY_NOT_FOUND) {
            hr = S_OK;  // the object has no value for it
            continue;
        }
        if (FAILED(hr)) return hr;
        m_keys.Add(*name);
        m_values.Add(value);
    }
    return hr;
}

HRESULT ADConfig::Save(bool enabledOnly) {
    CComPtr<IADs> ads;
    HRESULT hr = ADsGetObject(m_sADsPath, IID_IADs, reinterpret_cast<void**>(&ads));
    if (FAILED(hr)) return hr;
    // A full save clears in the directory every listed attribute that this map lacks.
    if (!enabledOnly) return SaveAttributes(ads, false);
    if (const VARIANT* enabled = Stored(u"Enabled")) {
        hr = ads->Put(u"Enabled", *enabled);
    } else {
        // The clear's result is not checked; hr keeps ADsGetObject's success, so SetInfo still
        // commits it.
        ads->PutEx(ADS_PROPERTY_CLEAR, u"Enabled", CComVariant());
    }
    if (SUCCEEDED(hr)) hr = ads->SetInfo();
    return hr;
}

HRESULT ADConfig::SaveAttributes(IADs* object, bool keepAbsent) {
    if (!object) return E_POINTER;
    // With no listed attribute stored, no Put runs, hr stays E_FAIL and SetInfo is skipped, so any
    // clears issued are not committed.
    HRESULT hr = E_FAIL;
    for (const LPCWSTR* name = GetAttributeNames(); name && *name; ++name) {
        if (const VARIANT* value = Stored(*name)) {
            hr = object->Put(*name, *value);
            // The first failed Put ends the loop, and SetInfo is then skipped.
            if (FAILED(hr)) break;
        } else if (!keepAbsent) {
            object->PutEx(ADS_PROPERTY_CLEAR, *name, CComVariant());
        }
    }
    if (SUCCEEDED(hr)) hr = object->SetInfo();
    return hr;
}

// ---- setters -------------------------------------------------------------------------

void ADConfig::SetValue(LPCWSTR name, const VARIANT& value) {
    if (!name) return;
    INT_PTR i = Find(name);
    if (i >= 0) {
        // An existing key keeps its position; a new one is appended, so the order is insertion
        // order.
        m_values[i] = value;
    } else {
        m_keys.Add(name);
        m_values.Add(CComVariant(value));
    }
}

void ADConfig::SetBinary(LPCWSTR name, const BYTE* bytes, DWORD count) {
    CComVariant v;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, count);
    if (!v.parray) return;
    // vt is set only once parray is known to be non-null; count 0 gives an empty byte array.
    v.vt = VT_ARRAY | VT_UI1;
    if (count && bytes) std::memcpy(v.parray->pvData, bytes, count);
    SetValue(name, v);
}

void ADConfig::SetBinaryString(LPCWSTR name, LPCWSTR text) {
    int chars = text ? static_cast<int>(std::char_traits<WCHAR>::length(text)) : 0;
    std::vector<char> bytes(static_cast<size_t>(chars) + 1);
    // Output is capped at chars bytes. If the call returns 0, an empty byte array is stored; "abc"
    // stores 3 bytes.
    int n = chars ? WideCharToMultiByte(CP_THREAD_ACP, 0, text, chars, bytes.data(), chars, nullptr, nullptr) : 0;
    SetBinary(name, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(n > 0 ? n : 0));
}

bool ADConfig::ClearValue(LPCWSTR name) {
    INT_PTR i = Find(name);
    if (i < 0) return false;
    // Both arrays lose the same index, so keys and values stay aligned.
    m_keys.RemoveAt(i);
    m_values.RemoveAt(i);
    return true;
}

// ---- getters ---------------------------------------------------------------------------

bool ADConfig::GetValue(LPCWSTR name, VARIANT* value) const {
    const VARIANT* v = Stored(name);
    if (!v || !value) return false;
    return SUCCEEDED(VariantCopy(value, v));
}

bool ADConfig::GetBool(LPCWSTR name, bool& value) const {
    const VARIANT* v = Stored(name);
    if (!v || v->vt != VT_BOOL) return false;
    // Any nonzero boolVal counts as true, not only VARIANT_TRUE.
    value = v->boolVal != 0;
    return true;
}

bool ADConfig::GetLong(LPCWSTR name, LONG& value) const {
    const VARIANT* v = Stored(name);
    // VT_INT is accepted too and read through lVal.
    if (!v || (v->vt != VT_I4 && v->vt != VT_INT)) return false;
    value = v->lVal;
    return true;
}

bool ADConfig::GetString(LPCWSTR name, CString& value) const {
    const VARIANT* v = Stored(name);
    if (!v || v->vt != VT_BSTR) return false;
    // The length comes from SysStringLen, so embedded zero characters are kept.
    value = CString(v->bstrVal, static_cast<int>(SysStringLen(v->bstrVal)));
    return true;
}

bool ADConfig::GetArray(LPCWSTR name, VARIANT* array) const {
    const VARIANT* v = Stored(name);
    if (!v || !array) return false;
    CComVariant out;
    // A multi-valued VT_VARIANT array is copied whole. A single value, for example one BSTR, is
    // wrapped as element 0 of a new one-element array.
    if (v->vt & VT_ARRAY) {
        if (v->vt != (VT_ARRAY | VT_VARIANT) || FAILED(VariantCopy(&out, v))) return false;
    } else {
        out.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        if (!out.parray) return false;
        out.vt = VT_ARRAY | VT_VARIANT;
        LONG index = 0;
        if (FAILED(SafeArrayPutElement(out.parray, &index, const_cast<VARIANT*>(v)))) return false;
    }
    // Detach hands the built array to the caller.
    return SUCCEEDED(out.Detach(array));
}

bool ADConfig::GetBinary(LPCWSTR name, BYTE* buffer, DWORD length) const {
    const VARIANT* v = Stored(name);
    if (!IsByteArray(v) || !buffer) return false;
    // Only the first dimension's count is compared, so the length must match exactly.
    if (v->parray->rgsabound[0].cElements != length) return false;
    if (length) std::memcpy(buffer, v->parray->pvData, length);
    return true;
}

bool ADConfig::GetBinaryString(LPCWSTR name, CString& value) const {
    const VARIANT* v = Stored(name);
    if (!IsByteArray(v)) return false;
    const BYTE* bytes = static_cast<const BYTE*>(v->parray->pvData);
    std::u16string text;
    // Each byte is widened to the character of the same value. ASCII stored by SetBinaryString
    // reads back unchanged, and byte 0xE9 becomes U+00E9.
    for (ULONG i = 0; i < v->parray->rgsabound[0].cElements; ++i) text.push_back(static_cast<WCHAR>(bytes[i]));
    value = CString(std::move(text));
    return true;
}
