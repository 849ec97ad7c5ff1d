// The delivery thread's small decisions, each in one place: which names in
// the data folder are spool files and what they say, whether a message's
// From address may serve as the envelope sender, what a failed send means
// for the file (a later pass or "BadMail"), and the delivered list kept for
// the duplicate filter. Pure functions; nothing here touches a file.
#pragma once

#include "Service/transport/CHUXSMTPAddress.h"
#include "platform/collections/Collections.h"
#include "platform/strings/Strings.h"

// A spool file's name: "%02x-%08x-%04x-%s.eml" from the connector number,
// the message hash, the uniquifier and the 32-digit mailbox identifier.
constexpr int kSpoolNameLength = 2 + 1 + 8 + 1 + 4 + 1 + 32 + 4;
// Where the uniquifier stands, counted from the end of the name (the same
// in a path that ends with the name).
constexpr int kUniquifierFromEnd = 41;

// True when the name has exactly the spool layout (hexadecimal fields,
// dashes and ".eml" in their places). Other names matched by the folder
// mask are passed over without being opened.
bool IsSpoolFileName(const CString& name);
// The mailbox identifier of a name of that layout.
CString SpoolFileMailbox(const CString& name);
// The message hash of a name of that layout.
DWORD SpoolFileHash(const CString& name);
// The name (or path) with its uniquifier field replaced by k as four
// hexadecimal digits and the dash after it, for a "BadMail" name that is
// still free.
CString WithUniquifier(const CString& name, WORD k);

// A From address that may be the envelope sender: printable ASCII only,
// exactly one "@" with text on both sides, and no blank, "<" or ">". Others
// (which would break or inject into MAIL FROM) give way to the
// administrator's address.
bool IsPlausibleSender(const CString& address);

// What a failed send means for its file. Only a permanent refusal by the
// server (a 5xx reply) sends the file to "BadMail"; a transient reply, a
// lost connection or no reply at all leaves it for a later pass.
enum class SendFailure { Transient, Permanent };
SendFailure ClassifySendFailure(int lastReplyCode);

// The delivered list after a send: the old list, then every recipient that
// is not the administrator (case-sensitive), each followed by "; ". The
// administrator stays off the list, so a later copy reaches it again.
CString DeliveredList(const CString& before, const CArray<CHUXSMTPAddress>& sent, const CString& administrator);
