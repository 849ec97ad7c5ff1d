/*
 * Tests the CFile and CStdioFile classes against files in a temporary folder made for each test.
 * It covers opening failures, whether reported by a thrown CFileException pointer or through an
 * error out-parameter, along with binary read, write, seek and length, and text logging. Paths are
 * handed to the classes with backslashes, and the results are checked by reading the files back
 * natively.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/Utf.h"
#include "platform/files/Files.h"
#include "tests/support/TempFolder.h"

namespace {

class FileClasses : public ::testing::Test {
protected:
    // Joins with a backslash, the form the classes are given, and converts to UTF-16; the
    // slash-joined path in Get reaches the same file on disk.
    std::u16string Win(const std::string& name) const { return plat::Utf8ToUtf16(dir_ + "\\" + name); }
    std::string Get(const std::string& name) const {
        // Binary mode, so the CR LF pairs that CStdioFile writes come back unchanged.
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    kbo::test::TempFolder temp_{"kbo-cfile"};
    std::string dir_ = temp_.String();
};

TEST_F(FileClasses, OpeningConstructorThrowsAFileException) {
    try {
        CFile file(Win("missing.eml").c_str(), CFile::modeRead | CFile::shareDenyNone);
        FAIL() << "opened a missing file";
    } catch (CFileException* e) {
        // The catch block takes ownership of the thrown pointer, as every catch in this file does.
        const ExceptionPtr<CFileException> owned(e);
        EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
        EXPECT_EQ(e->m_lOsError, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(std::u16string(e->m_strFileName.GetString()), Win("missing.eml"));
        WCHAR text[128];
        EXPECT_TRUE(e->GetErrorMessage(text, 128));
        EXPECT_NE(std::u16string(text).find(u"missing.eml: "), std::u16string::npos);
    }

    // Open reports by result; the share flags are Win32 share modes.
    CFile writer;
    // The writer denies other writers but allows readers, so the read-only open below succeeds and
    // the second writer is refused.
    ASSERT_TRUE(writer.Open(Win("log.txt").c_str(),
                            CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::shareDenyWrite));
    CFile reader;
    EXPECT_TRUE(reader.Open(Win("log.txt").c_str(), CFile::modeRead | CFile::shareDenyNone));
    CFile second;
    CFileException error;
    EXPECT_FALSE(second.Open(Win("log.txt").c_str(), CFile::modeWrite | CFile::shareDenyNone, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    // A failed Open leaves the object without a handle.
    EXPECT_EQ(second.m_hFile, CFile::hFileNull);
}

TEST_F(FileClasses, BinaryFileReadWriteSeekAndLength) {
    CFile file(Win("data.bin").c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary);
    file.Write("hello\nworld", 11);
    // typeBinary writes "\n" as one byte, so 11 characters give 11 bytes and leave the position at
    // 11.
    EXPECT_EQ(file.GetLength(), 11u);
    EXPECT_EQ(file.GetPosition(), 11u);
    file.SeekToBegin();
    char buf[16] = {};
    EXPECT_EQ(file.Read(buf, sizeof buf), 11u);
    EXPECT_EQ(std::string(buf, 11), "hello\nworld");
    // At the end, Read returns 0 rather than throwing.
    EXPECT_EQ(file.Read(buf, sizeof buf), 0u);
    // Cuts the file to "hello"; the read-back after Close shows the cut reached the disk.
    file.SetLength(5);
    EXPECT_EQ(file.SeekToEnd(), 5u);
    try {
        file.Seek(-1, CFile::begin);
        FAIL() << "seeked before the start";
    } catch (CFileException* e) {
        const ExceptionPtr<CFileException> owned(e);
        EXPECT_EQ(e->m_cause, CFileException::badSeek);
    }
    // GetFilePath gives the path as it was passed; GetFileName gives only its last component.
    EXPECT_EQ(std::u16string(file.GetFilePath().GetString()), Win("data.bin"));
    EXPECT_EQ(std::u16string(file.GetFileName().GetString()), u"data.bin");
    file.Flush();
    file.Close();
    EXPECT_EQ(Get("data.bin"), "hello");

    // modeCreate without modeNoTruncate starts the file again.
    CFile again(Win("data.bin").c_str(), CFile::modeCreate | CFile::modeWrite);
    EXPECT_EQ(again.GetLength(), 0u);
    // Reading a write-only file fails by exception, and the exception is
    // freed by its catcher.
    try {
        again.Read(buf, 1);
        FAIL();
    } catch (CFileException* e) {
        const ExceptionPtr<CFileException> owned(e);
        EXPECT_EQ(e->m_cause, CFileException::accessDenied);
    }
}

TEST_F(FileClasses, TextFileAppendsLinesWithCrLf) {
    const UINT flags = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::shareDenyWrite;
    {
        CStdioFile log;
        ASSERT_TRUE(log.Open(Win("kbo7.log").c_str(), flags));
        // An open CStdioFile holds a stream, and Close clears it again.
        ASSERT_NE(log.m_pStream, nullptr);
        EXPECT_EQ(log.GetLength(), 0u);
        log.WriteString(u"date\ttime\tinformation\n");
        log.WriteString(u"caf\u00e9 \u20ac\n");  // é fits ISO-8859-1, € does not
        log.Close();
        EXPECT_EQ(log.m_pStream, nullptr);
    }
    {
        // Reopened: the writes go to the end whatever the position.
        CStdioFile log(Win("kbo7.log").c_str(), flags);
        // 31 bytes: the first line's 21 characters plus CR LF make 23, then "caf", the byte 0xE9,
        // a space, '?' for the euro sign and CR LF make 8.
        EXPECT_EQ(log.GetLength(), 31u);
        log.Seek(0, CFile::begin);
        log.WriteString(u"next\n");
        log.Flush();
        // "next" plus CR LF adds 6, giving 37, even though the position was set to 0.
        EXPECT_EQ(log.GetLength(), 37u);
    }  // closed by the destructor
    EXPECT_EQ(Get("kbo7.log"), "date\ttime\tinformation\r\ncaf\xe9 ?\r\nnext\r\n");

    CStdioFile missing;
    CFileException error;
    // The folder "no" does not exist, which is reported as badPath rather than fileNotFound.
    EXPECT_FALSE(missing.Open(Win("no\\such.log").c_str(), flags, &error));
    EXPECT_EQ(error.m_cause, CFileException::badPath);
    EXPECT_EQ(missing.m_pStream, nullptr);
}

}  // namespace
