// Placeholder body: replaced by the owner of this file.
#include "debug/dumps.h"
void dump_hex(const uint8_t *, uint32_t) {}
void dump_oid(int32_t, const HostOid *) {}
void dump_oid32(int32_t, const uint32_t *) {}
void dump_registration(int32_t, const struct variable7 *) {}
