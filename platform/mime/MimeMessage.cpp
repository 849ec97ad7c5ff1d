// The message class and the objects bound from it: body, address table and
// header table, each holding the parsed document.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/mime/MimeDocument.h"

namespace plat::mime {
namespace {

using DocPtr = std::shared_ptr<const MimeDocument>;

// The most a message may hold: a larger stream is refused, not truncated.
constexpr size_t kMaxMessageBytes = 1024u * 1024 * 1024;

// A task-allocator copy of the text; E_OUTOFMEMORY when none can be made.
HRESULT CopyText(const std::string& text, LPSTR* out) {
    // A null out-pointer returns E_POINTER and nothing is allocated. On success the caller owns
    // the buffer and frees it with CoTaskMemFree. The extra byte holds the terminator, so an empty
    // string still yields a one-byte buffer holding only '\0'.
    if (!out) return E_POINTER;
    *out = static_cast<LPSTR>(CoTaskMemAlloc(text.size() + 1));
    // *out stays null here, so a caller never sees a half-made buffer.
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text.data(), text.size());
    (*out)[text.size()] = '\0';
    return S_OK;
}

// The header names that the property ids stand for.
const char* PropertyName(DWORD pid) {
    // Any id not listed gives null, which GetProp reports as MIME_E_NOT_FOUND.
    switch (pid) {
        case PID_HDR_SUBJECT: return "Subject";
        case PID_HDR_FROM: return "From";
        case PID_HDR_DATE: return "Date";
        case PID_HDR_MESSAGEID: return "Message-ID";
        case PID_HDR_TO: return "To";
        case PID_HDR_CC: return "Cc";
        default: return nullptr;
    }
}

// A view of one body of the shared document, chosen by index. Holding the DocPtr keeps that
// document alive even after the message loads another one. The index is not checked here:
// BindToObject validates it through BodyIndex before it constructs the view.
class MimeBody final : public plat::com::ComObject<IMimeBody> {
public:
    MimeBody(DocPtr doc, size_t index) : m_doc(std::move(doc)), m_index(index) {}

    STDMETHODIMP GetDisplayName(LPSTR* ppszDisplay) override {
        if (!ppszDisplay) return E_POINTER;
        *ppszDisplay = nullptr;
        const MimeBodyInfo& b = m_doc->bodies[m_index];
        // A body flagged as having a file name but holding an empty one counts as no data, and the
        // out-pointer stays null.
        if (!b.hasFileName || b.fileName.empty()) return MIME_E_NO_DATA;
        return CopyText(b.fileName, ppszDisplay);
    }
    STDMETHODIMP GetCurrentEncoding(ENCODINGTYPE* pietEncoding) override {
        if (!pietEncoding) return E_POINTER;
        *pietEncoding = m_doc->bodies[m_index].encoding;
        return S_OK;
    }
    STDMETHODIMP GetEstimatedSize(ENCODINGTYPE ietEncoding, ULONG* pcbSize) override {
        if (!pcbSize) return E_POINTER;
        *pcbSize = 0;
        const MimeBodyInfo& b = m_doc->bodies[m_index];
        // Only the body's stored encoding has a known size. IET_CURRENT means that same encoding.
        // Any other encoding gives MIME_E_NO_DATA with *pcbSize left at 0; no converted size is
        // estimated.
        if (ietEncoding != b.encoding && ietEncoding != IET_CURRENT) return MIME_E_NO_DATA;
        *pcbSize = b.size;
        return S_OK;
    }

private:
    DocPtr m_doc;
    size_t m_index;
};

// Addresses of the whole message. BindToObject hands this table out only for the root body.
class MimeAddressTable final : public plat::com::ComObject<IMimeAddressTable> {
public:
    explicit MimeAddressTable(DocPtr doc) : m_doc(std::move(doc)) {}

