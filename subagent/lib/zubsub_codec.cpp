// Link datagram checks and builders for subagents.
#include "link/protocol/link_names.h"
#include "subagent/lib/zubsub_codec.h"

#include <charconv>
#include <cstring>

namespace zubsub {

bool DecodeMessage(const void *bytes, size_t length, LinkMessage *out, std::string *why) {
    memset(out, 0, sizeof *out);
    if (length != static_cast<size_t>(LINK_MESSAGE_SIZE)) {
        *why =
            "datagram of " + std::to_string(length) + " bytes, expected " + std::to_string(LINK_MESSAGE_SIZE);
        return false;
    }
    LinkMessage msg;
    memcpy(&msg, bytes, sizeof msg);
    // The module trusts its counts; a subagent must not, or a stray datagram
    // would make it read past `oid` or `data`. REGISTER and DISCONNECT overlay
    // these bytes, so only the commands that use the common layout are checked.
    if (msg.command == REQUEST || msg.command == RESPONSE) {
        if (msg.oid_len > static_cast<uint32_t>(LINK_OID_MAX)) {
            *why = "oid_len " + std::to_string(msg.oid_len) + " above " + std::to_string(LINK_OID_MAX);
            return false;
        }
        if (msg.data_len > static_cast<uint32_t>(LINK_DATA_MAX)) {
            *why = "data_len " + std::to_string(msg.data_len) + " above " + std::to_string(LINK_DATA_MAX);
            return false;
        }
    }
    *out = msg;
    return true;
}

std::vector<uint8_t> EncodeMessage(const LinkMessage &msg) {
    const auto *p = reinterpret_cast<const uint8_t *>(&msg);
    return std::vector<uint8_t>(p, p + sizeof msg);
}

LinkMessage MakeRegister(std::string_view name, int32_t port, int32_t submib, int32_t pid) {
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.command = REGISTER;
    size_t n = name.size() < static_cast<size_t>(LINK_NAME_SIZE - 1) ? name.size() : LINK_NAME_SIZE - 1;
    memcpy(msg.reg_name, name.data(), n);
    msg.reg_port = port;
    msg.reg_submib = submib;
    msg.reg_pid = pid;
    return msg;
}

LinkMessage MakeDisconnect(int32_t submib) {
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.command = DISCONNECT;
    msg.disc_submib = submib;
    return msg;
}

LinkMessage MakeEmptyResponse() {
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.command = RESPONSE;
    return msg;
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
    std::string text;
    for (size_t i = 0; i < oid.size(); i++) {
        if (i) text += '.';
        text += std::to_string(oid[i]);
    }
    return text;
}

bool ParseOidText(std::string_view text, Oid *out) {
    out->clear();
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    if (text.empty()) return false;
    while (true) {
        size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        uint32_t value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return false;
        out->push_back(value);
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

std::string OperationName(int32_t operation) {
    const char *name = LinkOperationName(operation);
    return name ? name : std::to_string(operation);
}

}  // namespace zubsub
