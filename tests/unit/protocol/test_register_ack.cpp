// The registration acknowledgement's codec against docs/link.md's example,
// and the module's choice of reason for each kind of refusal.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/link_codec.h"
#include "protocol/link_names.h"
#include "protocol/link_register_ack.h"
#include "tests/support/link_doc_hex.h"

namespace {

TEST(RegisterAck, BuilderMatchesTheDocumentedExample) {
    std::vector<uint8_t> doc = LinkDocHexExample("register-ack-refused", LINK_MESSAGE_SIZE);
    // Must hold before the memcmp, which reads a full message from the vector.
    ASSERT_EQ(doc.size(), static_cast<size_t>(LINK_MESSAGE_SIZE));
    LinkMessage ack = MakeRegisterAck(22, 25376, LINK_ACK_REFUSED, LINK_ACK_REASON_SUBMIB, 0, 0,
                                      "zubXPeerUsers does not give uid 1000 subMIB 22");
    // Compares the unused bytes and the fill behind the text as well, not just the named fields.
    EXPECT_EQ(0, memcmp(doc.data(), &ack, sizeof ack));

    LinkMessage decoded;
    EXPECT_EQ(DecodeLinkMessage(doc.data(), doc.size(), &decoded), 0u);
    EXPECT_STREQ(LinkCommandName(decoded.command), "REGISTER_ACK");
    EXPECT_STREQ(LinkAckReasonName(decoded.ack_reason), "subMIB not allowed for this user");
}

TEST(RegisterAck, TextIsCutAndAnUnterminatedOneIsNamed) {
    // 300 characters go into a 128-byte field, so 127 remain and the last byte stays zero.
    std::string longText(300, 't');
    LinkMessage ack = MakeRegisterAck(1, 2, LINK_ACK_ACCEPTED, LINK_ACK_REASON_NONE, 0, 0, longText.c_str());
    EXPECT_EQ(strnlen(ack.ack_text, LINK_ACK_TEXT_SIZE), static_cast<size_t>(LINK_ACK_TEXT_SIZE - 1));
    for (uint8_t b : ack.ack_unused) EXPECT_EQ(b, 0);

    // Removes the terminator by hand, because the builder keeps one even for a text that is too
    // long.
    memset(ack.ack_text, 'x', sizeof ack.ack_text);
    LinkMessage decoded;
    unsigned problems = DecodeLinkMessage(&ack, sizeof ack, &decoded);
    EXPECT_EQ(problems, LINK_PROBLEM_ACK_TEXT);
    char text[160];
    EXPECT_STREQ(DescribeLinkProblems(text, sizeof text, problems, decoded, sizeof ack),
                 "ack_text without a zero byte in its 128 bytes");
    // Unlike LinkCommandName, which gives a null pointer for an unknown number, this returns a
    // printable text.
    EXPECT_STREQ(LinkAckReasonName(77), "unknown reason");
}

}  // namespace
