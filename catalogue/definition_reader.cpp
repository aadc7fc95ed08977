// The two definition formats: one line, one variable7 record. Both readers
// share one loop; they differ in field count, OID field, type table and
// access word.
#include "catalogue/definition_reader.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdio>
#include <cstring>
#include <strings.h>


const ReaderEvents *g_readerEvents = nullptr;

namespace {

constexpr int FIELDS_MAX = 4;

struct FormatRules {
    int fields;
    int oidField;
    int typeField;
    int accessField;
    const char *const *typeWords;
    const char *writableWord;
};

const FormatRules CONF_RULES = {3, 0, 1, 2, ConfTypeTable, "READWRITE"};
const FormatRules MIBDEF_RULES = {4, 1, 2, 3, MibdefTypeTable, "read-write"};

// Fields are separated by runs of spaces only: a tab or a carriage return
// belongs to the field it stands in. Ends each field found in place and
// leaves the rest of the line alone.
int SplitFields(char *line, char *fields[], int wanted) {
    int found = 0;
    char *cursor = line;
    while (found < wanted) {
        while (*cursor == ' ') cursor++;
        if (*cursor == '\0') break;
        fields[found++] = cursor;
        while (*cursor != ' ' && *cursor != '\0') cursor++;
        if (*cursor == ' ') *cursor++ = '\0';
    }
    return found;
}

void FillRecord(struct variable7 *record, int index, int type, bool writable,
                const int32_t parse[PARSE_BUFFER_SIZE], int pieces) {
    memset(record, 0, sizeof(*record));
    record->magic = static_cast<u_char>(index % 256);
    record->type = static_cast<u_char>(type);  // TYPE_UNKNOWN becomes 255
    record->acl = writable ? RWRITE : RONLY;
    // The read callback is set at registration: the catalogue knows nothing
    // of the relays.
    record->namelen = static_cast<u_char>(pieces < RECORD_NAME_LEN ? pieces : RECORD_NAME_LEN);
    // Sign widening: a component written -1 is all 64 bits set.
    for (int k = 0; k < RECORD_NAME_LEN; k++)
        record->name[k] = static_cast<oid>(static_cast<int64_t>(parse[k]));
}

// An earlier record of the same OID among `count` records, or null. Exact:
// the same components and the same length.
const struct variable7 *EarlierCopy(const struct variable7 *records, int count, const struct variable7 *record) {
    for (int i = 0; i < count; i++)
        if (records[i].namelen == record->namelen &&
            memcmp(records[i].name, record->name, sizeof record->name) == 0)
            return &records[i];
    return nullptr;
}

// snmpd's old-API registration gives up at the first OID it already holds,
// and every record sorted after it is left out with it; so the first
// definition stands and a later copy is dropped with a line naming it.
void NoteRepeatedOid(const ReaderPlace *place, const struct variable7 *record) {
    char text[RECORD_NAME_LEN * 21 + 32] = "1.3.6.1.4.1.749";
    size_t used = strlen(text);
    for (int k = 0; k < record->namelen && used < sizeof text; k++)
        used += static_cast<size_t>(snprintf(text + used, sizeof text - used, ".%llu",
                                             static_cast<unsigned long long>(record->name[k])));
    char shown[DEFINITION_PATH_SHOWN_SIZE];
    if (place->path != nullptr)
        snmp_log(LOG_WARNING, "zubX: Line %d of %s repeats OID %s, skipped; the first definition stands\n",
                 place->line, ShownDefinitionPath(shown, place->path), text);
    else
        snmp_log(LOG_WARNING, "zubX: Line %d repeats OID %s, skipped; the first definition stands\n", place->line,
                 text);
}

// The module serves its subagent status table there itself.
bool InStatusArc(const struct variable7 *record) {
    return record->namelen > 0 && record->name[0] == static_cast<oid>(LINK_STATUS_SUBMIB);
}

void NoteStatusArc(const ReaderPlace *place, const struct variable7 *record) {
    char text[sizeof LINK_ENTERPRISE_TEXT + RECORD_NAME_LEN * 21];
    size_t used = snprintf(text, sizeof text, "%s", LINK_ENTERPRISE_TEXT);
    for (int k = 0; k < record->namelen && used < sizeof text; k++)
        used += snprintf(text + used, sizeof text - used, ".%lu", static_cast<unsigned long>(record->name[k]));
    char shown[DEFINITION_PATH_SHOWN_SIZE];
    if (place->path != nullptr)
        snmp_log(LOG_ERR,
                 "zubX: Line %d of %s: OID %s lies under the subagent table at 1.3.6.1.4.1.749.0; not registered\n",
                 place->line, ShownDefinitionPath(shown, place->path), text);
    else
        snmp_log(LOG_ERR, "zubX: Line %d: OID %s lies under the subagent table at 1.3.6.1.4.1.749.0; not registered\n",
                 place->line, text);
    ZUBX_READER_EVENT(statusArc, place, record);
}

}  // namespace

