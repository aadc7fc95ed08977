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

class Linter {
public:
    Linter();
    // Runs the module's catalogue walk over `files` with the hook set, then
    // the checks that need the whole table. Returns the number of records.
    int Run(const DefinitionFileSet &files);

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

    void NoteFile(const char *path);  // its place in the output order
    void Add(const char *path, int line, Severity severity, const std::string &text);
    void CheckDuplicates();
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
};

// The row word of `words` nearest to `word` (case ignored, edit distance).
const char *NearestTypeWord(const std::string &word, const char *const *words);
// A field as it would appear in a message: quoted, with \r and \t shown.
std::string Quoted(const std::string &text);
