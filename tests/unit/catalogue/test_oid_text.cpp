// The OID field's verdicts: where a field points, and how each piece reads.
// The definition reader builds records from them and zubx-lint words its
// findings from them, so a wrong verdict is wrong in both.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue/oid_text.h"

namespace {

const char *VerdictName(OidPieceVerdict verdict) {
    switch (verdict) {
        case OID_PIECE_NUMBER:
            return "number";
        case OID_PIECE_EMPTY:
            return "empty";
        case OID_PIECE_NOT_NUMBER:
            return "not-number";
        case OID_PIECE_NOT_PLAIN:
            return "not-plain";
        case OID_PIECE_OUTSIDE_32:
            return "outside32";
        case OID_PIECE_NEGATIVE:
            return "negative";
        case OID_PIECE_NOT_CONVERTED:
            return "not-converted";
    }
    return "?";
}

// One piece as "'text' verdict kept", with "!" when the reading is outside 32
// signed bits.
std::vector<std::string> Pieces(const char *text) {
    std::vector<std::string> out;
    OidPieceCursor cursor;
    OidPiece piece;
    StartOidPieces(&cursor, text);
    while (NextOidPiece(&cursor, &piece) && out.size() < 300)
        out.push_back("'" + std::string(piece.text, piece.length) + "' " + VerdictName(piece.verdict) + " " +
                      std::to_string(piece.kept) + (piece.outside32 ? "!" : ""));
    return out;
}

struct PieceCase {
    const char *text;
    std::vector<std::string> pieces;
};

const PieceCase PIECE_CASES[] = {
    {"22.1", {"'22' number 22", "'1' number 1"}},
    {"", {}},
    {".22", {"'' empty 0", "'22' number 22"}},
    {"22.", {"'22' number 22", "'' empty 0"}},
    {"22..1", {"'22' number 22", "'' empty 0", "'1' number 1"}},
    {".", {"'' empty 0", "'' empty 0"}},
    {"x.#5", {"'x' not-number 0", "'#5' not-number 0"}},
    {"-", {"'-' not-number 0"}},
    {"\t", {"'\t' not-number 0"}},
    // strtol skips leading blanks and takes a sign, as the reader always has.
    {"\t7.+8", {"'\t7' number 7", "'+8' number 8"}},
    {"12abc.5\r", {"'12abc' not-plain 12", "'5\r' not-plain 5"}},
    {"0.00.007", {"'0' number 0", "'00' number 0", "'007' number 7"}},
    {"2147483647.2147483648", {"'2147483647' number 2147483647", "'2147483648' outside32 -2147483648!"}},
    {"4294967295.4294967296", {"'4294967295' outside32 -1!", "'4294967296' outside32 0!"}},
    {"-1.-2147483648.-2147483649",
     {"'-1' negative -1", "'-2147483648' negative -2147483648", "'-2147483649' outside32 2147483647!"}},
    // A long's overflow gives its bound, whose low 32 bits are kept.
    {"99999999999999999999", {"'99999999999999999999' outside32 -1!"}},
    {"99999999999999999999x", {"'99999999999999999999x' not-plain -1!"}},
};

TEST(OidText, PieceVerdicts) {
    for (const PieceCase &c : PIECE_CASES) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(Pieces(c.text), c.pieces);
    }
}

// The parse buffer holds 30: nothing after the 30th number is read, an
// empty piece included, and the reader counts only the non-empty ones.
TEST(OidText, PiecesBeyondTheParseBufferAreNotConverted) {
    std::string text;
    for (int k = 1; k <= PARSE_BUFFER_SIZE; k++) text += std::to_string(k) + ".";
    text += ".31.x";
    std::vector<std::string> pieces = Pieces(text.c_str());
    ASSERT_EQ(pieces.size(), static_cast<size_t>(PARSE_BUFFER_SIZE + 3));
    EXPECT_EQ(pieces[PARSE_BUFFER_SIZE - 1], "'30' number 30");
    EXPECT_EQ(pieces[PARSE_BUFFER_SIZE], "'' not-converted 0");
    EXPECT_EQ(pieces[PARSE_BUFFER_SIZE + 1], "'31' not-converted 0");
    EXPECT_EQ(pieces[PARSE_BUFFER_SIZE + 2], "'x' not-converted 0");

    int32_t parse[PARSE_BUFFER_SIZE];
    OidFieldSummary summary;
    EXPECT_EQ(ParseOidText(text.c_str(), parse, &summary), PARSE_BUFFER_SIZE);
    EXPECT_EQ(summary.pieces, PARSE_BUFFER_SIZE + 2);
    EXPECT_EQ(summary.ignored, 2);
    EXPECT_EQ(parse[PARSE_BUFFER_SIZE - 1], 30);
}

