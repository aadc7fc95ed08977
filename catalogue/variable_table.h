// The variable table: built from the definition files, sorted, registered
// with the host agent under the enterprise arc, and withdrawn at unload.
#pragma once

#include <cstdint>

#include "common/oid_forms.h"

struct variable7;

constexpr int MAX_MIB_ITEMS = 4096;
constexpr int ENTERPRISE_OID_LEN = 7;
extern const HostOid EnterpriseOid[ENTERPRISE_OID_LEN];  // 1.3.6.1.4.1.749
constexpr int RECORD_NAME_LEN = 7;                       // variable7 name slots
constexpr int FULL_OID_MAX = ENTERPRISE_OID_LEN + RECORD_NAME_LEN;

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
extern const DefinitionFileSet FixedDefinitionFiles;

// The catalogue walk: the primary file, then every file the catalogue names,
// into `table` (MAX_MIB_ITEMS records). `capacityNotice` (a format with one
// %d) is logged once when a catalogue was walked and the table is full.
// Returns the count, unsorted.
int ReadCatalogue(const DefinitionFileSet &files, struct variable7 *table, const char *capacityNotice);
// The walk, then the sort and, under DBG_REGISTRATION, the dump.
int BuildVariableTable(const DefinitionFileSet &files, struct variable7 *table, const char *capacityNotice);

// Load and unload over the fixed file set.
int RegisterObjects();
int UnregisterObjects();
// The same over any file set (tests use a temporary tree).
int RegisterObjectsFrom(const DefinitionFileSet &files);
int UnregisterObjectsFrom(const DefinitionFileSet &files);
int CompareVariables(const void *first, const void *second);

// What the load registered, kept until the unload withdraws it. Module-wide
// because the files may change between load and unload, and a registration
// left behind points into the unmapped module: the next walk that reaches
// it kills snmpd. Filled by RegisterObjects from what the host agent's
// registry holds under our label after register_mib (it may have refused
// some records); withdrawn and emptied by UnregisterObjects.
struct KeptRegistration {
    uint8_t namelen;
    HostOid name[RECORD_NAME_LEN];  // relative to EnterpriseOid
};
struct RegisteredObjects {
    int count;
    KeptRegistration items[MAX_MIB_ITEMS];
};
extern RegisteredObjects g_registeredObjects;
