// Recipient lists and single addresses from header or configuration text.
#include "Service/transport/CHUXSMTPAddress.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"

namespace kbofuzz {

void Addresses(const uint8_t* data, size_t size) {
    // The text as the callers have it: two bytes per character.
    FuzzInput in(data, size);
    const std::u16string wide = in.Wide(size);
    const CString text(wide.data(), static_cast<int>(wide.size()));

    CArray<CHUXSMTPAddress> list;
    const int n = ParseRecipientList(text, list);
    FuzzCheck(n == static_cast<int>(list.GetSize()), "the count is the list's size");
    for (INT_PTR i = 0; i < list.GetSize(); ++i) {
        const CHUXSMTPAddress& a = list[i];
        FuzzCheck(!a.m_sAddress.IsEmpty(), "no listed address is empty");
        FuzzCheck(a.m_sAddress.Find(u'\0') < 0, "no listed address carries a NUL");
        const CString header = a.FormatForHeader();
        // The name is quoted: its quotes and backslashes escaped, its line
        // ends left out.
        int nameLength = 0;
        for (int k = 0; k < a.m_sName.GetLength(); ++k) {
            const char16_t c = a.m_sName[k];
            nameLength += c == u'\r' || c == u'\n' ? 0 : c == u'"' || c == u'\\' ? 2 : 1;
        }
        const int expected = a.m_sName.IsEmpty() ? a.m_sAddress.GetLength() : nameLength + a.m_sAddress.GetLength() + 5;
        FuzzCheck(header.GetLength() == expected, "the header form holds the whole name (quoted) and address");
    }

    // One address: both parts are trimmed pieces of the text.
    const CHUXSMTPAddress one(text);
    FuzzCheck(one.m_sAddress.GetLength() <= text.GetLength(), "the address is no longer than the text");
    FuzzCheck(one.m_sName.GetLength() <= text.GetLength(), "the name is no longer than the text");
    const CString unquoted = UnquoteText(text);
    FuzzCheck(unquoted.GetLength() == text.GetLength() || unquoted.GetLength() == text.GetLength() - 2,
              "unquoting removes one pair or nothing");
}

}  // namespace kbofuzz
