"""Files the module opens at load, in the real snmpd: what sits at the debug
log path or behind a definition path cannot make the load hang or make
snmpd empty a file that is not its log."""

import os
import time
import unittest

import zubx_harness as h

h.enter_namespace()

NO_SUCH_INSTANCE = "No Such Instance currently exists at this OID"
NOT_THE_LOG = ("zubX: %s is not a regular file with one link owned by root or snmpd's user" % h.DEBUG_LOG)
CANNOT_WRITE = "Cannot write to %s, disabling debug" % h.DEBUG_LOG
PRIMARY_BOUND = ("zubX: Stopped reading %s at 16777216 bytes, the limit for one definition file"
                 % h.PRIMARY_MIBDEF)
LISTED = "/opt/norvel/listed/extra.conf"
SPARSE_SIZE = 20 << 20  # beyond the bound of one definition file
# snmpd answers only after the module's load: a load that hangs never gets
# there. Generous for the 16 MiB a bounded file is read, tight against "never".
LOAD_BOUND_S = 10


def clear_private_dirs():
    for path in (h.DEBUG_LOG_DIR, "/opt/norvel", "/opt/orel"):
        h.remove_tree(path)


def plant_fifo():
    os.mkfifo(h.DEBUG_LOG, 0o600)
    return None


def plant_hard_link():
    precious = h.write_file(h.scratch_path("precious"), "keep me\n")
    os.link(precious, h.DEBUG_LOG)
    return precious


def sparse_file():
    """A "regular" file of 20 MiB of NUL bytes that costs no memory."""
    path = h.scratch_path("huge.mibdef")
    with open(path, "wb") as f:
        f.truncate(SPARSE_SIZE)
    return path


def pagemap_reads():
    try:
        with open("/proc/self/pagemap", "rb") as f:
            return len(f.read(8)) == 8
    except OSError:
        return False


class HardeningFiles(unittest.TestCase):
    def setUp(self):
        clear_private_dirs()
        h.write_file(LISTED, "23.1.0 GAUGE READONLY\n")
        h.write_file(h.CATALOGUE, LISTED + "\n")

    def assert_get(self, agent, relative, answer):
        oid = "%s.%s" % (h.ENTERPRISE, relative)
        r = agent.get(oid)
        self.assertTrue(r.ok, str(r))
        self.assertIn("." + oid + " = " + answer, r.out, str(r))

    # A FIFO at the log path blocked snmpd's load for good in the open for
    # writing; a hard link there had its target emptied.
    def test_what_sits_at_the_debug_log_path_is_refused_and_the_load_goes_on(self):
        for name, plant in (("fifo", plant_fifo), ("hard link", plant_hard_link)):
            with self.subTest(at_log_path=name):
                clear_private_dirs()
                h.write_file(h.PRIMARY_MIBDEF, "a 22.1.0 Integer x\n")
                h.make_dir(h.DEBUG_LOG_DIR)
                witness = plant()
                started = time.monotonic()
                with h.Snmpd(debug=8) as agent:
                    self.assertLess(time.monotonic() - started, LOAD_BOUND_S)
                    self.assertEqual(agent.count_log(NOT_THE_LOG), 1, agent.log())
                    self.assertEqual(agent.count_log(CANNOT_WRITE), 1, agent.log())
                    log = agent.log()
                    self.assertLess(log.index(NOT_THE_LOG), log.index(CANNOT_WRITE), log)
                    if witness is not None:
                        self.assertEqual(h.read_file(witness), "keep me\n")
                    self.assert_get(agent, "22.1.0", NO_SUCH_INSTANCE)
                    agent.assert_serving()

    # A primary definition file that was a symlink to /proc/self/pagemap (a
    # "regular" file of hundreds of GiB) kept the load reading for good.
    def test_a_primary_path_to_a_huge_file_loads_within_seconds(self):
        targets = [("sparse 20 MiB file", sparse_file)]
        if pagemap_reads():
            targets.append(("/proc/self/pagemap", lambda: "/proc/self/pagemap"))
        for name, target in targets:
            with self.subTest(primary_links_to=name):
                clear_private_dirs()
                h.write_file(LISTED, "23.1.0 GAUGE READONLY\n")
                h.write_file(h.CATALOGUE, LISTED + "\n")
                os.makedirs(os.path.dirname(h.PRIMARY_MIBDEF))
                os.symlink(target(), h.PRIMARY_MIBDEF)
                started = time.monotonic()
                with h.Snmpd() as agent:
                    self.assertLess(time.monotonic() - started, LOAD_BOUND_S)
                    self.assertEqual(agent.count_log(PRIMARY_BOUND), 1, agent.log())
                    # The catalogue is still walked after the bounded file.
                    self.assert_get(agent, "23.1.0", NO_SUCH_INSTANCE)
                    agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
