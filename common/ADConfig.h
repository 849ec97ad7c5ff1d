// The cached copy of one directory object of the system (a connector or a
// POP3 mailbox): identity, dates and the attributes its class lists, kept
// as an ordered map from attribute name to VARIANT. The service loads and
// reads; the console also edits and saves. Directory failures are returned
// as the ADSI HRESULT; getters never throw and leave the caller's default
// in place when the attribute is absent or of another type.
#pragma once

#include "platform/adsi/Adsi.h"
#include "platform/collections/Collections.h"
#include "platform/com/Com.h"
#include "platform/strings/Strings.h"
#include "platform/time/Time.h"

class ADConfig {
public:
    explicit ADConfig(LPCWSTR adsPath);
    ADConfig(const ADConfig& other);
    ADConfig& operator=(const ADConfig& other);
    virtual ~ADConfig();

    // The class's attribute names, a null-terminated array; the order of
    // loading and of the Put and clear calls on save.
    virtual const LPCWSTR* GetAttributeNames() const = 0;

    // Binds the object and reads its name, dates and GUID; with attributes
    // also every listed attribute the object holds (the map is rebuilt).
    HRESULT Load(bool withAttributes);
    // enabledOnly: writes "Enabled" alone (cleared when absent here);
    // otherwise every listed attribute, clearing those absent here.
    HRESULT Save(bool enabledOnly);
    // Writes through an object already bound or just created: present
    // attributes are put, absent ones cleared unless keepAbsent; nothing is
    // committed unless every put succeeded (E_FAIL when none is present).
    HRESULT SaveAttributes(IADs* object, bool keepAbsent);

    // Setters change the map only.
    void SetValue(LPCWSTR name, const VARIANT& value);
    void SetBinary(LPCWSTR name, const BYTE* bytes, DWORD count);
    // The text in the thread's ANSI code page, without a terminating zero.
    void SetBinaryString(LPCWSTR name, LPCWSTR text);
    bool ClearValue(LPCWSTR name);

    // Getters: true when the attribute is present (and, for the typed ones,
    // of the expected type); otherwise false with the output untouched.
    // value must hold a valid VARIANT (it is cleared first).
    bool GetValue(LPCWSTR name, VARIANT* value) const;
    bool GetBool(LPCWSTR name, bool& value) const;       // VT_BOOL
    bool GetLong(LPCWSTR name, LONG& value) const;       // VT_I4
    bool GetString(LPCWSTR name, CString& value) const;  // VT_BSTR
    // A VT_ARRAY|VT_VARIANT copy of a multi-valued attribute, or a
    // one-element array holding a single value. array must hold a valid
    // VARIANT; it is replaced. An array of other elements gives false.
    bool GetArray(LPCWSTR name, VARIANT* array) const;
    // A byte array of exactly length bytes.
    bool GetBinary(LPCWSTR name, BYTE* buffer, DWORD length) const;
    // Each byte of a byte array as the character of the same value.
    bool GetBinaryString(LPCWSTR name, CString& value) const;

    CString m_sGUID;            // 32 hexadecimal digits once loaded
    COleDateTime m_dtCreated;   // "createTimeStamp"
    COleDateTime m_dtModified;  // "modifyTimeStamp"
    CString m_sADsPath;         // "LDAP://..."
    CString m_sName;            // "cn"

private:
    // Index of the name in the map (exact, case-sensitive), or -1.
    INT_PTR Find(LPCWSTR name) const;
    const VARIANT* Stored(LPCWSTR name) const;

    CStringArray m_keys;
    CArray<CComVariant> m_values;
};
