// Definition files: reading lines, the conf and mibdef formats, the type
// tables, and the reader for one file named by a catalogue line.
#pragma once

#include <cstdio>

struct variable7;

constexpr int LINE_BUFFER_SIZE = 254;  // a line holds at most 252 characters
constexpr int PARSE_BUFFER_SIZE = 30;  // OID components converted per line
constexpr int TYPE_TABLE_ROWS = 9;

extern const char *const ConfTypeTable[TYPE_TABLE_ROWS];
extern const char *const MibdefTypeTable[TYPE_TABLE_ROWS];
extern const int TypeTableTags[TYPE_TABLE_ROWS];

// Reads the next line (at most 253 characters, up to and including the next
// newline) into a LINE_BUFFER_SIZE buffer and drops its last character.
// Returns 1 when something was read, 0 otherwise.
int ReadDefinitionLine(FILE *stream, char *buffer);

int ReadMibdefObjects(FILE *stream, struct variable7 *records, int capacity);
int ReadConfObjects(FILE *stream, struct variable7 *records, int capacity);
int ParseTypeName(const char *word, const char *const *words, const int *tags, int rows);
int ReadListedFile(const char *path, struct variable7 *records, int capacity, bool primaryOpened);
