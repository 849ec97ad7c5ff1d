// The DATA form of spool-file bytes: CR LF files pass unchanged, bare line
// ends become CR LF, and no input can make a lone "." line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Service/transport/CSmtpDataConverter.h"

namespace {

// Converts the input in two pieces split at `split`, then finishes.
std::string Convert(const std::string& in, size_t split) {
    CSmtpDataConverter c;
    std::vector<char> out(CSmtpDataConverter::MaxOutput(in.size()) + 16);
    size_t n = c.Convert(in.data(), split, out.data());
    n += c.Convert(in.data() + split, in.size() - split, out.data() + n);
    n += c.Finish(out.data() + n);
    return std::string(out.data(), n);
}

}  // namespace

TEST(SmtpDataConverter, ConvertsWhateverTheChunkBoundaries) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;  // without the end of data
    } cases[] = {
        {"CR LF lines pass byte for byte", "a\r\n..b\r\n.c\r\nlast", "a\r\n..b\r\n.c\r\nlast"},
        {"a final CR LF gains an empty line", "a\r\n", "a\r\n"},
        {"bare LF", "a\nb\n", "a\r\nb\r\n"},
        {"bare CR", "a\rb\r", "a\r\nb\r\n"},
        {"LF CR is two line ends", "a\n\rb", "a\r\n\r\nb"},
        {"dot after a made line end is doubled", "a\n.b\r.c", "a\r\n..b\r\n..c"},
        {"lone dot after bare LF", "a\n.\nMAIL FROM:<x@y>\n", "a\r\n..\r\nMAIL FROM:<x@y>\r\n"},
        {"lone dot ended by bare LF after CR LF", "a\r\n.\nRSET\r\n", "a\r\n..\r\nRSET\r\n"},
        {"lone dot ended by bare CR", "a\r\n.\rRSET", "a\r\n..\r\nRSET"},
        {"lone dot with CR LF", "a\r\n.\r\nQUIT\r\n", "a\r\n..\r\nQUIT\r\n"},
        {"lone dot as the first line", ".\r\nx", "..\r\nx"},
        {"lone dot as the last line", "a\r\n.", "a\r\n.."},
        {"dot-stuffed lone dot stays", "a\r\n..\r\nb", "a\r\n..\r\nb"},
        {"NUL and 8-bit bytes pass", std::string("a\0\xff\r\n", 5), std::string("a\0\xff\r\n", 5)},
    };
    for (const Case& c : cases) {
        for (size_t split = 0; split <= c.in.size(); ++split) {
            EXPECT_EQ(Convert(c.in, split), c.out + "\r\n.\r\n") << c.name << ", split at " << split;
        }
    }
}
