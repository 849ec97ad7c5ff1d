// The parsed form of one loaded message: its bytes, its bodies with their
// header rows and the addresses of its address headers. Made once by
// ParseMimeDocument (over GMime) and then only read, so the objects bound
// from a message share it and outlive the message safely.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mime/Mime.h"

namespace plat::mime {

struct MimeHeaderRow {
    std::string name;
    std::string value;  // raw, unfolded, without the blanks after the colon
};

struct MimeBodyInfo {
    std::vector<MimeHeaderRow> headers;
    std::string fileName;
    bool hasFileName = false;
    bool isAttachment = false;  // disposition "attachment" or a file name
    bool isText = false;        // a text/* leaf
    ENCODINGTYPE encoding = IET_7BIT;
    ULONG size = 0;  // content bytes in the current encoding
};

struct MimeAddress {
    DWORD type;  // one IAT_ bit
    std::string name;
    std::string address;
};

struct MimeDocument {
    std::string source;
    // [0] is the root (the message's own headers); leaves follow in message
    // order.
    std::vector<MimeBodyInfo> bodies;
    // Indexes into bodies of the leaves other than the first text body.
    std::vector<size_t> attachments;
    std::vector<MimeAddress> addresses;
};

// Parses any bytes: what GMime cannot structure gives a document with only
// the root body and no header rows. Null only when memory runs out.
std::shared_ptr<const MimeDocument> ParseMimeDocument(std::string source);

// The header value as the tables give it: CR and LF removed, blanks at the
// start and end dropped.
std::string UnfoldHeaderValue(const char* raw);

}  // namespace plat::mime