// The reader's parse is the verdicts' kept values in order, empty pieces
// dropped, and its count of readings outside 32 bits is theirs.
TEST(OidText, ParseKeepsWhatTheVerdictsSay) {
    for (const PieceCase &c : PIECE_CASES) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        int32_t parse[PARSE_BUFFER_SIZE];
        OidFieldSummary summary;
        int converted = ParseOidText(c.text, parse, &summary);
        std::vector<int32_t> kept;
        int outside = 0;
        OidPieceCursor cursor;
        OidPiece piece;
        StartOidPieces(&cursor, c.text);
        while (NextOidPiece(&cursor, &piece)) {
            if (piece.verdict == OID_PIECE_EMPTY) continue;
            kept.push_back(piece.kept);
            outside += piece.outside32 ? 1 : 0;
        }
        EXPECT_EQ(std::vector<int32_t>(parse, parse + converted), kept);
        EXPECT_EQ(summary.pieces, converted);
        EXPECT_EQ(summary.ignored, 0);
        EXPECT_EQ(summary.outside32, outside);
        for (int k = converted; k < PARSE_BUFFER_SIZE; k++) EXPECT_EQ(parse[k], 0) << k;
    }
}

struct FieldCase {
    const char *field;
    bool mibdef;
    OidFieldPlace place;
    int piecesAt;            // offset of the pieces in the field
    const char *enterprise;  // OID_FIELD_OTHER_ENTERPRISE only
    const char *belowArc;    // the arc written out only
};

const FieldCase FIELD_CASES[] = {
    {"22.1", true, OID_FIELD_BELOW_ARC, 0, nullptr, nullptr},
    {"1.3.6.1.4.1.749.22.1", true, OID_FIELD_FULL, 16, nullptr, "22.1"},
    // The conf format never strips the prefix.
    {"1.3.6.1.4.1.749.22.1", false, OID_FIELD_FULL, 0, nullptr, "22.1"},
    {"1.3.6.1.4.1.749.", true, OID_FIELD_FULL, 16, nullptr, ""},
    {"1.3.6.1.4.1.749", true, OID_FIELD_ARC_ITSELF, 0, nullptr, ""},
    {"1.3.6.1.4.1.749", false, OID_FIELD_ARC_ITSELF, 0, nullptr, ""},
    {"1.3.6.1.4.1.7490.1", true, OID_FIELD_OTHER_ENTERPRISE, 0, "1.3.6.1.4.1.7490", nullptr},
    {"1.3.6.1.4.1.9.22.1", false, OID_FIELD_OTHER_ENTERPRISE, 0, "1.3.6.1.4.1.9", nullptr},
    {".1.3.6.1.4.1.2021.4", true, OID_FIELD_OTHER_ENTERPRISE, 0, "1.3.6.1.4.1.2021", nullptr},
    {"1.3.6.1.4.1.74", true, OID_FIELD_OTHER_ENTERPRISE, 0, "1.3.6.1.4.1.74", nullptr},
    {"1.3.6.1.4.1.7491", true, OID_FIELD_OTHER_ENTERPRISE, 0, "1.3.6.1.4.1.7491", nullptr},
    {"1.3.6.1.4.1.749x.1", true, OID_FIELD_OTHER_ENTERPRISE, 0, "1.3.6.1.4.1.749x", nullptr},
    {".22.1", true, OID_FIELD_LEADING_DOT, 0, nullptr, nullptr},
    {".1.3.6.1.4.1.749.22.2", true, OID_FIELD_LEADING_DOT_FULL, 0, nullptr, "22.2"},
    {".1.3.6.1.4.1.749", false, OID_FIELD_LEADING_DOT_FULL, 0, nullptr, ""},
    {".1.3.6.1.4.1.749.", true, OID_FIELD_LEADING_DOT_FULL, 0, nullptr, ""},
    // No enterprise number follows: nothing points elsewhere.
    {"1.3.6.1.4.1.", true, OID_FIELD_BELOW_ARC, 0, nullptr, nullptr},
    {"1.3.6.1.4.1..5", true, OID_FIELD_BELOW_ARC, 0, nullptr, nullptr},
};

TEST(OidText, FieldPlaces) {
    auto text = [](const char *p, size_t n) {
        return p == nullptr ? std::string("(null)") : std::string(p, n);
    };
    for (const FieldCase &c : FIELD_CASES) {
        SCOPED_TRACE(std::string(c.field) + (c.mibdef ? " (mibdef)" : " (conf)"));
        OidFieldJudgement judgement;
        JudgeOidField(c.field, c.mibdef, &judgement);
        EXPECT_EQ(judgement.place, c.place);
        EXPECT_EQ(judgement.pieces - c.field, c.piecesAt);
        EXPECT_EQ(text(judgement.enterprise, judgement.enterpriseLength),
                  text(c.enterprise, c.enterprise ? strlen(c.enterprise) : 0));
        EXPECT_EQ(text(judgement.belowArc, judgement.belowArc ? strlen(judgement.belowArc) : 0),
                  text(c.belowArc, c.belowArc ? strlen(c.belowArc) : 0));
    }
}

}  // namespace
