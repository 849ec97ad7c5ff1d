#include "Service/engine/MessageHash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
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

void CrcBytes(DWORD& crc, const char* bytes, size_t count) {
    for (const auto* p = reinterpret_cast<const unsigned char*>(bytes); count--; ++p)
        crc = (crc >> 8) ^ kCrcTable[(crc ^ *p) & 0xFF];
}

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestFree>;

// Where the chosen inputs go: the running CRC or the SHA-256 of the same
// bytes, so both sums come from one choice of inputs. A mark lets the bytes
// fed after it be taken back.
class HashInput {
public:
    enum class Sum { Crc, Digest };
    explicit HashInput(Sum sum) {
        if (sum == Sum::Crc) return;
        sha_.reset(EVP_MD_CTX_new());
        ok_ = sha_ && EVP_DigestInit_ex(sha_.get(), EVP_sha256(), nullptr) == 1;
    }
    void Add(const char* bytes, size_t count) {
        if (!sha_)
            CrcBytes(crc_, bytes, count);
        else if (ok_)
            ok_ = EVP_DigestUpdate(sha_.get(), bytes, count) == 1;
    }
    void Add(LPCSTR text) {
        if (text) Add(text, std::strlen(text));
    }
    void SetMark() {
        markCrc_ = crc_;
        if (!sha_ || !ok_) return;
        if (!mark_) mark_.reset(EVP_MD_CTX_new());
        ok_ = mark_ && EVP_MD_CTX_copy_ex(mark_.get(), sha_.get()) == 1;
    }
    void BackToMark() {
        crc_ = markCrc_;
        if (sha_ && ok_) ok_ = EVP_MD_CTX_copy_ex(sha_.get(), mark_.get()) == 1;
    }
    DWORD Crc() const { return ~crc_; }
    // False when the digest was not asked for or could not be made.
    bool Digest(MessageDigest& digest) {
        unsigned int length = 0;
        unsigned char out[EVP_MAX_MD_SIZE];
        if (!sha_ || !ok_ || EVP_DigestFinal_ex(sha_.get(), out, &length) != 1 || length != digest.size()) return false;
        std::memcpy(digest.data(), out, digest.size());
        return true;
    }

private:
    DWORD crc_ = 0xFFFFFFFFu;
    DWORD markCrc_ = 0xFFFFFFFFu;
    DigestContext sha_, mark_;
    bool ok_ = true;
};

// Feeds one header property's value; false (nothing fed) when the message
// lacks it or its value is empty.
bool AddProperty(IMimeMessage* message, DWORD pid, HashInput& input) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPSTR;
    if (FAILED(message->GetProp(PIDTOSTR(pid), 0, &value))) return false;
    const bool fed = value.pszVal && *value.pszVal;
    input.Add(value.pszVal);
    CoTaskMemFree(value.pszVal);
    return fed;
}

// Feeds the body: every byte of the source after its header, zero bytes
// too. The header ends at its first empty line; a line that cannot be a
// header line (no field name before a colon, and not the continuation of
// one) begins the body itself, so a source without any header is all body.
// Lines end in CR LF, LF or CR. The source is read in pieces and never held
// whole: only an undecided field name (at most a line's length) is kept.
class BodyFeeder {
public:
    explicit BodyFeeder(HashInput& input) : input_(input) {}

    void Feed(const char* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (state_ == State::Body) {
                input_.Add(bytes + i, count - i);
                return;
            }
            Step(bytes[i]);
        }
    }
    // At the end of the source: an undecided last line had no colon.
    void End() { ToBody(); }

