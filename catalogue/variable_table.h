// The variable table: built from the definition files, sorted, registered
// with the host agent under the enterprise arc, and withdrawn at unload.
#pragma once

#include "protocol/link_message.h"
#include "catalogue/catalogue_state.h"

#include <cstdint>

#include "common/oid_forms.h"

struct variable7;

extern const HostOid EnterpriseOid[LINK_ENTERPRISE_LEN];
constexpr int FULL_OID_MAX = LINK_ENTERPRISE_LEN + RECORD_NAME_LEN;

constexpr char REGISTRATION_LABEL[] = "NorvelLumen";
constexpr char REGISTER_CAPACITY_NOTICE[] =
    "zubX: Attempted to register more than %d MIB items, capacity exceeded!\n";
constexpr char UNREGISTER_CAPACITY_NOTICE[] =
    "zubX: Attempted to unregister more than %d MIB items, capacity exceeded!\n";

// Where the definition files lie: of each pair, the first path that opens.
struct DefinitionFileSet {
    const char *primary[2];
    const char *catalogue[2];
};
// The fixed set, in its own file (fixed_definition_files.cpp) so that unit
// tests can link a set of their own in its place.
extern const DefinitionFileSet FixedDefinitionFiles;

// The catalogue walk: the primary file, then every file the catalogue names,
// into `table` (MAX_MIB_ITEMS records). `capacityNotice` (a format with one
// %d) is logged once when a catalogue was walked and the table is full.
// Returns the count, unsorted.
int ReadCatalogue(const DefinitionFileSet &files, struct variable7 *table, const char *capacityNotice);
// The walk, then the sort and, under DBG_REGISTRATION, the dump.
int BuildVariableTable(const DefinitionFileSet &files, struct variable7 *table, const char *capacityNotice);

int CompareVariables(const void *first, const void *second);

