// The two OID forms: host form (64-bit components, as Net-SNMP passes them)
// and link form (at most 30 unsigned 32-bit components, as carried on the
// subagent link). Conversions between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/link_message.h"  // LINK_OID_MAX

// Host-form component: Net-SNMP's `oid` is an unsigned long (64 bits here).
using HostOid = unsigned long;
static_assert(sizeof(HostOid) == 8, "64-bit host OID components expected");

// Components the name of a host agent variable7 record holds.
constexpr int RECORD_NAME_LEN = 7;


// `name` (`name_len` components) begins with the `prefix_len` components of
// `prefix`. Either may be in host or link form: components compare as numbers,
// so a host component above 32 bits matches no link component.
template <typename Name, typename Prefix>
bool OidHasPrefix(const Name *name, size_t name_len, const Prefix *prefix, size_t prefix_len) {
    if (name_len < prefix_len) return false;
    for (size_t i = 0; i < prefix_len; i++)
        if (static_cast<HostOid>(name[i]) != static_cast<HostOid>(prefix[i])) return false;
    return true;
}

// Stores `count` first; when it is above 0, copies that many components cut to
// their low 32 bits. Never writes more than LINK_OID_MAX components: the
// destination is always a link-form field of that size.
void OidTo32(uint32_t *dst, int32_t *dst_count, const HostOid *src, int32_t count);
void OidTo32(uint32_t *dst, uint32_t *dst_count, const HostOid *src, int32_t count);

// Stores `count` widened with its sign, then copies that many components
// widened without sign. Callers never pass a negative count.
void OidFrom32(HostOid *dst, size_t *dst_count, const uint32_t *src, int32_t count);
