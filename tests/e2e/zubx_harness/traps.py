"""A private snmptrapd: the notification sink the module's notifications
must reach through snmpd (trap2sink). Each notification it receives is one
line "TRAP <varbinds>", the varbinds numeric and tab-separated."""

import os
import re

from .files import read_file, scratch_path
from .namespaces import _check_inside
from .processes import Process
from .waiting import _tail, free_udp_port, wait_until

SNMPTRAPD = "/usr/sbin/snmptrapd"
SNMP_TRAP_OID = ".1.3.6.1.6.3.1.1.4.1.0"


class Snmptrapd:
    """snmptrapd on 127.0.0.1:`port`, accepting community public, logging to
    a file. `sink_conf` holds the snmpd lines that send it every
    notification twice: as an SNMPv2 trap (trap2sink) and as an inform
    (informsink), the two kinds of sink a notification must reach."""

    def __init__(self, port=None, mibs=None):
        """`mibs`: (module, directories) to load, "-m +MODULE -M +DIRS", so
        that the log shows names; otherwise every OID is numeric (-On) and
        traps() and wait_trap() read the log."""
        _check_inside()
        self.port = port or free_udp_port()
        self.dir = scratch_path("snmptrapd")
        os.makedirs(os.path.join(self.dir, "persist"))
        self.conf_path = os.path.join(self.dir, "snmptrapd.conf")
        self.log_path = os.path.join(self.dir, "snmptrapd.log")
        with open(self.conf_path, "w") as f:
            f.write("authCommunity log public\n")
        self.env = {"MIBS": "", "SNMP_PERSISTENT_DIR": os.path.join(self.dir, "persist"),
                    "SNMPCONFPATH": self.dir}
        names = ["-m", "+" + mibs[0], "-M", "+" + mibs[1]] if mibs else ["-On"]
        self.argv = [SNMPTRAPD, "-f", "-C", "-c", self.conf_path] + names + [
            "-Lf", self.log_path, "-p", os.path.join(self.dir, "snmptrapd.pid"), "-F", "TRAP %V\t%v\n",
            "udp:127.0.0.1:%d" % self.port]
        self.sink_conf = "trap2sink 127.0.0.1:%d public\ninformsink 127.0.0.1:%d public" % (self.port, self.port)
        self._process = None

    def start(self, timeout=20):
        self._process = Process(self.argv, env=self.env, log=os.path.join(self.dir, "snmptrapd.stderr"))
        wait_until(lambda: "NET-SNMP version" in self.log() or not self._process.alive(), timeout,
                   "snmptrapd to start")
        if not self._process.alive():
            raise AssertionError("snmptrapd exited:\n%s" % _tail(self.log()))
        return self

    def stop(self):
        if self._process:
            self._process.stop()

    def log(self):
        try:
            return read_file(self.log_path)
        except FileNotFoundError:
            return ""

    def traps(self):
        """[{oid: value}] of every notification received, in order; the value
        as snmptrapd prints it ("INTEGER: 5", "OID: .1.3...")."""
        found = []
        for line in self.log().splitlines():
            if not line.startswith("TRAP "):
                continue
            binds = {}
            for part in line[len("TRAP "):].split("\t"):
                m = re.match(r"^(\.[0-9.]+) = (.*)$", part.strip())
                if m:
                    binds[m.group(1)] = m.group(2)
            found.append(binds)
        return found

    def wait_trap(self, trap_oid, timeout=10, count=1):
        """The varbinds of the first notification whose snmpTrapOID.0 is
        `trap_oid` (numeric, leading dot), once `count` of them arrived."""
        def seen():
            found = [b for b in self.traps() if b.get(SNMP_TRAP_OID) == "OID: " + trap_oid]
            return found[0] if len(found) >= count else None
        try:
            return wait_until(seen, timeout, "notification %s at snmptrapd" % trap_oid)
        except AssertionError as e:
            raise AssertionError("%s\n----- snmptrapd log -----\n%s" % (e, _tail(self.log()))) from None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
