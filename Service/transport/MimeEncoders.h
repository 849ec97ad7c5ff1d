// The encodings of the message builder and its buffers: Base64 (RFC 2045:
// lines of 76 characters, or one line), quoted-printable (RFC 2045) and the
// Q form of a header's encoded word (RFC 2047). Lengths are size_t; every
// function returns false when its result would not fit in memory's address
// range (or, for the Q form, when the charset name is unusable) and never
// throws anything but std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>

namespace kbo::transport {

// Base64 of count bytes; with lineBreaks, CR LF after every 76 characters
// but the last line's.
bool EncodeBase64Text(const void* bytes, size_t count, bool lineBreaks, std::string& out);

// Quoted-printable: CR LF pairs stay hard line breaks; "=", bytes outside
// printable ASCII (a lone CR or LF among them) and a space or tab that ends
// a line are written "=XX"; soft line breaks ("=" CR LF) keep every line
// within 76 characters.
bool EncodeQuotedPrintable(const void* bytes, size_t count, std::string& out);

// The longest charset name an encoded word takes.
constexpr size_t kMaxQCharsetLength = 50;
// One encoded word "=?charset?Q?...?=". Only letters, digits and
// "!*+-/" stand for themselves, so the word is safe wherever RFC 2047
// allows one (a display name included); every other byte is "=XX". False
// for an empty charset, one longer than 50 characters or one that holds
// anything but MIME token characters.
bool EncodeQWord(const void* bytes, size_t count, const char* charset, std::string& out);
// The characters a byte takes inside an encoded word (1 or 3).
size_t QEncodedSize(unsigned char byte);

}  // namespace kbo::transport
