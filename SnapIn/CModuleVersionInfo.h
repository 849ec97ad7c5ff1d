// The version resource of a library file: its fixed record, its
// translation table and its string tables. The snap-in keeps one,
// VersionInfo, loaded at start-up; registration, the About object, captions
// and menu texts read it. Load fails for a file without a version resource
// or without its fixed record; a missing string is empty.
#pragma once

#include <memory>

#include "platform/strings/Strings.h"
#include "platform/version/Version.h"

class CModuleVersionInfo {
public:
    CModuleVersionInfo() = default;
    CModuleVersionInfo(const CModuleVersionInfo&) = delete;
    CModuleVersionInfo& operator=(const CModuleVersionInfo&) = delete;

    void Clear();
    bool Load(LPCWSTR filePath);
    // The string of the current language and code page; empty when absent.
    CString GetString(LPCWSTR key) const;

    CString GetCompanyName() const { return GetString(u"CompanyName"); }
    CString GetFileDescription() const { return GetString(u"FileDescription"); }
    CString GetFileVersion() const { return GetString(u"FileVersion"); }
    CString GetInternalName() const { return GetString(u"InternalName"); }
    CString GetLegalCopyright() const { return GetString(u"LegalCopyright"); }
    CString GetOriginalFilename() const { return GetString(u"OriginalFilename"); }
    CString GetProductName() const { return GetString(u"Productname"); }
    CString GetProductVersion() const { return GetString(u"ProductVersion"); }
    CString GetComments() const { return GetString(u"Comments"); }
    CString GetLegalTrademarks() const { return GetString(u"LegalTrademarks"); }
    CString GetPrivateBuild() const { return GetString(u"PrivateBuild"); }
    CString GetSpecialBuild() const { return GetString(u"SpecialBuild"); }

    const VS_FIXEDFILEINFO* GetFixedInfo() const { return m_pFixedInfo; }
    DWORD GetFileFlagsMask() const { return m_pFixedInfo ? m_pFixedInfo->dwFileFlagsMask : 0; }
    DWORD GetFileFlags() const { return m_pFixedInfo ? m_pFixedInfo->dwFileFlags : 0; }
    DWORD GetFileOS() const { return m_pFixedInfo ? m_pFixedInfo->dwFileOS : 0; }
    DWORD GetFileType() const { return m_pFixedInfo ? m_pFixedInfo->dwFileType : 0; }
    DWORD GetFileSubtype() const { return m_pFixedInfo ? m_pFixedInfo->dwFileSubtype : 0; }
    FILETIME GetFileDate() const;
    ULONGLONG GetFileVersion64() const;
    ULONGLONG GetProductVersion64() const;

    DWORD GetTranslationCount() const { return m_dwTranslationCount; }
    // The pair at an index as language (low word) and code page (high word);
    // 0 when out of range.
    DWORD GetTranslation(DWORD index) const;
    bool SetTranslation(DWORD index);

    WORD GetLanguage() const { return m_wLanguage; }
    WORD GetCodePage() const { return m_wCodePage; }

private:
    WORD m_wLanguage = 0;
    WORD m_wCodePage = 1252;
    std::unique_ptr<BYTE[]> m_pData;
    const WORD* m_pTranslations = nullptr;
    DWORD m_dwTranslationCount = 0;
    const VS_FIXEDFILEINFO* m_pFixedInfo = nullptr;
};
