"""The subagent table the module serves itself at 1.3.6.1.4.1.749.0, read
through the real snmpd with snmpget, snmpwalk and snmptable: a row per
entry in each of its states, counters that move by exactly what scripted
subagents were made to do, names from the ZUBX-MIB that zubx-mib writes,
and a definition under the table's arc refused."""

import os
import subprocess
import sys
import unittest

import zubx_harness as h

h.enter_namespace()

BASE_MIBS = os.path.join(h.SOURCE, "tests", "support", "mibs")
ARC = h.ENTERPRISE
ENTRY = ARC + ".0.1.1"
STATUS = "status"  # the harness's community that sees the table

# Columns, by their arc under zubxSubagentEntry.
SUBMIB, PORT, NAME, PID, UID, FEATURES, STATE, AGE = 2, 3, 4, 5, 6, 7, 8, 9
REQUESTS, ANSWERS, EMPTY, REFUSED_OID, REFUSED_VALUE, OUTSIDE, TIMEOUTS, HOLDOFFS = range(10, 18)
NOTIFY_SENT, NOTIFY_DROPPED, SETS_REFUSED, LAST_SET_STATUS = 18, 19, 20, 21
LATENCY_LAST, LATENCY_MEDIAN, LATENCY_MAX = 22, 23, 24
SERVING, HELD_OFF, WAITING, GONE = 1, 2, 3, 4

LIVE, LIVE_PORT = 41, h.BASE_PORT + 1        # answers, notifies, refuses a SET
REFUSED, REFUSED_PORT = 42, h.BASE_PORT + 2  # answers a GET with another OID
SILENT, SILENT_PORT = 43, h.BASE_PORT + 3    # never answers
GONE_SUBMIB, GONE_PORT = 44, h.BASE_PORT + 4  # registered for a process that has exited
SECOND_PORT = h.BASE_PORT + 5                 # a second entry of LIVE, behind the first

TABLE_LINE = "tbl 0.1.1.2.1 Integer read-only"
REFUSAL = ("zubX: Line 5 of %s: OID %s.0.1.1.2.1 lies under the subagent table at 1.3.6.1.4.1.749.0; "
           "not registered" % (h.PRIMARY_MIBDEF, ARC))


def link_oid(text):
    return tuple(int(c) for c in text.split("."))


class Live:
    """Answers a GET with INTEGER 1 for the OID asked; refuses RESERVE1 with
    wrongValue through the status extension."""

    def __init__(self, submib, port, name):
        self.peer = h.ScriptedSubagent(submib, self.answer, port=port, name=name, register=False)
        self.peer.send(h.register_message(name, self.peer.port, submib, os.getpid(),
                                          features=h.LINK_FEATURE_NOTIFY | h.LINK_FEATURE_STATUS))

    def answer(self, m):
        if m.command != h.REQUEST:
            return None
        if m.operation == h.OP_RESERVE1:
            return h.refusal_message(h.WRONG_VALUE)
        return h.response_to(m, h.VT_INTEGER, 1)


def wrong_oid(m):
    if m.command != h.REQUEST:
        return None
    return h.response_to(m, h.VT_INTEGER, 1, oid=link_oid("%s.%d.9.0" % (ARC, REFUSED)))


class SubagentTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rows = ["o%d %d.%d Integer %s" % (s, s, o, "read-write" if o == 4 else "read-only")
                for s, o in ((LIVE, 1), (LIVE, 2), (LIVE, 3), (LIVE, 4))]
        rows.append(TABLE_LINE)
        rows += ["o%d %d.1 Integer read-only" % (s, s) for s in (REFUSED, SILENT, GONE_SUBMIB)]
        h.remove_file(h.CATALOGUE)
        h.write_file(h.PRIMARY_MIBDEF, "".join(r + "\n" for r in rows))
        cls.agent = h.Snmpd().start()
        cls.addClassCleanup(cls.agent.stop)
        cls.agent.wait_log(REFUSAL)

        cls.live = Live(LIVE, LIVE_PORT, "live")
        cls.addClassCleanup(cls.live.peer.stop)
        cls.agent.wait_log("zubX: subMIB %d will be sent on port %d to live" % (LIVE, LIVE_PORT))
        cls.second = h.ScriptedSubagent(LIVE, port=SECOND_PORT, name="second")
        cls.addClassCleanup(cls.second.stop)
        cls.refused = h.ScriptedSubagent(REFUSED, wrong_oid, port=REFUSED_PORT, name="wrong-oid")
        cls.addClassCleanup(cls.refused.stop)
        cls.silent = h.ScriptedSubagent(SILENT, port=SILENT_PORT, name="silent")
        cls.addClassCleanup(cls.silent.stop)
        child = subprocess.Popen(["true"])
        child.wait()
        cls.gone = h.ScriptedSubagent(GONE_SUBMIB, port=GONE_PORT, name="gone", register=False)
        cls.gone.register(pid=child.pid)
        cls.gone_pid = child.pid
        cls.addClassCleanup(cls.gone.stop)
        for submib, port, name in ((LIVE, SECOND_PORT, "second"), (REFUSED, REFUSED_PORT, "wrong-oid"),
                                   (SILENT, SILENT_PORT, "silent"), (GONE_SUBMIB, GONE_PORT, "gone")):
            cls.agent.wait_log("zubX: subMIB %d will be sent on port %d to %s" % (submib, port, name))

    def tearDown(self):
        self.agent.assert_serving()

    def explain(self, result=""):
        return "%s\n----- snmpd log -----\n%s" % (result, self.agent.log()[-4000:])

    def rows(self):
        """{row index: {column: value text}} from a walk of the table."""
        r = self.agent.walk(ENTRY, community=STATUS)
        self.assertTrue(r.ok, self.explain(r))
        rows = {}
        for oid, _, value in r.varbinds():
            column, index = oid[len(ENTRY) + 2:].split(".")
            rows.setdefault(int(index), {})[int(column)] = value
        return rows

    def row_of(self, port):
        for index, row in self.rows().items():
            if int(row[PORT]) == port:
                return index, row
        self.fail(self.explain("no row for port %d" % port))

    def cells(self, index, *columns):
        r = self.agent.get(*["%s.%d.%d" % (ENTRY, c, index) for c in columns], community=STATUS)
        self.assertTrue(r.ok, self.explain(r))
        return [int(v) for _, _, v in r.varbinds()]

    def test_a_row_per_entry_in_each_state(self):
        rows = {int(row[PORT]): (index, row) for index, row in self.rows().items()}
        self.assertEqual(sorted(rows), [LIVE_PORT, REFUSED_PORT, SILENT_PORT, GONE_PORT, SECOND_PORT],
                         self.explain())
        # Row numbers follow the order the entries were taken in.
        self.assertEqual([rows[p][0] for p in (LIVE_PORT, SECOND_PORT, REFUSED_PORT, SILENT_PORT, GONE_PORT)],
                         [1, 2, 3, 4, 5])
        live = rows[LIVE_PORT][1]
        self.assertEqual((live[SUBMIB], live[NAME], live[PID], live[UID], live[FEATURES]),
                         (str(LIVE), '"live"', str(os.getpid()), str(os.geteuid()), '"notify status"'))
        self.assertEqual(rows[GONE_PORT][1][PID], str(self.gone_pid))
        # A GET of the silent subagent's object, then its state: the GET
        # ends once its wait ran out (it is delegated: another varbind of
        # its PDU would be served before that), which holds the subagent off
        # for 500 ms. Asked again should a stalled machine let the hold-off
        # pass before the state is read.
        index = rows[SILENT_PORT][0]
        state = None
        for _ in range(5):
            self.agent.get("%s.%d.1.0" % (ARC, SILENT), timeout=5)
            r = self.agent.get("%s.%d.%d" % (ENTRY, STATE, index), community=STATUS)
            state = r.varbinds()[0][2]
            if state == str(HELD_OFF):
                break
        self.assertEqual(state, str(HELD_OFF), self.explain(r))
        states = {p: int(self.cells(rows[p][0], STATE)[0]) for p in (LIVE_PORT, SECOND_PORT, GONE_PORT)}
        self.assertEqual(states, {LIVE_PORT: SERVING, SECOND_PORT: WAITING, GONE_PORT: GONE}, self.explain())

    def test_counters_move_by_exactly_what_happened(self):
        counted = (REQUESTS, ANSWERS, EMPTY, REFUSED_OID, REFUSED_VALUE, OUTSIDE, TIMEOUTS, HOLDOFFS,
                   NOTIFY_SENT, NOTIFY_DROPPED, SETS_REFUSED)
        live, _ = self.row_of(LIVE_PORT)
        refused, _ = self.row_of(REFUSED_PORT)
        silent, _ = self.row_of(SILENT_PORT)
        # A REGISTER ends a hold-off left by another case: the silent
        # subagent is asked, and waited on, again.
        registered = self.agent.count_log("to silent")
        self.silent.register()
        self.agent.wait_log("zubX: subMIB %d will be sent on port %d to silent" % (SILENT, SILENT_PORT),
                            count=registered + 1)
        before = {i: dict(zip(counted, self.cells(i, *counted))) for i in (live, refused, silent)}
        asked = len(self.live.peer.requests())

        for o in (1, 2, 3):
            r = self.agent.get("%s.%d.%d.0" % (ARC, LIVE, o))
            self.assertEqual([v for _, _, v in r.varbinds()], ["1"], self.explain(r))
        r = self.agent.set("%s.%d.4.0" % (ARC, LIVE), "i", "7")
        self.assertIn("wrongValue", r.out + r.err, self.explain(r))
        sent_line = "zubX: notification %s.%d.0.1 from %s sent with 0 varbinds" % (ARC, LIVE, self.live.peer.label())
        sent = self.agent.count_log(sent_line)
        self.live.peer.send(h.notification_message(link_oid("%s.%d.0.1" % (ARC, LIVE))))
        self.agent.wait_log(sent_line, count=sent + 1)
        # A varbind of another subMIB: dropped.
        self.live.peer.send(h.notification_message(link_oid("%s.%d.0.1" % (ARC, LIVE)),
                                                   [(link_oid("%s.%d.1.0" % (ARC, REFUSED)), h.VT_INTEGER, 1, b"")]))
        self.agent.wait_log("not under the sender's subMIBs")
        r = self.agent.get("%s.%d.1.0" % (ARC, REFUSED))
        self.assertIn("No Such Instance", r.out, self.explain(r))
        r = self.agent.get("%s.%d.1.0" % (ARC, SILENT), timeout=5)
        self.assertIn("No Such Instance", r.out, self.explain(r))

        # The GETs and the SET's one RESERVE1, as the subagent saw them.
        # What the subagent saw: the three GETs, and the SET's GET, RESERVE1
        # (refused) and FREE.
        ops = [m.operation for m in self.live.peer.requests()[asked:]]
        self.assertEqual(ops, [h.OP_GET] * 4 + [h.OP_RESERVE1, h.OP_FREE])
        after = {i: dict(zip(counted, self.cells(i, *counted))) for i in (live, refused, silent)}
        moved = {i: {c: after[i][c] - before[i][c] for c in counted if after[i][c] != before[i][c]}
                 for i in after}
        self.assertEqual(moved, {
            live: {REQUESTS: 6, ANSWERS: 6, EMPTY: 1, NOTIFY_SENT: 1, NOTIFY_DROPPED: 1, SETS_REFUSED: 1},
            refused: {REQUESTS: 1, ANSWERS: 1, REFUSED_OID: 1},
            silent: {REQUESTS: 1, TIMEOUTS: 1, HOLDOFFS: 1},
        }, self.explain())
        self.assertEqual(self.cells(live, LAST_SET_STATUS), [h.WRONG_VALUE])
        last, median, most = self.cells(live, LATENCY_LAST, LATENCY_MEDIAN, LATENCY_MAX)
        self.assertTrue(0 < last <= most and median <= most, (last, median, most))

    def test_a_definition_under_the_table_is_refused_and_the_table_answers_there(self):
        self.assertEqual(self.agent.count_log(REFUSAL), 1)
        # The refused definition's OID is the table's first cell: subMIB of row 1.
        r = self.agent.get("%s.0.1.1.2.1" % ARC, community=STATUS)
        self.assertEqual(r.varbinds(), [("." + ARC + ".0.1.1.2.1", "INTEGER", str(LIVE))], self.explain(r))

    def test_snmptable_names_the_columns_from_the_generated_module(self):
        mib_dir = h.make_dir(h.scratch_path("table-mibs"))
        r = h.run_client([h.BIN("zubx-mib"), "-o", os.path.join(mib_dir, "ZUBX-MIB")])
        self.assertEqual(r.rc, 0, str(r))
        lint = h.run_client(["env", "SMIPATH=:" + BASE_MIBS, "smilint", "-l", "6", "-s",
                             os.path.join(mib_dir, "ZUBX-MIB")], run_timeout=60)
        self.assertEqual((lint.rc, lint.out, lint.err), (0, "", ""), str(lint))
        options = ["-m", "+ZUBX-MIB", "-M", "+%s:%s" % (mib_dir, BASE_MIBS)]
        table = h.run_client(["snmptable", "-v2c", "-c", STATUS, "-Cb", "-Cf", "|"] + options +
                             ["127.0.0.1:%d" % self.agent.port, "ZUBX-MIB::zubxSubagentTable"])
        self.assertEqual(table.rc, 0, self.explain(table))
        lines = table.out.splitlines()
        header = lines.index(next(l for l in lines if l.startswith("SubMIB|")))
        columns = lines[header].split("|")
        self.assertEqual(columns[:8], ["SubMIB", "Port", "Name", "Pid", "Uid", "Features", "State", "Age"],
                         table.out)
        rows = [dict(zip(columns, line.split("|"))) for line in lines[header + 1:] if line]
        # The silent one's state depends on how long ago it was last asked.
        self.assertEqual([(r["SubMIB"], r["Port"], r["Name"], r["State"]) for r in rows if r["Name"] != "silent"],
                         [(str(LIVE), str(LIVE_PORT), "live", "serving"),
                          (str(LIVE), str(SECOND_PORT), "second", "waiting"),
                          (str(REFUSED), str(REFUSED_PORT), "wrong-oid", "serving"),
                          (str(GONE_SUBMIB), str(GONE_PORT), "gone", "gone")], table.out)
        self.assertEqual(rows[0]["Features"], "notify status", table.out)
        self.assertTrue(rows[0]["LatencyMax"].endswith(" microseconds"), table.out)
        walk = h.run_client(["snmpwalk", "-v2c", "-c", STATUS] + options +
                            ["127.0.0.1:%d" % self.agent.port, "ZUBX-MIB::zubxSubagentName"])
        self.assertEqual(walk.out.splitlines(), [
            "ZUBX-MIB::zubxSubagentName.1 = STRING: live", "ZUBX-MIB::zubxSubagentName.2 = STRING: second",
            "ZUBX-MIB::zubxSubagentName.3 = STRING: wrong-oid", "ZUBX-MIB::zubxSubagentName.4 = STRING: silent",
            "ZUBX-MIB::zubxSubagentName.5 = STRING: gone"], self.explain(walk))

    def test_the_readme_command_is_the_demo_s_and_shows_the_readme_s_columns(self):
        sys.path.insert(0, os.path.join(h.SOURCE, "scripts"))
        import demo
        readme = h.read_file(os.path.join(h.SOURCE, "README.md")).splitlines()
        command = " ".join(demo.TABLE_COMMAND)
        at = readme.index("    " + command)
        sample = readme[at + 1:readme.index("The columns one by one: zubx(7), SUBAGENT TABLE.")]
        documented = [line.split() for line in sample if line.startswith("     ") and line.split()[0][0].isupper()]
        self.assertEqual(len(documented), 3, "the README's three parts of headings")
        mib_dir = h.make_dir(h.scratch_path("readme-mibs"))
        self.assertTrue(h.run_client([h.BIN("zubx-mib"), "-o", os.path.join(mib_dir, "ZUBX-MIB")]).ok)
        env = h.client_env()
        env["MIBDIRS"] = "+%s:%s" % (mib_dir, BASE_MIBS)
        argv = ["127.0.0.1:%d" % self.agent.port if a == "localhost" else a for a in demo.TABLE_COMMAND]
        r = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        shown = [line.split() for line in r.stdout.splitlines()
                 if line.startswith(" ") and line.split()[0][0].isupper()]
        self.assertEqual(shown, documented, r.stdout)


