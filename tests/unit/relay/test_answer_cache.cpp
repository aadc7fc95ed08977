// Order and text of link-form OIDs, and the cache's value store.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "relay/answer_cache.h"
#include "protocol/link_oid.h"

// The expected results are exactly -1, 0 and 1, so an implementation returning some other negative
// or positive number would fail.
TEST(CompareLinkOid, OrdersLexicographicallyWithPrefixFirst) {
    struct Case {
        std::vector<uint32_t> a, b;
        int expected;
    };
    const Case cases[] = {
        {{1, 3, 6}, {1, 3, 6}, 0},
        {{}, {}, 0},
        {{1, 3}, {1, 3, 6}, -1},           // proper prefix first
        {{1, 3, 6}, {1, 3}, 1},
        {{1, 4}, {1, 3, 6, 9}, 1},         // first difference beats length
        {{1, 2, 9, 9}, {1, 3}, -1},
        {{0xFFFFFFFFu}, {1}, 1},           // unsigned, not signed
        {{1}, {0x80000000u}, -1},
        {{}, {0}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " vs " + ::testing::PrintToString(c.b));
        EXPECT_EQ(CompareLinkOid(c.a.data(), static_cast<int32_t>(c.a.size()), c.b.data(),
                               static_cast<int32_t>(c.b.size())),
                  c.expected);
    }
}

// The components are 9 and 1, so a comparison that read them would give 1 in the first check,
// where the counts -1 and 0 must give -1.
TEST(CompareLinkOid, NonPositiveCountComparesByCountAlone) {
    const uint32_t a[] = {9}, b[] = {1};
    EXPECT_EQ(CompareLinkOid(a, -1, b, 0), -1);
    EXPECT_EQ(CompareLinkOid(a, 0, b, -3), 1);
    EXPECT_EQ(CompareLinkOid(a, -2, b, -2), 0);
}

TEST(FormatLinkOid, WritesDottedUnsignedComponentsWithinTheField) {
    char text[LINK_OID_TEXT_SIZE];
    const uint32_t oid[] = {1, 3, 6, 4294967295u};
    EXPECT_STREQ(FormatLinkOid(text, oid, 4), "1.3.6.4294967295");
    EXPECT_STREQ(FormatLinkOid(text, oid, 0), "");
    EXPECT_STREQ(FormatLinkOid(text, oid, -5), "");

    // A full field of the widest components fits exactly.
    uint32_t widest[LINK_OID_MAX + 5];
    // Ten digits and a dot make 11 characters a component, and the last has no dot: two components
    // would take 21, LINK_OID_MAX of them LINK_OID_MAX * 11 - 1.
    for (auto &c : widest) c = 4294967295u;
    FormatLinkOid(text, widest, LINK_OID_MAX + 5);  // the count is clamped to the field
    EXPECT_EQ(strlen(text), static_cast<size_t>(LINK_OID_MAX * 11 - 1));
}

TEST(StoreAnswer, CutsAnOverlongValueToTheCacheAndStampsTheTime) {
    static uint8_t big[CACHE_VALUE_SIZE + 100];
    memset(big, 0xAB, sizeof big);
    // Goes in as the length offered, 100 bytes more than the cache holds, and comes back as the
    // length kept.
    size_t var_len = sizeof big;
    int64_t before = CacheClockMs();
    StoreAnswer(4, big, &var_len);
    EXPECT_EQ(var_len, static_cast<size_t>(CACHE_VALUE_SIZE));
    EXPECT_EQ(g_relay.answerCache.value_len, CACHE_VALUE_SIZE);
    EXPECT_EQ(g_relay.answerCache.host_type, 4);
    // The last byte of the cache shows that the copy ran to the very end.
    EXPECT_EQ(g_relay.answerCache.value[CACHE_VALUE_SIZE - 1], 0xAB);
    // The two clock readings bracket the stamp, so the test needs no exact time.
    EXPECT_GE(g_relay.answerCache.filled_at_ms, before);
    EXPECT_LE(g_relay.answerCache.filled_at_ms, CacheClockMs());
}
