// GMime helpers for the message builder's tests: parse bytes as a message,
// walk its parts, decode a part's content and a header's encoded words.
#pragma once

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mimetest {

class GMimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { g_mime_init(); }
    void TearDown() override { g_mime_shutdown(); }
};

struct Unref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
using MessagePtr = std::unique_ptr<GMimeMessage, Unref>;

inline MessagePtr Parse(const std::string& bytes) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return MessagePtr(message);
}

inline std::string Owned(char* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

inline std::string MimeType(GMimeObject* object) {
    return Owned(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
}

// The content of a leaf part with its transfer encoding undone.
inline std::string Content(GMimeObject* object) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
    if (!wrapper) return std::string();
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, out);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    std::string result(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(out);
    return result;
}

// The leaf parts below a multipart, depth first.
inline void Leaves(GMimeObject* object, std::vector<GMimeObject*>& out) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            Leaves(g_mime_multipart_get_part(multipart, i), out);
    } else {
        out.push_back(object);
    }
}

inline std::string DecodeHeaderText(const std::string& text) {
    return Owned(g_mime_utils_header_decode_text(nullptr, text.c_str()));
}

// The one mailbox of an address header: name and address.
inline std::pair<std::string, std::string> Mailbox(InternetAddressList* list, int index) {
    InternetAddress* address = internet_address_list_get_address(list, index);
    const char* name = internet_address_get_name(address);
    return {name ? name : "", internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))};
}

// The body of a one-part message whose transfer encoding is given.
inline std::string DecodeBody(const char* encoding, const std::string& body) {
    const MessagePtr m = Parse(std::string("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: ") +
                               encoding + "\r\n\r\n" + body);
    return Content(g_mime_message_get_mime_part(m.get()));
}

}  // namespace mimetest
