// Public header of the MIME family: the Windows MIME message objects over
// GMime 3. A message loads any byte string from a stream (bytes GMime cannot
// structure give a message without headers or parts) and keeps its own copy,
// so HandsOffStorage never needs the stream again. Header properties and
// header rows are the raw values, unfolded, encoded words left as they are;
// the address table's display format is "display" <address> (or <address>
// alone) joined by ", ". Texts handed out are allocated with CoTaskMemAlloc.
#pragma once

#include "platform/com/ComBase.h"
#include "platform/com/Variant.h"
#include "platform/mime/Stream.h"

// ---- property values -------------------------------------------------------------------
struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LPSTR pszVal;
        LPWSTR pwszVal;
        ULONG ulVal;
        LONG lVal;
        ULARGE_INTEGER uhVal;
        FILETIME filetime;
    };
};
using LPPROPVARIANT = PROPVARIANT*;
inline void PropVariantInit(PROPVARIANT* pv) { *pv = PROPVARIANT{}; }

// ---- handles and ids ---------------------------------------------------------------------
struct HBODY__;
using HBODY = HBODY__*;
using LPHBODY = HBODY*;
#define HBODY_ROOT (reinterpret_cast<HBODY>(static_cast<ULONG_PTR>(0xffffffffu)))
struct HHEADERROW__;
using HHEADERROW = HHEADERROW__*;
using LPHHEADERROW = HHEADERROW*;

// A property id passed where a property name is expected.
#define PIDTOSTR(pid) (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(pid)))
#define STRTOPID(str) (static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(str)))
#define ISPIDSTR(str) (reinterpret_cast<ULONG_PTR>(str) < 0x10000)

enum MIMEPROPID : DWORD {
    PID_HDR_SUBJECT = 5,
    PID_HDR_FROM = 6,
    PID_HDR_DATE = 12,
    PID_HDR_MESSAGEID = 18,
    PID_HDR_TO = 25,
    PID_HDR_CC = 26,
};

enum IMSGBODYTYPE : DWORD { IBT_SECURE = 0, IBT_ATTACHMENT = 1, IBT_EMPTY = 2, IBT_CSETTAGGED = 3, IBT_AUTOATTACH = 4 };

enum ENCODINGTYPE : DWORD {
    IET_BINARY = 0,
    IET_BASE64 = 1,
    IET_UUENCODE = 2,
    IET_QP = 3,
    IET_7BIT = 4,
    IET_8BIT = 5,
    IET_INETCSET = 6,
    IET_UNICODE = 7,
    IET_RFC1522 = 8,
    IET_ENCODED = 9,
    IET_CURRENT = 10,
    IET_UNKNOWN = 11,
    IET_BINHEX40 = 12,
};

// Address types: a bit each, combined by the callers.
constexpr DWORD IAT_FROM = 0x00000001;
constexpr DWORD IAT_SENDER = 0x00000002;
constexpr DWORD IAT_TO = 0x00000004;
constexpr DWORD IAT_CC = 0x00000008;
constexpr DWORD IAT_BCC = 0x00000010;
constexpr DWORD IAT_REPLYTO = 0x00000020;
constexpr DWORD IAT_ALL = 0xFFFFFFFF;

enum ADDRESSFORMAT : DWORD { AFT_DISPLAY_FRIENDLY = 0, AFT_DISPLAY_EMAIL = 1, AFT_DISPLAY_BOTH = 2 };

// The header table's search state: the name to find; dwReserved is the
// position of the next row to look at.
struct FINDHEADER {
    LPCSTR pszHeader;
    DWORD dwReserved;
};
using LPFINDHEADER = FINDHEADER*;

// Failure codes of the MIME objects (facility 12).
constexpr HRESULT MIME_E_NOT_FOUND = static_cast<HRESULT>(0x800CCE66u);
constexpr HRESULT MIME_E_NO_DATA = static_cast<HRESULT>(0x800CCE05u);
constexpr HRESULT MIME_E_INVALID_HANDLE = static_cast<HRESULT>(0x800CCE0Au);
constexpr HRESULT MIME_E_VARTYPE_NO_CONVERT = static_cast<HRESULT>(0x800CCE42u);
constexpr HRESULT MIME_E_NOT_INITIALIZED = static_cast<HRESULT>(0x800CCE2Cu);

// ---- interfaces ------------------------------------------------------------------------------
struct IPersist : IUnknown {
    static constexpr IID kIid = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
};

struct IPersistStreamInit : IPersist {
    static constexpr IID kIid = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
    using Base = IPersist;
    // Reads the stream to its end and parses what it read.
    STDMETHOD(Load)(LPSTREAM pStm) PURE;
    STDMETHOD(InitNew)() PURE;
};

