// Link-form OID helpers for the relays: their order, and dotted text for log
// lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/oid_forms.h"

// Lexicographic order of two link-form OIDs, components compared unsigned;
// a proper prefix sorts first. Returns -1, 0 or 1.
// Component of a full OID that names the subMIB: the one right after the
// enterprise arc 1.3.6.1.4.1.749, which is SUBMIB_INDEX components long.
constexpr int SUBMIB_INDEX = 7;
// Subagent ports cover the subMIBs up to 18. An answer that jumps from a
// subMIB below 18 to one beyond it is cut back to ...749.18, so the cached
// range it opens ends there.
constexpr uint32_t SUBMIB_CLAMP = 18;

int CompareOid32(const uint32_t *a, int32_t a_len, const uint32_t *b, int32_t b_len);

// Room for the dotted text of a full link-form OID (30 x "4294967295.").
constexpr int OID_TEXT_SIZE = LINK_OID_MAX * 11 + 1;

// Writes "1.3.6.1..." into `text` (OID_TEXT_SIZE bytes); a count outside
// 0..30 is shown as the components that fit. Returns `text`.
const char *FormatOid32(char *text, const uint32_t *oid, int32_t len);
