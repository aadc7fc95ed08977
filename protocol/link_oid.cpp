// Order, text and parsing of link-form OIDs.
#include "protocol/link_oid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Components compare as numbers, so 1.10 comes after 1.9. With a count of 0 or less the loop does
// not run and neither array is read.
int CompareLinkOid(const uint32_t *a, int32_t a_len, const uint32_t *b, int32_t b_len) {
    int32_t m = a_len < b_len ? a_len : b_len;
    for (int32_t i = 0; i < m; i++) {
        if (a[i] < b[i]) return -1;
        if (a[i] > b[i]) return 1;
    }
    if (a_len < b_len) return -1;
    if (a_len > b_len) return 1;
    return 0;
}

const char *FormatLinkOid(char *text, const uint32_t *oid, int32_t len) {
    // Clamped before the cast to size_t, which would turn a negative count into a huge one.
    if (len < 0) len = 0;
    if (len > LINK_OID_MAX) len = LINK_OID_MAX;
    // 11 bytes per component always fit: LINK_OID_TEXT_SIZE is sized for 30.
    return FormatDottedOid(text, LINK_OID_TEXT_SIZE, oid, static_cast<size_t>(len));
}

// The cap is applied while the count is still unsigned: 4294967295 cast directly would become -1
// and print as an empty text.
const char *FormatLinkOidField(char *text, const uint32_t *oid, uint32_t count) {
    return FormatLinkOid(
        text, oid, static_cast<int32_t>(count < static_cast<uint32_t>(LINK_OID_MAX) ? count : LINK_OID_MAX));
}

const char *FormatDottedOid(char *text, size_t size, const uint32_t *oid, size_t count) {
    if (size == 0) return text;
    size_t used = 0;
    text[0] = '\0';
    for (size_t i = 0; i < count; i++) {
        // Holds a dot, ten digits and the terminator.
        char piece[12];
        int n = snprintf(piece, sizeof piece, i ? ".%u" : "%u", oid[i]);
        if (used + static_cast<size_t>(n) >= size) break;
        memcpy(text + used, piece, static_cast<size_t>(n) + 1);
        used += static_cast<size_t>(n);
    }
    return text;
}

int ParseLinkOid(const char *text, uint32_t *oid, uint32_t *count) {
    return ParseDottedOid(text, oid, LINK_OID_MAX, count);
}

// On failure `oid` and `count` may already hold the components read so far.
int ParseDottedOid(const char *text, uint32_t *oid, uint32_t max, uint32_t *count) {
    const char *p = text;
    if (*p == '.') p++;
    *count = 0;
    while (*p) {
        // strtoull itself would accept blanks and signs, so each piece must start with a digit.
        // This also catches the empty piece in "1..3".
        if (*count == max || *p < '0' || *p > '9') return 0;
        errno = 0;
        char *end = nullptr;
        unsigned long long value = strtoull(p, &end, 10);
        if (errno != 0 || value > UINT32_MAX || (*end != '.' && *end != 0)) return 0;
        oid[(*count)++] = static_cast<uint32_t>(value);
        p = *end == '.' ? end + 1 : end;
        // A trailing dot would otherwise end the loop as a success.
        if (*end == '.' && *p == 0) return 0;
    }
    return *count > 0;
}

int ParseLinkOidUnderArc(const char *text, uint32_t *oid, uint32_t *count) {
    // Parsed into a local array first, so a failure leaves the caller's `oid` and `count`
    // unchanged.
    uint32_t parsed[LINK_OID_MAX];
    uint32_t n = 0;
    if (!ParseLinkOid(text, parsed, &n)) return 0;
    bool full = n >= static_cast<uint32_t>(LINK_ENTERPRISE_LEN) &&
                memcmp(parsed, LINK_ENTERPRISE, sizeof LINK_ENTERPRISE) == 0;
    if (full) {
        memcpy(oid, parsed, n * sizeof parsed[0]);
        *count = n;
        return 1;
    }
    // "22.1.0" gives 3 + 7 = 10 components; a relative OID may have at most 23.
    if (n + LINK_ENTERPRISE_LEN > static_cast<uint32_t>(LINK_OID_MAX)) return 0;
    memcpy(oid, LINK_ENTERPRISE, sizeof LINK_ENTERPRISE);
    memcpy(oid + LINK_ENTERPRISE_LEN, parsed, n * sizeof parsed[0]);
    *count = n + LINK_ENTERPRISE_LEN;
    return 1;
}
