/*
 * Reads a file's version resource into one owned buffer and answers questions about its fixed
 * record, translation table and string tables. Load fills the buffer; the fixed-record and
 * translation pointers point into it and are only valid until the next Clear or Load. The current
 * language and code page select which string table GetString reads, and SetTranslation switches
 * them.
 */
#include "SnapIn/CModuleVersionInfo.h"

#include <new>

// Returns every field to its initial value and releases the buffer, which also makes the pointers
// into it null.
void CModuleVersionInfo::Clear() {
    m_wLanguage = 0;
    m_wCodePage = 1252;
    m_pData.reset();
    m_pTranslations = nullptr;
    m_dwTranslationCount = 0;
    m_pFixedInfo = nullptr;
}

bool CModuleVersionInfo::Load(LPCWSTR filePath) {
    // A failed Load therefore leaves the object in the cleared state.
    Clear();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(filePath, &handle);
    if (size == 0) return false;
    // The buffer is only kept once the fixed record has been found, so failure at any step keeps
    // nothing.
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[size]);
    if (!data || !GetFileVersionInfoW(filePath, handle, size, data.get())) return false;
    LPVOID fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.get(), u"\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO)) return false;
    m_pData = std::move(data);
    m_pFixedInfo = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    LPVOID pairs = nullptr;
    // Each translation entry is two WORDs, 4 bytes; more than 3 bytes means at least one entry,
    // and 8 bytes give a count of 2. Without a table the defaults from Clear stay.
    if (VerQueryValueW(m_pData.get(), u"\\VarFileInfo\\Translation", &pairs, &length) && length > 3) {
        m_pTranslations = static_cast<const WORD*>(pairs);
        m_dwTranslationCount = length / 4;
        m_wLanguage = m_pTranslations[0];
        m_wCodePage = m_pTranslations[1];
    }
    return true;
}

CString CModuleVersionInfo::GetString(LPCWSTR key) const {
    if (!m_pData || !key) return CString();
    CString subBlock;
    // Language and code page form the eight hex digits of the sub-block: language 0x0409 with code
    // page 0x04b0 gives "\StringFileInfo\040904b0\" followed by the key.
    subBlock.Format(u"\\StringFileInfo\\%04x%04x\\%s", m_wLanguage, m_wCodePage, key);
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(m_pData.get(), subBlock, &value, &length) || !value) return CString();
    return CString(static_cast<LPCWSTR>(value));
}

FILETIME CModuleVersionInfo::GetFileDate() const {
    FILETIME t{};
    if (m_pFixedInfo) {
        t.dwLowDateTime = m_pFixedInfo->dwFileDateLS;
        t.dwHighDateTime = m_pFixedInfo->dwFileDateMS;
    }
    return t;
}

ULONGLONG CModuleVersionInfo::GetFileVersion64() const {
    if (!m_pFixedInfo) return 0;
    // The most significant DWORD becomes the upper 32 bits, so versions compare correctly as
    // numbers.
    return (ULONGLONG{m_pFixedInfo->dwFileVersionMS} << 32) | m_pFixedInfo->dwFileVersionLS;
}

ULONGLONG CModuleVersionInfo::GetProductVersion64() const {
    if (!m_pFixedInfo) return 0;
    return (ULONGLONG{m_pFixedInfo->dwProductVersionMS} << 32) | m_pFixedInfo->dwProductVersionLS;
}

DWORD CModuleVersionInfo::GetTranslation(DWORD index) const {
    if (index >= m_dwTranslationCount) return 0;
    // Entry n occupies WORDs 2n and 2n+1; index 1 reads WORDs 2 and 3.
    return m_pTranslations[2 * index] | (DWORD{m_pTranslations[2 * index + 1]} << 16);
}

bool CModuleVersionInfo::SetTranslation(DWORD index) {
    if (index >= m_dwTranslationCount) return false;
    m_wLanguage = m_pTranslations[2 * index];
    m_wCodePage = m_pTranslations[2 * index + 1];
    return true;
}
