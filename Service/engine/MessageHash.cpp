#include "Service/engine/MessageHash.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "Service/engine/CDebugTrace.h"
#include "platform/com/Com.h"

namespace {

// The reflected IEEE 802.3 table (polynomial 0xEDB88320).
constexpr std::array<DWORD, 256> MakeCrcTable() {
    std::array<DWORD, 256> table{};
    for (DWORD n = 0; n < 256; ++n) {
        DWORD c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<DWORD, 256> kCrcTable = MakeCrcTable();

// Feeds one header property's value.
void AddProperty(IMimeMessage* message, DWORD pid, DWORD& crc) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPSTR;
    if (FAILED(message->GetProp(PIDTOSTR(pid), 0, &value))) return;
    Crc32Update(crc, value.pszVal);
    CoTaskMemFree(value.pszVal);
}

// The source as the pieces of text its reads give: each read of at most
// 4095 bytes counts up to its first zero byte. False when a read failed.
bool ReadSourceText(IStream* stream, std::string& text) {
    char buffer[4096];
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(buffer, sizeof buffer - 1, &got))) return false;
        if (got == 0) return true;
        buffer[got] = '\0';
        text += buffer;
    }
}

// Releases the attachment list and each display name however the summary ends.
struct TaskMemory {
    void* p = nullptr;
    ~TaskMemory() { CoTaskMemFree(p); }
};

}  // namespace

void Crc32Update(DWORD& crc, LPCSTR text) {
    if (!text) return;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        crc = (crc >> 8) ^ kCrcTable[(crc ^ *p) & 0xFF];
}

bool GetAttachmentSummary(IMimeMessage* message, CStringA& summary) {
    if (!message) return false;
    summary.Empty();
    ULONG count = 0;
    TaskMemory list;
    LPHBODY bodies = nullptr;
    if (FAILED(message->GetAttachments(&count, &bodies))) return false;
    list.p = bodies;

    std::vector<std::string> names;
    DWORD total = 0;
    for (ULONG i = 0; i < count; ++i) {
        if (message->IsBodyType(bodies[i], IBT_ATTACHMENT) != S_OK) continue;
        CComPtr<IMimeBody> body;
        if (FAILED(message->BindToObject(bodies[i], IID_IMimeBody, reinterpret_cast<void**>(&body)))) continue;
        TaskMemory name;
        LPSTR display = nullptr;
        if (FAILED(body->GetDisplayName(&display))) continue;
        name.p = display;
        ENCODINGTYPE encoding;
        ULONG size = 0;
        if (FAILED(body->GetCurrentEncoding(&encoding)) || FAILED(body->GetEstimatedSize(encoding, &size))) continue;
        names.emplace_back(display);
        total += size;
    }
    // Byte order, so two machines with different locales hash alike.
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& n : names) text += n;
    text += std::to_string(total);
    summary = text.c_str();
    return true;
}

DWORD HashMessage(IMimeMessage* message, bool includeSource) {
    CDebugTrace::Scope trace("HashMessage");
    trace.SetResult(0);
    DWORD crc = 0xFFFFFFFFu;
    if (!message) return ~crc;
    for (DWORD pid : {PID_HDR_FROM, PID_HDR_TO, PID_HDR_SUBJECT, PID_HDR_DATE}) AddProperty(message, pid, crc);

    CStringA attachments;
    if (GetAttachmentSummary(message, attachments)) Crc32Update(crc, attachments.GetString());

    if (includeSource) {
        CComPtr<IStream> source;
        if (SUCCEEDED(message->GetMessageSource(&source, 0))) {
            std::string text;
            if (ReadSourceText(source, text)) Crc32Update(crc, text.c_str());
        }
    }
    return ~crc;
}
