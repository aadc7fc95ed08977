"""zubx-mib against the real snmpd: the module generated from the sample
definitions at the fixed paths passes smilint, Net-SNMP's clients show its
names for a walk of the arc served by two reference subagents, and
snmptrapd shows the name of a notification a subagent sends, as the
samples' notifications file declares it."""

import os
import subprocess
import unittest

import zubx_harness as h

h.enter_namespace()

# Stand-ins for SNMPv2-SMI, -TC and -CONF, for a machine without the IETF
# modules (see tests/support/mibs/README.md); last in the search path.
BASE_MIBS = os.path.join(h.SOURCE, "tests", "support", "mibs")
os.environ["SMIPATH"] = ":" + BASE_MIBS  # smilint: after its own path
SUMMARY = ("zubx-mib: ZUBX-MIB: 22 objects (subMIB 22: 10, subMIB 23: 7, subMIB 24: 1, subMIB 30: 4) of 22 definitions, "
           "2 notifications; 0 warnings\n")

WALK_22 = [
    'ZUBX-MIB::demoInteger.0 = INTEGER: 42',
    'ZUBX-MIB::demoName.0 = STRING: zubX demo system',
    'ZUBX-MIB::demoPackets.0 = Counter32: 1234567',
    'ZUBX-MIB::demoLoad.0 = Gauge32: 73',
    'ZUBX-MIB::demoUptime.0 = Timeticks: (360000) 1:00:00.00',
    'ZUBX-MIB::demoAddress.0 = IpAddress: 192.0.2.17',
    'ZUBX-MIB::demoObjectId.0 = OID: ZUBX-MIB::zubx22',
    'ZUBX-MIB::demoLevel.0 = INTEGER: 3',
    'ZUBX-MIB::demoLabel.0 = STRING: front panel',
    'ZUBX-MIB::demoBlob.0 = Hex-STRING: 00 01 FE FF ',
]


class GeneratedMib(unittest.TestCase):
    def setUp(self):
        for path in ("/opt/norvel", "/opt/orel"):
            h.remove_tree(path)
        h.install_samples()
        self.mib_dir = h.make_dir(h.scratch_path("mibs"))
        self.mib = os.path.join(self.mib_dir, "ZUBX-MIB")

    def mib_options(self):
        return ("-m", "+ZUBX-MIB", "-M", "+%s:%s" % (self.mib_dir, BASE_MIBS))

    def test_the_module_from_the_fixed_files_names_a_walk(self):
        # Without arguments: the module's own fixed file set.
        r = h.run_client([h.BIN("zubx-mib"), "-o", self.mib])
        self.assertEqual((r.rc, r.out, r.err), (0, "", SUMMARY), str(r))
        self.assertIn('"Defined in %s, line 1\n' % h.PRIMARY_MIBDEF, h.read_file(self.mib))

        lint = h.run_client(["smilint", "-l", "6", "-s", self.mib], run_timeout=60)
        self.assertEqual((lint.rc, lint.out, lint.err), (0, "", ""), str(lint))

        translated = h.run_client(["snmptranslate"] + list(self.mib_options()) + ["-On", "ZUBX-MIB::demoLabel.0"])
        self.assertEqual(translated.out, ".%s.22.9.0\n" % h.ENTERPRISE, str(translated))

        values = dict(h.sample_values())
        with h.Snmpd() as agent, h.Subagent(22, h.BASE_PORT + 1, values[22], name="demo22"), \
                h.Subagent(23, h.BASE_PORT + 2, values[23], name="demo23"):
            for submib, port, name in ((22, h.BASE_PORT + 1, "demo22"), (23, h.BASE_PORT + 2, "demo23")):
                agent.wait_log("zubX: subMIB %2d will be sent on port %d to %s" % (submib, port, name))
            walk = h.run_client(["snmpwalk", "-v2c", "-c", "public", "-t", "2", "-r", "0"] + list(self.mib_options())
                                + ["127.0.0.1:%d" % agent.port, h.ENTERPRISE])
            self.assertEqual(walk.rc, 0, str(walk))
            lines = walk.out.splitlines()
            self.assertEqual(lines[:len(WALK_22)], WALK_22, str(walk))
            # subMIB 23 comes from a conf file: made-up names, one per object.
            self.assertEqual([line.split(" = ")[0] for line in lines[len(WALK_22):]],
                             ["ZUBX-MIB::zubx23x%d.0" % k for k in range(1, 8)], str(walk))

            # As the README has it: the line in snmp.conf after Debian's
            # "mibs :", no -m (and no MIBS in the environment, which would
            # override it).
            conf_dir = h.make_dir(h.scratch_path("client-snmp-conf"))
            h.write_file(os.path.join(conf_dir, "snmp.conf"),
                         "mibs :\nmibs +ZUBX-MIB\nmibdirs +%s:%s\n" % (self.mib_dir, BASE_MIBS))
            env = dict(os.environ, SNMPCONFPATH=conf_dir)
            env.pop("MIBS", None)
            get = subprocess.run(["snmpget", "-v2c", "-c", "public", "-t", "2", "-r", "0", "127.0.0.1:%d" % agent.port,
                                  "%s.23.3.0" % h.ENTERPRISE], capture_output=True, text=True, env=env, timeout=60)
            self.assertEqual((get.returncode, get.stdout, get.stderr),
                             (0, "ZUBX-MIB::zubx23x3.0 = Gauge32: 4294967295\n", ""))
            agent.assert_serving()

    def test_a_notification_reaches_snmptrapd_by_its_declared_name(self):
        r = h.run_client([h.BIN("zubx-mib"), "-o", self.mib])
        self.assertEqual((r.rc, r.err), (0, SUMMARY), str(r))
        translated = h.run_client(["snmptranslate"] + list(self.mib_options()) + ["-On", "ZUBX-MIB::demoCommitted"])
        self.assertEqual(translated.out, ".%s.22.0.1\n" % h.ENTERPRISE, str(translated))

        trapd = h.Snmptrapd(mibs=("ZUBX-MIB", "%s:%s" % (self.mib_dir, BASE_MIBS))).start()
        self.addCleanup(trapd.stop)
        values = dict(h.sample_values())
        with h.Snmpd(extra_conf=trapd.sink_conf) as agent, \
                h.Subagent(22, h.BASE_PORT + 1, values[22], name="demo22", extra_args=["--notify-on-commit"]) as sub:
            agent.wait_log("zubX: subMIB 22 will be sent on port %d to demo22" % (h.BASE_PORT + 1))
            set_ = agent.set("%s.22.8.0" % h.ENTERPRISE, "i", "5")
            self.assertTrue(set_.ok, str(set_))
            agent.wait_log("zubX: notification %s.22.0.1 from %s sent with 1 varbinds"
                           % (h.ENTERPRISE, h.label("demo22", 22, h.BASE_PORT + 1, sub.pid)))
            # The subagent's notification, as snmptrapd prints it with the
            # generated module loaded: its name, and its object's.
            named = "OID: ZUBX-MIB::demoCommitted\tZUBX-MIB::demoLevel.0 = INTEGER: 5"
            try:
                h.wait_until(lambda: named in trapd.log(), 10, "the named notification at snmptrapd")
            except AssertionError as e:
                raise AssertionError("%s\n----- snmptrapd log -----\n%s" % (e, trapd.log())) from None
            self.assertNotIn(".%s.22.0.1" % h.ENTERPRISE, trapd.log())
            agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
