// Placeholder body: replaced by the owner of this file.
#include "catalogue/variable_table.h"
const HostOid EnterpriseOid[ENTERPRISE_OID_LEN] = {1, 3, 6, 1, 4, 1, 749};
const DefinitionFileSet FixedDefinitionFiles = {
    {"/opt/norvel/marrow/etc/zubobjects.mibdef", "/opt/orel/orel-snmp-agents/mibs/zubobjects.mibdef"},
    {"/opt/norvel/zubobjects.conf", "/opt/orel/orel-snmp-agents/mibs/zubobjects.conf"}};
int RegisterObjects() { return 0; }
int UnregisterObjects() { return 0; }
int CompareVariables(const void *, const void *) { return 0; }
