// OLE data transfer and in-process servers: IDataObject with its FORMATETC/STGMEDIUM records,
// registered clipboard formats, GUID text forms, and class factories found
// through the registry (HKCR\CLSID\{...}\InprocServer32, then the library's
// DllGetClassObject). Used by the console snap-in and the console host.
// Failures are the HRESULTs OLE gives (E_OUTOFMEMORY, STG_E_MEDIUMFULL,
// REGDB_E_CLASSNOTREG, CO_E_DLLNOTFOUND ...).
#pragma once

#include "platform/com/ComBase.h"
#include "platform/com/Stream.h"

// ---- status codes ------------------------------------------------------------------
constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
constexpr HRESULT DV_E_TYMED = static_cast<HRESULT>(0x80040069u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);

// ---- data objects -----------------------------------------------------------------------
using CLIPFORMAT = WORD;
constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;
constexpr DWORD TYMED_FILE = 2;
constexpr DWORD TYMED_ISTREAM = 4;
constexpr DWORD DVASPECT_CONTENT = 1;

struct DVTARGETDEVICE;
struct FORMATETC {
    CLIPFORMAT cfFormat;
    DVTARGETDEVICE* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};
using LPFORMATETC = FORMATETC*;

struct STGMEDIUM {
    DWORD tymed;
    union {
        HGLOBAL hGlobal;
        LPOLESTR lpszFileName;
        IStream* pstm;
    };
    IUnknown* pUnkForRelease;
};
using LPSTGMEDIUM = STGMEDIUM*;
// Frees what the medium holds (a block, a stream) unless pUnkForRelease
// owns it, in which case that is released instead.
void ReleaseStgMedium(LPSTGMEDIUM medium);

struct IEnumFORMATETC;
struct IAdviseSink;
struct IEnumSTATDATA;

struct IDataObject : IUnknown {
    static constexpr IID kIid = {0x0000010e, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    STDMETHOD(GetData)(FORMATETC* format, STGMEDIUM* medium) PURE;
    STDMETHOD(GetDataHere)(FORMATETC* format, STGMEDIUM* medium) PURE;
    STDMETHOD(QueryGetData)(FORMATETC* format) PURE;
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC* in, FORMATETC* out) PURE;
    STDMETHOD(SetData)(FORMATETC* format, STGMEDIUM* medium, BOOL release) PURE;
    STDMETHOD(EnumFormatEtc)(DWORD direction, IEnumFORMATETC** enumerator) PURE;
    STDMETHOD(DAdvise)(FORMATETC* format, DWORD advf, IAdviseSink* sink, DWORD* connection) PURE;
    STDMETHOD(DUnadvise)(DWORD connection) PURE;
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA** enumerator) PURE;
};
using LPDATAOBJECT = IDataObject*;
inline constexpr IID IID_IDataObject = IDataObject::kIid;

namespace plat::com {
// A data object that only gives data (GetData, GetDataHere): every other
// method answers E_NOTIMPL. Derive with ComObject<DataObjectBase>.
struct DataObjectBase : IDataObject {
    STDMETHOD(QueryGetData)(FORMATETC*) override { return E_NOTIMPL; }
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    STDMETHOD(SetData)(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(EnumFormatEtc)(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    STDMETHOD(DAdvise)(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(DUnadvise)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA**) override { return E_NOTIMPL; }
};
}  // namespace plat::com

// Registered formats are 0xC000 to 0xFFFF. The id is a function of the
// name, compared without regard to case, so that every module of the
// process (each holds its own copy of this layer) gets the same id for the
// same name, as the system-wide table gives on Windows. Zero on a null or
// empty name.
UINT RegisterClipboardFormatW(LPCWSTR name);
// The name a format was registered under in this module; 0 when unknown.
int GetClipboardFormatNameW(UINT format, LPWSTR buffer, int bufferMax);

using LPCLSID = CLSID*;

// ---- GUID text ----------------------------------------------------------------------------
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int bufferMax);
// The same text in task memory (the caller frees it with CoTaskMemFree).
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
// Accepts the braced form in either case; CO_E_CLASSSTRING otherwise.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);

// ---- class factories -------------------------------------------------------------------------
struct IClassFactory : IUnknown {
    static constexpr IID kIid = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) PURE;
    STDMETHOD(LockServer)(BOOL lock) PURE;
};
inline constexpr IID IID_IClassFactory = IClassFactory::kIid;

using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();

// The class object of an in-process server registered under
// HKCR\CLSID\{clsid}\InprocServer32: its library is loaded (kept loaded for
// the process's life, as the console keeps its snap-ins) and asked through
// its DllGetClassObject. CoCreateInstance tries the classes registered in
// this module first and then this.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID reserved, REFIID riid, LPVOID* ppv);
