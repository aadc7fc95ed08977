// The checks of zubx-lint. They listen to the module's own readers through
// the reader hook (catalogue/reader_events.h) while the module's catalogue
// walk runs, so every finding is about what the module itself would read.
// One class, its hooks in files by concern: the run and the whole-table
// checks (lint_checks.cpp), one definition line (definition_checks.cpp), its
// OID field (oid_checks.cpp), and the files of the walk (catalogue_checks.cpp).
#pragma once

#include <string>
#include <vector>

#include "catalogue/definition_reader.h"
#include "catalogue/oid_text.h"
#include "catalogue/reader_events.h"
#include "catalogue/variable_table.h"
#include "tools/zubx-lint/lint_report.h"
#include "tools/zubx-mib/notification_decl.h"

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
    // The notification declarations read, refused ones included.
    const std::vector<NotificationDecl> &notifications() const { return notifications_; }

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
    static void OnOidRepeated(void *self, const ReaderPlace *place, const struct variable7 *first);
    static void OnFileEvent(void *self, const char *path, ReaderFileEvent event);
    static void OnFileRefused(void *self, const char *path, const char *why);
    static void OnCapacityReached(void *self, int count, bool noticeLogged);
    static void OnReadBound(void *self, const ReaderPlace *place, bool wholeLoad);
    static void OnStatusArc(void *self, const ReaderPlace *place, const struct variable7 *record);

    // The definition line being read, from its lineRead event on.
    struct LineState {
        // Its first character after blanks is '#': what the module makes of
        // such a line is said in one finding instead of the field findings.
        bool numberSign = false;
        std::string unknownType;  // the type word that matched no row
        // Where the OID field points: a leading dot or another enterprise is
        // said once the record is stored, since the message names the OID
        // the module registers.
        OidFieldPlace oidPlace = OID_FIELD_BELOW_ARC;
        std::string oidField;
        std::string enterprise;  // OID_FIELD_OTHER_ENTERPRISE: 1.3.6.1.4.1.N
        std::string belowArc;    // OID_FIELD_LEADING_DOT_FULL: what follows the arc and its dot
        std::string text;        // the line, for its name field
    };

    void NoteFile(const char *path);  // its place in the output order
    // The declarations of the companions of the definition files read
    // (tools/zubx-mib/notification_decl.h) and of the notification files
    // named, judged against the table (notification_checks.cpp).
    void CheckNotificationFiles(const std::vector<std::string> &named);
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
    std::vector<std::string> nameFields_;  // by table slot: the mibdef name field, "" for conf
    std::vector<std::string> definitionFiles_;  // read, in order
    std::vector<NotificationDecl> notifications_;
    std::vector<Diagnostic> diagnostics_;
    std::vector<std::string> files_;   // in the order first met
    const char *catalogue_ = nullptr;  // the walk's own pointer to the catalogue path
    int catalogueLine_ = 0;            // the catalogue line being followed
    DefinitionFormat format_ = FORMAT_MIBDEF;
    bool primaryOpened_ = false;
    std::string refusedPath_;  // the last file not read for who can have written it
    LineState line_;
};
