/*
 * Checks the COM layer's automation pieces. These are length-prefixed BSTRs and their comparison,
 * bounds-checked SAFEARRAYs whose data lock blocks destruction, deep VARIANT copies and
 * automation-style type changes, and date conversions on both sides of 1899-12-30. It also covers
 * QueryInterface and reference counting on ComObject, class creators behind CoCreateInstance,
 * per-thread apartment counts, and a hook that makes task allocations fail. The tests share
 * g_destroyed, which each ComObject test resets before counting deletions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "platform/com/Com.h"

namespace {

// Builds the text from the length prefix rather than the terminator, so embedded zeros survive; a
// null BSTR gives an empty string because its length is 0.
std::u16string Text(BSTR s) { return std::u16string(s ? s : u"", SysStringLen(s)); }

TEST(Bstr, LengthPrefixKeepsEmbeddedZerosAndNullIsEmpty) {
    const char16_t raw[] = u"a\0b";
    BSTR s = SysAllocStringLen(raw, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    // The byte length is 3 UTF-16 code units times 2, which is 6; it leaves out the terminator
    // checked at s[3].
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[3], u'\0');
    EXPECT_EQ(Text(s), std::u16string(raw, 3));
    SysFreeString(s);

    // A null source gives a null BSTR, and freeing null must be a no-op.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    CComBSTR b(u"abc");
    EXPECT_EQ(b.Append(u"de"), S_OK);
    EXPECT_EQ(Text(b), u"abcde");
    CComBSTR c = b;
    // Copying a CComBSTR allocates a second string rather than sharing the pointer.
    EXPECT_NE(c.m_str, b.m_str);
}

// Flag 1 folds case. Without it the comparison goes by code unit, so 'K' (0x4B) sorts before 'k'
// (0x6B) and gives LT. An empty string and a null BSTR compare equal, and folding also matches the
// accented capital with its lower-case form.
TEST(Bstr, VarBstrCmpOrdersByCodeUnitAndFoldsCaseOnRequest) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        ULONG flags;
        HRESULT want;
    } cases[] = {
        {u"vantrelltdKbo2Mailbox", u"vantrelltdKbo2Mailbox", 0, VARCMP_EQ},
        {u"vantrelltdKbo2Mailbox", u"vantrelltdkbo2mailbox", 0, VARCMP_LT},
        {u"vantrelltdKbo2Mailbox", u"vantrelltdkbo2mailbox", 1, VARCMP_EQ},
        {u"abc", u"abcd", 0, VARCMP_LT},
        {u"b", u"a", 0, VARCMP_GT},
        {u"", nullptr, 0, VARCMP_EQ},
        {u"\u00C9", u"\u00E9", 1, VARCMP_EQ},
    };
    for (const auto& c : cases) {
        CComBSTR a(c.a), b(c.b);
        // The trace message narrows each char16_t to char to name the failing case, which is
        // readable for ASCII cases only.
        EXPECT_EQ(VarBstrCmp(a, b, LOCALE_USER_DEFAULT, c.flags), c.want)
            << std::string(c.a, c.a + std::char_traits<char16_t>::length(c.a));
    }
}

TEST(SafeArray, VectorOfStringsOwnsCopiesAndChecksBounds) {
    // A one-dimensional vector of two BSTRs with lower bound 1, so only indexes 1 and 2 are valid;
    // 0 and 3 give DISP_E_BADINDEX.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 1, 2);
    ASSERT_NE(sa, nullptr);
    LONG lo = 0, hi = 0;
    EXPECT_EQ(SafeArrayGetLBound(sa, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(sa, 1, &hi), S_OK);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 2);
    CComBSTR one(u"one");
    LONG i = 1;
    EXPECT_EQ(SafeArrayPutElement(sa, &i, one.m_str), S_OK);
    i = 3;
    EXPECT_EQ(SafeArrayPutElement(sa, &i, one.m_str), DISP_E_BADINDEX);
    i = 0;
    EXPECT_EQ(SafeArrayGetElement(sa, &i, nullptr), DISP_E_BADINDEX);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(sa, &copy), S_OK);
    i = 1;
    BSTR got = nullptr;
    // GetElement hands out a BSTR that the caller frees, as the next lines do.
    ASSERT_EQ(SafeArrayGetElement(copy, &i, &got), S_OK);
    EXPECT_EQ(Text(got), u"one");
    SysFreeString(got);

    void* data = nullptr;
    // AccessData takes the lock that later makes SafeArrayDestroy refuse until UnaccessData
    // releases it.
    ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
    CComBSTR two(u"two");
    i = 2;
    EXPECT_EQ(SafeArrayPutElement(sa, &i, two.m_str), S_OK);  // a lock does not stop a put
    // The data pointer addresses the element with index 1 (the lower bound), so [1] is the element
    // put at index 2.
    EXPECT_EQ(Text(static_cast<BSTR*>(data)[1]), u"two");
    EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    // VT_NULL is refused as an element type, so no vector is created.
    EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
}

TEST(Variant, CopyIsDeepAndClearFreesNestedValues) {
    VARIANT v;
    VariantInit(&v);
    // An array of variants built by hand, holding one string and one integer, to see whether
    // nested values follow a copy.
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    CComVariant s(u"text"), n(42);
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(v.parray, &i, &s), S_OK);
    i = 1;
    ASSERT_EQ(SafeArrayPutElement(v.parray, &i, &n), S_OK);

    // The copy is taken before v is cleared; reading "text" from it afterwards shows that its
    // array and strings are its own.
    CComVariant copy(v);
    ASSERT_EQ(copy.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_NE(copy.parray, v.parray);
    VariantClear(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);

    VARIANT e;
    i = 0;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &i, &e), S_OK);
    EXPECT_EQ(e.vt, VT_BSTR);
    EXPECT_EQ(Text(e.bstrVal), u"text");
    // The element came out with its own BSTR, which VariantClear frees.
    VariantClear(&e);
}

TEST(Variant, ChangeTypeConvertsLikeAutomation) {
    struct Case {
        CComVariant in;
        VARTYPE to;
        HRESULT hr;
        std::u16string asText;  // the result converted back to text
    };
    // Surrounding spaces are ignored and a trailing letter is a mismatch. 4294967296 is 2^32, too
    // big for VT_I4, and -1 cannot be unsigned. Halves round to the even integer (2.5 to 2, 3.5 to
    // 4), and true becomes -1. Dates parse in compact, slash, ISO and time-of-day forms, and 0.5
    // of a day prints as noon.
    Case cases[] = {
        {CComVariant(u" 123 "), VT_I4, S_OK, u"123"},
        {CComVariant(u"12x"), VT_I4, DISP_E_TYPEMISMATCH, u""},
        {CComVariant(u"4294967296"), VT_I4, DISP_E_OVERFLOW, u""},
        {CComVariant(-1), VT_UI4, DISP_E_OVERFLOW, u""},
        {CComVariant(2.5), VT_I4, S_OK, u"2"},
        {CComVariant(3.5), VT_I4, S_OK, u"4"},
        {CComVariant(true), VT_I4, S_OK, u"-1"},
        {CComVariant(u"True"), VT_BOOL, S_OK, u"-1"},
        {CComVariant(u"20261212135235Z"), VT_DATE, S_OK, u"12/12/2026 1:52:35 PM"},
        {CComVariant(u"2026-02-30 10:00:00"), VT_DATE, DISP_E_TYPEMISMATCH, u""},
        {CComVariant(u"1/2/2003"), VT_DATE, S_OK, u"1/2/2003"},
        {CComVariant(u"12/12/2026 1:52:35 PM"), VT_DATE, S_OK, u"12/12/2026 1:52:35 PM"},
        {CComVariant(u"2026-12-12T13:52"), VT_DATE, S_OK, u"12/12/2026 1:52:00 PM"},
        {CComVariant(u"2026-12-12 13:5x"), VT_DATE, DISP_E_TYPEMISMATCH, u""},
        {CComVariant(0.5, VT_DATE), VT_BSTR, S_OK, u"12:00:00 PM"},
    };
    for (auto& c : cases) {
        CComVariant out;
        HRESULT hr = VariantChangeType(&out, &c.in, 0, c.to);
        EXPECT_EQ(hr, c.hr) << int(c.in.vt) << "->" << c.to;
        // out was created empty, so a failed change must leave it VT_EMPTY.
        if (FAILED(hr)) {
            EXPECT_EQ(out.vt, VT_EMPTY);
            continue;
        }
        EXPECT_EQ(out.vt, c.to);
        // Converting back to text lets the expected column check the value through a second
        // conversion.
        ASSERT_EQ(out.ChangeType(VT_BSTR), S_OK);
        EXPECT_EQ(Text(out.bstrVal), c.asText);
    }
    // In place, source and destination the same.
    CComVariant v(u"77");
    // Source and destination are the same variant, so the string must be read before the I4 result
    // replaces it for 77 to come out.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 77);
}

// Every pairing of the six non-finite sources with the eleven targets that have a bounded range
// must report overflow.
TEST(Variant, NonFiniteNumbersOverflowEveryTypeWithARange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto r4 = [](double d) {
        CComVariant v;
        v.vt = VT_R4;
        v.fltVal = static_cast<float>(d);
        return v;
    };
    const CComVariant sources[] = {CComVariant(nan), CComVariant(inf), CComVariant(-inf),
                                   r4(nan),          r4(inf),          CComVariant(nan, VT_DATE)};
    const VARTYPE targets[] = {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8, VT_DATE};
    for (const auto& src : sources) {
        for (VARTYPE to : targets) {
            // The NaN date paired with VT_DATE is no conversion at all, so it is skipped.
            if (src.vt == to) continue;
            // The destination starts as integer 7 so the test can see whether a failed change
            // touched it.
            CComVariant out(7);
            EXPECT_EQ(VariantChangeType(&out, &src, 0, to), DISP_E_OVERFLOW) << int(src.vt) << "->" << to;
            EXPECT_EQ(out.vt, VT_I4);  // a failed change leaves the destination alone
        }
    }
    CComVariant out;
    const CComVariant nanR8(nan);
    // VT_R4 is not among the targets above, so a double NaN to float is checked on its own.
    EXPECT_EQ(VariantChangeType(&out, &nanR8, 0, VT_R4), DISP_E_OVERFLOW);
}

// Day 0 is 1899-12-30. 2000-01-01 is 36526 days later, and 18:00 adds 0.75. For -1.25 the whole
// part picks the day (12-29) and the fraction runs forward from its midnight (0.25, so 6:00). The
// last case is the final second of 9999.
TEST(Dates, SystemTimeRoundTripsAroundTheEpochAndBeforeIt) {
    struct Case {
        SYSTEMTIME st;
        double date;
    } cases[] = {
        {{1899, 12, 6, 30, 0, 0, 0, 0}, 0.0},
        {{2000, 1, 6, 1, 0, 0, 0, 0}, 36526.0},
        {{2000, 1, 6, 1, 18, 0, 0, 0}, 36526.75},
        {{1899, 12, 5, 29, 6, 0, 0, 0}, -1.25},
        {{9999, 12, 5, 31, 23, 59, 59, 0}, 2958465.0 + 86399.0 / 86400.0},
    };
    for (auto& c : cases) {
        double d = -99;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.st, &d));
        EXPECT_NEAR(d, c.date, 1e-9);
        SYSTEMTIME back{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
    }
    // Within half a second of midnight the time rounds up into the next
    // calendar day, on either side of the epoch.
    struct Rounding {
        // Each case gives the expected calendar fields after rounding to the nearest second.
        double date;
        WORD year, month, day, hour, second;
    } rounding[] = {
        {-1.0 - 86399.6 / 86400.0, 1899, 12, 30, 0, 0},  // 1899-12-29 23:59:59.6
        {-2.0 - 86399.6 / 86400.0, 1899, 12, 29, 0, 0},
        {-0.0 - 86399.6 / 86400.0, 1899, 12, 31, 0, 0},  // 1899-12-30 23:59:59.6
        {1.0 + 86399.6 / 86400.0, 1900, 1, 1, 0, 0},
        {-1.0 - 86399.4 / 86400.0, 1899, 12, 29, 23, 59},
    };
    for (const auto& r : rounding) {
        SYSTEMTIME st{};
        ASSERT_TRUE(VariantTimeToSystemTime(r.date, &st)) << r.date;
        EXPECT_EQ(st.wYear, r.year) << r.date;
        EXPECT_EQ(st.wMonth, r.month) << r.date;
        EXPECT_EQ(st.wDay, r.day) << r.date;
        EXPECT_EQ(st.wHour, r.hour) << r.date;
        EXPECT_EQ(st.wSecond, r.second) << r.date;
    }

    // The 30th of February must be refused.
    SYSTEMTIME bad{2026, 2, 0, 30, 0, 0, 0, 0};
    double d;
    EXPECT_FALSE(SystemTimeToVariantTime(&bad, &d));
    SYSTEMTIME st;
    // 1e9 days lies far past the 2958465 days of the year 9999.
    EXPECT_FALSE(VariantTimeToSystemTime(1e9, &st));
}

// Test interfaces with their own IIDs. ITestDerived names ITestBase as Base, and the test below
// expects ITestBase to be found on an object that lists only ITestDerived and IOther.
struct ITestBase : IUnknown {
    static constexpr IID kIid = {0x11111111, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    virtual int Base() = 0;
};
struct ITestDerived : ITestBase {
    static constexpr IID kIid = {0x22222222, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    using Base = ITestBase;
    virtual int Derived() = 0;
};
struct IOther : IUnknown {
    static constexpr IID kIid = {0x33333333, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    virtual int Other() = 0;
};

int g_destroyed = 0;
// The destructor counts deletions in g_destroyed, so the tests can see exactly when the last
// reference goes.
class Thing : public plat::com::ComObject<ITestDerived, IOther> {
public:
    ~Thing() override { ++g_destroyed; }
    int Base() override { return 1; }
    int Derived() override { return 2; }
    int Other() override { return 3; }
};

TEST(ComObject, QueryInterfaceFindsBasesAndLastReleaseDeletes) {
    g_destroyed = 0;
    // new gives the test one reference of its own, released at the Release call below. The three
    // smart pointers still hold the object then, so it is deleted only when they release it at the
    // end of the scope.
    Thing* t = new Thing;
    {
        CComPtr<IOther> other;
        ASSERT_EQ(t->QueryInterface(IOther::kIid, reinterpret_cast<void**>(&other)), S_OK);
        EXPECT_EQ(other->Other(), 3);
        CComQIPtr<ITestBase> base(other.p);
        ASSERT_TRUE(base);
        EXPECT_EQ(base->Base(), 1);
        CComPtr<ITestDerived> derived;
        EXPECT_EQ(base.QueryInterface(&derived), S_OK);
        EXPECT_TRUE(derived.IsEqualObject(other));
        // Preset to non-null so the test can see a failed query write null.
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(t->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
        t->Release();
        EXPECT_EQ(g_destroyed, 0);
    }
    EXPECT_EQ(g_destroyed, 1);
}

TEST(ComObject, CoCreateInstanceCreatesRegisteredInProcessClassesOnly) {
    static constexpr CLSID kThing = {0x44444444, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    static constexpr CLSID kUnknownClass = {0x55555555, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The creator builds a Thing, queries the requested interface and then drops its own
    // reference, so the object outlives the call only if the query succeeded.
    plat::com::RegisterClassCreator(kThing, [](REFIID riid, void** ppv) -> HRESULT {
        Thing* t = new Thing;
        HRESULT hr = t->QueryInterface(riid, ppv);
        t->Release();
        return hr;
    });
    g_destroyed = 0;
    CComPtr<IOther> other;
    ASSERT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_INPROC_SERVER, IOther::kIid, reinterpret_cast<void**>(&other)),
              S_OK);
    EXPECT_EQ(other->Other(), 3);
    other.Release();
    EXPECT_EQ(g_destroyed, 1);

    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &p), E_NOINTERFACE);
    // The refused query still deleted the object the creator built, which is the second deletion.
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    // The class has only an in-process creator, so a local-server request finds no class.
    EXPECT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    Thing* outer = new Thing;
    // A non-null outer object asks for aggregation, which the creator path refuses.
    EXPECT_EQ(CoCreateInstance(kThing, static_cast<IOther*>(outer), CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
    outer->Release();
}

TEST(Apartment, CountsPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // The second initialization on the same thread returns S_FALSE and raises the count to 2, so
    // two uninitializations balance it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // one too many is harmless
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
    // Even a zero-byte task allocation returns a pointer that is then freed.
    void* p = CoTaskMemAlloc(0);
    EXPECT_NE(p, nullptr);
    CoTaskMemFree(p);
}

TEST(TaskAllocator, TheSeamFailsExactlyTheNextAllocations) {
    // Exactly the next two allocations fail; the third succeeds, so each call uses up one from the
    // count.
    plat::com::FailTaskAllocations(2);
    EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
    EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
    void* p = CoTaskMemAlloc(16);
    EXPECT_NE(p, nullptr);
    CoTaskMemFree(p);
}

}  // namespace
