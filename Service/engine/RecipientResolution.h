// What the delivery thread asks the directory: the host and port of the SMTP
// virtual server a connector delivers to, the administrator's address, and
// the directory recipients that own a list of candidate addresses (in the
// service's own domain, with its child domains, or in the whole forest).
// Every function returns false on failure and never throws; a failed
// resolution leaves the caller's list as it came (see each function).
#pragma once

#include "Service/transport/CHUXSMTPAddress.h"
#include "platform/collections/Collections.h"
#include "platform/strings/Strings.h"

struct IMimeMessage;

// Object classes that may own a recipient address, as bits of a class mask.
constexpr int kRecipientUser = 1;
constexpr int kRecipientGroup = 2;
constexpr int kRecipientContact = 4;
constexpr int kRecipientPublicFolder = 8;

// The virtual server's first "msExchServerBindings" value, "ip:port:rest":
// the IP part is the host (an empty one means every address of the Exchange
// server, whose "cn" is then taken three levels up); no colon at all means
// "127.0.0.1". A port that is empty, not a number or out of range is 25.
bool GetVirtualSMTP(const CString& routingMasterDn, CString& host, int& port);

// The e-mail address ("mail") of the administrator's mailbox; a mailbox
// without one fails as a missing mailbox does.
bool GetAdministrator(const CString& mailboxDn, CString& address);

// Replaces the candidates by the primary address of every mail-enabled object
// of the classes in the mask whose SMTP proxy addresses hold one of them, in
// the service's own domain, in it and its child domains, or in every domain
// of the forest (forest wins when both flags are set). On any failure of a
// directory step or of one domain's search the list is left unchanged and the
// result is false. failure, when given, receives the directory's code for
// what failed (S_OK on success), so the caller can tell a directory that did
// not answer from a look-up it answered.
bool ResolveRecipients(CArray<CHUXSMTPAddress>& recipients, bool wholeForest, bool childDomains, int classes,
                       HRESULT* failure = nullptr);

// The same in one domain, named by its DNS name. The list is replaced by the
// result also on failure (then it is empty); only the normal end of the rows
// counts as success. failure as above.
bool ResolveDomainRecips(CArray<CHUXSMTPAddress>& recipients, const CString& domain, int classes,
                         HRESULT* failure = nullptr);

// The search filter ResolveDomainRecips sends, with every candidate written as
// an LDAP assertion value ("*", "(", ")", "\" and NUL escaped).
CString RecipientFilter(const CArray<CHUXSMTPAddress>& recipients, int classes);

// Appends the addresses of the "for" clauses of the message's Received
// headers, topmost first, each header's followed by "; ", until count
// headers have given addresses (0: all of them). True when one did.
bool ParseReceivedFor(IMimeMessage* message, int count, CString& text);

// The addresses of the "for" clause of one Received header's value, appended
// to text followed by "; ". False (text unchanged) when the value has no
// "for " followed by ";" or the clause holds nothing.
bool AppendReceivedFor(const CString& received, CString& text);
