// The catalogue walk over the file set, and the sort order of the table.
#include "catalogue/variable_table.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdlib>

#include "catalogue/definition_reader.h"
#include "trace/dumps.h"
#include "trace/debug_trace.h"

const HostOid EnterpriseOid[LINK_ENTERPRISE_LEN] = {LINK_ENTERPRISE[0], LINK_ENTERPRISE[1], LINK_ENTERPRISE[2],
                                                   LINK_ENTERPRISE[3], LINK_ENTERPRISE[4], LINK_ENTERPRISE[5],
                                                   LINK_ENTERPRISE[6]};
static_assert(LINK_ENTERPRISE_LEN == 7, "EnterpriseOid lists every component of the arc");

namespace {

// The first of the two paths that opens; `opened` names it.
FILE *OpenFirst(const char *const paths[2], const char **opened) {
    for (int k = 0; k < 2; k++) {
        if (paths[k] == nullptr) continue;
        FILE *stream = OpenDefinitionFile(paths[k]);
        if (stream != nullptr) {
            *opened = paths[k];
            return stream;
        }
    }
    return nullptr;
}

}  // namespace

int ReadCatalogue(const DefinitionFileSet &files, struct variable7 *table, const char *capacityNotice) {
    int count = 0;
    bool primaryOpened = false;
    const char *path = nullptr;
    BeginDefinitionPass();

    FILE *primary = OpenFirst(files.primary, &path);
    if (primary != nullptr) {
        ZUBX_READER_EVENT(fileEvent, path, FILE_PRIMARY_OPENED);
        count = ReadDefinitionFile(primary, FORMAT_MIBDEF, table, MAX_MIB_ITEMS, path);
        fclose(primary);
        // Opened is what counts for the legacy rule, records or not.
        primaryOpened = true;
    }

    bool noticeLogged = false;
    FILE *catalogue = OpenFirst(files.catalogue, &path);
    if (catalogue != nullptr) {
        ZUBX_READER_EVENT(fileEvent, path, FILE_CATALOGUE_OPENED);
        char line[LINE_BUFFER_SIZE];  // apart from the readers' own buffers
        ReaderPlace place = {path, 0, 0, 0};
        LineStatus status = ReadWholeLine(catalogue, line, &place);
        for (;;) {
            // A read error or a byte bound (of the catalogue or of the whole
            // load) ends the walk like the end of the file.
            if (status == LINE_BOUNDED || feof(catalogue) || ferror(catalogue) || count >= MAX_MIB_ITEMS) {
                if (count >= MAX_MIB_ITEMS) {
                    snmp_log(LOG_NOTICE, capacityNotice, MAX_MIB_ITEMS);
                    noticeLogged = true;
                }
                fclose(catalogue);
                break;
            }
            if (status == LINE_TOO_LONG)
                NoteLongLine(&place);
            else
                count += ReadListedFile(line, table + count, MAX_MIB_ITEMS - count, primaryOpened, count);
            status = ReadWholeLine(catalogue, line, &place);
        }
    }
    if (count >= MAX_MIB_ITEMS) ZUBX_READER_EVENT(capacityReached, count, noticeLogged);
    EndDefinitionPass();
    return count;
}

int CompareVariables(const void *first, const void *second) {
    const auto *a = static_cast<const struct variable7 *>(first);
    const auto *b = static_cast<const struct variable7 *>(second);
    // All seven slots as unsigned numbers; namelen plays no part, so 22.1 and
    // 22.1.0 are equal and 22.-1 (all bits set) sorts after 22.5.
    for (int k = 0; k < RECORD_NAME_LEN; k++) {
        if (a->name[k] < b->name[k]) return -1;
        if (a->name[k] > b->name[k]) return 1;
    }
    return 0;
}

int BuildVariableTable(const DefinitionFileSet &files, struct variable7 *table, const char *capacityNotice) {
    int count = ReadCatalogue(files, table, capacityNotice);
    if (count == 0) return 0;
    qsort(table, count, sizeof(table[0]), CompareVariables);
    if (DebugOn(DBG_REGISTRATION)) dump_registration(count, table);
    return count;
}