private:
    // A field name longer than a line may be is no field name.
    static constexpr size_t kLongestName = 998;
    enum class State { LineStart, Name, NameBlanks, Rest, RestCr, BlankCr, Body };

    static bool IsNameByte(char c) { return c > ' ' && c < 0x7F && c != ':'; }
    static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

    void ToBody() {
        if (state_ == State::Body) return;
        state_ = State::Body;
        input_.Add(pending_.data(), pending_.size());
        pending_.clear();
    }
    void BodyFrom(char c) {
        ToBody();
        input_.Add(&c, 1);
    }
    void Keep(char c) {
        pending_ += c;
        if (pending_.size() > kLongestName) ToBody();
    }

    void Step(char c) {
        switch (state_) {
            case State::LineStart:
                if (c == '\r')
                    state_ = State::BlankCr;
                else if (c == '\n')
                    state_ = State::Body;
                else if (IsBlank(c) && !firstLine_)
                    state_ = State::Rest;
                else if (IsNameByte(c))
                    state_ = State::Name, Keep(c);
                else
                    BodyFrom(c);
                return;
            case State::Name:
            case State::NameBlanks:
                if (c == ':') {
                    pending_.clear();
                    state_ = State::Rest;
                } else if (IsBlank(c)) {
                    state_ = State::NameBlanks;
                    Keep(c);
                } else if (state_ == State::Name && IsNameByte(c)) {
                    Keep(c);
                } else {
                    BodyFrom(c);
                }
                return;
            case State::Rest:
                if (c == '\r')
                    state_ = State::RestCr;
                else if (c == '\n')
                    NextLine();
                return;
            case State::RestCr:
                NextLine();
                if (c != '\n') Step(c);
                return;
            case State::BlankCr:
                state_ = State::Body;
                if (c != '\n') input_.Add(&c, 1);
                return;
            case State::Body: input_.Add(&c, 1); return;
        }
    }
    void NextLine() {
        state_ = State::LineStart;
        firstLine_ = false;
    }

    HashInput& input_;
    State state_ = State::LineStart;
    bool firstLine_ = true;
    std::string pending_;
};

// Feeds the body of the message's source; nothing when the source cannot be
// had, and only what was read before a read failed.
void AddBody(IMimeMessage* message, HashInput& input) {
    CComPtr<IStream> source;
    if (FAILED(message->GetMessageSource(&source, 0))) return;
    BodyFeeder feeder(input);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ULONG got = 0;
        if (FAILED(source->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got)) || got == 0) break;
        feeder.Feed(buffer.data(), got);
    }
    feeder.End();
}

// Feeds the source as the pieces of text its reads give: each read of at
// most 4095 bytes counts up to its first zero byte. A source whose read
// fails adds nothing: what it fed is taken back. Fed as it is read, never
// held whole.
void AddSource(IMimeMessage* message, HashInput& input) {
    CComPtr<IStream> source;
    if (FAILED(message->GetMessageSource(&source, 0))) return;
    input.SetMark();
    char buffer[4095];
    for (;;) {
        ULONG got = 0;
        if (FAILED(source->Read(buffer, sizeof buffer, &got))) return input.BackToMark();
        if (got == 0) return;
        input.Add(buffer, strnlen(buffer, got));
    }
}

// The chosen inputs of the hash, in their order, into input.
void FeedMessage(IMimeMessage* message, bool includeSource, HashInput& input) {
    if (!message) return;
    for (DWORD pid : {PID_HDR_FROM, PID_HDR_TO, PID_HDR_SUBJECT, PID_HDR_DATE}) AddProperty(message, pid, input);

    CStringA attachments;
    if (GetAttachmentSummary(message, attachments)) input.Add(attachments.GetString());

    // Copies of one message share their Message-ID, or without one their
    // body; distinct messages with equal headers differ there.
    if (!includeSource) {
        if (!AddProperty(message, PID_HDR_MESSAGEID, input)) AddBody(message, input);
    } else {
        AddSource(message, input);
    }
}

// Releases the attachment list and each display name however the summary ends.
struct TaskMemory {
    void* p = nullptr;
    ~TaskMemory() { CoTaskMemFree(p); }
};

}  // namespace

void Crc32Update(DWORD& crc, LPCSTR text) {
    if (text) CrcBytes(crc, text, std::strlen(text));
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
    HashInput input(HashInput::Sum::Crc);
    FeedMessage(message, includeSource, input);
    return input.Crc();
}

bool DigestMessage(IMimeMessage* message, bool includeSource, MessageDigest& digest) {
    CDebugTrace::Scope trace("DigestMessage");
    HashInput input(HashInput::Sum::Digest);
    FeedMessage(message, includeSource, input);
    return trace.Result(input.Digest(digest));
}
