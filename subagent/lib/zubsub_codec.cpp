// Link datagram checks and OIDs for subagents.
#include "subagent/lib/zubsub_codec.h"

#include <cstring>

#include "protocol/link_names.h"
#include "protocol/link_oid.h"
#include "protocol/write_value.h"

namespace zubsub {

bool DecodeMessage(const void *bytes, size_t length, LinkMessage *out, std::string *why) {
    // The module trusts its counts; a subagent must not, or a stray datagram
    // would make it read past `oid` or `data`: every problem is a refusal.
    unsigned problems = DecodeLinkMessage(bytes, length, out);
    if (problems == 0) return true;
    char text[256];
    *why = DescribeLinkProblems(text, sizeof text, problems, *out, length);
    memset(out, 0, sizeof *out);
    return false;
}

std::vector<uint8_t> EncodeMessage(const LinkMessage &msg) {
    const auto *p = reinterpret_cast<const uint8_t *>(&msg);
    return std::vector<uint8_t>(p, p + sizeof msg);
}

Oid MessageOid(const LinkMessage &msg) {
    uint32_t n = msg.oid_len <= static_cast<uint32_t>(LINK_OID_MAX) ? msg.oid_len : LINK_OID_MAX;
    return Oid(msg.oid, msg.oid + n);
}

bool SetMessageOid(LinkMessage *msg, const Oid &oid) {
    if (oid.size() > static_cast<size_t>(LINK_OID_MAX)) return false;
    memset(msg->oid, 0, sizeof msg->oid);
    if (!oid.empty()) memcpy(msg->oid, oid.data(), oid.size() * sizeof oid[0]);
    msg->oid_len = static_cast<uint32_t>(oid.size());
    return true;
}

std::string OidText(const Oid &oid) {
    // Up to 10 digits and a dot per component.
    std::string text(oid.size() * 11 + 1, '\0');
    FormatDottedOid(text.data(), text.size(), oid.data(), oid.size());
    text.resize(strlen(text.c_str()));
    return text;
}

std::string OperationText(int32_t operation) {
    const char *name = LinkOperationName(operation);
    return name ? name : std::to_string(operation);
}

bool ParseOid(std::string_view text, Oid *out) {
    out->clear();
    // The text is a piece of a longer line: a zero byte in it is no end.
    if (text.find('\0') != std::string_view::npos) return false;
    uint32_t oid[LINK_OID_VALUE_MAX];
    uint32_t count = 0;
    if (!ParseDottedOid(std::string(text).c_str(), oid, LINK_OID_VALUE_MAX, &count)) return false;
    out->assign(oid, oid + count);
    return true;
}

}  // namespace zubsub
