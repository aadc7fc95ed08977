// The catalogue layer's module-wide record (module-wide for the reason given
// in module/load_record.h): the objects the load registered. It lives for
// one load.
#pragma once

#include <cstdint>

#include "common/oid_forms.h"  // HostOid, RECORD_NAME_LEN

constexpr int MAX_MIB_ITEMS = 4096;  // objects registered at most

// What the load registered, kept until the unload withdraws it: the files
// may change between load and unload, and a registration left behind points
// into the unmapped module, so the next walk that reaches it kills snmpd.
struct KeptRegistration {
    uint8_t namelen;
    HostOid name[RECORD_NAME_LEN];  // relative to the enterprise arc
};
struct RegisteredObjects {
    int count;
    KeptRegistration items[MAX_MIB_ITEMS];
};

// Starts empty at every load and is emptied by the unload
// (ResetCatalogueState).
struct CatalogueState {
    RegisteredObjects registered;  // catalogue/registration
};
extern CatalogueState g_catalogue;

// Sets the record to its empty state: nothing registered.
void ResetCatalogueState();
