// Observer hook for the definition-file readers and the catalogue walk.
// Read this first: g_readerEvents is null in the module, so every hook below
// costs one pointer test and changes nothing. The checker tool (zubx-lint)
// points it at its own callbacks, so it reports exactly what the module reads.
#pragma once

#include <cstdint>

struct variable7;

// Where an event happened. `path` is null when the reader was handed a bare
// stream (ReadMibdefObjects, ReadConfObjects); `line` counts physical lines
// of that stream from 1; `length` is the current line's characters before
// its newline, however many the buffer could hold; `bytes` counts what has
// been read of the stream, for the bound on one file.
struct ReaderPlace {
    const char *path;
    int line;
    int length;
    long bytes;
};

// What the OID field of a line turned into.
struct OidFieldSummary {
    int pieces;     // non-empty pieces in the text, before the cut to 7
    int ignored;    // pieces beyond the 30-entry parse buffer, not converted
    int outside32;  // converted pieces whose value does not fit signed 32 bits
};

// What happened to a file of the set.
enum ReaderFileEvent {
    FILE_PRIMARY_OPENED,      // the primary definition file that was read
    FILE_CATALOGUE_OPENED,    // the catalogue file that was walked
    FILE_LISTED_NOT_OPENED,   // a catalogue line naming a file that did not open
    FILE_LISTED_LEGACY,       // a legacy conf file passed over: the primary opened
    FILE_LISTED_CONF,         // a listed file read in the conf format
    FILE_LISTED_MIBDEF,       // a listed file read in the mibdef format
    FILE_LISTED_NO_FORMAT,    // a listed file whose path names neither format
};

// Every member may be null. `context` is handed back unchanged.
struct ReaderEvents {
    void *context;
    // Every line taken from a stream, used or not, before its last character
    // is dropped. `text` holds at most the first 253 characters read; a line
    // that reached the end of the file without a newline is never used.
    void (*lineRead)(void *context, const ReaderPlace *place, const char *text, bool endedWithNewline);
    // A definition line with fewer than `needed` fields, skipped.
    void (*fewFields)(void *context, const ReaderPlace *place, int found, int needed);
    // A line longer than 252 characters, skipped whole.
    void (*longLine)(void *context, const ReaderPlace *place);
    void (*oidParsed)(void *context, const ReaderPlace *place, const char *field,
                      const OidFieldSummary *summary);
    // A type word that matched no row of the format's table (type 255).
    void (*unknownType)(void *context, const ReaderPlace *place, const char *word);
    void (*accessWord)(void *context, const ReaderPlace *place, const char *word, bool writable);
    // Record `index` of the current reader call has been filled.
    void (*recordStored)(void *context, const ReaderPlace *place, int index, const struct variable7 *record);
    // A definition whose OID `first`, stored before it, already has; the
    // line is skipped.
    void (*oidRepeated)(void *context, const ReaderPlace *place, const struct variable7 *first);
    void (*fileEvent)(void *context, const char *path, ReaderFileEvent event);
    // The walk ended with a full table; `noticeLogged` tells whether the
    // capacity notice went out (it does not without a catalogue file).
    void (*capacityReached)(void *context, int count, bool noticeLogged);
    // Reading stopped at a byte bound, in line `place->line` (not used):
    // the bound of one file, or with `wholeLoad` the bound of the whole
    // load, after which no further file is read.
    void (*readBound)(void *context, const ReaderPlace *place, bool wholeLoad);
    // A file of the set not read: another user can have written it (`why`).
    void (*fileRefused)(void *context, const char *path, const char *why);
    // A definition under the subagent status table's arc, not stored.
    void (*statusArc)(void *context, const ReaderPlace *place, const struct variable7 *record);
};

// Module-wide because the readers' signatures are fixed and carry no context.
// Null in the module; set only by tools and tests.
extern const ReaderEvents *g_readerEvents;

// Calls hook `member` with the context first, when a hook is set.
#define ZUBX_READER_EVENT(member, ...)                                      \
    do {                                                                    \
        if (g_readerEvents != nullptr && g_readerEvents->member != nullptr) \
            g_readerEvents->member(g_readerEvents->context, __VA_ARGS__);   \
    } while (0)
