// The OID field of a definition line: pieces between dots, each a signed
// decimal number cut to 32 bits.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "catalogue/oid_text.h"

int ParseOidText(const char *text, int32_t parse[PARSE_BUFFER_SIZE], OidFieldSummary *summary) {
    memset(parse, 0, PARSE_BUFFER_SIZE * sizeof(parse[0]));
    *summary = {0, 0, 0};
    int converted = 0;
    const char *piece = text;
    while (*piece != '\0') {
        const char *end = strchr(piece, '.');
        if (end == nullptr) end = piece + strlen(piece);
        if (end != piece) {  // a leading, trailing or doubled dot yields nothing
            summary->pieces++;
            if (converted < PARSE_BUFFER_SIZE) {
                // strtol stops at the dot: leading blanks and a sign, then digits;
                // no digit gives 0, overflow the nearest bound of a long.
                errno = 0;
                long value = strtol(piece, nullptr, 10);
                int32_t kept = static_cast<int32_t>(static_cast<uint32_t>(value));
                if (errno == ERANGE || kept != value) summary->outside32++;
                parse[converted++] = kept;
            } else {
                // The buffer holds 30; the record keeps 7 anyway.
                summary->ignored++;
            }
        }
        piece = *end == '\0' ? end : end + 1;
    }
    return converted;
}
