// zubx-lint's findings, one hook at a time.
#include "link/protocol/link_message.h"
#include "tools/zubx-lint/lint_checks.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "link/protocol/asn1_tags.h"

namespace {

constexpr const char *ENTERPRISE_TEXT = LINK_ENTERPRISE_TEXT;
constexpr int FIELDS_OF_CONF = 3;

std::string Format(const char *format, auto... args) {
    char text[512];
    snprintf(text, sizeof text, format, args...);
    return text;
}

std::string Lower(const std::string &text) {
    std::string lower = text;
    for (auto &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string WithoutBlanks(const char *word) {
    std::string text;
    for (const char *p = word; *p; p++)
        if (*p != '\r' && *p != '\t') text += *p;
    return text;
}

const char *FormatName(DefinitionFormat format) { return format == FORMAT_CONF ? "conf" : "mibdef"; }

// How a component written as `piece` ends up in the record, for messages:
// strtol's reading, cut to 32 bits, widened with its sign to 64.
std::string Reading(const std::string &piece) {
    long value = strtol(piece.c_str(), nullptr, 10);
    int64_t kept = static_cast<int32_t>(static_cast<uint32_t>(value));
    return Format("%llu", static_cast<unsigned long long>(static_cast<uint64_t>(kept)));
}

std::string NameText(const struct variable7 *record) {
    std::string text = ENTERPRISE_TEXT;
    for (int k = 0; k < record->namelen; k++)
        text += Format(".%llu", static_cast<unsigned long long>(record->name[k]));
    return text;
}

bool StartsWith(const std::string &text, const std::string &head) { return text.rfind(head, 0) == 0; }

}  // namespace

size_t EditDistanceIgnoringCase(const std::string &first, const std::string &second) {
    std::string a = Lower(first);
    std::string b = Lower(second);
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

const char *TypeName(uint8_t type) {
    switch (type) {
        case TAG_BOOLEAN:
            return "BOOLEAN";
        case TAG_INTEGER:
            return "INTEGER";
        case TAG_OCTET_STRING:
            return "OCTET STRING";
        case TAG_OBJECT_ID:
            return "OBJECT IDENTIFIER";
        case TAG_IPADDRESS:
            return "IpAddress";
        case TAG_COUNTER32:
            return "Counter32";
        case TAG_GAUGE32:
            return "Gauge32";
        case TAG_TIMETICKS:
            return "TimeTicks";
    }
    return "unknown(255)";
}

std::string FileProblem(const char *path, FileRole role) {
    struct stat st;
    if (stat(path, &st) != 0) return Format("cannot open: %s", strerror(errno));
    if (S_ISDIR(st.st_mode)) {
        if (role == ROLE_SETTINGS)
            return "is a directory: the settings library reads nothing from it, so every setting is its "
                   "default";
        return role == ROLE_CATALOGUE ? "is a directory, not a catalogue file"
                                      : "is a directory, not a definition file";
    }
    // The module reads regular files only; a FIFO would also block this run.
    if (!S_ISREG(st.st_mode)) return "is not a regular file: it is not read";
    FILE *file = fopen(path, "r");
    if (file == nullptr) return Format("cannot open: %s", strerror(errno));
    fclose(file);
    if (role == ROLE_DEFINITIONS && st.st_size == 0) return "is empty: it defines no object";
    return "";
}

std::string Quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out + "'";
}

const char *NearestTypeWord(const std::string &word, const char *const *words) {
    const char *best = words[0];
    size_t best_distance = SIZE_MAX;
    for (int row = 0; row < TYPE_TABLE_ROWS; row++) {
        size_t d = EditDistanceIgnoringCase(word, words[row]);
        if (d < best_distance) {
            best = words[row];
            best_distance = d;
        }
    }
    return best;
}

Linter::Linter() : table_(MAX_MIB_ITEMS), origins_(MAX_MIB_ITEMS) {
    events_ = {this,         OnLineRead,     OnFewFields, OnLongLine,        OnOidParsed, OnUnknownType,
               OnAccessWord, OnRecordStored, OnFileEvent, OnCapacityReached, OnReadBound};
}

int Linter::Run(const DefinitionFileSet &files) {
    g_readerEvents = &events_;
    int count = ReadCatalogue(files, table_.data(), REGISTER_CAPACITY_NOTICE);
    g_readerEvents = nullptr;
    table_.resize(static_cast<size_t>(count));
    origins_.resize(static_cast<size_t>(count));
    CheckDuplicates();
    return count;
}

int Linter::RunFiles(const std::vector<DefinitionFileArgument> &files) {
    int count = 0;
    g_readerEvents = &events_;
    for (const DefinitionFileArgument &file : files) {
        std::string problem = FileProblem(file.path, ROLE_DEFINITIONS);
        if (!problem.empty()) {
            Add(file.path, 0, SEVERITY_ERROR, problem);
            continue;
        }
        NoteFile(file.path);
        if (count >= MAX_MIB_ITEMS) continue;  // reported once, below
        if (!file.formatGiven) {
            count += ReadListedFile(file.path, table_.data() + count, MAX_MIB_ITEMS - count, false);
            continue;
        }
        FILE *stream = OpenDefinitionFile(file.path);
        if (stream == nullptr) {
            Add(file.path, 0, SEVERITY_ERROR, Format("cannot open: %s", strerror(errno)));
            continue;
        }
        format_ = file.format;
        count +=
            ReadDefinitionFile(stream, file.format, table_.data() + count, MAX_MIB_ITEMS - count, file.path);
        fclose(stream);
    }
    g_readerEvents = nullptr;
    if (count >= MAX_MIB_ITEMS) {
        const RecordOrigin &last = origins_[static_cast<size_t>(count - 1)];
        Add(last.path.c_str(), last.line, SEVERITY_ERROR,
            Format("the table is full with %d objects: no definition after this one is read", count));
    }
    table_.resize(static_cast<size_t>(count));
    origins_.resize(static_cast<size_t>(count));
    CheckDuplicates();
    return count;
}

void Linter::NoteFile(const char *path) {
    std::string name = path ? path : "(stream)";
    if (std::find(files_.begin(), files_.end(), name) == files_.end()) files_.push_back(name);
}

void Linter::Add(const char *path, int line, Severity severity, const std::string &text) {
    NoteFile(path);
    diagnostics_.push_back({path ? path : "(stream)", line, severity, text});
}

std::vector<Diagnostic> Linter::SortedDiagnostics() const {
    std::vector<Diagnostic> sorted = diagnostics_;
    auto rank = [this](const Diagnostic &d) {
        return std::find(files_.begin(), files_.end(), d.path) - files_.begin();
    };
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Diagnostic &a, const Diagnostic &b) {
        return rank(a) != rank(b) ? rank(a) < rank(b) : a.line < b.line;
    });
    return sorted;
}

