// Reading the lines of a definition file: the line buffer, the long-line rule
// and the byte bounds of a file and of a load pass.
#pragma once

#include <cstdint>
#include <cstdio>

#include "catalogue/reader_events.h"

constexpr int LINE_BUFFER_SIZE = 254;                // a line holds at most 252 characters
constexpr int LINE_READ_MAX = LINE_BUFFER_SIZE - 1;  // characters taken per read
constexpr int LINE_LENGTH_MAX = LINE_READ_MAX - 1;   // characters before the newline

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

enum LineStatus {
    LINE_NONE,      // nothing read: end of file or a read error
    LINE_USABLE,    // the buffer holds the line without its last character
    LINE_TOO_LONG,  // longer than LINE_LENGTH_MAX: read on to its newline
    LINE_BOUNDED,   // a byte bound was reached (noticed once): read no further
};

// Reads the next line into a LINE_BUFFER_SIZE buffer for every reader of the
// module and drops its last character, the newline of a whole line. A line
// too long for the buffer is consumed whole and reported, never cut into
// pieces that would each read as a definition. Counts the line and its bytes in `place` and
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
