"""End-to-end harness: the real snmpd with the module, real Net-SNMP clients,
reference subagents and scripted link peers, all inside private mount and
network namespaces so the host's /opt, /var/log, /etc and ports are never
touched.

Every test file starts with

    import zubx_harness as h
    h.enter_namespace()

which re-executes the file under `unshare`; inside, lo is up and /opt and
/var/log are fresh tmpfs mounts. Waits are bounded polls on log text or
sockets, never fixed sleeps. Processes are stopped by their pid.

The package: paths (trees and fixed paths), namespaces, files (private
files, samples), waiting (bounded polls, ports), processes (captured
processes, the reference subagent), snmpd (clients and a private snmpd),
peers (hand-played link peers), traps (a private snmptrapd), users (another
local user). The link codec itself is python/zubx/link.py, re-exported here.
"""

from .paths import *  # noqa: F401,F403  (first: it puts python/ on the path)
from zubx_link import *  # noqa: F401,F403,E402  (the link's layout, codes and packing)
from .namespaces import *  # noqa: F401,F403
from .files import *  # noqa: F401,F403
from .waiting import *  # noqa: F401,F403
from .processes import *  # noqa: F401,F403
from .snmpd import *  # noqa: F401,F403
from .peers import *  # noqa: F401,F403
from .traps import *  # noqa: F401,F403
from .users import *  # noqa: F401,F403

# The link codec names the arc as a tuple; the tests name it as text.
from .paths import ENTERPRISE, ENTERPRISE_COMPONENTS  # noqa: F401,E402
