// The configuration encodings: a mailbox object whose attributes hold the
// input's values (of any type, as a directory may give them), read through
// the decoders the service and the console use; and the schedule's bytes.
#include "common/ADMailbox.h"
#include "common/AuthenticationOptionFlags.h"
#include "common/ConnectorOptionFlags.h"
#include "common/MailboxAgeLimit.h"
#include "common/MailboxOptionFlags.h"
#include "common/MailboxSchedule.h"
#include "common/ObjectNaming.h"
#include "common/PollInterval.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/FuzzVariant.h"

namespace kbofuzz {

// Input: the schedule's 36 bytes and a local time, then up to 17
// (attribute selector, value) pairs.
void ConfigEncodings(const uint8_t* data, size_t size) {
    // Within ConfigEncodings: the first MailboxSchedule::kSize bytes are the schedule. A shorter
    // input gives fewer bytes, which Decode may refuse.
    FuzzInput in(data, size);
    const std::string scheduleBytes = in.Bytes(MailboxSchedule::kSize);
    SYSTEMTIME now{};
    now.wYear = 2026;
    now.wMonth = 12;
    // Each time field takes one byte reduced into its range, so a byte of 40 gives day 1 + 40 % 31
    // = 10. Past the input's end every byte is 0, which gives day 1 at midnight.
    now.wDay = 1 + in.Take<uint8_t>() % 31;
    now.wDayOfWeek = in.Take<uint8_t>() % 7;
    now.wHour = in.Take<uint8_t>() % 24;
    now.wMinute = in.Take<uint8_t>() % 60;
    now.wSecond = in.Take<uint8_t>() % 60;

    MailboxSchedule schedule;
    // Only an accepted schedule is round-tripped. Encoding, decoding and encoding again must give
    // the same bytes, and both schedules must give the same answer for now.
    if (schedule.Decode(reinterpret_cast<const BYTE*>(scheduleBytes.data()),
                        static_cast<DWORD>(scheduleBytes.size()))) {
        BYTE encoded[MailboxSchedule::kSize];
        schedule.Encode(encoded);
        MailboxSchedule again;
        FuzzCheck(again.Decode(encoded, sizeof encoded), "an encoded schedule decodes");
        BYTE twice[MailboxSchedule::kSize];
        again.Encode(twice);
        FuzzCheck(std::memcmp(encoded, twice, sizeof twice) == 0, "a schedule encodes the same way twice");
        FuzzCheck(again.Allows(now) == schedule.Allows(now), "a decoded schedule allows what it did");
    }

    ADMailbox mailbox(u"");
    const LPCWSTR* names = mailbox.GetAttributeNames();
    size_t count = 0;
    while (names[count]) ++count;
    for (int i = 0; i < 17 && !in.Empty(); ++i) {
        // Each pair is one selector byte, taken modulo the name count to pick an attribute, then a
        // value of any type from TakeVariant. The loop stops after 17 pairs or at the input's end.
        const LPCWSTR name = names[in.Take<uint8_t>() % count];
        VARIANT v;
        TakeVariant(in, v);
        mailbox.SetValue(name, v);
        // v is cleared after each SetValue, so the next pair starts from a freed variant.
        VariantClear(&v);
    }

    LONG options = 0;
    mailbox.GetLong(u"options", options);
    (void)MailboxSessionCount(options);
    (void)MailboxLogLevel(options);
    (void)MailboxReceivedCount(options);
    LONG auth = 0;
    mailbox.GetLong(u"authenticationOptions", auth);
    const LONG port = DefaultPop3Port(auth);
    // Whatever the authentication flags hold, the default POP3 port must be 110 or 995.
    FuzzCheck(port == 110 || port == 995, "the default port is one of the two");
    LONG interval = PollInterval::kDefault;
    mailbox.GetLong(u"msExchPollInterval", interval);
    (void)PollInterval::Milliseconds(interval);
    (void)MailboxAgeLimitDays(mailbox);
    DWORD days = 0;
    // The pack horizon is checked only when MailboxPackDays reports one.
    if (MailboxPackDays(mailbox, days)) FuzzCheck(days >= kPackMarginDays && days <= 49710, "the pack horizon fits");
    const MailboxSchedule fromMailbox = MailboxSchedule::FromMailbox(mailbox);
    (void)fromMailbox.Allows(now);
    CString text;
    if (mailbox.GetBinaryString(u"authorizedPassword", text)) (void)text.GetLength();
    if (mailbox.GetString(u"adminDisplayName", text)) {
        const CString relative = ConnectorRelativeName(text);
        // Any display name, however malformed, must yield a relative name that begins with its cn=
        // attribute.
        FuzzCheck(relative.Left(3) == CString(u"cn="), "a relative name starts with its attribute");
    }
    CComVariant array;
    if (mailbox.GetArray(u"proxyAddresses", &array))
        FuzzCheck(array.vt == (VT_ARRAY | VT_VARIANT), "an array of values");
    (void)ConnectorLogMode(options);
    (void)ConnectorLogSizeMB(options);
}

}  // namespace kbofuzz
