"""What a load says it loaded: a warning naming the paths tried when no
definition file opened (shown by Debian's -LOw), and a notice with the
objects, subMIBs and files after registration; a notice when ZUBCONF_FILE
names a file that does not open; repeated REGISTERs of one subagent make one
entry."""

import os
import unittest

import zubx_harness as h

h.enter_namespace()


class LoadNotices(unittest.TestCase):
    def test_no_definition_file(self):
        line = "zubX: no definition file opened; tried %s, %s, %s and %s" % (
            h.PRIMARY_MIBDEF, h.PRIMARY_MIBDEF_2, h.CATALOGUE, h.CATALOGUE_2)
        # A second log of warnings and worse only, as Debian's -LOw keeps.
        warnings = h.scratch_path("warnings.log")
        with h.Snmpd(snmpd_args=["-LF", "w", warnings]) as agent:
            agent.wait_log(line)
            self.assertEqual(agent.count_log("zubX: registered "), 0)
            # The harness names an existing (empty) settings file.
            self.assertEqual(agent.count_log("named by ZUBCONF_FILE"), 0)
        kept = h.read_file(warnings)
        self.assertIn(line + "\n", kept)
        self.assertNotIn("NET-SNMP version", kept, "an info line: the filter must have dropped it")

    def test_missing_settings_file(self):
        # The fault guarded: a drop-in naming a settings file never made left
        # snmpd on the defaults without a word.
        missing = h.scratch_path("no-such-zubconf.conf")
        with h.Snmpd(env={"ZUBCONF_FILE": missing}) as agent:
            agent.wait_log("zubX: settings file %s named by ZUBCONF_FILE does not open: No such file or directory "
                           "(errno=2); every setting takes its default" % missing)
            self.assertFalse(os.path.exists(missing))
            agent.assert_serving()

    def test_samples(self):
        written = h.install_samples()
        try:
            with h.Snmpd() as agent:
                line = agent.wait_log(r"zubX: registered (\d+) objects of (\d+) subMIBs from (\d+) definition files")
                definitions = h.sample_definitions()
                submibs = {oid.split(".")[0] for oid, _, _ in definitions}
                # The notifications files lie beside the definition files;
                # the module never opens them and registers nothing for
                # their declarations.
                companions = [p for p in written if p.endswith(".notifications")]
                self.assertIn(h.companion_path(h.PRIMARY_MIBDEF), companions)
                self.assertEqual(tuple(int(g) for g in line.groups()),
                                 (len(definitions), len(submibs), len(written) - len(companions)))
                self.assertEqual(agent.count_log("no definition file opened"), 0)
                self.assertEqual(agent.count_log("zubX: Parsing"), 0)
        finally:
            for path in written:
                h.remove_file(path)

    def test_repeated_registers_make_one_entry(self):
        h.write_file(h.PRIMARY_MIBDEF, "x 22.1.0 INTEGER read-only\n")
        try:
            with h.Snmpd() as agent, h.ScriptedSubagent(
                    22, lambda m: h.response_message(m.oid, h.VT_INTEGER, int_value=7) if m.command == h.REQUEST
                    else None, port=h.BASE_PORT + 1, name="again") as sub:
                for _ in range(4):
                    sub.register()
                agent.wait_log("subMIB 22 will be sent on port %d to again" % sub.port, count=5)
                self.assertIn("INTEGER: 7", agent.get(h.ENTERPRISE + ".22.1.0").out)
                sub.disconnect()
                agent.wait_log("subMIB 22 handler has disconnected")
                # One entry: after its one DISCONNECT nothing serves subMIB 22.
                self.assertNotIn("INTEGER: 7", agent.get(h.ENTERPRISE + ".22.1.0").out)
        finally:
            h.remove_file(h.PRIMARY_MIBDEF)


if __name__ == "__main__":
    unittest.main()
