// Lines of definition and catalogue files: at most 253 characters per read,
// the last one (the newline of a complete line) dropped; every byte counted
// against the bounds on one file and on one load.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "catalogue/definition_open.h"
#include "catalogue/line_reader.h"
#include "catalogue/line_reader_seam.h"

namespace {

// The pass in progress. File-static: only the line reader counts, and the
// bound spans every file of a pass while the readers' signatures carry no
// context.
struct DefinitionPass {
    bool active;
    long bytes;
    bool exhausted;  // DEFINITION_LOAD_MAX_BYTES reached: nothing more is read
};
DefinitionPass s_definitionPass = {false, 0, false};

}  // namespace

namespace {

enum ReadBound { BOUND_NONE, BOUND_FILE, BOUND_LOAD };

// The next character of the stream, counted in `place` and in the pass.
// EOF at the end of the file, on a read error, and in place of a character
// beyond a bound, which is then named in `*bound`. A stream of exactly
// DEFINITION_FILE_MAX_BYTES is read to its end.
int NextCharacter(FILE *stream, ReaderPlace *place, ReadBound *bound) {
    int c = getc(stream);
    if (c == EOF || place == nullptr) return c;
    if (place->bytes >= DEFINITION_FILE_MAX_BYTES) {
        *bound = BOUND_FILE;
        return EOF;
    }
    if (s_definitionPass.active) {
        if (s_definitionPass.bytes >= DEFINITION_LOAD_MAX_BYTES) {
            *bound = BOUND_LOAD;
            return EOF;
        }
        s_definitionPass.bytes++;
    }
    place->bytes++;
    return c;
}

// fgets without its blind spot: the count of characters read is known even
// when the line holds a NUL byte, so the dropped character is always the
// last one read and never one before the buffer. `place` null: not counted.
int ReadRawLine(FILE *stream, char *buffer, bool *endedWithNewline, ReaderPlace *place, ReadBound *bound) {
    int length = 0;
    *endedWithNewline = false;
    while (length < LINE_READ_MAX) {
        int c = NextCharacter(stream, place, bound);
        if (c == EOF) break;
        buffer[length++] = static_cast<char>(c);
        if (c == '\n') {
            *endedWithNewline = true;
            break;
        }
    }
    buffer[length] = '\0';
    return length;
}

void DropLastCharacter(char *buffer, int length) {
    if (length > 0) buffer[length - 1] = '\0';
}

// Line `place->line`, in progress with `length` characters, is not used;
// what was stored before it counts.
LineStatus StopAtBound(ReaderPlace *place, ReadBound bound, char *buffer, int length) {
    buffer[0] = '\0';
    place->length = length;
    char shown[DEFINITION_PATH_SHOWN_SIZE];
    const char *name = place->path != nullptr ? ShownDefinitionPath(shown, place->path) : "a definition stream";
    if (bound == BOUND_LOAD) {
        s_definitionPass.exhausted = true;
        snmp_log(LOG_NOTICE,
                 "zubX: Stopped reading %s at %ld bytes in all, the limit for the definition files of one "
                 "load; the files after it are not read\n",
                 name, DEFINITION_LOAD_MAX_BYTES);
    } else {
        snmp_log(LOG_NOTICE, "zubX: Stopped reading %s at %ld bytes, the limit for one definition file\n",
                 name, DEFINITION_FILE_MAX_BYTES);
    }
    ZUBX_READER_EVENT(readBound, place, bound == BOUND_LOAD);
    return LINE_BOUNDED;
}

}  // namespace

void BeginDefinitionPass() { s_definitionPass = {true, 0, false}; }

void EndDefinitionPass() { s_definitionPass = {false, 0, false}; }

bool DefinitionPassActive() { return s_definitionPass.active; }

LineStatus ReadWholeLine(FILE *stream, char *buffer, ReaderPlace *place) {
    if (s_definitionPass.active && s_definitionPass.exhausted) {
        buffer[0] = '\0';
        return LINE_BOUNDED;  // noticed where the bound was reached
    }
    bool endedWithNewline;
    ReadBound bound = BOUND_NONE;
    int length = ReadRawLine(stream, buffer, &endedWithNewline, place, &bound);
    if (bound != BOUND_NONE) {
        place->line++;
        return StopAtBound(place, bound, buffer, length);
    }
    if (length == 0) return LINE_NONE;
    place->line++;
    bool tooLong = false;
    if (!endedWithNewline && length == LINE_READ_MAX) {
        // Read on to the newline (or the end of the file) so the rest of the
        // line never reads as a line of its own. The bounds end a line that
        // never ends.
        int c;
        while ((c = NextCharacter(stream, place, &bound)) != EOF) {
            if (c == '\n') {
                endedWithNewline = true;
                break;
            }
            length++;
        }
        if (bound != BOUND_NONE) return StopAtBound(place, bound, buffer, length);
        // A line of exactly 253 characters ended by the end of the file is
        // just a final line without newline; anything longer is too long.
        tooLong = endedWithNewline || length > LINE_READ_MAX;
    } else if (endedWithNewline) {
        length--;
    }
    place->length = length;
    ZUBX_READER_EVENT(lineRead, place, buffer, endedWithNewline);
    if (!tooLong) DropLastCharacter(buffer, endedWithNewline ? length + 1 : length);
    return tooLong ? LINE_TOO_LONG : LINE_USABLE;
}
