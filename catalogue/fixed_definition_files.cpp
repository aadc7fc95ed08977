// The fixed definition file set: the paths snmpd's module reads at load.
// Alone in its file on purpose: the core is a static archive, and a unit-test
// binary that defines FixedDefinitionFiles itself (tests/support) never pulls
// this member in, so tests cannot read the host's real files, while the
// module and the tools have no knob that redirects them.
#include "catalogue/variable_table.h"

const DefinitionFileSet FixedDefinitionFiles = {
    {"/opt/norvel/marrow/etc/zubobjects.mibdef", "/opt/orel/orel-snmp-agents/mibs/zubobjects.mibdef"},
    {"/opt/norvel/zubobjects.conf", "/opt/orel/orel-snmp-agents/mibs/zubobjects.conf"}};
