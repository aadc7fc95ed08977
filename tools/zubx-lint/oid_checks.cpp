// zubx-lint's findings about the OID field of a definition line, worded
// from the verdicts of the module's own OID reading (catalogue/oid_text.h).
#include "tools/zubx-lint/lint_checks.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

void Linter::OnOidParsed(void *self, const ReaderPlace *place, const char *field,
                         const OidFieldSummary *summary) {
    // The callback gets its Linter as an untyped pointer, so it must be registered with one.
    // Findings that rest on the field alone are added here; those that must say where the line
    // ends up are left in line_ for NoteOidField.
    auto *lint = static_cast<Linter *>(self);
    if (lint->line_.numberSign) return;  // said with the record
    std::string text = field;
    OidFieldJudgement judgement;
    // The format matters because only the mibdef format strips the enterprise prefix. The field
    // itself is passed, not the copy in text, since a piece's address is compared with field
    // further down.
    JudgeOidField(field, lint->format_ == FORMAT_MIBDEF, &judgement);

    // Full OIDs the module does not take as such, by the text alone; the
    // finding waits for the record, whose OID it names.
    LineState &state = lint->line_;
    state.oidField = text;
    state.oidPlace = judgement.place;
    // The enterprise comes as a pointer and a length, not as a terminated string. It is copied
    // because the judgement is gone by the time NoteOidField reads it.
    if (judgement.place == OID_FIELD_OTHER_ENTERPRISE)
        state.enterprise = std::string(judgement.enterprise, judgement.enterpriseLength);
    if (judgement.belowArc != nullptr) state.belowArc = judgement.belowArc;
    // These two places get an error from NoteOidField that gives the cause, so a complaint about
    // the number of components would only repeat the symptom.
    bool explained =
        judgement.place == OID_FIELD_OTHER_ENTERPRISE || judgement.place == OID_FIELD_LEADING_DOT_FULL;

    // A full OID in the conf format keeps its prefix, so 1.3.6.1.4.1.749.2.5 counts as nine
    // components rather than two. The hint names that cause when the limit is passed.
    if (summary->pieces > RECORD_NAME_LEN && !explained) {
        std::string hint;
        if (lint->format_ == FORMAT_CONF && judgement.place == OID_FIELD_FULL)
            hint = " (the conf format takes the OID below 1.3.6.1.4.1.749 only)";
        lint->Add(place->path, place->line, SEVERITY_ERROR,
                  Format("OID %s has %d components: the module keeps the first %d", Quoted(text).c_str(),
                         summary->pieces, RECORD_NAME_LEN) +
                      hint);
    } else if (lint->format_ == FORMAT_MIBDEF && judgement.place == OID_FIELD_ARC_ITSELF) {
        // The mibdef prefix includes the trailing dot, so this text does not match it, and its
        // seven numbers stay as components.
        lint->Add(place->path, place->line, SEVERITY_ERROR,
                  "OID '1.3.6.1.4.1.749' without its trailing dot is read below the arc, as "
                  "1.3.6.1.4.1.749.1.3.6.1.4.1.749");
    }
    // Happens, for example, when a mibdef field is just '1.3.6.1.4.1.749.': the prefix is removed
    // and nothing is left.
    if (summary->pieces == 0)
        lint->Add(place->path, place->line, SEVERITY_ERROR,
                  "OID field gives no component: the object would sit on 1.3.6.1.4.1.749 itself");

    // Name the pieces the parse changes (only the first 30 are converted).
    bool emptyReported = false;
    // Remembers whether the loop named a component that is too large, so that the check after it
    // neither repeats nor misses the finding.
    bool outsideNamed = false;
    OidPieceCursor cursor;
    OidPiece piece;
    StartOidPieces(&cursor, judgement.pieces);
    while (NextOidPiece(&cursor, &piece) && piece.verdict != OID_PIECE_NOT_CONVERTED) {
        // A piece is a stretch of the field without a terminator of its own, so its length has to
        // bound the copy.
        std::string written(piece.text, piece.length);
        switch (piece.verdict) {
            case OID_PIECE_EMPTY:
                // A leading dot has a finding of its own.
                if (piece.text == field && field[0] == '.') break;
                // One warning covers the whole field: "1..2..3" is reported once. A skipped
                // leading dot does not set the flag, so ".1..2" still gets the warning for its
                // doubled dot.
                if (!emptyReported)
                    lint->Add(place->path, place->line, SEVERITY_WARNING,
                              Format("OID %s has an empty component (leading, trailing or doubled dot): "
                                     "it is dropped",
                                     Quoted(text).c_str()));
                emptyReported = true;
                break;
            case OID_PIECE_NOT_NUMBER:
                lint->Add(place->path, place->line, SEVERITY_ERROR,
                          Format("OID component %s is not a number: it reads as 0%s", Quoted(written).c_str(),
                                 written[0] == '#' ? " (a number sign starts no comment)" : ""));
                break;
            case OID_PIECE_NOT_PLAIN:
                lint->Add(place->path, place->line, SEVERITY_ERROR,
                          Format("OID component %s is not a plain number: it reads as %s",
                                 Quoted(written).c_str(), ReadingText(piece.kept).c_str()));
                break;
            case OID_PIECE_OUTSIDE_32:
                outsideNamed = true;
                lint->Add(place->path, place->line, SEVERITY_ERROR,
                          Format("OID component %s is outside 32 signed bits: it reads as %s",
                                 Quoted(written).c_str(), ReadingText(piece.kept).c_str()));
                break;
            case OID_PIECE_NEGATIVE:
                // Only a warning, unlike the cases above: the number fits into 32 bits and is kept
                // as written, but shows as a huge one once widened.
                lint->Add(place->path, place->line, SEVERITY_WARNING,
                          Format("OID component %s is negative: it reads as %s", Quoted(written).c_str(),
                                 ReadingText(piece.kept).c_str()));
                break;
            // A plain number needs no finding, and the loop has already ended on a piece that is
            // not converted.
            case OID_PIECE_NUMBER:
            case OID_PIECE_NOT_CONVERTED:
                break;
        }
    }
    // The module's own count decides; the verdicts above only name the pieces.
    if (summary->outside32 > 0 && !outsideNamed)
        lint->Add(place->path, place->line, SEVERITY_ERROR, "OID component outside 32 signed bits");
}

