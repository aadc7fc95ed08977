// Conversions between host-form and link-form OIDs.
#include "common/oid_forms.h"

namespace {

int32_t CopyLimit(int32_t count) {
    if (count <= 0) return 0;
    return count > LINK_OID_MAX ? LINK_OID_MAX : count;
}

}  // namespace

void OidTo32(uint32_t *dst, int32_t *dst_count, const HostOid *src, int32_t count) {
    *dst_count = count;
    for (int32_t i = 0; i < CopyLimit(count); i++) dst[i] = static_cast<uint32_t>(src[i]);
}

void OidTo32(uint32_t *dst, uint32_t *dst_count, const HostOid *src, int32_t count) {
    *dst_count = static_cast<uint32_t>(count);
    for (int32_t i = 0; i < CopyLimit(count); i++) dst[i] = static_cast<uint32_t>(src[i]);
}

void OidFrom32(HostOid *dst, size_t *dst_count, const uint32_t *src, int32_t count) {
    *dst_count = static_cast<size_t>(static_cast<int64_t>(count));
    // The source is always a link-form field, so it never holds more than 30.
    for (int32_t i = 0; i < CopyLimit(count); i++) dst[i] = static_cast<HostOid>(src[i]);
}
