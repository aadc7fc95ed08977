// The checks of zubx-lint. They listen to the module's own readers through
// the reader hook (catalogue/reader_events.h) while the module's catalogue
// walk runs, so every finding is about what the module itself would read.
#pragma once

#include <string>
#include <vector>

#include "catalogue/definition_reader.h"
#include "catalogue/reader_events.h"
#include "catalogue/variable_table.h"

enum Severity { SEVERITY_WARNING, SEVERITY_ERROR };

struct Diagnostic {
    std::string path;
    int line;  // 0: about the file as a whole
    Severity severity;
    std::string text;
};

// Where a stored record came from.
struct RecordOrigin {
    std::string path;
    int line;
};

// A definition file named on the command line, read as the catalogue walk
// reads a listed file: the format from its path, unless one is given.
struct DefinitionFileArgument {
    const char *path;
    bool formatGiven;
    DefinitionFormat format;
};

class Linter {
public:
    Linter();
    // Runs the module's catalogue walk over `files` with the hook set, then
    // the checks that need the whole table. Returns the number of records.
    int Run(const DefinitionFileSet &files);
    // Reads `files` in order into one table with the module's readers, each
    // as the walk reads a listed file (or in the format given), then the
    // checks of the whole table. A file that is missing, not a regular file
    // or empty is an error and not read. Returns the number of records.
    int RunFiles(const std::vector<DefinitionFileArgument> &files);

    // In file order (files as first met), then line order.
    std::vector<Diagnostic> SortedDiagnostics() const;
    // Indices into table(), in the module's registration order.
    std::vector<int> SortedOrder() const;
    const struct variable7 *table() const { return table_.data(); }
    const RecordOrigin &origin(int index) const { return origins_[static_cast<size_t>(index)]; }
    int errors() const;
    int warnings() const;

private:
    static void OnLineRead(void *self, const ReaderPlace *place, const char *text, bool newline);
    static void OnFewFields(void *self, const ReaderPlace *place, int found, int needed);
    static void OnLongLine(void *self, const ReaderPlace *place);
    static void OnOidParsed(void *self, const ReaderPlace *place, const char *field,
                            const OidFieldSummary *summary);
    static void OnUnknownType(void *self, const ReaderPlace *place, const char *word);
    static void OnAccessWord(void *self, const ReaderPlace *place, const char *word, bool writable);
    static void OnRecordStored(void *self, const ReaderPlace *place, int index,
                               const struct variable7 *record);
    static void OnFileEvent(void *self, const char *path, ReaderFileEvent event);
    static void OnCapacityReached(void *self, int count, bool noticeLogged);
    static void OnReadBound(void *self, const ReaderPlace *place, bool wholeLoad);

    // What the OID field of the current line needs said once its record is
    // stored, since the message names the OID the module registers.
    enum OidNote { OID_NOTE_NONE, OID_LEADING_DOT, OID_LEADING_DOT_FULL, OID_OTHER_ENTERPRISE };
    // The definition line being read, from its lineRead event on.
    struct LineState {
        // Its first character after blanks is '#': what the module makes of
        // such a line is said in one finding instead of the field findings.
        bool numberSign = false;
        std::string unknownType;  // the type word that matched no row
        OidNote oidNote = OID_NOTE_NONE;
        std::string oidField;
        std::string enterprise;  // OID_OTHER_ENTERPRISE: 1.3.6.1.4.1.N
    };

    void NoteFile(const char *path);  // its place in the output order
    void Add(const char *path, int line, Severity severity, const std::string &text);
    void CheckDuplicates();
    void NoteEmptyListedFile(const char *path);
    void NoteOidField(const char *path, int line, const struct variable7 *record);
    void NoteNumberSignLine(const char *path, int line, const struct variable7 *record);
    bool IsCatalogue(const ReaderPlace *place) const {
        return catalogue_ != nullptr && place->path == catalogue_;
    }

    ReaderEvents events_;
    std::vector<struct variable7> table_;
    std::vector<RecordOrigin> origins_;  // by table slot
    std::vector<Diagnostic> diagnostics_;
    std::vector<std::string> files_;   // in the order first met
    const char *catalogue_ = nullptr;  // the walk's own pointer to the catalogue path
    int catalogueLine_ = 0;            // the catalogue line being followed
    DefinitionFormat format_ = FORMAT_MIBDEF;
    bool primaryOpened_ = false;
    LineState line_;
};

enum FileRole { ROLE_DEFINITIONS, ROLE_CATALOGUE, ROLE_SETTINGS };
// What is wrong with a file named on the command line, as the text of a
// finding about it ("cannot open: ...", "is a directory, ..."), or "" when
// it is a regular file that opens. An empty file is a problem for a
// definition file only: an empty catalogue or settings file is legal.
std::string FileProblem(const char *path, FileRole role);

// The row word of `words` nearest to `word` (case ignored, edit distance).
const char *NearestTypeWord(const std::string &word, const char *const *words);
// Levenshtein distance of `a` and `b`, case ignored.
size_t EditDistanceIgnoringCase(const std::string &a, const std::string &b);
// The host type of a record's type tag, "unknown(255)" for none.
const char *TypeName(uint8_t type);
// A field as it would appear in a message: quoted, with \r and \t shown.
std::string Quoted(const std::string &text);