// Second half of the OID findings, which adds at most one. It reads what OnOidParsed left in
// line_, so it must run after it and for the same definition line.
void Linter::NoteOidField(const char *path, int line, const struct variable7 *record) {
    const std::string &field = line_.oidField;
    // Taken from the record and not from the field, so the message shows the OID that results
    // after dots were dropped and components changed or cut.
    std::string registered = NameText(record);
    switch (line_.oidPlace) {
        // Nothing here depends on the registered OID; what the field alone shows about these was
        // reported at parsing.
        case OID_FIELD_BELOW_ARC:
        case OID_FIELD_FULL:
        case OID_FIELD_ARC_ITSELF:
            break;
        // A warning, as the line still lands where it was probably meant to: ".2.5" registers at
        // 1.3.6.1.4.1.749.2.5.
        case OID_FIELD_LEADING_DOT:
            Add(path, line, SEVERITY_WARNING,
                Format("OID %s starts with a dot: the module drops it and registers this line at %s",
                       Quoted(field).c_str(), registered.c_str()));
            break;
        case OID_FIELD_LEADING_DOT_FULL: {
            // The part below the arc becomes the suggested spelling. For ".1.3.6.1.4.1.749.2.5" it
            // is "2.5": the conf hint offers just that, the mibdef hint also the full form without
            // the leading dot. When it is empty there is nothing to suggest, and only the rule is
            // stated.
            const std::string &below = line_.belowArc;
            std::string hint;
            if (format_ == FORMAT_CONF)
                hint = " (the conf format takes the OID below 1.3.6.1.4.1.749 only" +
                       (below.empty() ? std::string() : ": write '" + below + "'") + ")";
            else
                hint = " (the mibdef format removes the prefix '1.3.6.1.4.1.749.' only at the very start" +
                       (below.empty() ? std::string()
                                      : ": write '1.3.6.1.4.1.749." + below + "' or '" + below + "'") +
                       ")";
            Add(path, line, SEVERITY_ERROR,
                Format("OID %s is written in full with a leading dot: the module registers this line at %s",
                       Quoted(field).c_str(), registered.c_str()) +
                    hint);
            break;
        }
        // An error, because the foreign OID is not refused but read as components below the
        // module's own arc, far from where its text points.
        case OID_FIELD_OTHER_ENTERPRISE:
            Add(path, line, SEVERITY_ERROR,
                Format("OID %s lies under another enterprise, %s: the module serves 1.3.6.1.4.1.749 only and "
                       "registers this line at %s",
                       Quoted(field).c_str(), line_.enterprise.c_str(), registered.c_str()));
            break;
    }
}
