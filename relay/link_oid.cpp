// Order and dotted text of link-form OIDs.
#include "relay/link_oid.h"

#include <cstdio>

int CompareOid32(const uint32_t *a, int32_t a_len, const uint32_t *b, int32_t b_len) {
    int32_t m = a_len < b_len ? a_len : b_len;
    for (int32_t i = 0; i < m; i++) {
        if (a[i] < b[i]) return -1;
        if (a[i] > b[i]) return 1;
    }
    if (a_len < b_len) return -1;
    if (a_len > b_len) return 1;
    return 0;
}

const char *FormatOid32(char *text, const uint32_t *oid, int32_t len) {
    if (len < 0) len = 0;
    if (len > LINK_OID_MAX) len = LINK_OID_MAX;
    int used = 0;
    text[0] = '\0';
    for (int32_t i = 0; i < len; i++) {
        // 11 bytes per component always fit: OID_TEXT_SIZE is sized for 30.
        used += snprintf(text + used, static_cast<size_t>(OID_TEXT_SIZE - used), i ? ".%u" : "%u", oid[i]);
    }
    return text;
}
