// The OID field of a definition line: where it points (below the arc, in
// full, elsewhere) and its pieces between dots, each with the verdict of how
// it reads. The definition reader builds its records from these verdicts and
// zubx-lint words its findings from the same ones, so the two cannot differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "catalogue/reader_events.h"

constexpr int PARSE_BUFFER_SIZE = 30;  // OID components converted per line

// Where an OID field points, judged by its text before any piece is read.
enum OidFieldPlace {
    OID_FIELD_BELOW_ARC,         // relative to 1.3.6.1.4.1.749, as both formats take it
    OID_FIELD_FULL,              // "1.3.6.1.4.1.749." and more: the mibdef format strips the prefix
    OID_FIELD_ARC_ITSELF,        // "1.3.6.1.4.1.749" without a trailing dot: no prefix to strip
    OID_FIELD_LEADING_DOT,       // a dot before a relative OID: the split drops it
    OID_FIELD_LEADING_DOT_FULL,  // a dot before the arc in full: nothing strips the prefix
    OID_FIELD_OTHER_ENTERPRISE,  // 1.3.6.1.4.1.N with N not 749, after a dot or not
};

struct OidFieldJudgement {
    OidFieldPlace place;
    // Where the pieces start: past the prefix when the mibdef format strips
    // it, else the field itself.
    const char *pieces;
    // OID_FIELD_OTHER_ENTERPRISE: that enterprise's OID, 1.3.6.1.4.1.N, in
    // the field.
    const char *enterprise;
    size_t enterpriseLength;
    // OID_FIELD_FULL, OID_FIELD_ARC_ITSELF, OID_FIELD_LEADING_DOT_FULL: what
    // follows the arc and its dot, "" when nothing does; else null.
    const char *belowArc;
};

// Judges `field`; `mibdef` tells whether the mibdef format reads it.
void JudgeOidField(const char *field, bool mibdef, OidFieldJudgement *judgement);

// How one piece between dots reads, like strtol in base 10 cut to 32 bits.
enum OidPieceVerdict {
    OID_PIECE_NUMBER,         // a plain decimal number within 32 signed bits
    OID_PIECE_EMPTY,          // nothing (leading, trailing or doubled dot): dropped
    OID_PIECE_NOT_NUMBER,     // no digit where the number should start: reads as 0
    OID_PIECE_NOT_PLAIN,      // a number, then other characters: reads as the number
    OID_PIECE_OUTSIDE_32,     // a plain number outside 32 signed bits: its low 32 bits are kept
    OID_PIECE_NEGATIVE,       // a plain number below 0: the record widens its sign to 64 bits
    OID_PIECE_NOT_CONVERTED,  // after the parse buffer is full: not read, whatever it holds
};

struct OidPiece {
    const char *text;  // into the text being split, not terminated
    size_t length;
    OidPieceVerdict verdict;
    // The reading does not fit 32 signed bits: every OUTSIDE_32 piece, and
    // a NOT_PLAIN one whose number is too large.
    bool outside32;
    int32_t kept;  // what the parse buffer keeps; 0 when not converted
};

// Walks the pieces of one OID text in order. A text of n dots has n + 1
// pieces, the empty ones included; an empty text has none.
struct OidPieceCursor {
    const char *next;  // the start of the next piece; null after the last
    int converted;     // non-empty pieces read so far, at most PARSE_BUFFER_SIZE
};

void StartOidPieces(OidPieceCursor *cursor, const char *text);
// Judges the next piece into `piece`; false when there is none left.
bool NextOidPiece(OidPieceCursor *cursor, OidPiece *piece);

// Splits an OID text at "." into `parse` (cleared first), converting each
// non-empty piece like strtol in base 10 and keeping its low 32 bits. Pieces
// beyond PARSE_BUFFER_SIZE are counted but not converted. Returns the number
// of pieces converted.
int ParseOidText(const char *text, int32_t parse[PARSE_BUFFER_SIZE], OidFieldSummary *summary);
