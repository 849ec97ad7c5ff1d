/*
 * Builds the read-only MimeDocument for a message by parsing its bytes with GMime, then walking
 * the parsed parts and address lists. ParseMimeDocument stores the source, adds the root body and
 * parses. It fills the root's header rows and has g_mime_message_foreach call VisitPart for each
 * part. VisitPart turns each non-multipart part into a MimeBodyInfo through LeafInfo. Addresses
 * are gathered last, type by type. GMime is initialised once before the first parse.
 */
#include "platform/mime/MimeDocument.h"

#include <gmime/gmime.h>

#include <mutex>
#include <new>

namespace plat::mime {
namespace {

// call_once runs g_mime_init a single time even when parses begin on several threads at once.
void InitGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
template <class T>
struct GRef {
    T* p = nullptr;
    explicit GRef(T* q) : p(q) {}
    ~GRef() {
        if (p) g_object_unref(p);
    }
    // Copying is deleted so one reference is never released twice.
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
};

// Rows keep the list's order; the raw name keeps the message's spelling, with GMime's name as the
// fallback, and a null header is skipped.
std::vector<MimeHeaderRow> HeaderRows(GMimeObject* object) {
    std::vector<MimeHeaderRow> rows;
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    if (!list) return rows;
    int count = g_mime_header_list_get_count(list);
    // A negative count reserves nothing and the loop below never runs.
    rows.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        if (!h) continue;
        const char* name = g_mime_header_get_raw_name(h);
        if (!name) name = g_mime_header_get_name(h);
        const char* raw = g_mime_header_get_raw_value(h);
        rows.push_back({name ? name : "", UnfoldHeaderValue(raw)});
    }
    return rows;
}

// Encodings not listed here, the default among them, report IET_7BIT.
ENCODINGTYPE ToEncodingType(GMimeContentEncoding e) {
    switch (e) {
        case GMIME_CONTENT_ENCODING_8BIT: return IET_8BIT;
        case GMIME_CONTENT_ENCODING_BINARY: return IET_BINARY;
        case GMIME_CONTENT_ENCODING_BASE64: return IET_BASE64;
        case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: return IET_QP;
        case GMIME_CONTENT_ENCODING_UUENCODE: return IET_UUENCODE;
        default: return IET_7BIT;
    }
}

// Fits a length into a ULONG: zero or negative gives 0, and anything above 0xFFFFFFFF saturates,
// e.g. 5000000000 gives 0xFFFFFFFF.
ULONG ClampSize(gint64 n) { return n <= 0 ? 0 : (n > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<ULONG>(n)); }

// A file name marks the body an attachment even when its disposition is not "attachment".
MimeBodyInfo LeafInfo(GMimeObject* part) {
    MimeBodyInfo info;
    info.headers = HeaderRows(part);
    GMimeContentType* type = g_mime_object_get_content_type(part);
    info.isText = type && g_mime_content_type_is_type(type, "text", "*");
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
    bool attachment = disposition && g_mime_content_disposition_is_attachment(disposition);
    if (GMIME_IS_PART(part)) {
        GMimePart* leaf = GMIME_PART(part);
        if (const char* name = g_mime_part_get_filename(leaf)) {
            info.fileName = name;
            info.hasFileName = true;
        }
        info.encoding = ToEncodingType(g_mime_part_get_content_encoding(leaf));
        if (GMimeDataWrapper* content = g_mime_part_get_content(leaf)) {
            if (GMimeStream* stream = g_mime_data_wrapper_get_stream(content))
                info.size = ClampSize(g_mime_stream_length(stream));
        }
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part))) {
            // The null stream discards what is written, so the write's return value counts the
            // embedded message's bytes without keeping them.
            GRef<GMimeStream> sink(g_mime_stream_null_new());
            info.size = ClampSize(g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, sink.p));
        }
        if (disposition) {
            // An embedded message takes its file name only from the disposition's filename
            // parameter.
            if (const char* name = g_mime_content_disposition_get_parameter(disposition, "filename")) {
                info.fileName = name;
                info.hasFileName = true;
            }
        }
    }
    info.isAttachment = attachment || info.hasFileName;
    return info;
}

