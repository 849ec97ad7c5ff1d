// The delivery thread's small decisions, each in one place: whether a
// message's From address may serve as the envelope sender, what a failed
// send means for the file (a later pass or "BadMail"), and the delivered
// list kept for the duplicate filter. Pure functions.
#pragma once

#include "Service/transport/CHUXSMTPAddress.h"
#include "platform/base/Base.h"
#include "platform/collections/Collections.h"
#include "platform/strings/Strings.h"

// A From address that may be the envelope sender: printable ASCII only,
// exactly one "@" with text on both sides, and no blank, "<" or ">". Others
// (which would break or inject into MAIL FROM) give way to the
// administrator's address.
bool IsPlausibleSender(const CString& address);

// What a failed send means for its file. Only a stop, a transient refusal
// (4xx), a lost or unreachable connection or a reply that never came keep
// the file for a later pass. A 421 says the server is closing the channel:
// it would refuse every file the same way, so the pass ends and all of them
// wait. A refusal by the server (5xx) and a file this side refuses to send
// (empty, 4 GiB or more, an address no SMTP path can hold) would fail the
// same way at every pass: the file goes to "BadMail".
enum class SendFailure {
    Transient,   // kept for a later pass
    Closing,     // the server is closing the channel: the pass ends
    Refused,     // the server refused it for good
    Unsendable,  // this side cannot send it
};
// failure: the client's failure code (CHUXSMTPException::m_hr, or any other
// failure code of the adapter); replyCode: the client's last reply code
// after the failure. The reply code counts only for failures that a reply
// caused (MAIL FROM, RCPT TO, DATA, end of data, a reply during the data);
// for every other failure it may be left from an earlier command and is
// never looked at. A stop wins over every reply: the file waits.
SendFailure ClassifySendFailure(HRESULT failure, int replyCode, bool stopped);

// Whether a failed directory look-up means the directory did not answer at
// all (down, refusing connections, out of time, busy, or refusing this
// service's bind), so every file's look-up would fail the same way now. A
// failure the directory answered (an object or domain it does not have, a
// search it refuses) concerns that look-up only.
bool DirectoryDidNotAnswer(HRESULT failure);

// The delivered list after a send: the old list, then every recipient that
// is not the administrator (case-sensitive), each followed by "; ". The
// administrator stays off the list, so a later copy reaches it again.
CString DeliveredList(const CString& before, const CArray<CHUXSMTPAddress>& sent, const CString& administrator);
