// Recipient lists and single addresses from header or configuration text.
#include "Service/transport/CHUXSMTPAddress.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"

namespace kbofuzz {
namespace {

// The header form is the address alone, or the name quoted (its quotes and
// backslashes escaped, its line ends left out) before the address in
// angle brackets: nothing of either is cut, and the name cannot end its
// quoted text early.
void CheckHeaderForm(const CHUXSMTPAddress& a) {
    const CString header = a.FormatForHeader();
    if (a.m_sName.IsEmpty()) {
        FuzzCheck(header == a.m_sAddress, "without a name the header form is the address");
        return;
    }
    const CString tail = u"\" <" + a.m_sAddress + u">";
    FuzzCheck(header.GetLength() >= tail.GetLength() + 1 && header[0] == u'"' && header.Right(tail.GetLength()) == tail,
              "the header form ends with the whole address");
    CString name, unescaped;
    for (int i = 0; i < a.m_sName.GetLength(); ++i)
        if (a.m_sName[i] != u'\r' && a.m_sName[i] != u'\n') name.AppendChar(a.m_sName[i]);
    const CString quoted = header.Mid(1, header.GetLength() - tail.GetLength() - 1);
    for (int i = 0; i < quoted.GetLength(); ++i) {
        if (quoted[i] == u'"') FuzzFailed("a quote inside the name is escaped");
        if (quoted[i] == u'\\' && i + 1 < quoted.GetLength()) ++i;
        unescaped.AppendChar(quoted[i]);
    }
    FuzzCheck(unescaped == name, "the header form holds the whole name");
}

}  // namespace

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
        CheckHeaderForm(a);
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
