// Host-form and link-form OID conversions.
#include <gtest/gtest.h>

#include "common/oid_forms.h"

// Conversions are checked in both directions with hand-picked values: towards the link form each
// component keeps its low 32 bits, so 0x1FFFFFFFF becomes 0xFFFFFFFF, and the count is stored as
// given even when fewer components are copied.
TEST(OidForms, ToLinkCutsComponentsAndStoresCountFirst) {
    const HostOid host[] = {1, 0x1FFFFFFFFul, ~0ul};
    uint32_t link[LINK_OID_MAX] = {};
    int32_t count = 99;
    OidTo32(link, &count, host, 3);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(link[0], 1u);
    EXPECT_EQ(link[1], 0xFFFFFFFFu);
    EXPECT_EQ(link[2], 0xFFFFFFFFu);
}

TEST(OidForms, NonPositiveCountIsStoredButCopiesNothing) {
    const HostOid host[] = {7};
    uint32_t link[LINK_OID_MAX] = {42};
    int32_t count = 0;
    OidTo32(link, &count, host, -1);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(link[0], 42u);
}

TEST(OidForms, ToLinkNeverWritesPastThirtyComponents) {
    HostOid host[40];
    for (int i = 0; i < 40; i++) host[i] = i + 1;
    uint32_t link[LINK_OID_MAX + 1] = {};
    // A sentinel one past the thirty components: it must survive although the stored count still
    // says 40.
    link[LINK_OID_MAX] = 0xDEAD;
    uint32_t count = 0;
    OidTo32(link, &count, host, 40);
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(link[LINK_OID_MAX - 1], 30u);
    EXPECT_EQ(link[LINK_OID_MAX], 0xDEADu);
}

TEST(OidForms, FromLinkWidensWithoutSign) {
    // The top bit is set, so a sign-extending copy would yield a 64-bit value with all bits set.
    const uint32_t link[] = {4294967295u, 5};
    HostOid host[2] = {};
    size_t count = 0;
    OidFrom32(host, &count, link, 2);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(host[0], 4294967295ul);
    EXPECT_EQ(host[1], 5ul);
}
