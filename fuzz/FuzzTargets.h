// The fuzz targets: one entry per parser of outside input. Each takes the
// bytes of one input, drives the parser as its callers do and checks what
// the parser promises; a broken promise goes to FuzzFailed. The libFuzzer
// programs (fuzz/FuzzMain.cpp) call one entry each; the tests replay the
// seed corpora and the reproducers of past findings through all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kbofuzz {

using Target = void (*)(const uint8_t* data, size_t size);

struct TargetInfo {
    const char* name;  // the program is fuzz_<name>; corpus/<name>, <name>.dict
    Target run;
};

void Addresses(const uint8_t* data, size_t size);
void Pop3Replies(const uint8_t* data, size_t size);
void SmtpReplies(const uint8_t* data, size_t size);
void CounterMap(const uint8_t* data, size_t size);
void CounterBlocks(const uint8_t* data, size_t size);
void EventLogFile(const uint8_t* data, size_t size);
void EventLogRecord(const uint8_t* data, size_t size);
void Variants(const uint8_t* data, size_t size);
void ConfigEncodings(const uint8_t* data, size_t size);
void Formatter(const uint8_t* data, size_t size);
void MimeMessages(const uint8_t* data, size_t size);
void SpoolNames(const uint8_t* data, size_t size);
void SmtpLogins(const uint8_t* data, size_t size);
void Socks4Replies(const uint8_t* data, size_t size);
void Socks5Replies(const uint8_t* data, size_t size);
void HttpProxyReplies(const uint8_t* data, size_t size);
void MimeEncoders(const uint8_t* data, size_t size);

inline constexpr TargetInfo kTargets[] = {
    {"addresses", Addresses},
    {"pop3_replies", Pop3Replies},
    {"smtp_replies", SmtpReplies},
    {"counter_map", CounterMap},
    {"counter_blocks", CounterBlocks},
    {"eventlog_file", EventLogFile},
    {"eventlog_record", EventLogRecord},
    {"variants", Variants},
    {"config_encodings", ConfigEncodings},
    {"formatter", Formatter},
    {"mime_messages", MimeMessages},
    {"spool_names", SpoolNames},
    {"smtp_logins", SmtpLogins},
    {"socks4_replies", Socks4Replies},
    {"socks5_replies", Socks5Replies},
    {"http_proxy_replies", HttpProxyReplies},
    {"mime_encoders", MimeEncoders},
};

// A folder of this process for the targets' files, removed when it ends;
// empty when it cannot be made.
const std::string& PrivateFolder();

// Where a broken promise is reported: by default it is printed and the
// process aborts (the fuzzer then keeps the input); a test replaces it.
using FailureHandler = void (*)(const std::string& what);
void SetFailureHandler(FailureHandler handler);
void FuzzFailed(const std::string& what);
inline void FuzzCheck(bool holds, const char* what) {
    if (!holds) FuzzFailed(what);
}

}  // namespace kbofuzz
