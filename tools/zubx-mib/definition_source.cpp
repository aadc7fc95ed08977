// The definitions, collected through the reader hook while the module's own
// readers run.
#include "tools/zubx-mib/definition_source.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Joins the components with dots and puts none before the first, so an empty OID gives an empty
// string. The components are unsigned, so one widened from -1 prints as 18446744073709551615, not
// as -1.
std::string ArcText(const ArcOid &oid) {
    std::string text;
    for (size_t k = 0; k < oid.size(); k++) text += (k ? "." : "") + std::to_string(oid[k]);
    return text;
}

// A run of spaces separates like a single one, and leading or trailing spaces make no empty field.
// A tab does not separate: "a  b\tc" gives the two fields "a" and "b\tc".
std::vector<std::string> DefinitionFields(const std::string &line) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ') {
            at++;
            continue;
        }
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// The table gets its full size once, so the pointers handed to the readers stay valid while it
// fills. The hook carries the address of this object as its context, so the object must stay where
// it was built: a copy's events would still report to the first one.
DefinitionSource::DefinitionSource() : table_(MAX_MIB_ITEMS) {
    events_ = {};
    events_.context = this;
    events_.lineRead = OnLineRead;
    events_.recordStored = OnRecordStored;
    events_.fileEvent = OnFileEvent;
    events_.capacityReached = OnCapacityReached;
}

// The hook is set for this one call and cleared after it, so no later read reports to this object.
// The results arrive through the callbacks, in objects_, files_ and warnings_.
void DefinitionSource::ReadSet(const DefinitionFileSet &files) {
    g_readerEvents = &events_;
    ReadCatalogue(files, table_.data(), REGISTER_CAPACITY_NOTICE);
    g_readerEvents = nullptr;
}

bool DefinitionSource::ReadFiles(const std::vector<DefinitionFileArgument> &files, std::string *problem) {
    // Running total over all files. If the first file adds 3, the second starts at entry 3 of the
    // table, with MAX_MIB_ITEMS - 3 places left.
    int count = 0;
    for (const DefinitionFileArgument &file : files) {
        struct stat st;
        // The module reads regular files only, and a FIFO would block here.
        if (stat(file.path, &st) != 0) {
            *problem = std::string(file.path) + ": " + strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *problem = std::string(file.path) + ": not a regular file";
            return false;
        }
        // Noted before reading, so the file has its place in the order even if it yields no
        // record.
        NoteFile(file.path);
        // The callbacks only ever set these two, so they must be reset for each file, or one
        // file's result would be blamed on the next.
        unformatted_ = false;
        notOpened_ = 0;
        g_readerEvents = &events_;
        if (file.formatGiven) {
            FILE *stream = OpenDefinitionFile(file.path);
            if (stream == nullptr) {
                g_readerEvents = nullptr;
                *problem = std::string(file.path) + ": " + strerror(errno);
                return false;
            }
            // The format is the caller's here and not chosen from the path, so it is set by hand
            // before reading: OnRecordStored picks the field positions by it.
            format_ = file.format;
            count += ReadDefinitionFile(stream, file.format, table_.data() + count, MAX_MIB_ITEMS - count,
                                        file.path, count);
            fclose(stream);
        } else {
            // The walk's own choice of reader, ".conf" before ".mibdef".
            count += ReadListedFile(file.path, table_.data() + count, MAX_MIB_ITEMS - count, false, count);
        }
        // Cleared before the checks below, so each return from here on leaves no hook behind.
        g_readerEvents = nullptr;
        if (notOpened_ != 0) {
            *problem = std::string(file.path) + ": " + strerror(notOpened_);
            return false;
        }
        if (unformatted_) {
            *problem = std::string(file.path) +
                       ": its path contains neither \".conf\" nor \".mibdef\", so the format is not known "
                       "(--format chooses)";
            return false;
        }
        // A full table is not a failure: the loop ends, the records read so far are kept and the
        // result is still true.
        if (count >= MAX_MIB_ITEMS) {
            warnings_.push_back({file.path, 0,
                                 "the table is full with " + std::to_string(count) +
                                     " objects: no definition after this one is read"});
            break;
        }
    }
    return true;
}

void DefinitionSource::NoteFile(const char *path) {
    if (std::find(files_.begin(), files_.end(), path) == files_.end()) files_.push_back(path);
}

// Keeps the line for OnRecordStored, which splits it again to recover the words. It relies on the
// line being reported before the record made from it.
void DefinitionSource::OnLineRead(void *self, const ReaderPlace *, const char *text, bool) {
    auto *source = static_cast<DefinitionSource *>(self);
    source->lineText_ = text;
    if (!source->lineText_.empty() && source->lineText_.back() == '\n') source->lineText_.pop_back();
}

void DefinitionSource::OnRecordStored(void *self, const ReaderPlace *place, int,
                                      const struct variable7 *record) {
    auto *source = static_cast<DefinitionSource *>(self);
    std::vector<std::string> fields = DefinitionFields(source->lineText_);
    bool conf = source->format_ == FORMAT_CONF;
    // In the conf format the type and access words are fields 1 and 2, counted from 0; in mibdef,
    // where the name comes first, they are fields 2 and 3.
    size_t typeField = conf ? 1 : 2;
    DefinedObject object;
    for (int k = 0; k < record->namelen; k++) object.oid.push_back(record->name[k]);
    object.type = record->type;
    object.writable = record->acl == RWRITE;
    object.format = source->format_;
    if (!conf && !fields.empty()) object.nameField = fields[0];
    // Both words are taken or neither: a conf line needs at least three fields and a mibdef line
    // four, else both stay empty.
    if (fields.size() > typeField + 1) {
        object.typeWord = fields[typeField];
        object.accessWord = fields[typeField + 1];
    }
    object.path = place->path ? place->path : "(stream)";
    object.line = place->line;
    source->objects_.push_back(object);
}

void DefinitionSource::OnFileEvent(void *self, const char *path, ReaderFileEvent event) {
    auto *source = static_cast<DefinitionSource *>(self);
    switch (event) {
        case FILE_PRIMARY_OPENED:
            source->format_ = FORMAT_MIBDEF;
            source->NoteFile(path);
            break;
        case FILE_LISTED_CONF:
            source->format_ = FORMAT_CONF;
            source->NoteFile(path);
            break;
        case FILE_LISTED_MIBDEF:
            source->format_ = FORMAT_MIBDEF;
            source->NoteFile(path);
            break;
        case FILE_LISTED_NO_FORMAT:
            source->unformatted_ = true;
            break;
        case FILE_LISTED_NOT_OPENED:
            // Passed over silently in the walk of a catalogue; a FILE
            // argument that does not open is a failure.
            source->notOpened_ = errno ? errno : EACCES;
            break;
        default:
            break;
    }
}

void DefinitionSource::OnCapacityReached(void *self, int count, bool) {
    auto *source = static_cast<DefinitionSource *>(self);
    // The empty path makes PrintWarnings put this after the warnings that belong to a file.
    source->warnings_.push_back({"", 0,
                                 "the table is full with " + std::to_string(count) +
                                     " objects: the module reads no definition after the last one named"});
}