class RowsWhileEntriesComeAndGo(unittest.TestCase):
    def test_rows_keep_their_numbers_and_counters_while_their_entries_live(self):
        h.remove_file(h.CATALOGUE)
        h.write_file(h.PRIMARY_MIBDEF, "".join("o%d %d.1 Integer read-only\n" % (s, s) for s in (51, 52, 53)))
        with h.Snmpd() as agent:
            peers = {}
            for i, submib in enumerate((51, 52, 53)):
                peers[submib] = h.ScriptedSubagent(submib, lambda m: h.response_to(m, h.VT_INTEGER, 1)
                                                   if m.command == h.REQUEST else None,
                                                   port=h.BASE_PORT + 1 + i, name="s%d" % submib)
                self.addCleanup(peers[submib].stop)
                agent.wait_log("zubX: subMIB %d will be sent on port %d to s%d" % (submib, h.BASE_PORT + 1 + i,
                                                                                   submib))

            def names():
                r = agent.walk("%s.%d" % (ENTRY, NAME), community=STATUS)
                return [(int(o.rsplit(".", 1)[1]), v) for o, _, v in r.varbinds()]

            def requests(index):
                return int(agent.get("%s.%d.%d" % (ENTRY, REQUESTS, index), community=STATUS).varbinds()[0][2])

            self.assertEqual(agent.get("%s.51.1.0" % ARC).varbinds()[0][2], "1")
            self.assertEqual(requests(1), 1)
            peers[52].disconnect()
            agent.wait_log("zubX: subMIB 52 handler has disconnected")
            # The walk steps over the removed row; the others keep theirs.
            self.assertEqual(names(), [(1, '"s51"'), (3, '"s53"')])
            # A REGISTER of the same subMIB and port updates its row in place,
            # counters kept; a new entry takes a new number.
            for submib in (51, 52):
                before = agent.count_log("to s%d" % submib)
                peers[submib].register()
                agent.wait_log("zubX: subMIB %d will be sent on port %d to s%d" %
                               (submib, peers[submib].port, submib), count=before + 1)
            self.assertEqual(names(), [(1, '"s51"'), (3, '"s53"'), (4, '"s52"')])
            self.assertEqual(requests(1), 1)
            agent.assert_serving()


