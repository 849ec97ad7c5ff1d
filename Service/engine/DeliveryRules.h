// The delivery thread's small decisions, each in one place: whether a
// message's From address may serve as the envelope sender, what a failed
// send means for the file (a later pass or "BadMail"), and the delivered
// list kept for the duplicate filter. Pure functions.
#pragma once

#include "Service/transport/CHUXSMTPAddress.h"
#include "platform/collections/Collections.h"
#include "platform/strings/Strings.h"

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
