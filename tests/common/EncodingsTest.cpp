/*
 * Checks the packed integer and byte encodings that the common code reads from directory
 * attributes. These are connector and mailbox option words made of flag bits and shifted fields,
 * poll intervals with a unit in the low bits, 36-byte mailbox schedules, the pack horizon taken
 * from the options and the age limit, and escaped relative names. The tests pair literal encoded
 * values with what the decoders return. Where an encoder exists, they check that decoding its
 * output gives back the fields.
 */
#include <gtest/gtest.h>

#include "common/ADMailbox.h"
#include "common/AuthenticationOptionFlags.h"
#include "common/ConnectorOptionFlags.h"
#include "common/MailboxAgeLimit.h"
#include "common/MailboxOptionFlags.h"
#include "common/MailboxSchedule.h"
#include "common/ObjectNaming.h"
#include "common/PollInterval.h"

namespace {

TEST(ConnectorOptions, FieldsAndBitsDecode) {
    // 0x52 splits into its low three bits, 0x2 (mode 2), and bits 3-15, 0x50 >> 3 = 10 (size). The
    // cases below pin those widths: 0x7 is the largest mode and 0xFFF8 gives the largest size,
    // 8191.
    EXPECT_EQ(ConnectorLogMode(0x52), 2u);
    EXPECT_EQ(ConnectorLogSizeMB(0x52), 10u);
    EXPECT_EQ(0x52 & ~0xFFFF, 0);
    struct Case {
        LONG value;
        DWORD mode, size;
        bool sender, forest, sub;
    } cases[] = {
        {0, 0, 0, false, false, false},
        {0x7, 7, 0, false, false, false},
        {0xFFF8, 0, 8191, false, false, false},
        {0x10000, 0, 0, true, false, false},
        {0x20000, 0, 0, false, true, false},
        {0x40000, 0, 0, false, false, true},
        {static_cast<LONG>(0xFFFFFFFF), 7, 8191, true, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectorLogMode(c.value), c.mode) << c.value;
        EXPECT_EQ(ConnectorLogSizeMB(c.value), c.size) << c.value;
        // The three flags sit above the size field, at 0x10000, 0x20000 and 0x40000, and are read
        // with plain masks. The all-ones word sets both fields to their maximum and every flag.
        EXPECT_EQ((c.value & CO_SENDER_FROM_MESSAGE) != 0, c.sender);
        EXPECT_EQ((c.value & CO_SEARCH_FOREST) != 0, c.forest);
        EXPECT_EQ((c.value & CO_SEARCH_SUBDOMAINS) != 0, c.sub);
    }
    EXPECT_EQ(MakeConnectorOptions(CO_LOG_BY_SIZE, 10, 0), 0x52);
    // 9000 needs more than 13 bits, so 9000 << 3 is masked to 0xFFF8 and the excess bits drop out
    // instead of reaching the flags.
    EXPECT_EQ(MakeConnectorOptions(CO_LOG_DAILY, 9000, CO_SEARCH_FOREST),
              static_cast<LONG>(4 | ((9000 << 3) & 0xFFF8) | 0x20000));
}

TEST(MailboxOptions, EveryBitHasItsPlace) {
    // 0x10C42: leave on server, session maximum with a count of 12, log level 1.
    const LONG o = 0x10C42;
    EXPECT_TRUE(o & MBO_LEAVE_ON_SERVER);
    EXPECT_TRUE(o & MBO_SESSION_MAXIMUM);
    EXPECT_EQ(MailboxSessionCount(o), 12u);
    EXPECT_EQ(MailboxLogLevel(o), 1u);
    EXPECT_FALSE(o & (MBO_SINGLE_RECIPIENT | MBO_DELETE_AFTER_AGE_LIMIT | MBO_SIZE_LIMIT | MBO_DELETE_OVERSIZED |
                      MBO_SMALLEST_FIRST | MBO_RECEIVED_FOR | MBO_RECEIVED_TOP_N | MBO_RECEIVED_COUNT));

    const DWORD singles[] = {MBO_SINGLE_RECIPIENT, MBO_LEAVE_ON_SERVER, MBO_DELETE_AFTER_AGE_LIMIT, MBO_SIZE_LIMIT,
                             MBO_DELETE_OVERSIZED, MBO_SMALLEST_FIRST,  MBO_SESSION_MAXIMUM,        MBO_RECEIVED_FOR};
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(singles[bit], 1u << bit);
    EXPECT_EQ(MBO_RECEIVED_TOP_N, 1u << 18);
    // The fields tile bits 8-22 without overlap; bits 23-31 are nobody's.
    const DWORD all = 0xFF | MBO_SESSION_COUNT | MBO_LOG_LEVEL | MBO_RECEIVED_TOP_N | MBO_RECEIVED_COUNT;
    // ORing every single flag and field mask must give exactly bits 0-22, so a gap or an extra bit
    // in any mask fails here.
    EXPECT_EQ(all, 0x007FFFFFu);
    EXPECT_EQ(MBO_SESSION_COUNT & MBO_LOG_LEVEL, 0u);

    // Each WithMailboxField call replaces one field and must keep the flags and the fields set
    // before it.
    LONG v = WithMailboxField(MBO_LEAVE_ON_SERVER, MBO_RECEIVED_COUNT, MBO_RECEIVED_COUNT_SHIFT, 15);
    EXPECT_EQ(MailboxReceivedCount(v), 15u);
    EXPECT_TRUE(v & MBO_LEAVE_ON_SERVER);
    v = WithMailboxField(v, MBO_SESSION_COUNT, MBO_SESSION_COUNT_SHIFT, 255);
    EXPECT_EQ(MailboxSessionCount(v), 255u);
    EXPECT_EQ(MailboxReceivedCount(v), 15u);
    v = WithMailboxField(v, MBO_LOG_LEVEL, MBO_LOG_LEVEL_SHIFT, 3);
    EXPECT_EQ(MailboxLogLevel(v), 3u);
    EXPECT_EQ(MailboxSessionCount(v), 255u);

    EXPECT_EQ(AUTH_SSL, 1u);
    EXPECT_EQ(AUTH_SPA, 2u);
    // The SSL bit chooses 995 even when SPA is also set.
    EXPECT_EQ(DefaultPop3Port(AUTH_SSL | AUTH_SPA), 995);
    EXPECT_EQ(DefaultPop3Port(AUTH_SPA), 110);
}

TEST(PollIntervals, UnitsPeriodsAndSaturation) {
    struct Case {
        LONG value;
        DWORD ms;
    } cases[] = {
        {0x29, 10u * 60000},   // 10 minutes
        {0x1E, 7u * 3600000},  // 7 hours
        {0x3, 0},              // unit 3: always due
        {PollInterval::kDefault, 15u * 60000},
        {PollInterval::Encode(5, PollInterval::Seconds), 5000},
        {PollInterval::Encode(0, PollInterval::Hours), 0},
        {PollInterval::Encode(1193, PollInterval::Hours), 1193u * 3600000},  // fits 32 bits
        {PollInterval::Encode(1194, PollInterval::Hours), 0xFFFFFFFFu},      // saturates
        {PollInterval::Encode(0x1FFFFFFF, PollInterval::Minutes), 0xFFFFFFFFu},
        {PollInterval::Encode(-4, PollInterval::Minutes), 15u * 60000},  // negative: the default
        {static_cast<LONG>(0xFFFFFFFF), 15u * 60000},
    };
    // Values are period << 2 | unit: 0x29 = 10 << 2 | 1 (minutes) and 0x1E = 7 << 2 | 2 (hours),
    // while unit 3 gives 0 ms. 1193 h = 4,294,800,000 ms still fits in a DWORD, but 1194 h =
    // 4,298,400,000 ms does not and saturates. 0xFFFFFFFF is period -1, and a negative period
    // gives the 15-minute default before unit 3 is looked at.
    for (const auto& c : cases) EXPECT_EQ(PollInterval::Milliseconds(c.value), c.ms) << c.value;
    EXPECT_EQ(PollInterval::Encode(5, PollInterval::Hours), 22);
    EXPECT_EQ(PollInterval::PeriodOf(61), 15);
    EXPECT_EQ(PollInterval::UnitOf(61), PollInterval::Minutes);
    // The period is shifted back with its sign, so -4 survives the encoding.
    EXPECT_EQ(PollInterval::PeriodOf(PollInterval::Encode(-4, PollInterval::Hours)), -4);
}

// Fields follow the SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
// milliseconds. Only the day of week and the time vary in these tests.
SYSTEMTIME At(WORD dayOfWeek, WORD h, WORD m, WORD s) { return SYSTEMTIME{2026, 12, dayOfWeek, 7, h, m, s, 0}; }

// Clearing aroundTheClock makes Allows check the window, while the day fields keep their defaults.
MailboxSchedule Window(LONG fh, LONG fm, LONG fs, LONG th, LONG tm, LONG ts) {
    MailboxSchedule s;
    s.aroundTheClock = false;
    s.fromHour = fh, s.fromMinute = fm, s.fromSecond = fs;
    s.toHour = th, s.toMinute = tm, s.toSecond = ts;
    return s;
}

TEST(Schedules, WindowEdgesDaysAndMalformedValues) {
    MailboxSchedule office = Window(8, 0, 0, 17, 30, 0);
    struct Case {
        SYSTEMTIME now;
        bool allowed;
    } cases[] = {
        {At(1, 7, 59, 59), false}, {At(1, 8, 0, 0), true},    {At(1, 12, 0, 0), true},
        {At(1, 17, 30, 0), true},  {At(1, 17, 30, 1), false}, {At(0, 23, 59, 59), false},
    };
    // Both edges are inclusive to the second: 08:00:00 and 17:30:00 pass, but 07:59:59 and
    // 17:30:01 do not.
    for (const auto& c : cases)
        EXPECT_EQ(office.Allows(c.now), c.allowed) << c.now.wHour << ":" << c.now.wMinute << ":" << c.now.wSecond;

    MailboxSchedule mondays;
    mondays.everyDay = false;
    mondays.days[1] = 1;
    EXPECT_TRUE(mondays.Allows(At(1, 3, 0, 0)));
    EXPECT_FALSE(mondays.Allows(At(2, 3, 0, 0)));
    EXPECT_FALSE(mondays.Allows(At(0, 3, 0, 0)));
    mondays.everyDay = true;  // the every-day byte wins over the day bytes
    EXPECT_TRUE(mondays.Allows(At(2, 3, 0, 0)));

    // With from later than to, neither 23:00 nor 05:00 passes, so a window never wraps past
    // midnight.
    EXPECT_FALSE(Window(22, 0, 0, 6, 0, 0).Allows(At(1, 23, 0, 0)));
    EXPECT_FALSE(Window(22, 0, 0, 6, 0, 0).Allows(At(1, 5, 0, 0)));

    // An empty picker stored as -1: the window is ignored, the days still count.
    MailboxSchedule empty = Window(-1, -1, -1, -1, -1, -1);
    empty.everyDay = false;
    empty.days[3] = 1;
    EXPECT_FALSE(empty.WindowValid());
    EXPECT_TRUE(empty.Allows(At(3, 2, 0, 0)));
    EXPECT_FALSE(empty.Allows(At(4, 2, 0, 0)));
    // Minute 60 makes the window invalid, so it is ignored, and the default days let Sunday 23:00
    // through.
    EXPECT_TRUE(Window(8, 60, 0, 9, 0, 0).Allows(At(0, 23, 0, 0)));
}

TEST(Schedules, ThirtySixBytesRoundTripAndOtherLengthsAreAbsent) {
    MailboxSchedule s = Window(8, 0, 0, 17, 30, 0);
    s.everyDay = false;
    s.days[1] = s.days[5] = 1;
    BYTE bytes[MailboxSchedule::kSize];
    // Six 4-byte little-endian values (from, then to, each as hour, minute, second) fill offsets
    // 0-23, and days[d] sits at offset 24 + d, which is why days 1 and 5 land at 25 and 29.
    s.Encode(bytes);
    const BYTE expected[36] = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17, 0, 0, 0, 30, 0,
                               0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0,  0, 0, 0, 0,  0};
    EXPECT_EQ(0, memcmp(bytes, expected, 36));
    MailboxSchedule back;
    ASSERT_TRUE(back.Decode(bytes, 36));
    EXPECT_EQ(back.toMinute, 30);
    EXPECT_FALSE(back.everyDay);
    EXPECT_FALSE(back.aroundTheClock);
    EXPECT_TRUE(back.Allows(At(5, 9, 0, 0)));

