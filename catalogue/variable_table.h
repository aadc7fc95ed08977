// The variable table: built from the definition files, sorted, registered
// with the host agent under the enterprise arc, and withdrawn at unload.
#pragma once

#include "common/oid_forms.h"

struct variable7;

constexpr int MAX_MIB_ITEMS = 4096;
constexpr int ENTERPRISE_OID_LEN = 7;
extern const HostOid EnterpriseOid[ENTERPRISE_OID_LEN];  // 1.3.6.1.4.1.749

// Where the definition files lie: of each pair, the first path that opens.
struct DefinitionFileSet {
    const char *primary[2];
    const char *catalogue[2];
};
extern const DefinitionFileSet FixedDefinitionFiles;

int RegisterObjects();
int UnregisterObjects();
int CompareVariables(const void *first, const void *second);
