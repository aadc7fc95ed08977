// The OID field of a definition line, split at its dots into components.
#pragma once

#include <cstdint>
#include <cstdio>

#include "catalogue/reader_events.h"

constexpr int PARSE_BUFFER_SIZE = 30;                // OID components converted per line

// Splits an OID text at "." into `parse` (cleared first), converting each
// non-empty piece like strtol in base 10 and keeping its low 32 bits. Pieces
// beyond PARSE_BUFFER_SIZE are counted but not converted. Returns the number
// of pieces converted.
int ParseOidText(const char *text, int32_t parse[PARSE_BUFFER_SIZE], OidFieldSummary *summary);