    STDMETHODIMP GetFormat(DWORD dwAdrType, ADDRESSFORMAT format, LPSTR* ppszFormat) override {
        if (!ppszFormat) return E_POINTER;
        *ppszFormat = nullptr;
        std::string text;
        // The address type is a bit mask, so a dwAdrType that combines bits selects any address
        // having one of them. Matches are joined in document order. For example, To "Ann" <a@x>
        // and Cc <b@y>, asked for both types in a non-friendly format, give "Ann" <a@x>, <b@y>,
        // with Ann's name in double quotes.
        for (const MimeAddress& a : m_doc->addresses) {
            if (!(a.type & dwAdrType)) continue;
            if (!text.empty()) text += ", ";
            text += Format(a, format);
        }
        // This covers no matching address, and also matches that all format to empty text.
        if (text.empty()) return MIME_E_NO_DATA;
        return CopyText(text, ppszFormat);
    }

private:
    // AFT_DISPLAY_FRIENDLY gives the name alone and falls back to the bare address. Every other
    // format gives the quoted name followed by the address in angle brackets, or only the
    // bracketed address when the name is empty.
    static std::string Format(const MimeAddress& a, ADDRESSFORMAT format) {
        // A double quote in a name would end the quoted run early for the
        // list splitters of the callers: it becomes an apostrophe.
        std::string name;
        // Example: the name Jo "JJ" Smith comes out as Jo 'JJ' Smith, so the quoted run in the
        // result stays whole.
        for (char c : a.name) name += (c == '"') ? '\'' : c;
        if (format == AFT_DISPLAY_FRIENDLY) return name.empty() ? a.address : name;
        if (name.empty()) return "<" + a.address + ">";
        return "\"" + name + "\" <" + a.address + ">";
    }

    DocPtr m_doc;
};

// Headers of one body. Row handles are 1-based row indices, so a null handle never names a row.
class MimeHeaderTable final : public plat::com::ComObject<IMimeHeaderTable> {
public:
    MimeHeaderTable(DocPtr doc, size_t index) : m_doc(std::move(doc)), m_index(index) {}

