// The OID field of a definition line: its place against the arc, and its
// pieces between dots, each a signed decimal number cut to 32 bits.
#include "catalogue/oid_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "protocol/link_message.h"

namespace {

constexpr size_t ARC_TEXT_LEN = sizeof(LINK_ENTERPRISE_TEXT) - 1;
// The prefix a mibdef OID may carry in full: the arc and its trailing dot.
constexpr size_t MIBDEF_FULL_PREFIX_LEN = ARC_TEXT_LEN + 1;
static_assert(MIBDEF_FULL_PREFIX_LEN == 16, "the prefix keeps its trailing dot");
// The enterprises arc, whose next component names the enterprise.
constexpr char ENTERPRISES_TEXT[] = "1.3.6.1.4.1.";
constexpr size_t ENTERPRISES_TEXT_LEN = sizeof(ENTERPRISES_TEXT) - 1;

bool IsArcOrBelow(const char *text) {
    return strncmp(text, LINK_ENTERPRISE_TEXT, ARC_TEXT_LEN) == 0 &&
           (text[ARC_TEXT_LEN] == '\0' || text[ARC_TEXT_LEN] == '.');
}

// A non-empty piece read in place: strtol stops at the dot that ends it
// (leading blanks and a sign, then digits; no digit gives 0, overflow the
// nearest bound of a long).
void ReadPiece(OidPiece *piece) {
    errno = 0;
    char *end = nullptr;
    long value = strtol(piece->text, &end, 10);
    piece->kept = static_cast<int32_t>(static_cast<uint32_t>(value));
    piece->outside32 = errno == ERANGE || piece->kept != value;
    if (end == piece->text)
        piece->verdict = OID_PIECE_NOT_NUMBER;
    else if (end != piece->text + piece->length)
        piece->verdict = OID_PIECE_NOT_PLAIN;
    else if (piece->outside32)
        piece->verdict = OID_PIECE_OUTSIDE_32;
    else if (value < 0)
        piece->verdict = OID_PIECE_NEGATIVE;
    else
        piece->verdict = OID_PIECE_NUMBER;
}

}  // namespace

void JudgeOidField(const char *field, bool mibdef, OidFieldJudgement *judgement) {
    *judgement = {OID_FIELD_BELOW_ARC, field, nullptr, 0, nullptr};
    bool dot = field[0] == '.';
    const char *bare = dot ? field + 1 : field;
    if (strncmp(bare, ENTERPRISES_TEXT, ENTERPRISES_TEXT_LEN) == 0) {
        const char *number = bare + ENTERPRISES_TEXT_LEN;
        size_t length = strcspn(number, ".");
        bool ours = length == ARC_TEXT_LEN - ENTERPRISES_TEXT_LEN &&
                    strncmp(number, LINK_ENTERPRISE_TEXT + ENTERPRISES_TEXT_LEN, length) == 0;
        if (length > 0 && !ours) {
            judgement->place = OID_FIELD_OTHER_ENTERPRISE;
            judgement->enterprise = bare;
            judgement->enterpriseLength = ENTERPRISES_TEXT_LEN + length;
            return;
        }
    }
    if (!IsArcOrBelow(bare)) {
        if (dot) judgement->place = OID_FIELD_LEADING_DOT;
        return;
    }
    const char *after = bare + ARC_TEXT_LEN;
    judgement->belowArc = *after == '.' ? after + 1 : after;
    if (dot) {
        judgement->place = OID_FIELD_LEADING_DOT_FULL;
    } else if (*after == '.') {
        judgement->place = OID_FIELD_FULL;
        if (mibdef) judgement->pieces = field + MIBDEF_FULL_PREFIX_LEN;
    } else {
        judgement->place = OID_FIELD_ARC_ITSELF;
    }
}

void StartOidPieces(OidPieceCursor *cursor, const char *text) {
    cursor->next = *text != '\0' ? text : nullptr;
    cursor->converted = 0;
}

bool NextOidPiece(OidPieceCursor *cursor, OidPiece *piece) {
    if (cursor->next == nullptr) return false;
    const char *start = cursor->next;
    const char *end = strchr(start, '.');
    if (end == nullptr) end = start + strlen(start);
    cursor->next = *end == '\0' ? nullptr : end + 1;
    *piece = {start, static_cast<size_t>(end - start), OID_PIECE_EMPTY, false, 0};
    if (cursor->converted >= PARSE_BUFFER_SIZE) {
        piece->verdict = OID_PIECE_NOT_CONVERTED;
    } else if (piece->length > 0) {
        ReadPiece(piece);
        cursor->converted++;
    }
    return true;
}

int ParseOidText(const char *text, int32_t parse[PARSE_BUFFER_SIZE], OidFieldSummary *summary) {
    memset(parse, 0, PARSE_BUFFER_SIZE * sizeof(parse[0]));
    *summary = {0, 0, 0};
    OidPieceCursor cursor;
    OidPiece piece;
    StartOidPieces(&cursor, text);
    while (NextOidPiece(&cursor, &piece)) {
        if (piece.length == 0) continue;  // a leading, trailing or doubled dot yields nothing
        summary->pieces++;
        if (piece.verdict == OID_PIECE_NOT_CONVERTED) {
            // The buffer holds 30; the record keeps 7 anyway.
            summary->ignored++;
            continue;
        }
        if (piece.outside32) summary->outside32++;
        parse[cursor.converted - 1] = piece.kept;
    }
    return cursor.converted;
}
