// Subagent side of the link datagram: checks a received datagram before any
// field of it is trusted, builds the datagrams a subagent sends, and prints
// link-form OIDs. The layout itself lives in link/protocol/link_message.h, shared with
// the module, so the two ends cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/protocol/link_message.h"

namespace zubsub {

// A link-form OID. std::vector's ordering (component by component, unsigned,
// a proper prefix first) is exactly the order GETNEXT walks in.
using Oid = std::vector<uint32_t>;

constexpr uint16_t DEFAULT_MODULE_PORT = 25375;  // the module's default base port
constexpr const char *DEFAULT_ADDRESS = "127.0.0.1";

// Copies `length` received bytes into `out`. Returns false, with the reason in
// `why`, for a datagram that is not exactly LINK_MESSAGE_SIZE bytes or whose
// oid_len or data_len lies beyond its field; `out` is then all zero.
bool DecodeMessage(const void *bytes, size_t length, LinkMessage *out, std::string *why);

// The 404 bytes of a message, as they go on the wire.
std::vector<uint8_t> EncodeMessage(const LinkMessage &msg);

// REGISTER: the name is cut to LINK_NAME_SIZE - 1 characters, always ends in a zero.
LinkMessage MakeRegister(std::string_view name, int32_t port, int32_t submib, int32_t pid);
LinkMessage MakeDisconnect(int32_t submib);
// A RESPONSE naming no object (oid[0] = 0): the module reads it as "no such
// object" for a read and as a refusal for a write phase.
LinkMessage MakeEmptyResponse();

// The first oid_len components of a message (oid_len already checked).
Oid MessageOid(const LinkMessage &msg);
// Stores up to LINK_OID_MAX components; returns false when `oid` is longer.
bool SetMessageOid(LinkMessage *msg, const Oid &oid);

// "1.3.6.1.4.1.749.22.1.0"; an empty OID prints as "".
std::string OidText(const Oid &oid);
// Dotted decimal, each component 0..4294967295, an optional leading dot.
// Returns false for empty pieces, signs or anything but digits.
bool ParseOidText(std::string_view text, Oid *out);

// "GET", "GETNEXT", "RESERVE1", ...; an unknown code prints as its number.
std::string OperationName(int32_t operation);

}  // namespace zubsub
