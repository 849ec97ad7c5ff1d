/*
 * Checks the Win32 file calls of the platform layer against a real temporary folder: change
 * notifications, moves, share modes, creation dispositions, reads, writes and sizes, wildcard
 * searches, the archive attribute, folders, delayed deletion, file locks across handles and
 * processes, module file names and PathRemoveFileSpecW. The fixture builds backslash paths for the
 * calls, while setting up and verifying content natively. It records each handle its Open returns,
 * so TearDown can close whatever a failed assertion left open. Most checks reset the last error
 * first, so a stale code from an earlier call cannot satisfy the expected one.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Utf.h"
#include "platform/files/Files.h"
#include "platform/threads/Threads.h"
#include "tests/support/TempFolder.h"

namespace {

// Plain UTF-8 to UTF-16 conversion, used where no separator needs changing, such as the folder
// path itself.
std::u16string W(const std::string& s) { return plat::Utf8ToUtf16(s); }

// Each test works in its own temporary folder. Paths handed to the calls
// use "\" (as the system's own code writes them) unless a test says so.
class Files : public ::testing::Test {
protected:
    // Closes only the handles still recorded; Close removes a handle from the list first, so none
    // is closed twice.
    void TearDown() override {
        for (HANDLE h : handles_) CloseHandle(h);
    }

    std::string Native(const std::string& name) const { return dir_ + "/" + name; }
    std::u16string Win(const std::string& name) const {
        std::string p = dir_ + "\\" + name;
        // Names may use '/', which becomes '\' so every path reaches the calls in backslash form,
        // e.g. "nofolder/x" ends in "\nofolder\x".
        std::replace(p.begin(), p.end(), '/', '\\');
        return W(p);
    }
    // Writes text natively, without going through the calls under test.
    void Put(const std::string& name, const std::string& text) const { std::ofstream(Native(name)) << text; }
    std::string Get(const std::string& name) const {
        std::ifstream in(Native(name));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Only successful opens are recorded; a refused open returns INVALID_HANDLE_VALUE untracked,
    // and tests compare it directly.
    HANDLE Open(const std::string& name, DWORD access, DWORD share, DWORD disposition) {
        HANDLE h = CreateFileW(Win(name).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
        return h;
    }
    void Close(HANDLE h) {
        handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
        EXPECT_TRUE(CloseHandle(h));
    }
    // Replaces all attributes with the archive mark alone and reports success as a bool.
    bool SetArchive(const std::string& name) {
        return SetFileAttributesW(Win(name).c_str(), FILE_ATTRIBUTE_ARCHIVE) != FALSE;
    }

    kbo::test::TempFolder temp_{"kbo-files"};
    std::string dir_ = temp_.String();
    std::vector<HANDLE> handles_;
};

TEST_F(Files, ChangeNotificationSeesAnAttributeSetDuringAPass) {
    Put("a.eml", "one");
    Put("b.eml", "two");
    // Watches only attribute changes, and only in this folder, not its subfolders.
    HANDLE change = FindFirstChangeNotificationW(W(dir_).c_str(), FALSE, FILE_NOTIFY_CHANGE_ATTRIBUTES);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(stop, nullptr);
    // The stop event is index 0 and the change handle index 1, so WAIT_OBJECT_0 + 1 means a change
    // woke the wait.
    HANDLE both[] = {stop, change};

    // Nothing yet; a content change alone does not count for this filter.
    Put("a.eml", "one, longer");
    // A short timeout shows that rewriting the content left the handle unsignaled.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 100), WAIT_TIMEOUT);

    ASSERT_TRUE(SetArchive("a.eml"));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);

    // The pass: another thread completes a file while this one works,
    // before the next FindNextChangeNotification and wait.
    std::thread([&] { EXPECT_TRUE(SetArchive("b.eml")); }).join();
    ASSERT_TRUE(FindNextChangeNotification(change));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);

    // That wait took what was queued: no change, no wake-up.
    ASSERT_TRUE(FindNextChangeNotification(change));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 100), WAIT_TIMEOUT);

    // Stop and a change together: the stop event wins and the change stays
    // queued for the wait that follows.
    ASSERT_TRUE(SetFileAttributesW(Win("a.eml").c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(SetEvent(stop));
    // With bWaitAll FALSE, the lowest signaled index is returned, which is the stop event.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0);
    // A zero timeout only polls; the change handle is still signaled because the previous wait
    // returned the stop event instead.
    EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_OBJECT_0);

    EXPECT_TRUE(FindCloseChangeNotification(change));
    // The handle is closed, so re-arming it fails.
    EXPECT_FALSE(FindNextChangeNotification(change));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(stop);
}

TEST_F(Files, ChangeNotificationRefusals) {
    Put("file", "x");
    struct Case {
        std::u16string path;
        BOOL subtree;
        DWORD filter;
        DWORD error;
    } cases[] = {
        {Win("missing"), FALSE, FILE_NOTIFY_CHANGE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {Win("missing\\deeper"), FALSE, FILE_NOTIFY_CHANGE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {Win("file"), FALSE, FILE_NOTIFY_CHANGE_ATTRIBUTES, ERROR_DIRECTORY},
        {W(dir_), TRUE, FILE_NOTIFY_CHANGE_ATTRIBUTES, ERROR_NOT_SUPPORTED},
        {W(dir_), FALSE, 0, ERROR_INVALID_PARAMETER},
    };
    // Each case must fail with its own error: a missing folder, a missing parent, a plain file, a
    // subtree watch these calls do not support, and an empty filter.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindFirstChangeNotificationW(c.path.c_str(), c.subtree, c.filter), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << plat::Utf16ToUtf8(c.path);
    }
}

TEST_F(Files, MoveFileNeverReplacesAnExistingFile) {
    Put("spool.eml", "the message");
    Put("target.eml", "already here");
    SetLastError(0);
    // Refused with ERROR_ALREADY_EXISTS; the checks below show that neither file was touched.
    EXPECT_FALSE(MoveFileW(Win("spool.eml").c_str(), Win("target.eml").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Get("spool.eml"), "the message");
    EXPECT_EQ(Get("target.eml"), "already here");

    // Into a folder, by a free name; the source name is gone.
    ASSERT_TRUE(CreateDirectoryW(Win("BadMail").c_str(), nullptr));
    ASSERT_TRUE(MoveFileW(Win("spool.eml").c_str(), Win("BadMail\\spool.eml").c_str()));
    EXPECT_EQ(Get("BadMail/spool.eml"), "the message");
    EXPECT_FALSE(std::filesystem::exists(Native("spool.eml")));

    // Errors: a missing source, a missing target folder.
    EXPECT_FALSE(MoveFileW(Win("spool.eml").c_str(), Win("x.eml").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // target.eml exists, but the folder "nowhere" does not, which gives a path error instead of a
    // file error.
    EXPECT_FALSE(MoveFileW(Win("target.eml").c_str(), Win("nowhere\\x.eml").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // Replacing is only on request.
    ASSERT_TRUE(MoveFileExW(Win("BadMail\\spool.eml").c_str(), Win("target.eml").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Get("target.eml"), "the message");
}

TEST_F(Files, ShareModesBetweenOpenFiles) {
    Put("f", "data");
    const DWORD R = GENERIC_READ, RW = GENERIC_READ | GENERIC_WRITE, Wr = GENERIC_WRITE;
    const DWORD SR = FILE_SHARE_READ, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // Each row opens the file twice. The second open succeeds only when each handle's share mode
    // covers the other's data access. For example, in {R, SRW, Wr, SR} the write is in the
    // reader's SRW and the read is in the writer's SR, so the open is allowed; with
    // FILE_SHARE_WRITE in place of SR the read is not covered, so it is refused. A handle with no
    // data access imposes nothing, as the last row shows.
    struct Case {
        DWORD access1, share1, access2, share2;
        bool allowed;
    } cases[] = {
        {Wr, 0, R, SRW, false},                                          // the writer shares nothing
        {R, SR, R, SR, true},                                            // readers sharing reads
        {R, SR, Wr, SRW, false},                                         // the reader refuses writers
        {R, SRW, Wr, SR, true},  {R, SRW, Wr, FILE_SHARE_WRITE, false},  // the writer refuses the reader's read
        {R, SRW, Wr, SRW, true}, {RW, SRW, R, SRW, true},
        {R, 0, R, SR, false},  // exclusive reader
        {0, 0, RW, 0, true},   // an open without data access claims nothing
    };
    for (const Case& c : cases) {
        HANDLE first = Open("f", c.access1, c.share1, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        SetLastError(0);
        // Reset so the violation check below reads this open's own code.
        HANDLE second = Open("f", c.access2, c.share2, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.allowed)
            << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
        // A refused open must fail by sharing violation and no other error; the first handle is
        // closed every round, so rows do not affect one another.
        if (second != INVALID_HANDLE_VALUE)
            Close(second);
        else
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        Close(first);
    }
    // A refused CREATE_ALWAYS leaves the content alone.
    HANDLE reader = Open("f", R, SR, OPEN_EXISTING);
    // The reader shares only reads, so the writer is refused before CREATE_ALWAYS can truncate.
    EXPECT_EQ(Open("f", Wr, SRW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Get("f"), "data");
    // Deleting or moving a file held without FILE_SHARE_DELETE is refused.
    EXPECT_FALSE(DeleteFileW(Win("f").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileW(Win("f").c_str(), Win("g").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Closing the last holder lifts the refusal.
    Close(reader);
    EXPECT_TRUE(DeleteFileW(Win("f").c_str()));
}

TEST_F(Files, CreationDispositions) {
    Put("old", "old content");
    ASSERT_TRUE(SetArchive("old"));
    SetLastError(0);
    // CREATE_NEW on an existing file fails with ERROR_FILE_EXISTS, not ERROR_ALREADY_EXISTS, and
    // leaves the file unchanged.
    EXPECT_EQ(Open("old", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Get("old"), "old content");

    HANDLE h = Open("new", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A successful open also sets the last error: ERROR_SUCCESS when the file was new, and
    // ERROR_ALREADY_EXISTS when OPEN_ALWAYS or CREATE_ALWAYS found one, as below.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(GetFileAttributesW(Win("new").c_str()), FILE_ATTRIBUTE_NORMAL);  // never born complete
    Close(h);

    // OPEN_ALWAYS opens the existing file as it is; nothing is written, so the content stays.
    h = Open("old", GENERIC_WRITE, 0, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    Close(h);
    EXPECT_EQ(Get("old"), "old content");

    // Rewritten from scratch: empty and no longer marked complete.
    h = Open("old", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    Close(h);
    EXPECT_EQ(Get("old"), "");
    EXPECT_EQ(GetFileAttributesW(Win("old").c_str()), FILE_ATTRIBUTE_NORMAL);

    h = Open("fresh", GENERIC_WRITE, 0, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    Close(h);

    // TRUNCATE_EXISTING empties a file that exists; on a missing one it fails, as the table below
    // shows.
    Put("t", "xyz");
    h = Open("t", GENERIC_WRITE, 0, TRUNCATE_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Close(h);
    EXPECT_EQ(Get("t"), "");

    // Every failure returns INVALID_HANDLE_VALUE with its own code; "nofolder/x" becomes a
    // backslash path, and a disposition of 0 is rejected as a parameter error.
    struct Failure {
        std::string name;
        DWORD disposition;
        DWORD error;
    } failures[] = {
        {"missing", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing", TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
        {"nofolder/x", CREATE_NEW, ERROR_PATH_NOT_FOUND},
        {"nofolder/x", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"t", 0, ERROR_INVALID_PARAMETER},
    };
    for (const Failure& f : failures) {
        SetLastError(0);
        EXPECT_EQ(Open(f.name, GENERIC_WRITE, 0, f.disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), f.error) << f.name << " " << f.disposition;
    }
    // A folder is not opened as a file.
    ASSERT_TRUE(CreateDirectoryW(Win("folder").c_str(), nullptr));
    EXPECT_EQ(Open("folder", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Files, ReadWriteSeekAndSize) {
    // Opened read-write and unshared; 100000 bytes fit in 32 bits, so the high word of the size
    // must come back 0.
    HANDLE h = Open("data", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string text(100000, 'x');
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
    EXPECT_EQ(n, text.size());
    // Preset to 7 to show that GetFileSize writes the high word rather than leaving it.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 100000u);
    EXPECT_EQ(high, 0u);

    EXPECT_EQ(SetFilePointer(h, 10, nullptr, FILE_BEGIN), 10u);
    // Writing "ab" at 10 leaves the pointer at 12, so moving back 3 lands on 9, and the 4-byte
    // read covers positions 9 to 12: x, a, b, x.
    ASSERT_TRUE(WriteFile(h, "ab", 2, &n, nullptr));
    EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_CURRENT), 9u);
    char buf[8] = {};
    ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(buf, 4), "xabx");
    // A position before the start is refused with ERROR_NEGATIVE_SEEK.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

    // The end of the file: a short read, then reads of nothing that succeed.
    EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), 99998u);
    // Only 2 of the 8 requested bytes remain after position 99998.
    ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
    EXPECT_EQ(n, 2u);
    ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
    EXPECT_EQ(n, 0u);

    // Cut the file at the current position; then grow it past 4 GiB
    // (sparse) and read both halves of the size.
    EXPECT_EQ(SetFilePointer(h, 12, nullptr, FILE_BEGIN), 12u);
    ASSERT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 12);
    LARGE_INTEGER far;
    // 0x100000010 is 2^32 + 16: low word 0x10, high word 1.
    far.QuadPart = 0x100000010LL;
    ASSERT_TRUE(SetFilePointerEx(h, far, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, &high), 0x10u);
    EXPECT_EQ(high, 1u);
    LONG moveHigh = 0;
    // With a high-word pointer, the low part is returned and the high part is filled in.
    EXPECT_EQ(SetFilePointer(h, 0, &moveHigh, FILE_END), 0x10u);
    EXPECT_EQ(moveHigh, 1);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);  // does not fit 32 bits
    EXPECT_TRUE(FlushFileBuffers(h));
    Close(h);

    // Wrong handles and wrong access.
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE reader = Open("data", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // A read-only handle refuses writes.
    EXPECT_FALSE(WriteFile(reader, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // An event is a real handle but not a file, and ReadFile reports ERROR_INVALID_HANDLE for it.
    EXPECT_FALSE(ReadFile(event, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
}

TEST_F(Files, FindFilesWithWildcards) {
    // Six files of 5 bytes each, so the size of any entry can be checked as 5.
    for (const char* name : {"01-aaa.eml", "01-bbb.eml", "02-ccc.eml", "01-ddd.txt", "A1-x.eml", "noext"})
        Put(name, "12345");
    ASSERT_TRUE(SetArchive("01-bbb.eml"));
    ASSERT_TRUE(CreateDirectoryW(Win("BadMail").c_str(), nullptr));

    // Collects the names one search returns, sorted because the order is not fixed. On a failed
    // FindFirstFileW it hands back the error and an empty list. A full listing must end with
    // ERROR_NO_MORE_FILES, and FindClose must succeed.
    auto list = [&](const std::string& mask, DWORD* error = nullptr) {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(Win(mask).c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) {
            if (error) *error = GetLastError();
            return names;
        }
        do names.push_back(plat::Utf16ToUtf8(data.cFileName));
        while (FindNextFileW(h, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        std::sort(names.begin(), names.end());
        return names;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(list("01-*.eml"), (V{"01-aaa.eml", "01-bbb.eml"}));
    // '?' takes exactly one character, so both 01- and 02- names match, while the folder and the
    // other names do not start with a digit.
    EXPECT_EQ(list("0?-*"), (V{"01-aaa.eml", "01-bbb.eml", "01-ddd.txt", "02-ccc.eml"}));
    // "*.*" also matches names without a dot, such as "noext" and the BadMail folder.
    EXPECT_EQ(list("*.*"), (V{"01-aaa.eml", "01-bbb.eml", "01-ddd.txt", "02-ccc.eml", "A1-x.eml", "BadMail", "noext"}));
    // A1-x.eml has an upper-case A, so the lower-case a does not match it.
    EXPECT_EQ(list("*a*.eml"), (V{"01-aaa.eml"}));
    EXPECT_EQ(list("02-ccc.eml"), (V{"02-ccc.eml"}));
    DWORD error = 0;
    EXPECT_EQ(list("a1-*", &error), V{});  // names match with their case
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // A missing folder in the mask gives ERROR_PATH_NOT_FOUND rather than ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(list("nofolder\\*", &error), V{});
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);

    // What an entry reports.
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(Win("01-bbb.eml").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The archive mark set above shows here, and "12345" gives the 5-byte size.
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_GT(data.ftLastWriteTime.dwHighDateTime, 0x01D00000u);  // after 2014
    FindClose(h);
    // A wildcard reaches the folder, which reports the directory attribute alone.
    h = FindFirstFileW(Win("Bad*").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);

    // An entry removed during the listing is passed over.
    h = FindFirstFileW(Win("01-*").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::string> seen{plat::Utf16ToUtf8(data.cFileName)};
    for (const char* name : {"01-aaa.eml", "01-bbb.eml", "01-ddd.txt"})
        if (seen[0] != name) std::remove(Native(name).c_str());
    EXPECT_FALSE(FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    // A second FindClose on the same handle fails.
    EXPECT_FALSE(FindClose(h));
}

TEST_F(Files, ArchiveAttributeRoundTrip) {
    Put("spool", "x");
    // Each step sets the attributes and checks what reads back; archive and read-only are kept,
    // while HIDDEN alone reads back as NORMAL.
    struct Step {
        DWORD set;
        DWORD expect;
    } steps[] = {
        {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
        {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_NORMAL},  // unknown marks are ignored
    };
    // A file just written natively starts without the archive mark.
    EXPECT_EQ(GetFileAttributesW(Win("spool").c_str()), FILE_ATTRIBUTE_NORMAL);
    for (const Step& s : steps) {
        ASSERT_TRUE(SetFileAttributesW(Win("spool").c_str(), s.set));
        EXPECT_EQ(GetFileAttributesW(Win("spool").c_str()), s.expect) << s.set;
    }
    // The mark is the owner-execute bit, as other tools see it.
    ASSERT_TRUE(SetArchive("spool"));
    struct stat st;
    ASSERT_EQ(stat(Native("spool").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // A folder reports FILE_ATTRIBUTE_DIRECTORY alone.
    EXPECT_EQ(GetFileAttributesW(W(dir_).c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(Win("missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing parent folder gives ERROR_PATH_NOT_FOUND, while a missing file in an existing
    // folder gave ERROR_FILE_NOT_FOUND just above.
    EXPECT_FALSE(SetFileAttributesW(Win("missing\\x").c_str(), FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, FoldersDeletionAndBackslashPaths) {
    ASSERT_TRUE(CreateDirectoryW(Win("Data").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(Win("Data").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // A missing parent is not created on the way, so the call fails with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryW(Win("No\\Data").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // A backslash path into the folder; the native check below finds the file under '/'.
    HANDLE h = Open("Data\\in.eml", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Close(h);
    EXPECT_TRUE(std::filesystem::exists(Native("Data/in.eml")));
    EXPECT_TRUE(PathFileExistsW(Win("Data\\in.eml").c_str()));
    EXPECT_FALSE(PathFileExistsW(Win("Data\\out.eml").c_str()));
    EXPECT_TRUE(plat::FlushDirectory(Win("Data").c_str()));
    // FlushDirectory returns false for a folder that does not exist.
    EXPECT_FALSE(plat::FlushDirectory(Win("Nothing").c_str()));

    // A folder with a file in it cannot be removed, and DeleteFileW refuses a folder with
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(RemoveDirectoryW(Win("Data").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(DeleteFileW(Win("Data").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DeleteFileW(Win("Data\\in.eml").c_str()));
    // The second delete finds nothing.
    EXPECT_FALSE(DeleteFileW(Win("Data\\in.eml").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(RemoveDirectoryW(Win("Data").c_str()));

    // A narrow name is ISO-8859-1: é is one byte there, two in UTF-8 on disk.
    std::string narrow = dir_ + "\\caf\xe9.log";
    // This handle is not recorded by the fixture, so it is closed directly below.
    h = CreateFileA(narrow.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(std::filesystem::exists(Native("caf\xc3\xa9.log")));
}

TEST_F(Files, DeleteDelayedUntilTheLastHandleCloses) {
    Put("busy", "x");
    Put("idle", "y");
    HANDLE h = Open("busy", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A handle opened without FILE_SHARE_DELETE blocks a plain delete.
    EXPECT_FALSE(DeleteFileW(Win("busy").c_str()));
    // A null target with MOVEFILE_DELAY_UNTIL_REBOOT queues the deletion; here it takes effect
    // when the last handle closes, as the next checks show.
    ASSERT_TRUE(MoveFileExW(Win("busy").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(std::filesystem::exists(Native("busy")));
    Close(h);
    EXPECT_FALSE(std::filesystem::exists(Native("busy")));

    // With no handle open, the delayed deletion happens at once, so a second request finds no
    // file.
    ASSERT_TRUE(MoveFileExW(Win("idle").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_FALSE(std::filesystem::exists(Native("idle")));
    EXPECT_FALSE(MoveFileExW(Win("idle").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A file lock belongs to its handle: another handle, in this process or
// another one, is refused the range until the holder closes or its process
// dies, however it dies.
TEST_F(Files, FileLocksExcludeOtherHandlesUntilTheHolderGoes) {
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE first = Open("data.lock", rw, share, OPEN_ALWAYS);
    HANDLE second = Open("data.lock", rw, share, OPEN_ALWAYS);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    // The arguments are the offset's low and high words, then the length's low and high words;
    // this locks byte 0.
    ASSERT_TRUE(LockFile(first, 0, 0, 1, 0));
    SetLastError(0);
    EXPECT_FALSE(LockFile(second, 0, 0, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    EXPECT_TRUE(LockFile(second, 1, 0, 1, 0));  // a range apart
    // Closing the holder releases its lock, so byte 0 can now be locked through the second handle.
    Close(first);
    EXPECT_TRUE(LockFile(second, 0, 0, 1, 0));

    // Refusals: nothing to lock, a range past 2^63, a handle without write
    // access, no handle.
    const struct {
        // Each row locks from low offset 8: with a zero length, with an offset high word of
        // 0x80000000 (an offset at or past 2^63), and with a length of 2^63 - 1, which from 8
        // reaches past 2^63.
        DWORD offsetHigh, lengthLow, lengthHigh;
        DWORD error;
    } bad[] = {{0, 0, 0, ERROR_INVALID_PARAMETER},
               {0x80000000u, 1, 0, ERROR_INVALID_PARAMETER},
               {0, 0xFFFFFFFFu, 0x7FFFFFFFu, ERROR_INVALID_PARAMETER}};
    for (const auto& b : bad) {
        SetLastError(0);
        EXPECT_FALSE(LockFile(second, 8, b.offsetHigh, b.lengthLow, b.lengthHigh)) << b.offsetHigh << b.lengthHigh;
        EXPECT_EQ(GetLastError(), b.error) << b.offsetHigh << b.lengthHigh;
    }
    HANDLE reader = Open("data.lock", GENERIC_READ, share, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Locking needs write access on the handle.
    EXPECT_FALSE(LockFile(reader, 4, 0, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // An invalid handle cannot lock either.
    EXPECT_FALSE(LockFile(INVALID_HANDLE_VALUE, 0, 0, 1, 0));

    // Another process holds byte 4 until it is killed.
    int ready[2];
    // The pipe lets the child report whether its lock succeeded before the parent tests the range.
    ASSERT_EQ(pipe(ready), 0);
    const std::u16string path = Win("data.lock");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child opens its own handle, locks byte 4, writes 'y' or 'n', then pauses forever, so it
    // never returns into the test framework and holds the lock until it is killed.
    if (child == 0) {
        HANDLE h = CreateFileW(path.c_str(), rw, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const char ok = h != INVALID_HANDLE_VALUE && LockFile(h, 4, 0, 1, 0) ? 'y' : 'n';
        [[maybe_unused]] ssize_t n = write(ready[1], &ok, 1);
        for (;;) pause();
    }
    // The parent closes its write end and blocks on one byte, so the checks below run only after
    // the child has taken the lock or failed to.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, 'y');
    SetLastError(0);
    EXPECT_FALSE(LockFile(second, 4, 0, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    // SIGKILL gives the child no chance to unlock, and waitpid waits until it is gone, so the next
    // lock shows that the process's death released the range.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(LockFile(second, 4, 0, 1, 0));
}

TEST_F(Files, ModuleFileNames) {
    char exe[4096];
    // readlink adds no terminator, so the length it returns builds the string.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string program(exe, static_cast<std::size_t>(n));

    WCHAR path[MAX_PATH];
    // A null module stands for the program itself.
    DWORD len = GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_EQ(plat::Utf16ToUtf8(std::u16string(path, len)), program);
    // An address inside the program names the program; a library is named
    // by its handle or by an address inside it.
    static int inProgram;
    // The address of a static inside the program, passed as a module, names the program.
    len = GetModuleFileNameW(reinterpret_cast<HMODULE>(&inProgram), path, MAX_PATH);
    EXPECT_EQ(plat::Utf16ToUtf8(std::u16string(path, len)), program);
    void* libm = dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(libm, nullptr);
    len = GetModuleFileNameW(static_cast<HMODULE>(libm), path, MAX_PATH);
    std::string byHandle = plat::Utf16ToUtf8(std::u16string(path, len));
    EXPECT_NE(byHandle.find("libm"), std::string::npos);
    // cos lies inside libm, so its address gives the same name as the library handle.
    len = GetModuleFileNameW(reinterpret_cast<HMODULE>(dlsym(libm, "cos")), path, MAX_PATH);
    EXPECT_EQ(plat::Utf16ToUtf8(std::u16string(path, len)), byHandle);
    dlclose(libm);
    SetLastError(0);
    // An address inside no module returns 0 with ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x10), path, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    // The test hook replaces the name reported for the program; the empty name set below restores
    // the real path.
    plat::test::SetModuleFileName(u"/opt/korbano/bin/KboRelay.exe");
    char narrow[16];
    // The 29-character name does not fit 16 chars: the call returns the buffer size, writes 15
    // characters plus the terminator, and sets ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, sizeof narrow), 16u);  // cut, as Windows does
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(narrow, "/opt/korbano/bi");
    len = GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_EQ(std::u16string(path, len), u"/opt/korbano/bin/KboRelay.exe");
    plat::test::SetModuleFileName(u"");
    len = GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_EQ(plat::Utf16ToUtf8(std::u16string(path, len)), program);
}

TEST(PathRemoveFileSpec, CutsTheLastComponent) {
    // Each case copies the input into a writable buffer, runs the call, and reads the result up to
    // the terminator the call leaves. A root such as "/" or "C:\" keeps its separator. Removing
    // the only component leaves an empty string but still returns TRUE, while an empty input or a
    // bare root returns FALSE.
    struct Case {
        std::u16string in, out;
        BOOL result;
    } cases[] = {
        {u"/opt/kbo/KboRelay", u"/opt/kbo", TRUE},
        {u"C:\\Program Files\\KBO\\KboRelay.exe", u"C:\\Program Files\\KBO", TRUE},
        {u"C:\\KboRelay.exe", u"C:\\", TRUE},
        {u"/KboRelay", u"/", TRUE},
        {u"/", u"/", FALSE},
        {u"KboRelay", u"", TRUE},
        {u"", u"", FALSE},
    };
    for (const Case& c : cases) {
        std::u16string buf = c.in;
        // An explicit terminator is kept inside the buffer, so the call works on a NUL-ended
        // string that it may shorten in place.
        buf.push_back(0);
        EXPECT_EQ(PathRemoveFileSpecW(buf.data()), c.result) << plat::Utf16ToUtf8(c.in);
        EXPECT_EQ(std::u16string(buf.c_str()), c.out) << plat::Utf16ToUtf8(c.in);
    }
}

}  // namespace
