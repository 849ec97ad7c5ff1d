// Spool file names and the spool folder's clean-up. A spool file is named
// "NN-hhhhhhhh-uuuu-GUID.eml": connector number, message hash and a
// uniquifier in lower-case hexadecimal, and the mailbox identifier. Its
// marks tell its state: created writable while the download writes it;
// read-only once every byte is written and flushed ("written"); archive once
// recorded in the message database ("complete", the delivery loop's cue).
#pragma once

#include "platform/base/Base.h"
#include "platform/strings/Strings.h"

class CMessageDB;

struct SpoolFileName {
    DWORD connector = 0;
    DWORD hash = 0;
    DWORD uniquifier = 0;
    CString mailbox;
};

// The name (without folder) of uniquifier 1 to 0xffff.
CString FormatSpoolFileName(DWORD connector, DWORD hash, DWORD uniquifier, LPCWSTR mailbox);
// False for any name not of that form (fields of the wrong length or
// digits, no ".eml", a uniquifier of 0); such files are never touched.
bool ParseSpoolFileName(LPCWSTR name, SpoolFileName& parsed);

// Settles the connector's spool files that a crash left without the archive
// mark, before its threads start: a written file whose message the database
// records (its mailbox and hash) is marked complete, so the recorded
// message is delivered; any other one (incomplete, or never recorded: its
// message is still on the server) is removed. folder is the data path used
// as a raw prefix. Returns the number of files changed.
int SettleSpoolFiles(LPCWSTR folder, DWORD connector, CMessageDB& database);