    STDMETHODIMP FindFirst(LPFINDHEADER pFindHeader, LPHHEADERROW phRow) override {
        // The search cursor lives in the caller's FINDHEADER (dwReserved), so FindFirst only
        // resets it to 0 and lets FindNext do the scan.
        if (!pFindHeader) return E_INVALIDARG;
        pFindHeader->dwReserved = 0;
        return FindNext(pFindHeader, phRow);
    }
    STDMETHODIMP FindNext(LPFINDHEADER pFindHeader, LPHHEADERROW phRow) override {
        if (!pFindHeader || !phRow) return E_INVALIDARG;
        *phRow = nullptr;
        const auto& rows = m_doc->bodies[m_index].headers;
        // dwReserved is the index of the next row to examine. A null pszHeader matches every row.
        // Names are compared without regard to case.
        for (size_t i = pFindHeader->dwReserved; i < rows.size(); ++i) {
            if (pFindHeader->pszHeader && strcasecmp(rows[i].name.c_str(), pFindHeader->pszHeader) != 0) continue;
            // Storing i + 1 makes the next FindNext resume after this row, and the same value is
            // the row's handle. Example: a match at row 2 leaves dwReserved 3 and returns handle
            // 3.
            pFindHeader->dwReserved = static_cast<DWORD>(i + 1);
            *phRow = reinterpret_cast<HHEADERROW>(static_cast<ULONG_PTR>(i + 1));
            return S_OK;
        }
        // The cursor is parked at the end, so later FindNext calls return not found without
        // scanning again.
        pFindHeader->dwReserved = static_cast<DWORD>(rows.size());
        return MIME_E_NOT_FOUND;
    }
    // The flags argument is ignored, and the value is returned exactly as stored.
    STDMETHODIMP GetRowData(HHEADERROW hRow, DWORD, LPSTR* ppszData, ULONG* pcchData) override {
        if (!ppszData) return E_POINTER;
        *ppszData = nullptr;
        if (pcchData) *pcchData = 0;
        const auto& rows = m_doc->bodies[m_index].headers;
        auto n = reinterpret_cast<ULONG_PTR>(hRow);
        // Handle n names row n - 1. A handle of 0, or one above the row count, is rejected.
        if (n < 1 || n > rows.size()) return MIME_E_INVALID_HANDLE;
        const std::string& value = rows[n - 1].value;
        HRESULT hr = CopyText(value, ppszData);
        // The count excludes the terminator, and it stays 0 when the copy fails.
        if (SUCCEEDED(hr) && pcchData) *pcchData = static_cast<ULONG>(value.size());
        return hr;
    }

private:
    DocPtr m_doc;
    size_t m_index;
};

// The loaded bytes as a stream of their own position, read straight from the
// shared document: a 50 MB message is not copied again for each reader.
// Nothing may change them: writing or resizing is refused.
class SourceStream final : public plat::com::ComObject<IStream> {
public:
    // Each stream has its own position starting at 0, so streams handed out for the same document
    // never move one another.
    explicit SourceStream(DocPtr doc) : m_doc(std::move(doc)) {}

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        const std::string& source = m_doc->source;
        ULONG n = 0;
        // After a Seek past the end, n stays 0 and Read returns S_OK with nothing read, which is
        // the end-of-stream signal. The minimum with cb always fits a ULONG.
        if (m_pos < source.size()) n = static_cast<ULONG>(std::min<ULONGLONG>(cb, source.size() - m_pos));
        if (n) std::memcpy(pv, source.data() + m_pos, n);
        m_pos += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        return STG_E_ACCESSDENIED;
    }
    // A failure from NewStreamPosition returns before m_pos is assigned, so the position is
    // unchanged.
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
        ULONGLONG pos;
        HRESULT hr = NewStreamPosition(m_pos, m_doc->source.size(), move, origin, pos);
        if (FAILED(hr)) return hr;
        m_pos = pos;
        if (newPos) newPos->QuadPart = pos;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    // Nothing can ever be written, so there is nothing to commit.
    STDMETHODIMP Commit(DWORD) override { return S_OK; }

private:
    DocPtr m_doc;
    ULONGLONG m_pos = 0;
};

