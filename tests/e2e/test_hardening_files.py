"""Files the module opens at load, in the real snmpd: what sits at the debug
log path or behind a definition path cannot make the load hang or make
snmpd empty a file that is not its log; a definition or settings file that
another user can have written is not read, by the module nor by zubx-lint;
and what either prints from a file has its control characters escaped."""

import os
import subprocess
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


OPEN_DIR = "/opt/norvel/open"
SECRET = "s3cr3tCommunity"
ESCAPE_WORD = "Int\x1b]0;owned\x07eger"  # a terminal's title-setting sequence


def lint(*args):
    r = subprocess.run([os.path.join(h.BIN_DIR, "zubx-lint")] + list(args), capture_output=True, timeout=60)
    return r.stdout.decode(errors="replace")


def open_dir(mode):
    h.make_dir(OPEN_DIR)
    os.chmod(OPEN_DIR, mode)
    return OPEN_DIR


def plant_in_open_dir():
    """A listed file in a directory every user may write to."""
    path = h.write_file(OPEN_DIR + "/extra.conf", "23.1.0 GAUGE READONLY\n")
    open_dir(0o777)
    return path, "the directory %s is writable by every user" % OPEN_DIR


def plant_symlink_to_secret():
    """A symlink, planted where the catalogue points, to a root-only file.
    With another user at hand: in a sticky directory, owned by that user;
    else in a directory every user may write to."""
    secret = h.write_file(h.scratch_path("secret.conf"), "rocommunity %s default\n" % SECRET, mode=0o600)
    path = OPEN_DIR + "/extra.conf"
    if h.root_mode():
        open_dir(0o1777)
        os.symlink(secret, path)
        os.lchown(path, h.NOBODY, h.NOBODY)
        return path, "the symlink %s is owned by uid %d" % (path, h.NOBODY)
    open_dir(0o777)
    os.symlink(secret, path)
    return path, "the directory %s is writable by every user" % OPEN_DIR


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


    # A listed file that another user could write, or a planted symlink to
    # a root-only 0600 file, was read by snmpd without a line, and zubx-lint
    # printed the words of the secret file.
    def test_a_file_another_user_can_have_written_is_not_read(self):
        for name, plant in (("listed file in an open directory", plant_in_open_dir),
                            ("symlink to a root-only file", plant_symlink_to_secret)):
            with self.subTest(name):
                clear_private_dirs()
                h.write_file(h.PRIMARY_MIBDEF, "a 22.1.0 Integer x\n")
                path, why = plant()
                h.write_file(h.CATALOGUE, path + "\n")
                with h.Snmpd() as agent:
                    self.assertEqual(agent.count_log("zubX: %s is not read: %s" % (path, why)), 1, agent.log())
                    self.assertNotIn(SECRET, agent.log())
                    self.assert_get(agent, "22.1.0", NO_SUCH_INSTANCE)
                    self.assert_get(agent, "23.1.0", "No Such Object available on this agent at this OID")
                    agent.assert_serving()
                out = lint()
                self.assertIn("%s: error: not read: %s; the module refuses it likewise\n" % (path, why), out)
                self.assertNotIn(SECRET, out)
                os.chmod(OPEN_DIR, 0o755)

    # The settings file is judged alike: its zubXSocketBase is not taken.
    def test_a_settings_file_another_user_can_have_written_is_not_read(self):
        h.write_file(h.PRIMARY_MIBDEF, "a 22.1.0 Integer x\n")
        settings = h.write_file(OPEN_DIR + "/zubconf.conf", "zubXSocketBase 4000\n")
        open_dir(0o777)
        refused = ("zubX: settings file %s is not read: the directory %s is writable by every user; every "
                   "setting takes its default" % (settings, OPEN_DIR))
        with h.UdpPeer(h.BASE_PORT + 1) as peer, h.Snmpd(env={"ZUBCONF_FILE": settings}) as agent:
            self.assertEqual(agent.count_log(refused), 1, agent.log())
            # The cold starts went out from the default base port.
            self.assertEqual(peer.recv(timeout=0), h.pack_message(command=h.COLD_START, port=h.BASE_PORT + 1))
            agent.assert_serving()
        out = lint("--settings", settings)
        self.assertIn("%s: error: not read: the directory %s is writable by every user" % (settings, OPEN_DIR), out)
        os.chmod(OPEN_DIR, 0o755)

    # A definition file's control characters reached the terminal raw from
    # zubx-lint, and snmpd's log raw from the module.
    def test_control_characters_from_a_file_are_printed_escaped(self):
        h.write_file(h.PRIMARY_MIBDEF, "a 22.1.0 %s x\n" % ESCAPE_WORD)
        shown = ESCAPE_WORD.replace("\x1b", "\\x1b").replace("\x07", "\\x07")
        with h.Snmpd() as agent:
            self.assertEqual(agent.count_log("zubX: Parsing %s as a type was unsuccessful" % shown), 1, agent.log())
            self.assertNotIn("\x1b", agent.log())
            agent.assert_serving()
        out = lint()
        self.assertIn("unknown type word '%s'" % shown, out)
        self.assertNotIn("\x1b", out)
        self.assertNotIn("\x07", out)


if __name__ == "__main__":
    unittest.main()
