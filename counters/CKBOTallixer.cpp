/*
 * Builds the counter schema from three static tables. Each ObjectRow names an object, its record
 * size and its CounterRow table. DefineCounters turns every row into an ObjectDefinition whose
 * counters sit at consecutive 4-byte offsets after the instance header. The static_asserts tie
 * each record struct's size to its table, so a row added without a matching record field, or the
 * reverse, does not compile.
 */
#include "counters/CKBOTallixer.h"

#include <cstddef>

#include "counters/CounterInstanceHeader.h"
#include "platform/base/Base.h"

namespace {

// Raw counts are shown as stored; PERF_COUNTER_COUNTER values are shown as a per-second rate of
// change between two samples.
constexpr DWORD kRaw = PERF_COUNTER_RAWCOUNT;
constexpr DWORD kRate = PERF_COUNTER_COUNTER;

// One counter: display name, help text and counter type. Its position in the table fixes its
// offset in the instance record.
struct CounterRow {
    const char16_t* name;
    const char16_t* help;
    DWORD type;
};

// One performance object: its id, name and help text, the size of one instance record, and its
// counter table with that table's length.
struct ObjectRow {
    DWORD id;
    const char16_t* name;
    const char16_t* help;
    DWORD recordSize;
    const CounterRow* counters;
    size_t count;
};

// Table order is record order: row i is the 32-bit cell 4 x i bytes past the header. Fields in
// CReceiveCounters must follow the same order, which the size check alone does not catch.
const CounterRow kReceive[] = {
    {u"Connections Total", u"Total number of connections since startup", kRaw},
    {u"Connections Failed", u"Total number of failed connections since startup", kRaw},
    {u"Connections Current", u"Total number of current connections", kRaw},
    {u"STAT Total", u"Total number of STAT commands received since startup", kRaw},
    {u"STAT Failures", u"Total number of STAT failures since startup", kRaw},
    {u"STAT Rate", u"Number of STAT commands per sec", kRate},
    {u"LIST Total", u"Total number of LIST commands received since startup", kRaw},
    {u"LIST Failures", u"Total number of LIST failures since startup", kRaw},
    {u"LIST Rate", u"Number of LIST commands per sec", kRate},
    {u"UIDL Total", u"Total number of UIDL commands received since startup", kRaw},
    {u"UIDL Failures", u"Total number of UIDL failures since startup", kRaw},
    {u"UIDL Rate", u"Number of UIDL commands per sec", kRate},
    {u"DELE Total", u"Total number of DELE commands received since startup", kRaw},
    {u"DELE Failures", u"Total number of DELE failures since startup", kRaw},
    {u"DELE Rate", u"Number of DELE commands per sec", kRate},
    {u"RETR Total", u"Total number of RETR commands received since startup", kRaw},
    {u"RETR Failures", u"Total number of RETR failures since startup", kRaw},
    {u"RETR Rate", u"Number of RETR commands per sec", kRate},
    {u"Messages Total", u"The total number of downloaded messages.", kRaw},
    {u"Messages Failures", u"The total number of downloaded messages failures.", kRaw},
    {u"Messages Rate", u"Number of downloaded messages per sec", kRate},
    {u"Duplicates Total", u"The total number of duplicate messages.", kRaw},
    {u"Duplicates Rate", u"Number of duplicate messages per sec", kRate},
    {u"Bytes Total", u"The total number of bytes received.", kRaw},
    {u"Bytes per sec", u"The rate that bytes are received.", kRate},
};

const CounterRow kSend[] = {
    {u"Connections Total", u"Total number of connections since startup", kRaw},
    {u"Connections Failed", u"Total number of failed connections since startup", kRaw},
    {u"Connections Current", u"Total number of current connections", kRate},
    {u"Messages Sent Total", u"The total number of outbound messages sent.", kRaw},
    {u"Messages Sent/sec", u"The rate that outbound messages are being sent.", kRate},
    {u"Messages Sent Failures", u"The total number of messages sent failures.", kRaw},
    {u"Messages Bad Total", u"The total number of badmail messages.", kRaw},
    {u"Messages To Unknown Total", u"The total number of messages to unknown recipients.", kRaw},
    {u"Bytes Total", u"The total number of bytes received.", kRaw},
    {u"Bytes per sec", u"The rate that bytes are received.", kRate},
};

// The three tables hold 25, 10 and 9 counters, 44 in all.
const CounterRow kService[] = {
    {u"Threads Count Total", u"Total number of threads that used to receive mail", kRaw},
    {u"Mailbox process Total", u"Total number of processed mailboxes", kRaw},
    {u"Mailbox process Busy", u"Total number of busy mailboxes", kRaw},
    {u"Mailbox process Rate", u"The rate that mailboxes are processed.", kRate},
    {u"Files in Inbox Folder Total", u"Total number of files in inbox folder", kRaw},
    {u"Files in Inbox Folder Current", u"Total number of current files in inbox folder", kRaw},
    {u"Files in Inbox Folder Failures", u"Total number of files in inbox folder failures", kRaw},
    {u"Files in Inbox Folder Undeletable", u"Total number of files in inbox folder that can't be deleted after send",
     kRaw},
    {u"Files in Inbox Folder Rate", u"The rate that files in inbox folder are appeared.", kRate},
};

// Each record is the header and its counters in table order.
static_assert(sizeof(CReceiveCounters) == sizeof(CounterInstanceHeader) + 4 * std::size(kReceive));
// A record is exactly the header plus one 4-byte cell per row; there is no padding and no field
// outside the table.
static_assert(sizeof(CSendCounters) == sizeof(CounterInstanceHeader) + 4 * std::size(kSend));
static_assert(sizeof(CServiceCounters) == sizeof(CounterInstanceHeader) + 4 * std::size(kService));

// The objects in schema order, receive first; each row's size and counters come from the tables
// above.
const ObjectRow kObjects[] = {
    {kReceiveObjectId, u"Vantrel:KBO - Recieve", u"Korbano receive events", sizeof(CReceiveCounters), kReceive,
     std::size(kReceive)},
    {kSendObjectId, u"Vantrel:KBO - Send", u"Korbano send events", sizeof(CSendCounters), kSend, std::size(kSend)},
    {kServiceObjectId, u"Vantrel:KBO - Service", u"Korbano service events", sizeof(CServiceCounters), kService,
     std::size(kService)},
};

}  // namespace

