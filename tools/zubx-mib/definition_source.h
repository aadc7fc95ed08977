// The definitions as the module reads them: its own readers and catalogue
// walk run with the reader hook set, and every stored record is kept with
// its file, line and words.
#pragma once

#include <string>
#include <vector>

#include "catalogue/variable_table.h"
#include "tools/zubx-mib/mib_model.h"

// A definition file named on the command line: read as the catalogue walk
// reads a listed file (the format from its path), unless a format is given.
struct DefinitionFileArgument {
    const char *path;
    bool formatGiven;
    DefinitionFormat format;
};

class DefinitionSource {
public:
    DefinitionSource();
    // The module's walk over `files` (the fixed set, or the files given).
    void ReadSet(const DefinitionFileSet &files);
    // `files` in order into one table. Returns false, with `problem` naming
    // the file, when one of them cannot be read at all.
    bool ReadFiles(const std::vector<DefinitionFileArgument> &files, std::string *problem);

    // In reading order.
    const std::vector<DefinedObject> &objects() const { return objects_; }
    // The definition files read, in the order first met.
    const std::vector<std::string> &files() const { return files_; }
    std::vector<MibWarning> &warnings() { return warnings_; }
    // A file read besides, such as a notifications file: its place in the
    // order of the warnings.
    void NoteFile(const char *path);

private:
    static void OnLineRead(void *self, const ReaderPlace *place, const char *text, bool newline);
    static void OnRecordStored(void *self, const ReaderPlace *place, int index,
                               const struct variable7 *record);
    static void OnFileEvent(void *self, const char *path, ReaderFileEvent event);
    static void OnCapacityReached(void *self, int count, bool noticeLogged);

    ReaderEvents events_;
    std::vector<struct variable7> table_;
    std::vector<DefinedObject> objects_;
    std::vector<std::string> files_;
    std::vector<MibWarning> warnings_;
    std::string lineText_;  // the line being read, its newline dropped
    DefinitionFormat format_ = FORMAT_MIBDEF;
    bool unformatted_ = false;  // a FILE argument whose path names no format
    int notOpened_ = 0;         // errno of a FILE argument that did not open
};

// The fields of a definition line: split at spaces only, as the readers do.
std::vector<std::string> DefinitionFields(const std::string &line);
