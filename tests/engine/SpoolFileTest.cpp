// Spool file names, and the settling of a connector's spool folder at its
// start: what a crash left unmarked is completed when recorded and written,
// and removed otherwise; nothing else is touched.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Service/engine/CMessageDB.h"
#include "Service/engine/SpoolFile.h"
#include "platform/files/Files.h"
#include "tests/engine/ProtocolTestSupport.h"

using kbo::test::TempFolder;

namespace {

const std::u16string kGuid = u"0123456789abcdef0123456789ABCDEF";

TEST(SpoolFileName, FormatAndParse) {
    EXPECT_EQ(FormatSpoolFileName(1, 0xdeadbeef, 2, kGuid.c_str()),
              CString(u"01-deadbeef-0002-0123456789abcdef0123456789ABCDEF.eml"));
    EXPECT_EQ(FormatSpoolFileName(0xff, 0, 0xffff, kGuid.c_str()),
              CString(u"ff-00000000-ffff-0123456789abcdef0123456789ABCDEF.eml"));
    const struct {
        const char16_t* name;
        bool valid;
    } cases[] = {
        {u"01-deadbeef-0002-0123456789abcdef0123456789ABCDEF.eml", true},
        {u"01-DEADBEEF-0002-0123456789abcdef0123456789ABCDEF.eml", false},  // the hash is lower case
        {u"01-deadbeef-0000-0123456789abcdef0123456789ABCDEF.eml", false},  // no uniquifier 0
        {u"01-deadbeef-0002-0123456789abcdef0123456789ABCDEF.EML", false},
        {u"01-deadbeef-0002-0123456789abcdef0123456789ABCDE.eml", false},
        {u"001-deadbeef-0002-0123456789abcdef0123456789ABCDEF.eml", false},
        {u"01-deadbeef-0002-0123456789abcdef0123456789ABCDEFG.eml", false},
        {u"01_deadbeef-0002-0123456789abcdef0123456789ABCDEF.eml", false},
        {u"01-deadbeef-0002-0123456789abcdef0123456789ABCDEz.eml", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        SpoolFileName parsed;
        EXPECT_EQ(ParseSpoolFileName(c.name, parsed), c.valid) << std::string(CStringA(c.name).GetString());
    }
    SpoolFileName parsed;
    ASSERT_TRUE(ParseSpoolFileName(u"0a-0000beef-0102-0123456789abcdef0123456789ABCDEF.eml", parsed));
    EXPECT_EQ(parsed.connector, 10u);
    EXPECT_EQ(parsed.hash, 0xbeefu);
    EXPECT_EQ(parsed.uniquifier, 0x102u);
    EXPECT_EQ(parsed.mailbox, CString(kGuid.c_str()));
}

TEST(SpoolFileSettle, CompletesRecordedWrittenFilesAndRemovesOtherRemnants) {
    TempFolder folder;
    const std::u16string prefix = folder.Prefix();
    CMessageDB db;
    ASSERT_TRUE(db.Create((prefix + u"kbo1.db").c_str()));
    ASSERT_TRUE(db.Add(kGuid.c_str(), u"uid-1", CTime(1700000000), 0x11));

    const struct {
        const char16_t* name;
        DWORD attributes;  // as the crash left it
        DWORD after;       // INVALID_FILE_ATTRIBUTES: removed
    } cases[] = {
        // Written and recorded: the message counts as downloaded.
        {u"01-00000011-0001-0123456789abcdef0123456789ABCDEF.eml", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_ARCHIVE},
        // Written but never recorded: the message is still on the server.
        {u"01-00000012-0001-0123456789abcdef0123456789ABCDEF.eml", FILE_ATTRIBUTE_READONLY, INVALID_FILE_ATTRIBUTES},
        // Cut off while being written, even with a record of its hash.
        {u"01-00000011-0002-0123456789abcdef0123456789ABCDEF.eml", FILE_ATTRIBUTE_NORMAL, INVALID_FILE_ATTRIBUTES},
        // Complete already, another connector's, not a spool name.
        {u"01-00000013-0001-0123456789abcdef0123456789ABCDEF.eml", FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
        {u"02-00000012-0001-0123456789abcdef0123456789ABCDEF.eml", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
        {u"01-x.eml", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
    };
    for (const auto& c : cases) {
        const std::u16string path = prefix + c.name;
        std::ofstream(plat::NativePath(path.c_str()), std::ios::binary) << "Subject: x\r\n\r\nbody";
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.attributes));
    }
    EXPECT_EQ(SettleSpoolFiles(prefix.c_str(), 1, db), 3);
    for (const auto& c : cases) {
        const std::u16string path = prefix + c.name;
        EXPECT_EQ(GetFileAttributesW(path.c_str()), c.after) << std::string(CStringA(c.name).GetString());
    }
}

}  // namespace
