// Lines of definition and catalogue files: at most 253 characters per read,
// the last one (the newline of a complete line) dropped.
#include "catalogue/definition_reader.h"

namespace {

// fgets without its blind spot: the count of characters read is known even
// when the line holds a NUL byte, so the dropped character is always the
// last one read and never one before the buffer.
int ReadRawLine(FILE *stream, char *buffer, bool *endedWithNewline) {
    int length = 0;
    *endedWithNewline = false;
    while (length < LINE_READ_MAX) {
        int c = getc(stream);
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

}  // namespace

int ReadDefinitionLine(FILE *stream, char *buffer) {
    bool endedWithNewline;
    int length = ReadRawLine(stream, buffer, &endedWithNewline);
    DropLastCharacter(buffer, length);
    return length > 0 ? 1 : 0;
}

LineStatus ReadWholeLine(FILE *stream, char *buffer, ReaderPlace *place) {
    bool endedWithNewline;
    int length = ReadRawLine(stream, buffer, &endedWithNewline);
    if (length == 0) return LINE_NONE;
    place->line++;
    bool tooLong = false;
    if (!endedWithNewline && length == LINE_READ_MAX) {
        // Read on to the newline (or the end of the file) so the rest of the
        // line never reads as a line of its own.
        int c;
        while ((c = getc(stream)) != EOF) {
            if (c == '\n') {
                endedWithNewline = true;
                break;
            }
            length++;
        }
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
