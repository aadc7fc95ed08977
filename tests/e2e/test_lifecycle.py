"""Module lifecycle in the real snmpd: load, the link socket, unload at
shutdown and through the UCD-DLMOD-MIB, the unmapping of the shared object,
the debug log file, and repeated reloads (with walks and subagent
re-registration once definitions and the reference subagent exist)."""

import os
import re
import unittest

import zubx_harness as h

h.enter_namespace()

LINK_ADDRESS = "127.0.0.1:%d" % h.BASE_PORT
COLD_STARTS = "zubX: sent ColdStarts on ports %d to %d" % (h.BASE_PORT + 1, h.BASE_PORT + 18)
DEBUG_REFUSED = "Cannot write to /var/log/orel-snmp-agents/zubX.log, disabling debug"


def clear_private_dirs():
    for path in (h.DEBUG_LOG_DIR, "/opt/norvel", "/opt/orel"):
        h.remove_tree(path)


class LoadAndUnload(unittest.TestCase):
    def setUp(self):
        clear_private_dirs()

    def assert_link_socket(self, bound):
        self.assertEqual(h.udp_port_bound(h.BASE_PORT), bound, h.ss_udp_listeners())
        self.assertEqual(LINK_ADDRESS in h.ss_udp_listeners(), bound)

    def test_load_binds_the_link_socket_and_shutdown_unloads(self):
        agent = h.Snmpd().start()
        with agent:
            self.assertEqual(agent.count_log(h.INIT_LINE), 1)
            self.assertTrue(agent.module_mapped())
            self.assert_link_socket(True)
            agent.assert_serving()
        # SIGTERM makes snmpd call deinit_zubX before it exits.
        self.assertEqual(agent.returncode, 0, agent.log())
        self.assertEqual(agent.count_log(h.DEINIT_LINE), 1, agent.log())
        self.assertIn("dlmod: Calling deinit_zubX()", agent.log())
        self.assert_link_socket(False)

    def test_dlmod_mib_unload_unmaps_and_load_binds_again(self):
        with h.Snmpd() as agent:
            agent.dlmod_unload()
            # snmpd's own witness that the object was closed, not just deinit'd.
            agent.wait_log("dlmod: Module zubX unloaded")
            self.assertFalse(agent.module_mapped(), agent.maps())
            # The port stays snmpd's while the module is out, for its next load.
            self.assert_link_socket(True)
            agent.assert_serving()

            agent.dlmod_load()
            self.assertEqual(agent.module_mappings(), 1, agent.maps())
            self.assert_link_socket(True)
            self.assertNotIn("Cannot load zubX twice", agent.log())
            agent.assert_serving()

    def test_repeated_reloads_leave_one_loaded_instance(self):
        with h.Snmpd() as agent:
            agent.dlmod_unload()
            agent.dlmod_load()
            for _ in range(3):
                agent.sighup()
            self.assertTrue(agent.alive())
            log = agent.log()
            # Initial load, MIB load, three SIGHUP reloads; one unload before each reload.
            self.assertEqual(h.count_matches(h.INIT_LINE, log), 5, log)
            self.assertEqual(h.count_matches(h.DEINIT_LINE, log), 4, log)
            self.assertEqual(agent.module_mappings(), 1, agent.maps())
            self.assert_link_socket(True)
            for refused in ("Cannot load zubX twice", "Cannot De-init zubX twice", "bind() failed"):
                self.assertNotIn(refused, log)
            agent.assert_serving()