int Linter::errors() const {
    return static_cast<int>(std::count_if(diagnostics_.begin(), diagnostics_.end(),
                                          [](const Diagnostic &d) { return d.severity == SEVERITY_ERROR; }));
}

int Linter::warnings() const { return static_cast<int>(diagnostics_.size()) - errors(); }

std::vector<int> Linter::SortedOrder() const {
    std::vector<int> order(table_.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return CompareVariables(&table_[static_cast<size_t>(a)], &table_[static_cast<size_t>(b)]) < 0;
    });
    return order;
}

void Linter::CheckDuplicates() {
    std::vector<int> order = SortedOrder();
    // The sort keeps reading order among equals: the first of a run was read
    // first, every later one is its duplicate.
    size_t run = 0;
    for (size_t i = 1; i < order.size(); i++) {
        const struct variable7 &a = table_[static_cast<size_t>(order[run])];
        const struct variable7 &b = table_[static_cast<size_t>(order[i])];
        if (CompareVariables(&a, &b) != 0) {
            run = i;
            continue;
        }
        const RecordOrigin &where = origins_[static_cast<size_t>(order[run])];
        std::string text = Format("duplicate OID %s: already defined at %s:%d", NameText(&b).c_str(),
                                  where.path.c_str(), where.line);
        if (a.namelen != b.namelen)
            text += Format(" as %s (trailing zeros compare equal)", NameText(&a).c_str());
        const RecordOrigin &here = origins_[static_cast<size_t>(order[i])];
        Add(here.path.c_str(), here.line, SEVERITY_ERROR, text + "; snmpd refuses the second registration");
    }
}

