// Definition files: reading lines, the conf and mibdef formats, the type
// tables, and the reader for one file named by a catalogue line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "catalogue/definition_open.h"
#include "catalogue/line_reader.h"
#include "catalogue/oid_text.h"
#include "catalogue/reader_events.h"
#include "catalogue/type_tables.h"
#include "common/oid_forms.h"  // RECORD_NAME_LEN

struct variable7;

enum DefinitionFormat { FORMAT_CONF, FORMAT_MIBDEF };

// The one notice (priority 5) for a line that ReadWholeLine found too long,
// naming the file when the reader knows it.
void NoteLongLine(const ReaderPlace *place);

int ReadMibdefObjects(FILE *stream, struct variable7 *records, int capacity);
int ReadConfObjects(FILE *stream, struct variable7 *records, int capacity);
// Both readers; `path` (may be null) only names the stream in notices and
// in the hook's events. `earlier` records stored before `records` in the
// same table (the walk's files read so far): a line whose OID one of them,
// or an earlier line, already defines is skipped with a warning
// (priority 4) and not stored.
int ReadDefinitionFile(FILE *stream, DefinitionFormat format, struct variable7 *records, int capacity,
                       const char *path, int earlier = 0);
int ReadListedFile(const char *path, struct variable7 *records, int capacity, bool primaryOpened,
                   int earlier = 0);