// The language and module arguments are not used.
HRESULT CKBOTallixer::DefineCounters(WORD, HINSTANCE, UINT* sampleId) {
    // No sample id is given; it is always 0.
    if (sampleId) *sampleId = 0;
    CounterSchema& schema = Schema();
    // Clearing first means a second call builds the schema anew instead of adding to it.
    schema.Clear();
    for (const ObjectRow& row : kObjects) {
        ObjectDefinition o;
        o.id = row.id;
        o.detailLevel = PERF_DETAIL_NOVICE;
        o.defaultCounter = -1;
        o.instanceless = 0;
        o.recordSize = row.recordSize;
        // FillEntry keeps at most kInstanceNameChars - 1 characters of an instance name, plus the
        // terminator.
        o.maxInstanceNameChars = kInstanceNameChars;
        o.name = row.name;
        o.help = row.help;
        for (size_t i = 0; i < row.count; ++i) {
            CounterDefinition c;
            c.type = row.counters[i].type;
            // For example, receive "Messages Total" is index 18, so it sits at
            // sizeof(CounterInstanceHeader) + 72.
            c.offset = static_cast<DWORD>(sizeof(CounterInstanceHeader) + 4 * i);
            c.name = row.counters[i].name;
            c.help = row.counters[i].help;
            o.counters.push_back(std::move(c));
        }
        schema.objects.push_back(std::move(o));
    }
    // 47 is the three objects plus their 25 + 10 + 9 counters. Any other count returns E_FAIL, and
    // the schema is left as it was built.
    return schema.EntryCount() == 47 ? S_OK : E_FAIL;
}
