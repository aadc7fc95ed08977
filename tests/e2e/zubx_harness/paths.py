"""Where things are: the build and source trees, snmpd, the module's fixed paths and defaults."""

import os
import re
import sys


SKIP_RETURN_CODE = 77  # CTest SKIP_RETURN_CODE in tests/e2e/CMakeLists.txt

BUILD = os.path.abspath(os.environ.get("ZUBX_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build")))
SOURCE = os.path.abspath(os.environ.get("ZUBX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..")))
MODULE = os.path.join(BUILD, "lib", "libzubX64.so.1")
MODULE_NAME = "libzubX64.so.1"
SNMPD = "/usr/sbin/snmpd"

# The one Python codec of the link lives in python/ at the top of the tree.
if os.path.join(SOURCE, "python") not in sys.path:
    sys.path.insert(0, os.path.join(SOURCE, "python"))
import zubx_link  # noqa: E402

# The module's fixed paths and defaults, as tests name them.
DEBUG_LOG_DIR = "/var/log/orel-snmp-agents"
DEBUG_LOG = DEBUG_LOG_DIR + "/zubX.log"
PRIMARY_MIBDEF = "/opt/norvel/marrow/etc/zubobjects.mibdef"
PRIMARY_MIBDEF_2 = "/opt/orel/orel-snmp-agents/mibs/zubobjects.mibdef"
CATALOGUE = "/opt/norvel/zubobjects.conf"
CATALOGUE_2 = "/opt/orel/orel-snmp-agents/mibs/zubobjects.conf"
BASE_PORT = zubx_link.BASE_PORT
ENTERPRISE = zubx_link.ENTERPRISE_TEXT  # as the tests name it: dotted text
ENTERPRISE_COMPONENTS = zubx_link.ENTERPRISE
SYS_UPTIME = "1.3.6.1.2.1.1.3.0"

# UCD-DLMOD-MIB: dlmodName and dlmodStatus columns of dlmodTable.
DLMOD_NAME = "1.3.6.1.4.1.2021.13.14.2.1.2"
DLMOD_STATUS = "1.3.6.1.4.1.2021.13.14.2.1.5"
DLMOD_LOAD = 4
DLMOD_UNLOAD = 5

# "init zubX." is also the tail of "De-init zubX.": count whole lines.
INIT_LINE = re.compile(r"^init zubX\.$", re.M)
DEINIT_LINE = re.compile(r"^De-init zubX\.$", re.M)

BIN_DIR = os.path.join(BUILD, "bin")


def BIN(name):
    """Path of a program built into $ZUBX_BUILD_DIR/bin."""
    return os.path.join(BIN_DIR, name)


SCRATCH = "/var/log/zubx-e2e"
_PRIVATE_ROOTS = ("/opt", "/var/log")
_INSIDE_ENV = "ZUBX_E2E_INSIDE"
_OUTER_NS_ENV = "ZUBX_E2E_OUTER_NS"
_INNER_NS_ENV = "ZUBX_E2E_INNER_NS"
_POLL_S = 0.005
_LOG_TAIL_LINES = 400