void NoteLongLine(const ReaderPlace *place) {
    char shown[DEFINITION_PATH_SHOWN_SIZE];
    if (place->path != nullptr)
        snmp_log(LOG_NOTICE, "zubX: Line %d of %s is longer than %d characters, skipped\n", place->line,
                 ShownDefinitionPath(shown, place->path), LINE_LENGTH_MAX);
    else
        snmp_log(LOG_NOTICE, "zubX: Line %d is longer than %d characters, skipped\n", place->line,
                 LINE_LENGTH_MAX);
    ZUBX_READER_EVENT(longLine, place);
}

int ReadDefinitionFile(FILE *stream, DefinitionFormat format, struct variable7 *records, int capacity,
                       const char *path, int earlier) {
    const FormatRules &rules = format == FORMAT_CONF ? CONF_RULES : MIBDEF_RULES;
    char line[LINE_BUFFER_SIZE];
    int32_t parse[PARSE_BUFFER_SIZE];
    ReaderPlace place = {path, 0, 0, 0};
    int stored = 0;
    LineStatus status = ReadWholeLine(stream, line, &place);
    // The end-of-file test comes before a line is used, so a final line
    // without newline is read but never used. A read error or a byte bound
    // ends the file too; what was stored before it counts.
    while (status != LINE_BOUNDED && !feof(stream) && !ferror(stream) && stored < capacity) {
        char *fields[FIELDS_MAX];
        int found = 0;
        if (status == LINE_TOO_LONG) {
            NoteLongLine(&place);
        } else if ((found = SplitFields(line, fields, rules.fields)) < rules.fields) {
            ZUBX_READER_EVENT(fewFields, &place, found, rules.fields);
        } else {
            OidFieldJudgement field;
            JudgeOidField(fields[rules.oidField], format == FORMAT_MIBDEF, &field);
            OidFieldSummary summary;
            int pieces = ParseOidText(field.pieces, parse, &summary);
            ZUBX_READER_EVENT(oidParsed, &place, fields[rules.oidField], &summary);

            const char *typeWord = fields[rules.typeField];
            int type = ParseTypeName(typeWord, rules.typeWords, TypeTableTags, TYPE_TABLE_ROWS);
            if (type == TYPE_UNKNOWN) ZUBX_READER_EVENT(unknownType, &place, typeWord);

            const char *access = fields[rules.accessField];
            bool writable = strcasecmp(access, rules.writableWord) == 0;
            ZUBX_READER_EVENT(accessWord, &place, access, writable);

            FillRecord(&records[stored], stored, type, writable, parse, pieces);
            const struct variable7 *first = EarlierCopy(records - earlier, earlier + stored, &records[stored]);
            if (InStatusArc(&records[stored])) {
                NoteStatusArc(&place, &records[stored]);
            } else if (first != nullptr) {
                // Not stored: like a skipped line, it does not advance magic.
                NoteRepeatedOid(&place, &records[stored]);
                ZUBX_READER_EVENT(oidRepeated, &place, first);
            } else {
                ZUBX_READER_EVENT(recordStored, &place, stored, &records[stored]);
                stored++;
            }
        }
        status = ReadWholeLine(stream, line, &place);
    }
    return stored;
}

int ReadMibdefObjects(FILE *stream, struct variable7 *records, int capacity) {
    return ReadDefinitionFile(stream, FORMAT_MIBDEF, records, capacity, nullptr);
}

int ReadConfObjects(FILE *stream, struct variable7 *records, int capacity) {
    return ReadDefinitionFile(stream, FORMAT_CONF, records, capacity, nullptr);
}

int ReadListedFile(const char *path, struct variable7 *records, int capacity, bool primaryOpened, int earlier) {
    FILE *stream = OpenDefinitionFile(path);
    if (stream == nullptr) {
        ZUBX_READER_EVENT(fileEvent, path, FILE_LISTED_NOT_OPENED);
        return 0;
    }
    int stored = 0;
    // ".conf" wins over ".mibdef": /data/objects.config/extra.mibdef is conf.
    if (strstr(path, ".conf") != nullptr) {
        // The legacy files predate the primary file and repeat its objects.
        bool legacy = strstr(path, "zubquillobjects.conf") != nullptr ||
                      strstr(path, "zubmarrowobjects.conf") != nullptr ||
                      strstr(path, "zubtinderobjects.conf") != nullptr;
        if (legacy && primaryOpened) {
            ZUBX_READER_EVENT(fileEvent, path, FILE_LISTED_LEGACY);
        } else {
            ZUBX_READER_EVENT(fileEvent, path, FILE_LISTED_CONF);
            stored = ReadDefinitionFile(stream, FORMAT_CONF, records, capacity, path, earlier);
        }
    } else if (strstr(path, ".mibdef") != nullptr) {
        ZUBX_READER_EVENT(fileEvent, path, FILE_LISTED_MIBDEF);
        stored = ReadDefinitionFile(stream, FORMAT_MIBDEF, records, capacity, path, earlier);
    } else {
        ZUBX_READER_EVENT(fileEvent, path, FILE_LISTED_NO_FORMAT);
    }
    fclose(stream);
    return stored;
}
