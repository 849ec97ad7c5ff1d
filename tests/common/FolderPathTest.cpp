// Connector folders: stored and joined ending with one separator; only a
// folder is a working folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/FolderPath.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(FolderPath, AFolderEndsWithOneSeparatorWhicheverItAlreadyUses) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"", u""},
        {u"C:\\Data", u"C:\\Data\\"},
        {u"C:\\Data\\", u"C:\\Data\\"},
        {u"/var/kbo/spool", u"/var/kbo/spool/"},
        {u"/var/kbo/spool\\", u"/var/kbo/spool/"},
        {u"spool", u"spool\\"},
        {u"spool/", u"spool/"},
        {u"C:\\Data/kbo", u"C:\\Data/kbo\\"},
        {u"C:\\Data/kbo/", u"C:\\Data/kbo/"},
        {u"/", u"/"},
        {u"/var/kbo/spool/", u"/var/kbo/spool/"},
    };
    // An empty path stays empty, and a path without a trailing separator gets a backslash unless
    // it starts with '/'. A path starting with '/' has its trailing backslash turned into '/'. The
    // failure message shows the input's length.
    for (const auto& c : cases)
        EXPECT_EQ(FolderWithSeparator(CString(c.in)).Str(), c.out) << CString(c.in).Str().size();
}

TEST(FolderPath, OnlyAnExistingFolderIsAWorkingFolder) {
    kbo::test::TempFolder dir;
    const std::filesystem::path file = dir.Path() / "file.txt";
    std::ofstream(file) << "x";
    EXPECT_TRUE(IsExistingFolder(CString(dir.Path().u16string().c_str())));
    EXPECT_FALSE(IsExistingFolder(CString(file.u16string().c_str())));
    EXPECT_FALSE(IsExistingFolder(CString((dir.Path() / "missing").u16string().c_str())));
    EXPECT_FALSE(IsExistingFolder(u""));
    // Empty and null paths count as not existing rather than as the current folder.
    EXPECT_FALSE(IsExistingFolder(nullptr));
}

}  // namespace
