// The message hash of the duplicate filter: the standard CRC-32 (that of
// zlib and PNG) over the From, To, Subject and Date header values, a summary
// of the attachments, and then at duplicates filter level 1 the Message-ID
// (or, for a message without one, its body: every byte after the header),
// at level 2 the whole message source. Copies of one message hash alike;
// distinct messages that share their four headers do not. The download
// thread puts it into the spool file name and the message database; the
// delivery loop reads it back from the name, and tells a copy from another
// message of the same hash by the digest of the same inputs. Nothing here
// fails but the digest's making: a missing header or attachment simply adds
// nothing. A message is read in pieces, never copied whole.
#pragma once

#include "Service/engine/MessageDigest.h"
#include "platform/base/Base.h"
#include "platform/mime/Mime.h"
#include "platform/strings/Strings.h"

// The running CRC starts at 0xFFFFFFFF; the hash is its complement. The
// text is fed up to its first zero byte.
void Crc32Update(DWORD& crc, LPCSTR text);

// The attachments' display names in ascending byte order, without
// separators, followed by the sum of their sizes in decimal ("0" without
// attachments). False only without a message or when its attachments
// cannot be listed. The order does not depend on the locale.
bool GetAttachmentSummary(IMimeMessage* message, CStringA& summary);

DWORD HashMessage(IMimeMessage* message, bool includeSource);
// The SHA-256 of the hash's inputs, chosen by the same code. False only
// when the digest cannot be made.
bool DigestMessage(IMimeMessage* message, bool includeSource, MessageDigest& digest);