// m_doc stays null until Load or InitNew succeeds, and until then each document query returns
// MIME_E_NOT_INITIALIZED. Bound objects and source streams hold their own reference to the
// document they were made from.
class MimeMessage final : public plat::com::ComObject<IMimeMessage> {
public:
    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (!pClassID) return E_POINTER;
        *pClassID = CLSID_IMimeMessage;
        return S_OK;
    }
    STDMETHODIMP Load(LPSTREAM pStm) override {
        if (!pStm) return E_INVALIDARG;
        std::string bytes;
        // A stream that knows its remaining size gets one allocation, not a
        // series of doublings (a large message would briefly need twice its
        // size).
        LARGE_INTEGER zero{};
        ULARGE_INTEGER here{}, end{};
        // When the stream can report both positions, the remaining size is end minus here. A
        // stream that cannot seek simply skips pre-sizing and is read in chunks.
        if (SUCCEEDED(pStm->Seek(zero, STREAM_SEEK_CUR, &here)) && SUCCEEDED(pStm->Seek(zero, STREAM_SEEK_END, &end))) {
            LARGE_INTEGER back{};
            back.QuadPart = static_cast<LONGLONG>(here.QuadPart);
            // Reading would otherwise start at the end and load nothing, so failing to return to
            // the caller's position aborts the load.
            if (FAILED(pStm->Seek(back, STREAM_SEEK_SET, nullptr))) return STG_E_READFAULT;
            // The buffer is reserved only for a non-empty remainder within the cap. An oversize
            // stream is still refused by the read loop below.
            if (end.QuadPart > here.QuadPart && end.QuadPart - here.QuadPart <= kMaxMessageBytes) {
                try {
                    bytes.reserve(static_cast<size_t>(end.QuadPart - here.QuadPart));
                } catch (const std::bad_alloc&) {
                    return E_OUTOFMEMORY;
                }
            }
        }
        char buffer[65536];
        for (;;) {
            ULONG got = 0;
            HRESULT hr = pStm->Read(buffer, sizeof buffer, &got);
            if (FAILED(hr)) return hr;
            // A successful read of zero bytes ends the stream.
            if (got == 0) break;
            // The cap is checked before appending, so the text never grows past kMaxMessageBytes.
            // Example: with 10 KiB left below the cap, a 64 KiB chunk fails the whole load.
            if (bytes.size() + got > kMaxMessageBytes) return E_OUTOFMEMORY;
            try {
                bytes.append(buffer, got);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        }
        DocPtr doc;
        try {
            // The bytes move into the parser, and the document keeps them as the source that
            // SourceStream serves.
            doc = ParseMimeDocument(std::move(bytes));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (!doc) return E_OUTOFMEMORY;
        // Only here does m_doc change, so a failed Load leaves any earlier document in place.
        m_doc = std::move(doc);
        return S_OK;
    }
    STDMETHODIMP InitNew() override {
        // The document is parsed from empty text, and a null result is reported as E_OUTOFMEMORY.
        m_doc = ParseMimeDocument(std::string());
        return m_doc ? S_OK : E_OUTOFMEMORY;
    }
    // Only reports whether a document is loaded. The document never keeps the loaded stream, so
    // there is nothing to release.
    STDMETHODIMP HandsOffStorage() override { return m_doc ? S_OK : MIME_E_NOT_INITIALIZED; }
    STDMETHODIMP GetMessageSource(IStream** ppStream, DWORD) override {
        if (!ppStream) return E_POINTER;
        *ppStream = nullptr;
        if (!m_doc) return MIME_E_NOT_INITIALIZED;
        // The flags argument is ignored. The stream starts at position 0 and shares the current
        // document, so it keeps reading those bytes even after a later Load.
        auto* stream = new (std::nothrow) SourceStream(m_doc);
        if (!stream) return E_OUTOFMEMORY;
        *ppStream = stream;
        return S_OK;
    }
    STDMETHODIMP BindToObject(HBODY hBody, REFIID riid, void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        *ppvObject = nullptr;
        if (!m_doc) return MIME_E_NOT_INITIALIZED;
        size_t index;
        // The handle is validated before any object is built, so the views never receive an index
        // that is out of range.
        if (!BodyIndex(hBody, index)) return MIME_E_INVALID_HANDLE;
        IUnknown* object = nullptr;
        if (riid == IID_IMimeBody)
            object = static_cast<IMimeBody*>(new MimeBody(m_doc, index));
        else if (riid == IID_IMimeHeaderTable)
            object = static_cast<IMimeHeaderTable*>(new MimeHeaderTable(m_doc, index));
        else if (riid == IID_IMimeAddressTable && index == 0)
            object = static_cast<IMimeAddressTable*>(new MimeAddressTable(m_doc));
        else
            return E_NOINTERFACE;
        // QueryInterface adds the caller's reference, and Release then drops the creation
        // reference. The caller's reference alone keeps the object, and a failed query frees it.
        HRESULT hr = object->QueryInterface(riid, ppvObject);
        object->Release();
        return hr;
    }
    STDMETHODIMP IsBodyType(HBODY hBody, IMSGBODYTYPE bodytype) override {
        if (!m_doc) return MIME_E_NOT_INITIALIZED;
        size_t index;
        if (!BodyIndex(hBody, index)) return MIME_E_INVALID_HANDLE;
        const MimeBodyInfo& b = m_doc->bodies[index];
        switch (bodytype) {
            // The root never counts as an attachment or as empty, even when its size is 0. Body
            // types not listed give S_FALSE.
            case IBT_ATTACHMENT: return (index != 0 && b.isAttachment) ? S_OK : S_FALSE;
            case IBT_EMPTY: return (index != 0 && b.size == 0) ? S_OK : S_FALSE;
            default: return S_FALSE;
        }
    }
    STDMETHODIMP GetProp(LPCSTR pszName, DWORD, LPPROPVARIANT pValue) override {
        if (!pszName || !pValue) return E_INVALIDARG;
        if (!m_doc) return MIME_E_NOT_INITIALIZED;
        // Only an empty or VT_LPSTR variant is accepted. On success it always becomes VT_LPSTR
        // holding a task-allocator string that the caller frees.
        if (pValue->vt != VT_LPSTR && pValue->vt != VT_EMPTY) return MIME_E_VARTYPE_NO_CONVERT;
        // pszName is either a property id packed into the pointer, mapped through PropertyName, or
        // a header name used as given.
        const char* name = ISPIDSTR(pszName) ? PropertyName(STRTOPID(pszName)) : pszName;
        if (!name) return MIME_E_NOT_FOUND;
        // Only the root body's headers are searched. The first case-insensitive match wins, so for
        // a repeated header the first occurrence is returned.
        for (const MimeHeaderRow& row : m_doc->bodies[0].headers) {
            if (strcasecmp(row.name.c_str(), name) != 0) continue;
            LPSTR text = nullptr;
            HRESULT hr = CopyText(row.value, &text);
            if (FAILED(hr)) return hr;
            pValue->vt = VT_LPSTR;
            pValue->pszVal = text;
            return S_OK;
        }
        return MIME_E_NOT_FOUND;
    }
    STDMETHODIMP GetAttachments(ULONG* pcAttach, LPHBODY* pprghAttach) override {
        if (!pcAttach || !pprghAttach) return E_INVALIDARG;
        *pcAttach = 0;
        *pprghAttach = nullptr;
        if (!m_doc) return MIME_E_NOT_INITIALIZED;
        const auto& list = m_doc->attachments;
        // No attachments is still success, with a count of 0 and a null array.
        if (list.empty()) return S_OK;
        // The caller frees the handle array with CoTaskMemFree.
        auto* handles = static_cast<LPHBODY>(CoTaskMemAlloc(list.size() * sizeof(HBODY)));
        if (!handles) return E_OUTOFMEMORY;
        // Each handle is the body index plus one, the form BodyIndex decodes. Example: body index
        // 2 becomes handle 3, which BodyIndex maps back to 2.
        for (size_t i = 0; i < list.size(); ++i)
            handles[i] = reinterpret_cast<HBODY>(static_cast<ULONG_PTR>(list[i] + 1));
        *pcAttach = static_cast<ULONG>(list.size());
        *pprghAttach = handles;
        return S_OK;
    }

private:
    // HBODY_ROOT is the root; a handle n (from GetAttachments) is body n - 1.
    bool BodyIndex(HBODY hBody, size_t& index) const {
        // HBODY_ROOT is tested first. Numeric handle 1 also maps to body 0.
        if (hBody == HBODY_ROOT) {
            index = 0;
            return true;
        }
        auto n = reinterpret_cast<ULONG_PTR>(hBody);
        // Handle n is accepted only from 1 up to the body count.
        if (n < 1 || n > m_doc->bodies.size()) return false;
        index = n - 1;
        return true;
    }

    DocPtr m_doc;
};

// The creator that the class registration maps CLSID_IMimeMessage to.
HRESULT CreateMimeMessage(REFIID riid, void** ppv) { return plat::com::CreateObject<MimeMessage>(riid, ppv); }

}  // namespace

// Maps CLSID_IMimeMessage to CreateMimeMessage so the COM creation calls can make messages.
void RegisterMessageClass() { plat::com::RegisterClassCreator(CLSID_IMimeMessage, &CreateMimeMessage); }

namespace {
// Runs the registration during static initialization of this object file, before main.
const bool kMessageClassRegistered = [] {
    RegisterMessageClass();
    return true;
}();
}  // namespace

}  // namespace plat::mime

const CLSID CLSID_IMimeMessage = {0xFD853CE3, 0x7F86, 0x11D0, {0x82, 0x52, 0x00, 0xC0, 0x4F, 0xD8, 0x5A, 0xB4}};
