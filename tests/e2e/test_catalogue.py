"""The object catalogue in the real snmpd: definitions at the fixed paths
become registrations, the registration dump goes to the debug log at load
and unload, a full table of 4096 objects loads, and an unload withdraws what
the load registered even after the files have changed."""

import os
import unittest

import zubx_harness as h

h.enter_namespace()

NO_SUCH_INSTANCE = "No Such Instance currently exists at this OID"
NO_SUCH_OBJECT = "No Such Object available on this agent at this OID"
REGISTER_FULL = "zubX: Attempted to register more than 4096 MIB items, capacity exceeded!"
UNREGISTER_FULL = "zubX: Attempted to unregister more than 4096 MIB items, capacity exceeded!"


def arc(relative):
    return "%s.%s" % (h.ENTERPRISE, relative)


def clear_private_dirs():
    for path in (h.DEBUG_LOG_DIR, "/opt/norvel", "/opt/orel"):
        h.remove_tree(path)


class Catalogue(unittest.TestCase):
    def setUp(self):
        clear_private_dirs()

    def assert_get(self, agent, relative, answer):
        """A GET with no subagent about: a registered object answers
        noSuchInstance, an OID under no registration noSuchObject."""
        r = agent.get(arc(relative))
        self.assertTrue(r.ok, str(r))
        self.assertIn("." + arc(relative) + " = " + answer, r.out, str(r))

    def assert_walk_empty(self, agent, **kw):
        """Nothing under the arc answers (-CI: no GET of the root after an
        empty walk)."""
        r = agent.walk(h.ENTERPRISE, options=("-CI",), **kw)
        self.assertTrue(r.ok, str(r))
        self.assertEqual(r.varbinds(), [], str(r))

    def test_definitions_at_either_fixed_path_are_registered(self):
        # (primary path, catalogue path): the second of each pair serves only
        # when the first is absent.
        placements = [
            (h.PRIMARY_MIBDEF, h.CATALOGUE),
            (h.PRIMARY_MIBDEF_2, h.CATALOGUE_2),
        ]
        for primary, catalogue in placements:
            with self.subTest(primary=primary, catalogue=catalogue):
                clear_private_dirs()
                h.write_file(primary, "a 1.3.6.1.4.1.749.22.1.0 Integer read-write\n"
                                      "b 22.2.0 DisplayString read-only\n")
                listed = h.write_file("/opt/norvel/listed/extra.conf", "23.1.0 GAUGE READONLY\n")
                h.write_file("/opt/norvel/listed/ignored.txt", "24.1.0 GAUGE READONLY\n")
                h.write_file(catalogue, listed + "\n/opt/norvel/listed/ignored.txt\n")
                with h.Snmpd() as agent:
                    for relative in ("22.1.0", "22.2.0", "23.1.0"):
                        self.assert_get(agent, relative, NO_SUCH_INSTANCE)
                    for relative in ("24.1.0", "22.3.0"):
                        self.assert_get(agent, relative, NO_SUCH_OBJECT)
                    agent.assert_serving()

    def test_a_fifo_or_a_device_at_a_definition_path_does_not_hang_the_load(self):
        os.makedirs(os.path.dirname(h.PRIMARY_MIBDEF))
        os.mkfifo(h.PRIMARY_MIBDEF)
        h.write_file(h.PRIMARY_MIBDEF_2, "a 22.1.0 Integer x\n")
        os.symlink("/dev/zero", "/opt/norvel/zero.conf")
        h.write_file(h.CATALOGUE, "/opt/norvel/zero.conf\n")
        with h.Snmpd() as agent:
            for path in (h.PRIMARY_MIBDEF, "/opt/norvel/zero.conf"):
                self.assertEqual(agent.count_log("zubX: %s is not a regular file, not read" % path), 1, agent.log())
            self.assert_get(agent, "22.1.0", NO_SUCH_INSTANCE)
            agent.assert_serving()

    def test_registration_dump_at_load_and_unload(self):
        h.make_dir(h.DEBUG_LOG_DIR)
        h.write_file(h.PRIMARY_MIBDEF, "a 22.2 Integer x\n"
                                       "b 1.3.6.1.4.1.749.22.1.5 Integer x\n"
                                       "c 3.7 Integer x\n")
        dump = ("zubX: item    0, magic   2, OID = 3.7\n"
                "zubX: item    1, magic   1, OID = 22.1.5\n"
                "zubX: item    2, magic   0, OID = 22.2\n")
        with h.Snmpd(debug=16) as agent:
            self.assertEqual(h.read_file(h.DEBUG_LOG), dump)
            agent.dlmod_unload()
            self.assertEqual(h.read_file(h.DEBUG_LOG), dump + dump)
            agent.assert_serving()

    def test_cold_starts_only_when_something_was_registered(self):
        for defined in (False, True):
            with self.subTest(defined=defined):
                clear_private_dirs()
                if defined:
                    h.write_file(h.PRIMARY_MIBDEF, "a 22.1.0 Integer x\n")
                # The load sends its cold starts before snmpd answers, so
                # they are waiting in the socket once start() returns.
                with h.UdpPeer(h.BASE_PORT + 1) as peer, h.Snmpd() as agent:
                    raw = peer.recv(timeout=0)
                    if defined:
                        self.assertEqual(raw, h.pack_message(command=h.COLD_START, port=h.BASE_PORT + 1))
                        self.assert_get(agent, "22.1.0", NO_SUCH_INSTANCE)
                    else:
                        self.assertIsNone(raw)
                        self.assert_get(agent, "22.1.0", NO_SUCH_OBJECT)
                        self.assert_walk_empty(agent)
                    agent.assert_serving()

    def test_a_full_table_loads_and_unloads(self):
        h.write_file(h.PRIMARY_MIBDEF, "".join("o 22.%d Integer x\n" % k for k in range(1, 4001)))
        h.write_file("/opt/norvel/more.mibdef", "".join("o 23.%d Integer x\n" % k for k in range(1, 201)))
        h.write_file(h.CATALOGUE, "/opt/norvel/more.mibdef\n")
        # No -D: snmpd's debug mode formats OIDs on every subtree lookup, which
        # makes 4096 registrations take many seconds in snmpd itself.
        with h.Snmpd(debug_tokens="") as agent:
            self.assertEqual(agent.count_log(REGISTER_FULL), 1, agent.log())
            for relative in ("22.1", "22.4000", "23.1", "23.96"):
                self.assert_get(agent, relative, NO_SUCH_INSTANCE)
            self.assert_get(agent, "23.97", NO_SUCH_OBJECT)
            # A walk passes every registration; none answers without a subagent.
            self.assert_walk_empty(agent, timeout=10)
            agent.dlmod_unload()
            h.wait_until(lambda: not agent.module_mapped(), 10, "the module to be unmapped")
            self.assertEqual(agent.count_log(UNREGISTER_FULL), 1, agent.log())
            self.assert_get(agent, "22.1", NO_SUCH_OBJECT)
            agent.assert_serving()

    # A repeated OID made snmpd's registration give up at the copy: every
    # object sorted after it went unregistered ("registered 1 objects",
    # 22.1.0 noSuchObject).
    def test_a_repeated_oid_is_skipped_and_the_rest_registered(self):
        h.write_file(h.PRIMARY_MIBDEF, "a 22.1.0 Integer x\nb 22.2.0 Integer x\n")
        listed = h.write_file("/opt/norvel/listed/extra.conf", "22.1.0 GAUGE READONLY\n23.1.0 GAUGE READONLY\n")
        h.write_file(h.CATALOGUE, listed + "\n")
        skipped = ("zubX: Line 1 of %s repeats OID %s, skipped; the first definition stands"
                   % (listed, arc("22.1.0")))
        with h.Snmpd() as agent:
            self.assertEqual(agent.count_log(skipped), 1, agent.log())
            self.assertEqual(agent.count_log(
                "zubX: registered 3 objects of 2 subMIBs from 3 definition files"), 1, agent.log())
            for relative in ("22.1.0", "22.2.0", "23.1.0"):
                self.assert_get(agent, relative, NO_SUCH_INSTANCE)
            # The unload withdraws exactly the three.
            agent.dlmod_unload()
            agent.wait_log("dlmod: Module zubX unloaded")
            self.assertFalse(agent.module_mapped(), agent.maps())
            for relative in ("22.1.0", "22.2.0", "23.1.0"):
                self.assert_get(agent, relative, NO_SUCH_OBJECT)
            self.assert_walk_empty(agent)
            agent.assert_serving()

    # A registration left behind at unload points into the unmapped module:
    # the next request that reaches it kills snmpd.
    def test_unload_withdraws_what_the_load_registered_after_the_files_changed(self):
        at_load = "a 22.1.0 Integer x\nb 22.2.0 Integer x\nc 23.1.0 Integer x\n"
        changes = [
            ("objects removed and added", {h.PRIMARY_MIBDEF: "a 22.1.0 Integer x\nd 24.1.0 Integer x\n"}),
            ("files gone", {}),
        ]
        for label, files_at_unload in changes:
            with self.subTest(label):
                clear_private_dirs()
                h.write_file(h.PRIMARY_MIBDEF, at_load)
                with h.Snmpd() as agent:
                    self.assert_get(agent, "22.2.0", NO_SUCH_INSTANCE)
                    h.remove_file(h.PRIMARY_MIBDEF)
                    for path, text in files_at_unload.items():
                        h.write_file(path, text)
                    agent.dlmod_unload()
                    agent.wait_log("dlmod: Module zubX unloaded")
                    self.assertFalse(agent.module_mapped(), agent.maps())
                    for relative in ("22.1.0", "22.2.0", "23.1.0", "24.1.0"):
                        self.assert_get(agent, relative, NO_SUCH_OBJECT)
                    self.assert_walk_empty(agent)
                    r = agent.getnext(arc("22.2.0"))
                    self.assertTrue(r.ok, str(r))
                    agent.assert_serving()
                    # The next load reads the files as they are now.
                    agent.dlmod_load()
                    self.assert_get(agent, "22.2.0", NO_SUCH_OBJECT)
                    if files_at_unload:
                        self.assert_get(agent, "24.1.0", NO_SUCH_INSTANCE)
                    agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
