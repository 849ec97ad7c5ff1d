/*
 * Checks UUID creation and formatting. Sixty-four new UUIDs must be version 4 with the variant
 * bits 10. Each must print as 36 lower-case characters with dashes and have no duplicate among the
 * 64. A fixed UUID checks the field order and lower-case output, and a null argument is refused.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/rpc/Rpc.h"

namespace {

TEST(Rpc, NewUuidsAreRandomVersionFourAndPrintInTheirUsualForm) {
    std::set<std::u16string> seen;
    for (int i = 0; i < 64; ++i) {
        UUID id{};
        ASSERT_EQ(UuidCreate(&id), RPC_S_OK);
        // The top 4 bits of Data3 hold the version.
        EXPECT_EQ(id.Data3 >> 12, 4);
        // The top two bits of Data4[0] must be 10.
        EXPECT_EQ(id.Data4[0] & 0xC0, 0x80);
        RPC_WSTR text = nullptr;
        ASSERT_EQ(UuidToStringW(&id, &text), RPC_S_OK);
        std::u16string s(text);
        EXPECT_EQ(RpcStringFreeW(&text), RPC_S_OK);
        EXPECT_EQ(text, nullptr);
        ASSERT_EQ(s.size(), 36u);
        for (size_t k : {8, 13, 18, 23}) EXPECT_EQ(s[k], u'-');
        EXPECT_EQ(s[14], u'4');
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 64u);

    UUID fixed = {0x01234567, 0x89AB, 0x4DEF, {0x8F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xA7}};
    RPC_WSTR text = nullptr;
    ASSERT_EQ(UuidToStringW(&fixed, &text), RPC_S_OK);
    EXPECT_EQ(std::u16string(text), u"01234567-89ab-4def-8f01-0203040506a7");
    RpcStringFreeW(&text);
    EXPECT_EQ(UuidCreate(nullptr), RPC_S_INVALID_ARG);
}

}  // namespace
