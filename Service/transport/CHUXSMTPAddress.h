// One mailbox of the SMTP client: a display name and an e-mail address,
// parsed from header or configuration text, and the splitting of a list of
// them. Used by the delivery loop, recipient resolution and the SMTP client.
// Nothing here fails: every input gives some result.
#pragma once

#include "platform/collections/Collections.h"
#include "platform/strings/Strings.h"

class CHUXSMTPAddress {
public:
    CHUXSMTPAddress() = default;
    CHUXSMTPAddress(const CHUXSMTPAddress& other) = default;
    CHUXSMTPAddress(const CString& name, const CString& address) : m_sName(name), m_sAddress(address) {}
    // Parses "Name <address>", "address (Name)" or a bare address.
    explicit CHUXSMTPAddress(const CString& text);
    CHUXSMTPAddress& operator=(const CHUXSMTPAddress& other) = default;

    // The header form: the address alone without a name, otherwise
    // "\"name\" <address>" with the name's quotes and backslashes escaped
    // and its CR and LF left out.
    CString FormatForHeader() const;
    // With encodeName, a name becomes RFC 2047 encoded words of the charset
    // (its text converted as the charset says), unquoted; otherwise as
    // above. Throws id 550 for a charset the encoding refuses.
    CString FormatForHeader(bool encodeName, const CString& charset) const;

    CString m_sName;
    CString m_sAddress;
};

// The text without one pair of enclosing double quotes (a text of at least
// three characters that starts and ends with one); any other text unchanged.
CString UnquoteText(const CString& text);

// Splits a list at "," and ";" outside double-quoted runs, parses each entry
// and keeps those with a non-empty address free of NULs. A double quote
// without a closing partner is an ordinary character. Returns the number of
// entries.
int ParseRecipientList(const CString& text, CArray<CHUXSMTPAddress>& out);
