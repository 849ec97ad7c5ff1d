/*
 * Exercises the array collection classes through their public operations. It checks ordered
 * insertion, removal and growth of string arrays, independent copies of arrays holding class
 * elements, zero-filled growth of numeric arrays, growth by a set step, and a process abort on any
 * out-of-range index. Each test builds its own arrays, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/collections/Collections.h"

namespace {
// An element with a non-trivial copy, as the recipient list holds.
struct Address {
    CString name;
    int kind = 0;
};

// Each element is followed by "|", so an empty element shows as "||" and a wrong order or value
// shows up in the one string that is compared.
std::string Join(const CStringArray& a) {
    std::string r;
    for (INT_PTR i = 0; i < a.GetSize(); ++i) r += std::string(CStringA(a[i]).GetString()) + "|";
    return r;
}
}  // namespace

TEST(Collections, ArrayOperationsKeepOrderAndValues) {
    CStringArray a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.Add(u"b"), 0);
    EXPECT_EQ(a.Add(CString(u"d")), 1);
    a.InsertAt(0, u"a");
    // Two copies of "c" go in at index 2, turning a,b,d into a,b,c,c,d.
    a.InsertAt(2, u"c", 2);
    EXPECT_EQ(Join(a), "a|b|c|c|d|");
    a.RemoveAt(2);
    a.SetAt(0, u"A");
    a.ElementAt(1) += u"!";
    EXPECT_EQ(Join(a), "A|b!|c|d|");
    // Index 5 on a four-element array also fills index 4 with an empty string, which gives six
    // elements and an upper bound of 5.
    a.SetAtGrow(5, a[0]);  // grows with empty strings; the source lives in the array
    EXPECT_EQ(Join(a), "A|b!|c|d||A|");
    EXPECT_EQ(a.GetUpperBound(), 5);
    a.InsertAt(8, u"z");  // past the end: grows first
    EXPECT_EQ(a.GetCount(), 9);
    CStringArray b;
    b.Copy(a);
    // Append returns the index where the appended block starts: b holds 9 elements, so 9;
    // appending b to itself at 18 then gives 36.
    EXPECT_EQ(b.Append(a), 9);
    EXPECT_EQ(b.Append(b), 18);
    EXPECT_EQ(b.GetSize(), 36);
    b.InsertAt(1, &a);
    EXPECT_EQ(b.GetSize(), 45);
    b.RemoveAll();
    EXPECT_EQ(b.GetSize(), 0);

    CArray<Address> addresses;
    addresses.Add(Address{CString(u"x@example.org"), 1});
    CArray<Address> copy = addresses;
    copy[0].name = u"changed";
    EXPECT_EQ(addresses[0].name, u"x@example.org");

    CDWordArray sizes;
    sizes.SetSize(3);
    EXPECT_EQ(sizes[2], 0u);
    sizes.Add(0xFFFFFFFFu);
    EXPECT_EQ(sizes.GetAt(3), 0xFFFFFFFFu);
}

TEST(Collections, ByteArrayGrowsInItsSteps) {
    CByteArray buf;
    // Size 0 with a growth step of 1024, so the 1500 adds cross one step boundary; 1499 & 0xFF is
    // 219, the value the BYTE cast keeps.
    buf.SetSize(0, 1024);
    for (int i = 0; i < 1500; ++i) buf.Add(static_cast<BYTE>(i));
    EXPECT_EQ(buf.GetSize(), 1500);
    EXPECT_EQ(buf.GetData()[1499], static_cast<BYTE>(1499 & 0xFF));
    buf.SetSize(2000);
    EXPECT_EQ(buf[1999], 0);
}

TEST(CollectionsDeathTest, OutOfRangeIsReportedNotSilent) {
    CDWordArray a;
    a.Add(1);
    EXPECT_DEATH(a.GetAt(1), "out of range");
    EXPECT_DEATH(a[-1], "out of range");
    // Removing two elements from a one-element array asks for one more than exists.
    EXPECT_DEATH(a.RemoveAt(0, 2), "out of range");
    EXPECT_DEATH(a.SetAt(5, 1), "out of range");
}
