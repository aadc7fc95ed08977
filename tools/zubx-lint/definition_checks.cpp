// zubx-lint's findings about one definition line: its characters, its
// fields, its type and access words, and the record it gives. The OID field
// has a file of its own (oid_checks.cpp).
#include "tools/zubx-lint/lint_checks.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on
#include <strings.h>

#include <cstring>

namespace {

// Compared with the needed count in OnFewFields only to name the format in the message; another
// count is called mibdef.
constexpr int FIELDS_OF_CONF = 3;

}  // namespace

// Starts the state for a line; the later hooks for the same line read what is set here. A
// catalogue line moves only catalogueLine_, where OnFileEvent places its findings, and leaves
// line_ alone. The checks of the characters below serve both kinds of line.
void Linter::OnLineRead(void *self, const ReaderPlace *place, const char *text, bool newline) {
    auto *lint = static_cast<Linter *>(self);
    bool catalogue = lint->IsCatalogue(place);
    if (catalogue) {
        lint->catalogueLine_ = place->line;
    } else {
        // A fresh state keeps a number sign, an unknown type word or the OID notes of the line
        // before from reaching this line's findings.
        lint->line_ = LineState();
        lint->line_.text = text;
        // Tabs are passed over as well as spaces, so a '#' after an indent of either kind is seen.
        const char *first = text + strspn(text, " \t");
        lint->line_.numberSign = *first == '#';
    }
    // An unfinished line is not used at all, so remarks about its carriage returns or tabs would
    // add nothing.
    if (!newline) {
        lint->Add(place->path, place->line, SEVERITY_ERROR,
                  catalogue ? "last line has no newline: the module does not use it"
                            : "last line has no newline: the module does not read this definition");
        return;
    }
    if (place->length > LINE_LENGTH_MAX) return;  // reported as too long
    // Only the first carriage return is looked at. In "a\rb\r\n" it is followed by 'b', so the
    // line gets the finding about a field and not the one about its ending; "a b\r\n" gets the
    // ending one.
    const char *cr = strchr(text, '\r');
    // A CR LF line ending leaves the CR on the last field (or path).
    if (cr && cr[1] != '\0' && !(cr[1] == '\n' && cr[2] == '\0'))
        lint->Add(place->path, place->line, SEVERITY_WARNING, "carriage return inside a field");
    else if (cr)
        lint->Add(place->path, place->line, SEVERITY_WARNING,
                  catalogue ? "line ends in CR LF: the carriage return is part of the path"
                            : "line ends in CR LF: the carriage return is part of the last field");
    if (strchr(text, '\t'))
        lint->Add(place->path, place->line, SEVERITY_WARNING,
                  catalogue ? "tab in the path" : "tab inside a field: only spaces separate fields");
}

void Linter::OnFewFields(void *self, const ReaderPlace *place, int found, int needed) {
    auto *lint = static_cast<Linter *>(self);
    // Skipped, as meant, but only by the count: one more word and it is read.
    const char *head = lint->line_.numberSign
                           ? "a number sign starts no comment here; this line is skipped only because it has"
                           : "line skipped:";
    // The count is printed with a singular or plural noun to suit, and the format is derived from
    // the needed count, not from format_.
    lint->Add(place->path, place->line, SEVERITY_WARNING,
              Format("%s %d field%s, the %s format needs %d", head, found, found == 1 ? "" : "s",
                     needed == FIELDS_OF_CONF ? "conf" : "mibdef", needed));
}

void Linter::OnLongLine(void *self, const ReaderPlace *place) {
    static_cast<Linter *>(self)->Add(
        place->path, place->line, SEVERITY_ERROR,
        Format("line of %d characters skipped: at most %d fit", place->length, LINE_LENGTH_MAX));
}

// On a number-sign line the word is only stored. NoteNumberSignLine quotes it later, so that the
// line gets one finding about what it registers instead of one for each field.
void Linter::OnUnknownType(void *self, const ReaderPlace *place, const char *word) {
    auto *lint = static_cast<Linter *>(self);
    if (lint->line_.numberSign) {
        lint->line_.unknownType = word;
        return;
    }
    // format_ has to be that of the file being read, which OnFileEvent or RunFiles sets before the
    // first line. The other table serves to recognise a word written for the wrong format.
    const char *const *words = lint->format_ == FORMAT_CONF ? ConfTypeTable : MibdefTypeTable;
    const char *const *other = lint->format_ == FORMAT_CONF ? MibdefTypeTable : ConfTypeTable;
    std::string plain = WithoutBlanks(word);
    std::string text = Format("unknown type word %s in a %s file: registered with type 255",
                              Quoted(word).c_str(), FormatName(lint->format_));
    // The nearest spelling is only the fallback. An exact match in the other table, ignoring case,
    // replaces it with the word of the same row, so the two tables must keep their rows in step.
    const char *nearest = NearestTypeWord(plain, words);
    // A word of the other format has a counterpart in the same row.
    for (int row = 0; row < TYPE_TABLE_ROWS; row++)
        if (strcasecmp(plain.c_str(), other[row]) == 0) nearest = words[row];
    text += Format("; did you mean '%s'?", nearest);
    lint->Add(place->path, place->line, SEVERITY_ERROR, text);
}

