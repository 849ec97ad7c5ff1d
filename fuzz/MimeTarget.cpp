// Downloaded messages through the MIME objects and the message hash, and
// spool file names through their parser.
#include <cstring>

#include "Service/engine/MessageHash.h"
#include "Service/engine/SpoolFile.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"
#include "platform/com/Com.h"
#include "platform/mime/Mime.h"

namespace kbofuzz {

namespace {

// Collects the stream from its current position in 4096-byte reads until a read fails or returns
// no bytes.
std::string ReadAll(IStream* stream) {
    std::string out;
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) out.append(buffer, got);
    return out;
}

}  // namespace

void MimeMessages(const uint8_t* data, size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    FuzzCheck(block != nullptr, "a block of the input's size");
    // The copy is made only for a non-empty input.
    if (size) std::memcpy(GlobalLock(block), data, size);
    CComPtr<IStream> stream;
    // TRUE hands the block to the stream, which frees it when it is released.
    FuzzCheck(SUCCEEDED(CreateStreamOnHGlobal(block, TRUE, &stream)), "a stream on the block");
    CComPtr<IMimeMessage> message;
    FuzzCheck(SUCCEEDED(CoCreateInstance(CLSID_IMimeMessage, nullptr, CLSCTX_INPROC_SERVER, IID_IMimeMessage,
                                         reinterpret_cast<void**>(&message))),
              "the message class exists");
    FuzzCheck(message->Load(stream) == S_OK, "any byte string loads");
    // The message must let go of the stream before the stream is released below; the source read
    // back later then comes from the message itself.
    FuzzCheck(message->HandsOffStorage() == S_OK, "a loaded message keeps its own copy");
    stream.Release();

    CComPtr<IStream> source;
    FuzzCheck(message->GetMessageSource(&source, 0) == S_OK, "the source is there");
    // Loading must not alter the bytes: the source has to equal the input exactly.
    FuzzCheck(ReadAll(source) == std::string(reinterpret_cast<const char*>(data), size),
              "the source is the input unchanged");

    for (DWORD pid : {PID_HDR_FROM, PID_HDR_TO, PID_HDR_SUBJECT, PID_HDR_DATE, PID_HDR_MESSAGEID}) {
        PROPVARIANT value;
        PropVariantInit(&value);
        // Asks for the property as an ANSI string; a found one is freed with CoTaskMemFree below.
        value.vt = VT_LPSTR;
        if (SUCCEEDED(message->GetProp(PIDTOSTR(pid), 0, &value))) {
            FuzzCheck(value.pszVal != nullptr, "a found property has a text");
            FuzzCheck(std::strpbrk(value.pszVal, "\r\n") == nullptr, "a property is unfolded");
            CoTaskMemFree(value.pszVal);
        }
    }
    CComPtr<IMimeAddressTable> addresses;
    // An address table is optional; only when one exists and formats must its list be non-empty.
    if (SUCCEEDED(message->BindToObject(HBODY_ROOT, IID_IMimeAddressTable, reinterpret_cast<void**>(&addresses)))) {
        LPSTR text = nullptr;
        if (SUCCEEDED(addresses->GetFormat(IAT_FROM | IAT_TO | IAT_CC | IAT_BCC, AFT_DISPLAY_EMAIL, &text))) {
            FuzzCheck(text && *text, "a found address list is not empty");
            CoTaskMemFree(text);
        }
    }
    CComPtr<IMimeHeaderTable> headers;
    FuzzCheck(SUCCEEDED(message->BindToObject(HBODY_ROOT, IID_IMimeHeaderTable, reinterpret_cast<void**>(&headers))),
              "the root has a header table");
    // Steps through every "Received" header, stopping at the first failed find.
    FINDHEADER find{"Received", 0};
    HHEADERROW row = nullptr;
    for (HRESULT hr = headers->FindFirst(&find, &row); SUCCEEDED(hr); hr = headers->FindNext(&find, &row)) {
        LPSTR text = nullptr;
        ULONG length = 0;
        FuzzCheck(SUCCEEDED(headers->GetRowData(row, 0, &text, &length)), "a found row can be read");
        // The reported length must be at least the length of the text.
        FuzzCheck(std::strlen(text) <= length, "the row's length covers its text");
        CoTaskMemFree(text);
    }

    CStringA summary;
    FuzzCheck(GetAttachmentSummary(message, summary), "the attachments can be summed up");
    // Hashes at both levels, then hashes again; the repeated results must match for the same
    // loaded message.
    const DWORD level1 = HashMessage(message, false);
    const DWORD level2 = HashMessage(message, true);
    FuzzCheck(level1 == HashMessage(message, false) && level2 == HashMessage(message, true), "the hash is stable");
}

void SpoolNames(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // Takes the whole input as a wide name.
    const std::u16string name = in.Wide(size);
    SpoolFileName parsed;
    // Names the parser rejects are skipped; accepted ones must format back exactly.
    if (!ParseSpoolFileName(name.c_str(), parsed)) return;
    // The uniquifier must be four hex digits, 0001 to ffff, and the connector at most ff.
    FuzzCheck(parsed.uniquifier >= 1 && parsed.uniquifier <= 0xffff, "the uniquifier is 0001 to ffff");
    FuzzCheck(parsed.connector <= 0xff, "the connector number has two digits");
    const CString again = FormatSpoolFileName(parsed.connector, parsed.hash, parsed.uniquifier, parsed.mailbox);
    FuzzCheck(again == CString(name.c_str()), "a parsed name formats back to itself");
}

}  // namespace kbofuzz