    // From an object: 35 bytes count as absent (every day, around the clock).
    ADMailbox mb(u"");
    mb.SetBinary(u"schedule", bytes, 35);
    MailboxSchedule fallback = MailboxSchedule::FromMailbox(mb);
    EXPECT_TRUE(fallback.everyDay);
    EXPECT_TRUE(fallback.aroundTheClock);
    mb.SetBinary(u"schedule", bytes, 36);
    EXPECT_FALSE(MailboxSchedule::FromMailbox(mb).everyDay);
    // Decode accepts only exactly kSize bytes: 37 is rejected just as 35 counts as absent.
    EXPECT_FALSE(back.Decode(bytes, 37));
    BYTE minusOne[36];
    Window(-1, 0, 0, 5, 0, 0).Encode(minusOne);
    // -1 is stored in two's complement, so each of the four bytes of fromHour is 0xFF.
    EXPECT_EQ(minusOne[0], 0xFF);
    EXPECT_EQ(minusOne[3], 0xFF);
}

TEST(PackHorizon, AgreesWithTheDownloadSide) {
    struct Case {
        LONG options;  // -1: absent
        LONG age;      // -100: absent
        bool packs;
        DWORD days;
        LONG downloadAge;
    } cases[] = {
        {-1, -100, true, 7, 7},
        {MBO_LEAVE_ON_SERVER, 10, false, 0, 10},
        {MBO_LEAVE_ON_SERVER | MBO_DELETE_AFTER_AGE_LIMIT, 10, true, 17, 10},
        {MBO_LEAVE_ON_SERVER | MBO_DELETE_AFTER_AGE_LIMIT, -100, true, 14, 7},  // the default age on both sides
        {MBO_LEAVE_ON_SERVER | MBO_DELETE_AFTER_AGE_LIMIT, -5, true, 7, -5},
        {MBO_LEAVE_ON_SERVER | MBO_DELETE_AFTER_AGE_LIMIT, 0x7FFFFFFF, true, 49710, 0x7FFFFFFF},
        {0, 30, true, 7, 30},
    };
    for (const auto& c : cases) {
        ADMailbox mb(u"");
        // The sentinels -1 and -100 mean the attribute is left unset on the mailbox.
        if (c.options != -1) mb.SetValue(u"options", CComVariant(c.options));
        if (c.age != -100) mb.SetValue(u"msExchOverallAgeLimit", CComVariant(c.age));
        // 12345 would show through if the call wrote nothing, but days is compared only when
        // packing is reported.
        DWORD days = 12345;
        // Every case fits days = age limit + 7, with a negative age counted as 0 and an absent one
        // as 7. For 0x7FFFFFFF the result is 49710, the number of whole days in 0xFFFFFFFF ms.
        // Leave-on-server without delete-after-age never packs.
        EXPECT_EQ(MailboxPackDays(mb, days), c.packs) << c.options << "/" << c.age;
        if (c.packs) {
            EXPECT_EQ(days, c.days) << c.options << "/" << c.age;
        }
        // The download side returns the stored age as it is, even -5, and 7 when it is absent.
        EXPECT_EQ(MailboxAgeLimitDays(mb), c.downloadAge);
    }
}

TEST(ObjectNames, RelativeNamesAreValidForAnyDisplayName) {
    EXPECT_EQ(ConnectorRelativeName(u"Main"), CString(u"cn=Main"));
    // Comma and plus are escaped with a backslash, and so are the leading and trailing spaces; the
    // '#' after the escaped space is left as it is.
    EXPECT_EQ(ConnectorRelativeName(u"Sales, North+East"), CString(u"cn=Sales\\, North\\+East"));
    EXPECT_EQ(ConnectorRelativeName(u" #x "), CString(u"cn=\\ #x\\ "));
    // Mailbox names use the upper-case CN= prefix, while connector names use cn=.
    EXPECT_EQ(MailboxRelativeName(65535), CString(u"CN=65535"));
}

}  // namespace
