// Checks of a whole crash report's text, shared by the helper's tests and
// KboRelay's own: the header, the comment space, the seven sections in
// order each closed by a separator, CR LF line ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace kbo::test {

// Checks a report's text against the expected version, error code and description, failing the
// test on the first bare LF or missing section.
inline void ExpectCrashReport(const std::string& text, const std::string& version, unsigned code,
                              const std::string& description) {
    // 74 dashes and CR LF, 76 bytes a line.
    const std::string separator = std::string(74, '-') + "\r\n";
    const std::string head = "To: <support@vantrel.com>\r\nSubject: (!) Crash report for Korbano v" + version + "\r\n";
    // rfind with position 0 finds only a match at the very start, so this checks that the text
    // begins with the header.
    EXPECT_EQ(text.rfind(head, 0), 0u) << text.substr(0, 200);
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\r\nDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9][0-9]? "
                         "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                         "[+-][0-9]{4}\r\n")));
    EXPECT_NE(text.find("\r\nX-Unsent: 1\r\n"), std::string::npos);
    EXPECT_NE(text.find("PLEASE, INSERT YOUR COMMENT HERE:\r\n" + separator + "\r\n" + separator +
                        "BRIEF ERROR DESCRIPTION\r\n"),
              std::string::npos);
    char error[128];
    // The code is printed as eight uppercase hex digits: 0x40000015 appears as "0x40000015", and a
    // smaller code would be zero-padded to eight.
    std::snprintf(error, sizeof error, "Error code  : 0x%08X\r\n", code);
    EXPECT_NE(text.find(error), std::string::npos) << error;
    EXPECT_NE(text.find("Description : " + description + ".\r\n"), std::string::npos) << description;
    size_t at = 0;
    // The two code-byte headings are matched only up to the bracket because an address follows it.
    for (const char* section : {"BRIEF ERROR DESCRIPTION\r\n", "REGISTERS\r\n", "BYTES AT CS:EIP (",
                                "BYTES AT SS:ESP (", "SYSTEM INFORMATION\r\n", "MODULES\r\n", "MEMORY MAP\r\n"}) {
        const size_t found = text.find(section, at);
        ASSERT_NE(found, std::string::npos) << section << " missing or out of order";
        // Each section follows a separator line.
        EXPECT_EQ(text.compare(found - separator.size(), separator.size(), separator), 0) << section;
        // The next search starts here, so a section found earlier in the text counts as out of
        // order.
        at = found;
    }
    size_t separators = 0;
    for (size_t p = 0; (p = text.find(separator, p)) != std::string::npos; p += separator.size()) ++separators;
    // One separator after the comment prompt, one before each of the seven sections, one closing:
    // 1 + 7 + 1 = 9.
    EXPECT_EQ(separators, 9u);
    EXPECT_EQ(text.compare(text.size() - separator.size(), separator.size(), separator), 0) << "no closing separator";
    for (size_t p = 0; (p = text.find('\n', p)) != std::string::npos; ++p) {
        // The p > 0 test also catches a text that begins with a line feed.
        ASSERT_TRUE(p > 0 && text[p - 1] == '\r') << "bare LF at " << p;
    }
}

}  // namespace kbo::test