// A writable object needs no remark. A read-only one gets a warning only if its word looks meant
// to be writable: the other format's word, or this format's word spoilt by a blank. Other words
// pass in silence.
void Linter::OnAccessWord(void *self, const ReaderPlace *place, const char *word, bool writable) {
    auto *lint = static_cast<Linter *>(self);
    if (writable || lint->line_.numberSign) return;
    const char *mine = lint->format_ == FORMAT_CONF ? "READWRITE" : "read-write";
    const char *other = lint->format_ == FORMAT_CONF ? "read-write" : "READWRITE";
    // Compared without blanks, while the messages quote the word as it was read. If it equals this
    // format's word only in this form, the blanks are what made the object read-only.
    std::string plain = WithoutBlanks(word);
    if (strcasecmp(plain.c_str(), other) == 0)
        lint->Add(place->path, place->line, SEVERITY_WARNING,
                  Format("access word %s makes the object read-only in a %s file (writable: '%s')",
                         Quoted(word).c_str(), FormatName(lint->format_), mine));
    else if (strcasecmp(plain.c_str(), mine) == 0)
        lint->Add(place->path, place->line, SEVERITY_WARNING,
                  Format("access word %s holds a carriage return or tab: the object is read-only",
                         Quoted(word).c_str()));
}

// The readers skip a definition of an OID already stored, as the module
// does at load; said here with where the first one stands.
void Linter::OnOidRepeated(void *self, const ReaderPlace *place, const struct variable7 *first) {
    auto *lint = static_cast<Linter *>(self);
    // Subtracting the table's start gives the slot, which also indexes origins_. This holds
    // because the table keeps its full size while the hooks run, so its storage does not move.
    size_t slot = static_cast<size_t>(first - lint->table_.data());
    std::string text = Format("duplicate OID %s", NameText(first).c_str());
    if (slot < lint->origins_.size())
        text += Format(": already defined at %s:%d", lint->origins_[slot].path.c_str(), lint->origins_[slot].line);
    lint->Add(place->path, place->line, SEVERITY_ERROR, text + "; the module skips this line");
}

// Files the record's origin and name field under its table slot, then adds the findings that need
// the registered OID. The bookkeeping comes before the number-sign branch because such a line
// fills a slot too, and the checks of the whole table need its origin.
void Linter::OnRecordStored(void *self, const ReaderPlace *place, int, const struct variable7 *record) {
    auto *lint = static_cast<Linter *>(self);
    size_t slot = static_cast<size_t>(record - lint->table_.data());
    if (slot < lint->origins_.size())
        lint->origins_[slot] = {place->path ? place->path : "(stream)", place->line};
    if (slot < lint->nameFields_.size()) {
        // The first field, split at spaces only as the readers split.
        const std::string &line = lint->line_.text;
        size_t start = line.find_first_not_of(' ');
        // For "  ifIndex 1.2\n" start is 2 and end is 9, which gives the 7 characters "ifIndex".
        // The newline ends a field that no space follows, and with neither found substr runs to
        // the end of the line.
        size_t end = start == std::string::npos ? start : line.find_first_of(" \n", start);
        lint->nameFields_[slot] =
            lint->format_ == FORMAT_MIBDEF && start != std::string::npos ? line.substr(start, end - start) : "";
    }
    // One finding describes the whole line, so the remarks about its OID field and its ending are
    // left out.
    if (lint->line_.numberSign) {
        lint->NoteNumberSignLine(place->path, place->line, record);
        return;
    }
    lint->NoteOidField(place->path, place->line, record);
    // The length test comes first: it keeps the index in range and lets an OID of a single 0 pass.
    if (record->namelen > 1 && record->name[record->namelen - 1] == 0)
        lint->Add(place->path, place->line, SEVERITY_WARNING,
                  Format("%s ends in .0 and looks like an instance: the relay asks the subagent for the "
                         "object after a variable's own OID, so a walk steps over it",
                         NameText(record).c_str()));
}

// Both branches report an error at the same line; the number sign changes only the wording, since
// such a line was probably not meant as a definition.
void Linter::OnStatusArc(void *self, const ReaderPlace *place, const struct variable7 *record) {
    auto *lint = static_cast<Linter *>(self);
    if (lint->line_.numberSign)
        lint->Add(place->path, place->line, SEVERITY_ERROR,
                  Format("a number sign starts no comment here; the line reads as an object at %s, under the "
                         "subagent table at %s, and the module refuses it",
                         NameText(record).c_str(), LINK_STATUS_ARC_TEXT));
    else
        lint->Add(place->path, place->line, SEVERITY_ERROR,
                  Format("%s lies under the subagent table at %s, which the module serves itself: the module "
                         "refuses it",
                         NameText(record).c_str(), LINK_STATUS_ARC_TEXT));
}

void Linter::NoteNumberSignLine(const char *path, int line, const struct variable7 *record) {
    // TYPE_UNKNOWN is narrowed to eight bits for the comparison with the stored type, which the
    // message gives as 255. The quoted word is the one OnUnknownType kept for this line.
    std::string type = record->type == static_cast<uint8_t>(TYPE_UNKNOWN)
                           ? "type 255 from the type word " + Quoted(line_.unknownType)
                           : TypeName(record->type);
    Add(path, line, SEVERITY_ERROR,
        Format("a number sign starts no comment here; this line registers an object at %s (%s, %s)",
               NameText(record).c_str(), type.c_str(), record->acl == RWRITE ? "read-write" : "read-only"));
}
