// Readable dumps of bytes, OIDs and the variable table to the trace sink.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/oid_forms.h"

struct variable7;

ZUBX_EXPORT void dump_hex(const uint8_t *bytes, uint32_t length);
ZUBX_EXPORT void dump_oid(int32_t count, const HostOid *components);
ZUBX_EXPORT void dump_oid32(int32_t count, const uint32_t *components);
ZUBX_EXPORT void dump_registration(int32_t count, const struct variable7 *records);
