// Checks of a received datagram and the builders of every command.
#include "protocol/link_codec.h"

#include <cstdio>
#include <cstring>

// Turns received bytes into a full LinkMessage plus a set of problem bits, puts those bits into
// words, and builds outgoing messages. Decoding only reports: a count beyond its field stays in
// the message as it came, so a caller must look at the bits before using it as a length. Every
// builder starts from Zeroed, and those that carry an OID pass it through SetOid, which bounds it.
unsigned DecodeLinkMessage(const void *bytes, size_t length, LinkMessage *out) {
    const size_t taken = length < sizeof *out ? length : sizeof *out;
    if (taken > 0) memcpy(out, bytes, taken);
    if (taken < sizeof *out) memset(reinterpret_cast<uint8_t *>(out) + taken, 0, sizeof *out - taken);
    unsigned problems = 0;
    if (length < sizeof *out) problems |= LINK_PROBLEM_SHORT;
    if (length > sizeof *out) problems |= LINK_PROBLEM_LONG;
    // REGISTER and DISCONNECT overlay these bytes, so only the commands that
    // use the common layout have counts to check.
    if (out->command == REQUEST || out->command == RESPONSE) {
        // The counts are unsigned, so a peer's -1 arrives as 4294967295 and is caught by the same
        // comparison.
        if (out->oid_len > static_cast<uint32_t>(LINK_OID_MAX)) problems |= LINK_PROBLEM_OID_LEN;
        if (out->data_len > static_cast<uint32_t>(LINK_DATA_MAX)) problems |= LINK_PROBLEM_DATA_LEN;
    }
    // The search stops at the field's end, so a name without its zero byte never leads into the
    // fields behind it.
    if (out->command == REGISTER && memchr(out->reg_name, 0, sizeof out->reg_name) == nullptr)
        problems |= LINK_PROBLEM_NAME;
    if (out->command == REGISTER_ACK && memchr(out->ack_text, 0, sizeof out->ack_text) == nullptr)
        problems |= LINK_PROBLEM_ACK_TEXT;
    return problems;
}

const char *DescribeLinkProblems(char *text, size_t size, unsigned problems, const LinkMessage &msg,
                                 size_t length) {
    size_t used = 0;
    text[0] = '\0';
    // Each format starts with %s for the separator, empty for the first problem. snprintf returns
    // the length it wanted, not what fitted: with a size of 16, a 34-character text leaves used at
    // 34, and the test then ends further adds before size - used could wrap.
    auto add = [&](const char *format, auto... args) {
        if (used >= size) return;
        int n = snprintf(text + used, size - used, format, used ? "; " : "", args...);
        if (n > 0) used += static_cast<size_t>(n);
    };
    if (problems & (LINK_PROBLEM_SHORT | LINK_PROBLEM_LONG))
        add("%sdatagram of %zu bytes, expected %d", length, LINK_MESSAGE_SIZE);
    if (problems & LINK_PROBLEM_OID_LEN) add("%soid_len %u above %d", msg.oid_len, LINK_OID_MAX);
    if (problems & LINK_PROBLEM_DATA_LEN) add("%sdata_len %u above %d", msg.data_len, LINK_DATA_MAX);
    if (problems & LINK_PROBLEM_NAME) add("%sreg_name without a zero byte in its %d bytes", LINK_NAME_SIZE);
    if (problems & LINK_PROBLEM_ACK_TEXT)
        add("%sack_text without a zero byte in its %d bytes", LINK_ACK_TEXT_SIZE);
    return text;
}

namespace {

LinkMessage Zeroed(uint8_t command) {
    LinkMessage msg;
    // Clears by size because the union's layouts differ in length; unused bytes and padding thus
    // go out as zero too.
    memset(&msg, 0, sizeof msg);
    msg.command = command;
    return msg;
}

void SetOid(LinkMessage *msg, const uint32_t *oid, uint32_t oid_len) {
    // Cut before the copy, so the stored count matches the components held: 35 become the first 30
    // with oid_len 30.
    if (oid_len > static_cast<uint32_t>(LINK_OID_MAX)) oid_len = LINK_OID_MAX;
    if (oid_len > 0) memcpy(msg->oid, oid, oid_len * sizeof oid[0]);
    msg->oid_len = oid_len;
}

}  // namespace

LinkMessage MakeRegister(const char *name, int32_t port, int32_t submib, int32_t pid) {
    LinkMessage msg = Zeroed(REGISTER);
    // At most 83 bytes are taken, so the last byte of reg_name stays the zero from Zeroed and ends
    // the name.
    size_t n = strnlen(name, LINK_NAME_SIZE - 1);
    memcpy(msg.reg_name, name, n);
    msg.reg_port = port;
    msg.reg_submib = submib;
    msg.reg_pid = pid;
    return msg;
}

LinkMessage MakeDisconnect(int32_t submib) {
    LinkMessage msg = Zeroed(DISCONNECT);
    msg.disc_submib = submib;
    return msg;
}

LinkMessage MakeColdStart(int32_t port) {
    LinkMessage msg = Zeroed(COLD_START);
    msg.port = port;
    return msg;
}

LinkMessage MakeRequest(int32_t port, int32_t operation, const uint32_t *oid, uint32_t oid_len) {
    LinkMessage msg = Zeroed(REQUEST);
    msg.port = port;
    msg.operation = operation;
    SetOid(&msg, oid, oid_len);
    return msg;
}

LinkMessage MakeResponse(const uint32_t *oid, uint32_t oid_len) {
    LinkMessage msg = Zeroed(RESPONSE);
    SetOid(&msg, oid, oid_len);
    return msg;
}

LinkMessage MakeEmptyResponse() { return Zeroed(RESPONSE); }