void Linter::OnLineRead(void *self, const ReaderPlace *place, const char *text, bool newline) {
    auto *lint = static_cast<Linter *>(self);
    bool catalogue = lint->IsCatalogue(place);
    if (catalogue) {
        lint->catalogueLine_ = place->line;
    } else {
        lint->line_ = LineState();
        const char *first = text + strspn(text, " \t");
        lint->line_.numberSign = *first == '#';
    }
    if (!newline) {
        lint->Add(place->path, place->line, SEVERITY_ERROR,
                  catalogue ? "last line has no newline: the module does not use it"
                            : "last line has no newline: the module does not read this definition");
        return;
    }
    if (place->length > LINE_LENGTH_MAX) return;  // reported as too long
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
    lint->Add(place->path, place->line, SEVERITY_WARNING,
              Format("%s %d field%s, the %s format needs %d", head, found, found == 1 ? "" : "s",
                     needed == FIELDS_OF_CONF ? "conf" : "mibdef", needed));
}

void Linter::OnLongLine(void *self, const ReaderPlace *place) {
    static_cast<Linter *>(self)->Add(
        place->path, place->line, SEVERITY_ERROR,
        Format("line of %d characters skipped: at most %d fit", place->length, LINE_LENGTH_MAX));
}

void Linter::OnOidParsed(void *self, const ReaderPlace *place, const char *field,
                         const OidFieldSummary *summary) {
    auto *lint = static_cast<Linter *>(self);
    if (lint->line_.numberSign) return;  // said with the record
    std::string text = field;
    std::string arc = std::string(ENTERPRISE_TEXT) + ".";
    bool full = StartsWith(text, arc);

    // Full OIDs the module does not take as such, by the text alone; the
    // finding waits for the record, whose OID it names.
    LineState &state = lint->line_;
    state.oidField = text;
    std::string bare = text[0] == '.' ? text.substr(1) : text;
    const std::string enterprises = "1.3.6.1.4.1.";
    std::string number = StartsWith(bare, enterprises) ? bare.substr(enterprises.size()) : "";
    number = number.substr(0, number.find('.'));
    if (!number.empty() && number != std::to_string(LINK_ENTERPRISE[LINK_ENTERPRISE_LEN - 1])) {
        state.oidNote = OID_OTHER_ENTERPRISE;
        state.enterprise = enterprises + number;
    } else if (text[0] == '.') {
        state.oidNote =
            bare == ENTERPRISE_TEXT || StartsWith(bare, arc) ? OID_LEADING_DOT_FULL : OID_LEADING_DOT;
    }
    bool explained = state.oidNote == OID_OTHER_ENTERPRISE || state.oidNote == OID_LEADING_DOT_FULL;

    if (summary->pieces > RECORD_NAME_LEN && !explained) {
        std::string hint;
        if (lint->format_ == FORMAT_CONF && full)
            hint = " (the conf format takes the OID below 1.3.6.1.4.1.749 only)";
        lint->Add(place->path, place->line, SEVERITY_ERROR,
                  Format("OID %s has %d components: the module keeps the first %d", Quoted(text).c_str(),
                         summary->pieces, RECORD_NAME_LEN) +
                      hint);
    } else if (lint->format_ == FORMAT_MIBDEF && text == ENTERPRISE_TEXT) {
        lint->Add(place->path, place->line, SEVERITY_ERROR,
                  "OID '1.3.6.1.4.1.749' without its trailing dot is read below the arc, as "
                  "1.3.6.1.4.1.749.1.3.6.1.4.1.749");
    }
    if (summary->pieces == 0)
        lint->Add(place->path, place->line, SEVERITY_ERROR,
                  "OID field gives no component: the object would sit on 1.3.6.1.4.1.749 itself");

    // Name the pieces the parse changes (only the first 30 are converted).
    std::string oid = text;
    if (lint->format_ == FORMAT_MIBDEF && full) oid = oid.substr(strlen(ENTERPRISE_TEXT) + 1);
    int converted = 0;
    bool empty_reported = false;
    bool outside_named = false;
    size_t start = 0;
    while (start <= oid.size() && converted < PARSE_BUFFER_SIZE) {
        size_t dot = oid.find('.', start);
        std::string piece = oid.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        start = dot == std::string::npos ? oid.size() + 1 : dot + 1;
        if (piece.empty()) {
            // A leading dot has a finding of its own.
            bool leading = start == 1 && text[0] == '.';
            if (leading) continue;
            if (!oid.empty() && !empty_reported)
                lint->Add(place->path, place->line, SEVERITY_WARNING,
                          Format("OID %s has an empty component (leading, trailing or doubled dot): "
                                 "it is dropped",
                                 Quoted(text).c_str()));
            empty_reported = true;
            continue;
        }
        converted++;
        errno = 0;
        char *end = nullptr;
        long value = strtol(piece.c_str(), &end, 10);
        bool overflow = errno == ERANGE || value != static_cast<int32_t>(value);
        if (end == piece.c_str())
            lint->Add(place->path, place->line, SEVERITY_ERROR,
                      Format("OID component %s is not a number: it reads as 0%s", Quoted(piece).c_str(),
                             piece[0] == '#' ? " (a number sign starts no comment)" : ""));
        else if (*end != '\0')
            lint->Add(place->path, place->line, SEVERITY_ERROR,
                      Format("OID component %s is not a plain number: it reads as %s", Quoted(piece).c_str(),
                             Reading(piece).c_str()));
        else if (overflow) {
            outside_named = true;
            lint->Add(place->path, place->line, SEVERITY_ERROR,
                      Format("OID component %s is outside 32 signed bits: it reads as %s",
                             Quoted(piece).c_str(), Reading(piece).c_str()));
        } else if (value < 0)
            lint->Add(place->path, place->line, SEVERITY_WARNING,
                      Format("OID component %s is negative: it reads as %s", Quoted(piece).c_str(),
                             Reading(piece).c_str()));
    }
    // The module's own count decides; the scan above only names the pieces.
    if (summary->outside32 > 0 && !outside_named)
        lint->Add(place->path, place->line, SEVERITY_ERROR, "OID component outside 32 signed bits");
}