// Carries the document and the first-text-body flag across the foreach callbacks.
struct WalkState {
    MimeDocument* doc;
    bool textBodySeen = false;
};

// Multiparts are skipped, so only leaves are appended, from index 1 since the root holds index 0.
void VisitPart(GMimeObject*, GMimeObject* part, gpointer data) {
    if (GMIME_IS_MULTIPART(part)) return;
    auto* state = static_cast<WalkState*>(data);
    MimeBodyInfo info = LeafInfo(part);
    // Only the first text leaf that is not an attachment counts as primary. E.g. text/plain,
    // text/html, image: the html and the image are listed as attachments 2 and 3.
    bool primaryText = !state->textBodySeen && info.isText && !info.isAttachment;
    if (primaryText) state->textBodySeen = true;
    state->doc->bodies.push_back(std::move(info));
    if (!primaryText) state->doc->attachments.push_back(state->doc->bodies.size() - 1);
}

// Group members are added with the group's type; mailboxes with an empty address are dropped.
void AddAddresses(MimeDocument& doc, DWORD type, InternetAddressList* list) {
    if (!list) return;
    int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            AddAddresses(doc, type, internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)));
        } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
            const char* name = internet_address_get_name(a);
            if (addr && *addr) doc.addresses.push_back({type, name ? name : "", addr});
        }
    }
}

}  // namespace

// E.g. " Hello\r\n world " becomes " Hello world " and then "Hello world"; a value of only blanks
// gives an empty string.
std::string UnfoldHeaderValue(const char* raw) {
    std::string out;
    if (!raw) return out;
    for (const char* p = raw; *p; ++p)
        if (*p != '\r' && *p != '\n') out += *p;
    size_t begin = out.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    size_t end = out.find_last_not_of(" \t");
    return out.substr(begin, end - begin + 1);
}

std::shared_ptr<const MimeDocument> ParseMimeDocument(std::string source) {
    InitGMime();
    // nothrow makes a memory shortage return null instead of throwing.
    std::shared_ptr<MimeDocument> doc(new (std::nothrow) MimeDocument);
    if (!doc) return nullptr;
    doc->source = std::move(source);
    // The root comes first so that a failed parse still yields a document holding a root without
    // rows.
    doc->bodies.emplace_back();  // the root, with no rows until parsed

    // GMime reads the bytes where they lie: a byte array over the document's
    // own source, which the stream neither owns nor changes and which lets
    // them go unfreed once the parse is over; a large message is not copied
    // once more for the parser.
    struct Borrowed {
        GByteArray* array;
        ~Borrowed() {
            // FALSE frees only the array wrapper; the bytes stay owned by doc->source.
            if (array) g_byte_array_free(array, FALSE);
        }
    } borrowed{g_byte_array_new_take(reinterpret_cast<guint8*>(doc->source.data()), doc->source.size())};
    GRef<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream.p), borrowed.array);
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    // The bytes are parsed as a single message.
    g_mime_parser_set_format(parser.p, GMIME_FORMAT_MESSAGE);
    GRef<GMimeMessage> message(g_mime_parser_construct_message(parser.p, nullptr));
    // Unparseable input returns the document with only its empty root.
    if (!message.p) return doc;

    doc->bodies[0].headers = HeaderRows(GMIME_OBJECT(message.p));
    WalkState state{doc.get()};
    g_mime_message_foreach(message.p, &VisitPart, &state);

    static const struct {
        DWORD type;
        GMimeAddressType gmime;
    } kTypes[] = {{IAT_FROM, GMIME_ADDRESS_TYPE_FROM}, {IAT_SENDER, GMIME_ADDRESS_TYPE_SENDER},
                  {IAT_TO, GMIME_ADDRESS_TYPE_TO},     {IAT_CC, GMIME_ADDRESS_TYPE_CC},
                  {IAT_BCC, GMIME_ADDRESS_TYPE_BCC},   {IAT_REPLYTO, GMIME_ADDRESS_TYPE_REPLY_TO}};
    // Addresses are gathered in kTypes order, which gives the address table its From, Sender, To,
    // Cc, Bcc, Reply-To order.
    for (const auto& t : kTypes) AddAddresses(*doc, t.type, g_mime_message_get_addresses(message.p, t.gmime));
    return doc;
}

}  // namespace plat::mime