// One body (part) of a loaded message.
struct IMimeBody : IUnknown {
    static constexpr IID kIid = {0xC558834C, 0x7F86, 0x11D0, {0x82, 0x52, 0x00, 0xC0, 0x4F, 0xD8, 0x5A, 0xB4}};
    // The body's file name (Content-Disposition filename, else the
    // Content-Type name); MIME_E_NO_DATA when it has none.
    STDMETHOD(GetDisplayName)(LPSTR* ppszDisplay) PURE;
    // The Content-Transfer-Encoding in the message (7bit when none is named).
    STDMETHOD(GetCurrentEncoding)(ENCODINGTYPE* pietEncoding) PURE;
    // The size of the body's content in that encoding: for its current
    // encoding, the bytes the message holds; MIME_E_NO_DATA for another one.
    STDMETHOD(GetEstimatedSize)(ENCODINGTYPE ietEncoding, ULONG* pcbSize) PURE;
};

// The addresses of a message's address headers.
struct IMimeAddressTable : IUnknown {
    static constexpr IID kIid = {0xC558834A, 0x7F86, 0x11D0, {0x82, 0x52, 0x00, 0xC0, 0x4F, 0xD8, 0x5A, 0xB4}};
    // The addresses of the types (IAT_ bits; in the order From, Sender, To,
    // Cc, Bcc, Reply-To, each in message order), group members included.
    // MIME_E_NO_DATA when there is none.
    STDMETHOD(GetFormat)(DWORD dwAdrType, ADDRESSFORMAT format, LPSTR* ppszFormat) PURE;
};

// The header rows of a body, in message order (topmost first).
struct IMimeHeaderTable : IUnknown {
    static constexpr IID kIid = {0xFD853CD1, 0x7F86, 0x11D0, {0x82, 0x52, 0x00, 0xC0, 0x4F, 0xD8, 0x5A, 0xB4}};
    // The first (next) row whose name matches pszHeader without regard to
    // case; MIME_E_NOT_FOUND when there is none (more).
    STDMETHOD(FindFirst)(LPFINDHEADER pFindHeader, LPHHEADERROW phRow) PURE;
    STDMETHOD(FindNext)(LPFINDHEADER pFindHeader, LPHHEADERROW phRow) PURE;
    // The row's raw value, unfolded, without the blanks after the colon and
    // without its line end; pcchData (optional) gets its length.
    STDMETHOD(GetRowData)(HHEADERROW hRow, DWORD dwFlags, LPSTR* ppszData, ULONG* pcchData) PURE;
};

struct IMimeMessageTree : IPersistStreamInit {
    static constexpr IID kIid = {0xFD853CD4, 0x7F86, 0x11D0, {0x82, 0x52, 0x00, 0xC0, 0x4F, 0xD8, 0x5A, 0xB4}};
    using Base = IPersistStreamInit;
    // The message keeps its own copy from the load on, so this never fails
    // for a loaded message.
    STDMETHOD(HandsOffStorage)() PURE;
    // A new read-only stream over the loaded bytes, unchanged, with its own
    // position (the bytes are not copied).
    STDMETHOD(GetMessageSource)(IStream** ppStream, DWORD dwFlags) PURE;
    // IID_IMimeBody for any body; IID_IMimeAddressTable and
    // IID_IMimeHeaderTable for HBODY_ROOT (the header table also for any
    // body).
    STDMETHOD(BindToObject)(HBODY hBody, REFIID riid, void** ppvObject) PURE;
    // S_OK when the body is of the type, S_FALSE when not.
    STDMETHOD(IsBodyType)(HBODY hBody, IMSGBODYTYPE bodytype) PURE;
};

struct IMimeMessage : IMimeMessageTree {
    static constexpr IID kIid = {0xFD853CD5, 0x7F86, 0x11D0, {0x82, 0x52, 0x00, 0xC0, 0x4F, 0xD8, 0x5A, 0xB4}};
    using Base = IMimeMessageTree;
    // A root header by property id (PIDTOSTR) or by name; asked for as
    // VT_LPSTR (VT_EMPTY is taken as VT_LPSTR). MIME_E_NOT_FOUND when the
    // message lacks it.
    STDMETHOD(GetProp)(LPCSTR pszName, DWORD dwFlags, LPPROPVARIANT pValue) PURE;
    // The leaf bodies other than the message's first text body, in message
    // order, as an array from CoTaskMemAlloc (null with a count of 0 when
    // there is none).
    STDMETHOD(GetAttachments)(ULONG* pcAttach, LPHBODY* pprghAttach) PURE;
};
using LPMIMEMESSAGE = IMimeMessage*;

inline constexpr IID IID_IPersist = IPersist::kIid;
inline constexpr IID IID_IPersistStreamInit = IPersistStreamInit::kIid;
inline constexpr IID IID_IMimeBody = IMimeBody::kIid;
inline constexpr IID IID_IMimeAddressTable = IMimeAddressTable::kIid;
inline constexpr IID IID_IMimeHeaderTable = IMimeHeaderTable::kIid;
inline constexpr IID IID_IMimeMessageTree = IMimeMessageTree::kIid;
inline constexpr IID IID_IMimeMessage = IMimeMessage::kIid;

// The MIME message class, created in process with CoCreateInstance. It is
// defined beside the class's registration, so a program that names it
// links the registration in.
extern const CLSID CLSID_IMimeMessage;

namespace plat::mime {
// Registers the message class with CoCreateInstance (done once, also by
// the first use of this family; safe to call again).
void RegisterMessageClass();
}  // namespace plat::mime
