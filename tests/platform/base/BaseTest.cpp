/*
 * Tests the Windows-style base layer on POSIX. It covers the HRESULT macros, the per-thread
 * last-error value shared with Winsock, and the mapping of errno to codes with message texts. It
 * also covers the handle table with shared ownership, UTF-8/UTF-16 conversion, the environment the
 * test runner sets, and the RAII holders for file descriptors and generic handles.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/base/Base.h"
#include "platform/base/UniqueHandle.h"

TEST(HResult, Win32CodesBecomeFacilitySeven) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    // A Win32 code becomes severity 1, facility 7 and the code, so 2 gives 0x80070002. A value
    // that is already a failure HRESULT passes through unchanged.
    EXPECT_EQ(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0x80070002u);
    EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<DWORD>(E_FAIL)), E_FAIL);
    EXPECT_TRUE(FAILED(E_OUTOFMEMORY));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_EQ(HRESULT_FACILITY(HRESULT_FROM_WIN32(ERROR_TIMEOUT)), FACILITY_WIN32);
    EXPECT_EQ(HRESULT_CODE(HRESULT_FROM_WIN32(ERROR_TIMEOUT)), ERROR_TIMEOUT);
    // Severity 1, FACILITY_ITF (4) and code 0x12 combine to 0x80040012.
    EXPECT_EQ(static_cast<DWORD>(MAKE_HRESULT(1, FACILITY_ITF, 0x12)), 0x80040012u);
}

TEST(LastError, IsPerThreadAndSharedWithWinsock) {
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(WSAGetLastError(), static_cast<int>(ERROR_ACCESS_DENIED));
    WSASetLastError(WSAETIMEDOUT);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
    // A new thread starts with its own last error of 0, whatever the main thread set.
    std::thread([] { EXPECT_EQ(GetLastError(), 0u); }).join();
}

TEST(LastError, ErrnoMapsToWindowsCodesWithTexts) {
    struct Case {
        int err;
        DWORD win32;
        int wsa;
    } cases[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND, WSAEINVAL},
        {EEXIST, ERROR_ALREADY_EXISTS, WSAEINVAL},
        {ECONNREFUSED, ERROR_CONNECTION_REFUSED, WSAECONNREFUSED},
        {ETIMEDOUT, ERROR_TIMEOUT, WSAETIMEDOUT},
        {ECONNRESET, ERROR_GEN_FAILURE, WSAECONNRESET},
    };
    // Errors with no socket meaning map to WSAEINVAL, and ECONNRESET maps to ERROR_GEN_FAILURE.
    // Each mapped code must have a message text.
    for (const auto& c : cases) {
        EXPECT_EQ(plat::Win32FromErrno(c.err), c.win32) << c.err;
        EXPECT_EQ(plat::WsaFromErrno(c.err), c.wsa) << c.err;
        EXPECT_NE(plat::SystemErrorText(c.win32), nullptr);
        EXPECT_NE(plat::SystemErrorText(static_cast<DWORD>(c.wsa)), nullptr);
    }
    EXPECT_STREQ(plat::SystemErrorText(ERROR_SERVICE_DOES_NOT_EXIST),
                 "The specified service does not exist as an installed service.");
}

namespace {
// A kernel object that sets *gone when it is destroyed, to show when the handle table lets go of
// it.
struct Probe : plat::KernelObject {
    explicit Probe(bool* gone) : gone_(gone) {}
    ~Probe() override { *gone_ = true; }
    bool* gone_;
};
}  // namespace

TEST(Handle, StaleHandleIsInvalidAndObjectOutlivesItsLastUser) {
    bool gone = false;
    HANDLE h = plat::NewHandle(std::make_shared<Probe>(&gone));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto held = plat::LookupHandleAs<Probe>(h);
    ASSERT_TRUE(held);
    // CloseHandle removes the table entry, but the shared_ptr from LookupHandleAs keeps the object
    // alive until it is reset. After that, the stale handle fails to close with
    // ERROR_INVALID_HANDLE and looks up as null.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(gone);  // still used here
    held.reset();
    EXPECT_TRUE(gone);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(plat::LookupHandle(h), nullptr);
}

TEST(Utf, RoundTripsAndReplacesMalformedInput) {
    const std::u16string wide = u"A\u00e9\u20ac\U0001F600";
    const std::string narrow = "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    EXPECT_EQ(plat::Utf16ToUtf8(wide), narrow);
    EXPECT_EQ(plat::Utf8ToUtf16(narrow), wide);
    EXPECT_TRUE(plat::IsValidUtf8(narrow));
    struct Bad {
        std::string in;
        std::u16string out;
    } bad[] = {
        {"\xff", u"\ufffd"},
        {"a\xc3", u"a\ufffd"},                    // truncated sequence
        {"\xc0\x80", u"\ufffd\ufffd"},            // overlong NUL
        {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},  // encoded surrogate
    };
    // Malformed input is replaced per byte, not per sequence: the overlong NUL gives two U+FFFD
    // and the encoded surrogate three.
    for (const auto& b : bad) {
        EXPECT_EQ(plat::Utf8ToUtf16(b.in), b.out);
        EXPECT_FALSE(plat::IsValidUtf8(b.in));
    }
    // A lone high surrogate becomes the UTF-8 form of U+FFFD.
    EXPECT_EQ(plat::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(TestEnvironment, PinsTimeZoneLocaleAndBuildFolder) {
    const char* tz = std::getenv("TZ");
    const char* lc = std::getenv("LC_ALL");
    const char* dir = std::getenv("KBO_TEST_BINARY_DIR");
    ASSERT_NE(tz, nullptr);
    ASSERT_NE(lc, nullptr);
    // KBO_TEST_BINARY_DIR only has to be set; its value is not checked.
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(tz, "UTC");
    EXPECT_STREQ(lc, "C.UTF-8");
}

TEST(UniqueFd, ClosesOnResetAndScopeEndAndHandsTheDescriptorOn) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        plat::UniqueFd read(fds[0]);
        // Moving leaves the source empty. reset closes the descriptor at once, which fcntl
        // returning -1 shows, and the moved holder closes its own descriptor at scope end.
        plat::UniqueFd moved = std::move(read);
        EXPECT_FALSE(read.ok());
        EXPECT_EQ(moved.get(), fds[0]);
        plat::UniqueFd write(fds[1]);
        write.reset();
        EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
        EXPECT_EQ(fcntl(fds[0], F_GETFD) >= 0, true);
    }
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    ASSERT_EQ(pipe(fds), 0);
    plat::UniqueFd kept(fds[0]);
    // release hands the descriptor back without closing it, so the test closes both pipe ends
    // itself.
    EXPECT_EQ(kept.release(), fds[0]);
    EXPECT_FALSE(kept.ok());
    EXPECT_EQ(fcntl(fds[0], F_GETFD) >= 0, true);
    close(fds[0]);
    close(fds[1]);
}

namespace {
struct FakeHandle__ {};
using FakeHandle = FakeHandle__*;
std::vector<FakeHandle> g_closed;
BOOL g_closeResult = TRUE;
// Records every handle it is asked to close and returns g_closeResult, so tests can see each close
// and make it fail.
BOOL CloseFake(FakeHandle h) {
    g_closed.push_back(h);
    return g_closeResult;
}
using FakeHolder = plat::UniqueHandle<FakeHandle, CloseFake>;
}  // namespace

TEST(UniqueHandle, ClosesEachHandleOnceAndReportsTheClose) {
    FakeHandle__ a, b;
    g_closed.clear();
    {
        FakeHolder held(&a);
        held.Reset(&a);  // taking the handle held again closes nothing
        EXPECT_TRUE(g_closed.empty());
        FakeHolder moved = std::move(held);
        EXPECT_EQ(held.Get(), nullptr);
        EXPECT_EQ(static_cast<FakeHandle>(moved), &a);
        // Resetting to another handle closes the old one at once; leaving the scope then closes b.
        moved.Reset(&b);
        EXPECT_EQ(g_closed, std::vector<FakeHandle>{&a});
    }
    EXPECT_EQ(g_closed, (std::vector<FakeHandle>{&a, &b}));

    g_closed.clear();
    FakeHolder empty;
    // Reset on an empty holder returns TRUE without calling the close function. Release gives the
    // handle up unclosed, so only b is recorded below.
    EXPECT_TRUE(empty.Reset());
    FakeHolder kept(&a);
    EXPECT_EQ(kept.Release(), &a);
    g_closeResult = FALSE;
    FakeHolder failing(&b);
    // Reset returns the close function's result, here FALSE.
    EXPECT_FALSE(failing.Reset());
    g_closeResult = TRUE;
    EXPECT_EQ(g_closed, std::vector<FakeHandle>{&b});
}
