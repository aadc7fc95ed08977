// Link-form OIDs: order, dotted text and parsing. The order is the one a
// GETNEXT walk follows: component by component, unsigned, a proper prefix
// first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/link_message.h"

// -1, 0 or 1. With no pairs to compare (a count of 0 or less) the counts
// decide, compared signed.
int CompareLinkOid(const uint32_t *a, int32_t a_len, const uint32_t *b, int32_t b_len);

// Room for the dotted text of a full link-form OID (30 x "4294967295.").
constexpr int LINK_OID_TEXT_SIZE = LINK_OID_MAX * 11 + 1;

// Writes "1.3.6.1..." into `text` (LINK_OID_TEXT_SIZE bytes); a count
// outside 0..30 is shown as the components that fit. Returns `text`.
const char *FormatLinkOid(char *text, const uint32_t *oid, int32_t len);
// The same for an OID field and its count as a datagram carries them,
// unchecked: a count beyond the field shows the whole field, not nothing.
const char *FormatLinkOidField(char *text, const uint32_t *oid, uint32_t count);
// The same for `count` components of any number (an OID value, say) into
// `size` bytes; components that do not fit whole are left out. Returns `text`.
const char *FormatDottedOid(char *text, size_t size, const uint32_t *oid, size_t count);

// Dotted decimal, an optional leading dot, 1 to LINK_OID_MAX components of
// 0..4294967295 each; no empty pieces, signs or blanks. Returns 1 with the
// components in `oid` (LINK_OID_MAX entries) and their count, else 0.
int ParseLinkOid(const char *text, uint32_t *oid, uint32_t *count);
// The same with room for `max` components instead of LINK_OID_MAX, for OIDs
// that are values rather than names (up to LINK_OID_VALUE_MAX of them).
int ParseDottedOid(const char *text, uint32_t *oid, uint32_t max, uint32_t *count);

// The same for an OID given below the enterprise arc, as the definition
// files give them ("22.1.0"): text that does not start with the arc's own
// 1.3.6.1.4.1.749 is taken as relative and the arc put in front.
int ParseLinkOidUnderArc(const char *text, uint32_t *oid, uint32_t *count);
