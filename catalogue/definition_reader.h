// Definition files: reading lines, the conf and mibdef formats, the type
// tables, and the reader for one file named by a catalogue line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "catalogue/reader_events.h"

struct variable7;

constexpr int LINE_BUFFER_SIZE = 254;                // a line holds at most 252 characters
constexpr int LINE_READ_MAX = LINE_BUFFER_SIZE - 1;  // characters taken per read
constexpr int LINE_LENGTH_MAX = LINE_READ_MAX - 1;   // characters before the newline
constexpr int PARSE_BUFFER_SIZE = 30;                // OID components converted per line
constexpr int NAME_COMPONENTS = 7;                   // components a variable7 record keeps
constexpr int TYPE_TABLE_ROWS = 9;
constexpr int TYPE_UNKNOWN = -1;  // stored as type 255

// What one load may read of the definition files, in bytes. The useful part
// of the files is small (4096 records of at most 252 characters: about
// 1 MiB); the bounds leave ample room for lines the readers skip, yet stop a
// file that never ends within a fraction of a second: a symlink to
// /proc/self/pagemap is a "regular" file whose reads go on for hundreds of
// GiB. Bytes are counted as they are read: a file can grow while it is read,
// and /proc reports sizes of 0, so st_size proves nothing. What was stored
// before a bound counts, as with a read error.
constexpr long DEFINITION_FILE_MAX_BYTES = 16L << 20;  // one file, the catalogue file included
constexpr long DEFINITION_LOAD_MAX_BYTES = 64L << 20;  // all files of one load pass together

extern const char *const ConfTypeTable[TYPE_TABLE_ROWS];
extern const char *const MibdefTypeTable[TYPE_TABLE_ROWS];
extern const int TypeTableTags[TYPE_TABLE_ROWS];

enum DefinitionFormat { FORMAT_CONF, FORMAT_MIBDEF };

// Reads the next line (at most 253 characters, up to and including the next
// newline) into a LINE_BUFFER_SIZE buffer and drops its last character.
// Returns 1 when something was read, 0 otherwise.
int ReadDefinitionLine(FILE *stream, char *buffer);

enum LineStatus {
    LINE_NONE,      // nothing read: end of file or a read error
    LINE_USABLE,    // the buffer holds the line without its last character
    LINE_TOO_LONG,  // longer than LINE_LENGTH_MAX: read on to its newline
    LINE_BOUNDED,   // a byte bound was reached (noticed once): read no further
};

// ReadDefinitionLine for every reader of the module: a line too long for the
// buffer is consumed whole and reported, never cut into pieces that would
// each read as a definition. Counts the line and its bytes in `place` and
// tells the hook. Past DEFINITION_FILE_MAX_BYTES of the stream, or
// DEFINITION_LOAD_MAX_BYTES of the pass, logs one notice (priority 5) and
// returns LINE_BOUNDED; once the pass's bound is reached, every later call
// returns LINE_BOUNDED at once, without a notice.
LineStatus ReadWholeLine(FILE *stream, char *buffer, ReaderPlace *place);

// A load pass (one RegisterObjects, one UnregisterObjects, one lint run:
// one ReadCatalogue) counts the bytes of every file it reads against
// DEFINITION_LOAD_MAX_BYTES. Counted only between BeginDefinitionPass and
// EndDefinitionPass: readers called on their own (tests, fuzzers) are bound
// per file only.
void BeginDefinitionPass();
void EndDefinitionPass();
bool DefinitionPassActive();
// The one notice (priority 5) for a line that ReadWholeLine found too long,
// naming the file when the reader knows it.
void NoteLongLine(const ReaderPlace *place);

// Splits an OID text at "." into `parse` (cleared first), converting each
// non-empty piece like strtol in base 10 and keeping its low 32 bits. Pieces
// beyond PARSE_BUFFER_SIZE are counted but not converted. Returns the number
// of pieces converted.
int ParseOidText(const char *text, int32_t parse[PARSE_BUFFER_SIZE], OidFieldSummary *summary);

// fopen(path, "r") for the files of the set, except that anything but a
// regular file is refused with a notice (priority 5), as not opened. A file
// that another user can write to draws a notice and is read all the same.
FILE *OpenDefinitionFile(const char *path);

int ReadMibdefObjects(FILE *stream, struct variable7 *records, int capacity);
int ReadConfObjects(FILE *stream, struct variable7 *records, int capacity);
// Both readers; `path` (may be null) only names the stream in notices and
// in the hook's events.
int ReadDefinitionFile(FILE *stream, DefinitionFormat format, struct variable7 *records, int capacity,
                       const char *path);
int ParseTypeName(const char *word, const char *const *words, const int *tags, int rows);
int ReadListedFile(const char *path, struct variable7 *records, int capacity, bool primaryOpened);
