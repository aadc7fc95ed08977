// Decoding a received datagram (naming everything wrong with it) and
// building every command a module or a subagent sends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/link_message.h"

// Problems of a received datagram, as bits: a receiver decides which it
// refuses (a subagent refuses all; the module reads a short datagram's
// missing bytes as zero and a long one as its first 404 bytes).
constexpr unsigned LINK_PROBLEM_SHORT = 1u << 0;      // fewer than 404 bytes
constexpr unsigned LINK_PROBLEM_LONG = 1u << 1;       // more than 404 bytes
constexpr unsigned LINK_PROBLEM_OID_LEN = 1u << 2;    // oid_len above 30 (REQUEST, RESPONSE)
constexpr unsigned LINK_PROBLEM_DATA_LEN = 1u << 3;   // data_len above 256 (REQUEST, RESPONSE)
constexpr unsigned LINK_PROBLEM_NAME = 1u << 4;       // reg_name without its zero byte (REGISTER)
constexpr unsigned LINK_PROBLEM_ACK_TEXT = 1u << 5;   // ack_text without its zero byte (REGISTER_ACK)

// Copies `length` received bytes into `out` (missing bytes zero, extra ones
// cut) and returns the problem bits; 0 for a sound datagram. The counts are
// checked only for the commands whose layout holds them.
unsigned DecodeLinkMessage(const void *bytes, size_t length, LinkMessage *out);

// One line naming the problems of a decode, e.g. "datagram of 12 bytes,
// expected 404"; written into `text` (at most `size` bytes, zero-terminated).
const char *DescribeLinkProblems(char *text, size_t size, unsigned problems, const LinkMessage &msg,
                                 size_t length);

// Builders: every byte zero but the fields named.
LinkMessage MakeRegister(const char *name, int32_t port, int32_t submib, int32_t pid);  // name cut to 83
LinkMessage MakeDisconnect(int32_t submib);
LinkMessage MakeColdStart(int32_t port);
LinkMessage MakeRequest(int32_t port, int32_t operation, const uint32_t *oid, uint32_t oid_len);
LinkMessage MakeResponse(const uint32_t *oid, uint32_t oid_len);
// A RESPONSE naming no object (oid[0] = 0): "no such object" for a read, a
// refusal for a write phase.
LinkMessage MakeEmptyResponse();

// An empty answer: the first OID component is 0.
inline bool IsEmptyAnswer(const LinkMessage &msg) { return msg.oid[0] == 0; }
