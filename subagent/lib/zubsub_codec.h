// Subagent side of the link datagram: refuses a received datagram with any
// problem before a field of it is trusted, and gives OIDs as std::vector.
// The layout, the codec, the builders (MakeRegister, MakeDisconnect,
// MakeEmptyResponse) and the OID text all live in protocol/; the module
// decodes every datagram it receives and builds every one it sends with the
// same code, so the two ends cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/link_codec.h"
#include "protocol/link_message.h"

namespace zubsub {

// A link-form OID. std::vector's ordering (component by component, unsigned,
// a proper prefix first) is exactly the order GETNEXT walks in.
using Oid = std::vector<uint32_t>;

// Copies `length` received bytes into `out`. Returns false, with the reason in
// `why`, for a datagram with any problem DecodeLinkMessage names (not exactly
// LINK_MESSAGE_SIZE bytes, oid_len or data_len beyond its field, a reg_name
// without its zero byte); `out` is then all zero.
bool DecodeMessage(const void *bytes, size_t length, LinkMessage *out, std::string *why);

// The 404 bytes of a message, as they go on the wire.
std::vector<uint8_t> EncodeMessage(const LinkMessage &msg);

// The first oid_len components of a message (oid_len already checked).
Oid MessageOid(const LinkMessage &msg);
// Stores up to LINK_OID_MAX components; returns false when `oid` is longer.
bool SetMessageOid(LinkMessage *msg, const Oid &oid);

// "1.3.6.1.4.1.749.22.1.0"; an empty OID prints as "".
std::string OidText(const Oid &oid);
// "GET", "GETNEXT_RUN", "RESERVE1", ...; an unknown code as its number.
std::string OperationText(int32_t operation);
// Dotted decimal as ParseDottedOid reads it: each component 0..4294967295,
// an optional leading dot, at most LINK_OID_VALUE_MAX components (the
// longest OID the link carries, an OID value). Returns false for empty
// pieces, signs or anything but digits.
bool ParseOid(std::string_view text, Oid *out);

}  // namespace zubsub