class DebugLogFile(unittest.TestCase):
    """ZUBXDEBG decides whether the load opens (and so empties) the debug
    log file; the module never creates its directory or follows a link."""

    OLD = "left over from an earlier run\n"

    def setUp(self):
        clear_private_dirs()

    def test_flag_word_and_log_file(self):
        # (ZUBXDEBG, directory exists, file before, file after, refusal logged)
        cases = [
            ("32", True, None, "", False),          # created, nothing written
            ("32", True, self.OLD, "", False),      # emptied
            ("0x10", True, None, None, False),      # strtol stops at the x: flags 0
            (None, True, self.OLD, self.OLD, False),  # no flags: file untouched
            ("268", False, None, None, True),       # no directory: refused, not made
        ]
        for debug, make_dir, before, after, refused in cases:
            with self.subTest(ZUBXDEBG=debug, directory=make_dir, before=before):
                clear_private_dirs()
                if make_dir:
                    h.make_dir(h.DEBUG_LOG_DIR)
                if before is not None:
                    h.write_file(h.DEBUG_LOG, before)
                with h.Snmpd(debug=debug) as agent:
                    self.assertEqual(agent.count_log(DEBUG_REFUSED), int(refused), agent.log())
                    if after is None:
                        self.assertFalse(os.path.lexists(h.DEBUG_LOG))
                    else:
                        self.assertEqual(h.read_file(h.DEBUG_LOG), after)
                    self.assertEqual(os.path.isdir(h.DEBUG_LOG_DIR), make_dir)
                    agent.assert_serving()

    def test_symlink_at_log_path_is_not_followed(self):
        # A link planted in the log directory must not let the load truncate
        # (or create) a file elsewhere with snmpd's privileges.
        h.make_dir(h.DEBUG_LOG_DIR)
        target = h.write_file("/var/log/precious.txt", self.OLD)
        dangling = "/var/log/never-created.txt"
        for link_to in (target, dangling):
            with self.subTest(link_to=link_to):
                h.remove_file(h.DEBUG_LOG)
                os.symlink(link_to, h.DEBUG_LOG)
                with h.Snmpd(debug=32) as agent:
                    self.assertEqual(agent.count_log(DEBUG_REFUSED), 1, agent.log())
                    self.assertTrue(os.path.islink(h.DEBUG_LOG))
                    self.assertEqual(h.read_file(target), self.OLD)
                    self.assertFalse(os.path.lexists(dangling))
                    agent.assert_serving()


# Two subMIBs, one from the primary mibdef file and one from a conf file that
# the catalogue lists, so both readers take part in every reload.
MIBDEF = "lcInteger 22.1 INTEGER read-only\nlcLabel 22.2 DisplayString read-write\n"
LISTED_CONF = "/opt/norvel/lifecycle23.conf"
CONF = "23.1 COUNTER READONLY\n23.2 INTEGER READWRITE\n"
VALUES = {
    22: "22.1.0 INTEGER 7\n22.2.0 STRING \"seven\"\n",
    23: "23.1.0 COUNTER 8\n23.2.0 INTEGER -9\n",
}
WALK = [
    (".1.3.6.1.4.1.749.22.1.0", "INTEGER", "7"),
    (".1.3.6.1.4.1.749.22.2.0", "STRING", '"seven"'),
    (".1.3.6.1.4.1.749.23.1.0", "Counter32", "8"),
    (".1.3.6.1.4.1.749.23.2.0", "INTEGER", "-9"),
]


class LifecycleWithSubagents(unittest.TestCase):
    """load, walk, unload, walk, load, SIGHUP x3, walk: every load maps the
    object anew, so each sends its cold starts and the subagents register
    again; the walk gives the same objects after every reload."""

    def setUp(self):
        clear_private_dirs()
        h.write_file(h.PRIMARY_MIBDEF, MIBDEF)
        h.write_file(h.CATALOGUE, LISTED_CONF + "\n")
        h.write_file(LISTED_CONF, CONF)

    def start_subagents(self):
        subagents = []
        for i, (submib, values) in enumerate(sorted(VALUES.items())):
            sub = h.Subagent(submib, h.BASE_PORT + 1 + i, values, name="lifecycle-%d" % submib)
            self.addCleanup(sub.stop)
            subagents.append(sub)
        return subagents

    def registered_line(self, sub):
        return re.compile(r"^zubX: subMIB +%d will be sent on port %d to lifecycle-%d$" % (sub.submib, sub.port, sub.submib), re.M)

    def wait_registered(self, agent, subagents, count):
        for sub in subagents:
            agent.wait_log(self.registered_line(sub), count=count)

    def enterprise_walk(self, agent):
        r = agent.walk(h.ENTERPRISE)
        self.assertEqual(r.rc, 0, r)
        return [b for b in r.varbinds() if b[0].startswith("." + h.ENTERPRISE + ".")]

    def test_walk_between_reloads(self):
        with h.Snmpd() as agent:
            subagents = self.start_subagents()
            self.wait_registered(agent, subagents, 1)
            self.assertEqual(self.enterprise_walk(agent), WALK)

            agent.dlmod_unload()
            self.assertFalse(agent.module_mapped())
            # No registration may survive the unload: a walk over a stale
            # one would crash snmpd.
            self.assertEqual(self.enterprise_walk(agent), [])
            agent.assert_serving()

            loads = 1
            for step in [agent.dlmod_load] + [agent.sighup] * 3:
                step()
                loads += 1
                agent.wait_log(COLD_STARTS, count=loads)
                self.wait_registered(agent, subagents, loads)
                self.assertEqual(agent.module_mappings(), 1, agent.maps())
                self.assertEqual(self.enterprise_walk(agent), WALK, "after %s" % step.__name__)
            self.assertEqual(agent.count_log(h.INIT_LINE), loads)
            agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