class TableAcrossReloads(unittest.TestCase):
    """The table's registration is the module's own, outside the
    catalogue's: an unload that left it behind would have snmpd call into
    the unmapped object at the next read of it."""

    def test_unload_withdraws_the_table_and_a_load_serves_it_again(self):
        h.remove_file(h.CATALOGUE)
        h.write_file(h.PRIMARY_MIBDEF, "o%d %d.1 Integer read-only\n" % (LIVE, LIVE))
        with h.Snmpd() as agent, Live(LIVE, LIVE_PORT, "live").peer as peer:
            register = "zubX: subMIB %d will be sent on port %d to live" % (LIVE, LIVE_PORT)
            agent.wait_log(register)
            cell = "%s.%d.1" % (ENTRY, NAME)
            self.assertEqual(agent.get(cell, community=STATUS).varbinds()[0][2], '"live"')
            agent.dlmod_unload()
            self.assertFalse(agent.module_mapped())
            r = agent.get(cell, community=STATUS)
            self.assertIn("No Such Object", r.out, r)
            agent.dlmod_load()
            self.assertIn("No Such Instance", agent.get(cell, community=STATUS).out)
            for _ in range(2):
                before = agent.count_log(register)
                agent.sighup()
                self.assertIn("No Such Instance", agent.get(cell, community=STATUS).out)
                peer.send(h.register_message("live", LIVE_PORT, LIVE, os.getpid(),
                                             features=h.LINK_FEATURE_NOTIFY | h.LINK_FEATURE_STATUS))
                agent.wait_log(register, count=before + 1)
                # Each load numbers its entries from 1.
                self.assertEqual(agent.get(cell, community=STATUS).varbinds()[0][2], '"live"')
            agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