void Linter::OnUnknownType(void *self, const ReaderPlace *place, const char *word) {
    auto *lint = static_cast<Linter *>(self);
    if (lint->line_.numberSign) {
        lint->line_.unknownType = word;
        return;
    }
    const char *const *words = lint->format_ == FORMAT_CONF ? ConfTypeTable : MibdefTypeTable;
    const char *const *other = lint->format_ == FORMAT_CONF ? MibdefTypeTable : ConfTypeTable;
    std::string plain = WithoutBlanks(word);
    std::string text = Format("unknown type word %s in a %s file: registered with type 255",
                              Quoted(word).c_str(), FormatName(lint->format_));
    const char *nearest = NearestTypeWord(plain, words);
    // A word of the other format has a counterpart in the same row.
    for (int row = 0; row < TYPE_TABLE_ROWS; row++)
        if (strcasecmp(plain.c_str(), other[row]) == 0) nearest = words[row];
    text += Format("; did you mean '%s'?", nearest);
    lint->Add(place->path, place->line, SEVERITY_ERROR, text);
}

void Linter::OnAccessWord(void *self, const ReaderPlace *place, const char *word, bool writable) {
    auto *lint = static_cast<Linter *>(self);
    if (writable || lint->line_.numberSign) return;
    const char *mine = lint->format_ == FORMAT_CONF ? "READWRITE" : "read-write";
    const char *other = lint->format_ == FORMAT_CONF ? "read-write" : "READWRITE";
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

void Linter::OnRecordStored(void *self, const ReaderPlace *place, int, const struct variable7 *record) {
    auto *lint = static_cast<Linter *>(self);
    size_t slot = static_cast<size_t>(record - lint->table_.data());
    if (slot < lint->origins_.size())
        lint->origins_[slot] = {place->path ? place->path : "(stream)", place->line};
    if (lint->line_.numberSign) {
        lint->NoteNumberSignLine(place->path, place->line, record);
        return;
    }
    lint->NoteOidField(place->path, place->line, record);
    if (record->namelen > 1 && record->name[record->namelen - 1] == 0)
        lint->Add(place->path, place->line, SEVERITY_WARNING,
                  Format("%s ends in .0 and looks like an instance: the relay asks the subagent for the "
                         "object after a variable's own OID, so a walk steps over it",
                         NameText(record).c_str()));
}

void Linter::NoteNumberSignLine(const char *path, int line, const struct variable7 *record) {
    std::string type = record->type == static_cast<uint8_t>(TYPE_UNKNOWN)
                           ? "type 255 from the type word " + Quoted(line_.unknownType)
                           : TypeName(record->type);
    Add(path, line, SEVERITY_ERROR,
        Format("a number sign starts no comment here; this line registers an object at %s (%s, %s)",
               NameText(record).c_str(), type.c_str(), record->acl == RWRITE ? "read-write" : "read-only"));
}

void Linter::NoteOidField(const char *path, int line, const struct variable7 *record) {
    const std::string &field = line_.oidField;
    std::string registered = NameText(record);
    switch (line_.oidNote) {
        case OID_NOTE_NONE:
            break;
        case OID_LEADING_DOT:
            Add(path, line, SEVERITY_WARNING,
                Format("OID %s starts with a dot: the module drops it and registers this line at %s",
                       Quoted(field).c_str(), registered.c_str()));
            break;
        case OID_LEADING_DOT_FULL: {
            std::string below = field.substr(1 + strlen(ENTERPRISE_TEXT));
            if (!below.empty()) below = below.substr(1);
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
        case OID_OTHER_ENTERPRISE:
            Add(path, line, SEVERITY_ERROR,
                Format("OID %s lies under another enterprise, %s: the module serves 1.3.6.1.4.1.749 only and "
                       "registers this line at %s",
                       Quoted(field).c_str(), line_.enterprise.c_str(), registered.c_str()));
            break;
    }
}

// Read without a finding otherwise: the module registers nothing from it.
void Linter::NoteEmptyListedFile(const char *path) {
    struct stat st;
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        Add(catalogue_, catalogueLine_, SEVERITY_WARNING,
            Format("listed file %s is empty: it defines no object", Quoted(path).c_str()));
}

void Linter::OnFileEvent(void *self, const char *path, ReaderFileEvent event) {
    auto *lint = static_cast<Linter *>(self);
    std::string text = path;
    auto ends_with = [&](const char *tail) {
        return text.size() >= strlen(tail) &&
               text.compare(text.size() - strlen(tail), strlen(tail), tail) == 0;
    };
    const char *catalogue = lint->catalogue_;
    int line = lint->catalogueLine_;
    if (catalogue == nullptr && event != FILE_PRIMARY_OPENED && event != FILE_CATALOGUE_OPENED) {
        // A file named on the command line: the findings are about the file.
        switch (event) {
            case FILE_LISTED_NOT_OPENED:
                lint->Add(path, 0, SEVERITY_ERROR, Format("cannot open: %s", strerror(errno)));
                break;
            case FILE_LISTED_CONF:
                lint->format_ = FORMAT_CONF;
                if (ends_with(".mibdef"))
                    lint->Add(path, 0, SEVERITY_WARNING,
                              "read in the conf format: its path contains \".conf\" although it ends in "
                              ".mibdef (--format chooses)");
                break;
            case FILE_LISTED_MIBDEF:
                lint->format_ = FORMAT_MIBDEF;
                break;
            case FILE_LISTED_NO_FORMAT:
                lint->Add(path, 0, SEVERITY_ERROR,
                          "not read: its path contains neither \".conf\" nor \".mibdef\", so the format is "
                          "not known (--format chooses)");
                break;
            default:
                break;
        }
        return;
    }
    switch (event) {
        case FILE_PRIMARY_OPENED:
            lint->primaryOpened_ = true;
            lint->format_ = FORMAT_MIBDEF;
            lint->NoteFile(path);
            break;
        case FILE_CATALOGUE_OPENED:
            lint->catalogue_ = path;
            lint->NoteFile(path);
            break;
        case FILE_LISTED_NOT_OPENED: {
            int error = errno;
            if (text.empty()) {
                lint->Add(catalogue, line, SEVERITY_ERROR, "empty line names no file");
                break;
            }
            // A directory or a FIFO opens but is refused as no regular file,
            // which leaves errno saying nothing ("Success").
            struct stat st;
            if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
                lint->Add(catalogue, line, SEVERITY_ERROR,
                          Format("listed file %s %s", Quoted(text).c_str(), FileProblem(path, ROLE_DEFINITIONS).c_str()));
                break;
            }
            std::string message =
                Format("listed file %s does not open: %s", Quoted(text).c_str(), strerror(error));
            if (text[0] == '#') message += " (a number sign starts no comment here)";
            size_t kept = text.find_last_not_of(" \t\r");
            if (kept != std::string::npos && kept + 1 < text.size()) {
                FILE *trimmed = fopen(text.substr(0, kept + 1).c_str(), "r");
                if (trimmed) {
                    fclose(trimmed);
                    message += " (without its trailing blanks it would)";
                }
            }
            lint->Add(catalogue, line, SEVERITY_ERROR, message);
            break;
        }
        case FILE_LISTED_LEGACY:
            lint->Add(catalogue, line, SEVERITY_WARNING,
                      Format("legacy file %s is not read: the primary definition file exists",
                             Quoted(text).c_str()));
            break;
        case FILE_LISTED_CONF:
            lint->format_ = FORMAT_CONF;
            lint->NoteEmptyListedFile(path);
            if (ends_with(".mibdef"))
                lint->Add(
                    catalogue, line, SEVERITY_WARNING,
                    Format("%s is read in the conf format: its path contains \".conf\" although it ends in "
                           ".mibdef",
                           Quoted(text).c_str()));
            break;
        case FILE_LISTED_MIBDEF:
            lint->format_ = FORMAT_MIBDEF;
            lint->NoteEmptyListedFile(path);
            break;
        case FILE_LISTED_NO_FORMAT:
            lint->Add(catalogue, line, SEVERITY_WARNING,
                      Format("%s is not read: its path contains neither \".conf\" nor \".mibdef\"",
                             Quoted(text).c_str()));
            break;
        case FILE_WRITABLE_BY_OTHERS:
            lint->Add(path, 0, SEVERITY_WARNING,
                      "writable by a user other than root or the one running this check: snmpd logs a notice "
                      "and reads it all the same");
            break;
    }
}

void Linter::OnReadBound(void *self, const ReaderPlace *place, bool wholeLoad) {
    auto *lint = static_cast<Linter *>(self);
    lint->Add(place->path, place->line, SEVERITY_ERROR,
              wholeLoad
                  ? Format("the definition files pass %ld bytes in all, the limit of one load: snmpd reads "
                           "nothing from here on",
                           DEFINITION_LOAD_MAX_BYTES)
                  : Format("the file passes %ld bytes, the limit for one definition file: snmpd reads "
                           "nothing from here on",
                           DEFINITION_FILE_MAX_BYTES));
}

void Linter::OnCapacityReached(void *self, int count, bool noticeLogged) {
    auto *lint = static_cast<Linter *>(self);
    const RecordOrigin &last = lint->origins_[static_cast<size_t>(count - 1)];
    lint->Add(last.path.c_str(), last.line, SEVERITY_ERROR,
              Format("the table is full with %d objects: no definition after this one is read%s", count,
                     noticeLogged ? " (snmpd logs the capacity notice)"
                                  : " (without a catalogue file snmpd logs nothing)"));
}
