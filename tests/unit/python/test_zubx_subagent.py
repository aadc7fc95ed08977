"""The Python subagent module (python/zubx_subagent.py): value helpers, write
values read by type, the answer rules per operation and per batch slot, the
dict handler's write phases, and the loop on real loopback sockets against a
module played by the test, with batching on and off."""

import os
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "python"))
import zubx_link as link  # noqa: E402
import zubx_subagent as zs  # noqa: E402

BASE = link.ENTERPRISE + (30,)


def full(*below):
    return BASE + below


def request(operation, oid, value=None, **fields):
    """A REQUEST as the module sends it; `value` is encoded as the module
    encodes a write value."""
    if value is not None:
        iv, data, n = link.write_value_fields(value)
        fields.update(int_value=iv, data=data, data_len=n)
    return link.pack_message(command=link.REQUEST, port=25376, operation=operation, oid=oid, **fields)


def answer(handler, raw, log=None):
    message, why = zs.decode_datagram(raw)
    assert message is not None, why
    return link.unpack_message(zs.answer_request(handler, message, log or (lambda line: None)))


class PackageNames(unittest.TestCase):
    # Guards the split of the subagent module into a package: code written
    # against zubx.subagent (or its former name) must find every name there,
    # the very objects of the modules that now hold them.
    def test_names_reach_subagent_writers_through_one_module(self):
        import zubx.answer
        import zubx.handler
        import zubx.socket_diag
        import zubx.subagent
        import zubx.values
        self.assertIs(zs, zubx.subagent)
        for name in zs.__all__:
            with self.subTest(name=name):
                self.assertTrue(hasattr(zs, name))
        for module in (zubx.values, zubx.handler, zubx.answer, zubx.socket_diag):
            for name, value in vars(module).items():
                if name.startswith("_") or isinstance(value, type(sys)):
                    continue
                with self.subTest(module=module.__name__, name=name):
                    self.assertIs(getattr(zs, name, None), value)


class Values(unittest.TestCase):
    def test_helpers_put_each_type_in_its_field(self):
        # (value, value_type, int_value, data)
        cases = [
            (zs.integer(-42), link.VT_INTEGER, -42, b""),
            (zs.counter(4294967295), link.VT_COUNTER, 4294967295, b""),
            (zs.gauge(7), link.VT_GAUGE, 7, b""),
            (zs.timeticks(360000), link.VT_TIMETICKS, 360000, b""),
            (zs.string("h\u00e9"), link.VT_STRING, 0, b"h\xc3\xa9"),
            (zs.octets(b"\0\xff"), link.VT_OCTETS, 0, b"\0\xff"),
            (zs.ipaddress("192.0.2.17"), link.VT_IPADDRESS, 0, b"\xc0\x00\x02\x11"),
            (zs.ipaddress(b"\x0a\0\0\x01"), link.VT_IPADDRESS, 0, b"\x0a\0\0\x01"),
            (zs.object_id("1.3.6.1.4.1.749.30"), link.VT_OBJECT_ID, 0, struct.pack("<8Q", 1, 3, 6, 1, 4, 1, 749, 30)),
        ]
        for value, value_type, int_value, data in cases:
            with self.subTest(value=value):
                self.assertEqual((value.value_type, value.int_value, value.data), (value_type, int_value, data))

    def test_values_the_link_or_the_type_cannot_carry_are_refused_at_once(self):
        cases = [
            lambda: zs.integer(1 << 31),
            lambda: zs.integer(-(1 << 31) - 1),
            lambda: zs.counter(-1),
            lambda: zs.gauge(1 << 32),
            lambda: zs.timeticks(-5),
            lambda: zs.string("x" * 256),
            lambda: zs.octets(b"x" * 257),
            lambda: zs.ipaddress("192.0.2"),
            lambda: zs.ipaddress(b"\x01\x02\x03"),
            lambda: zs.object_id([1] * 33),
            lambda: zs.Value(link.VT_INTEGER, int_value=1 << 32),
        ]
        for i, make in enumerate(cases):
            with self.subTest(case=i):
                with self.assertRaises(ValueError):
                    make()
        with self.assertRaises(TypeError):
            zs.integer("5")
        self.assertEqual(len(zs.octets(b"x" * 256).data), 256)
        self.assertEqual(len(zs.string("x" * 255).data), 255)


class WriteValues(unittest.TestCase):
    """Each reader against what the module sends for each type of value."""

    @staticmethod
    def written(value):
        iv, data, _ = link.write_value_fields(value)
        return zs.WriteValue(iv - (1 << 32) if iv & 0x80000000 else iv, data)

    def read(self, write, reader):
        try:
            return getattr(write, reader)()
        except zs.WrongValue:
            return zs.WrongValue

    def test_readers_by_type(self):
        W = zs.WrongValue
        # (value the manager wrote, {reader: expected})
        cases = [
            (-7, {"integer": -7, "unsigned": 4294967289, "object_id": W, "octets": W, "ipaddress": W}),
            (4000000000, {"integer": 4000000000 - (1 << 32), "unsigned": 4000000000, "octets": W}),
            (0, {"integer": 0, "unsigned": 0}),
            ([1, 3, 4294967295], {"object_id": (1, 3, 4294967295), "integer": W, "unsigned": W}),
            (b"rear panel", {"octets": b"rear panel", "text": "rear panel", "integer": W, "object_id": W,
                             "ipaddress": W}),
            (b"\xc0\x00\x02\x63", {"ipaddress": "192.0.2.99", "octets": b"\xc0\x00\x02\x63", "integer": W}),
            (b"\xff\xfe", {"octets": b"\xff\xfe", "text": W}),
            (b"", {"octets": b"", "text": "", "object_id": W, "integer": W, "ipaddress": W}),
        ]
        for value, expected in cases:
            write = self.written(value)
            for reader, result in expected.items():
                with self.subTest(value=value, reader=reader):
                    self.assertEqual(self.read(write, reader), result)

    def test_as_value_makes_what_the_object_then_serves(self):
        W = zs.WrongValue
        # (value written, value type of the object, Value served or WrongValue)
        cases = [
            (-7, link.VT_INTEGER, zs.integer(-7)),
            (-2, link.VT_INTEGER_DATA, zs.Value(link.VT_INTEGER_DATA, data=b"\xfe\xff\xff\xff")),
            (4000000000, link.VT_GAUGE, zs.gauge(4000000000)),
            (12345, link.VT_TIMETICKS, zs.timeticks(12345)),
            (9, link.VT_COUNTER, zs.counter(9)),
            # A link-form OID becomes snmpd's 8-byte form.
            ([1, 3, 4294967295], link.VT_OBJECT_ID, zs.object_id([1, 3, 4294967295])),
            ([1] * 33, link.VT_OBJECT_ID, W),   # fits a write, not an answer
            (b"\xc0\x00\x02\x63", link.VT_IPADDRESS, zs.ipaddress("192.0.2.99")),
            (b"\x01\x02", link.VT_IPADDRESS, W),
            (b"x" * 255, link.VT_STRING, zs.string(b"x" * 255)),
            (b"x" * 256, link.VT_STRING, W),
            (b"x" * 256, link.VT_OCTETS, zs.octets(b"x" * 256)),
            (b"abcd", link.VT_INTEGER, W),
            (5, link.VT_STRING, W),
            (5, 0, W),
            (b"x", 10, W),
        ]
        for value, value_type, expected in cases:
            with self.subTest(value=value if len(str(value)) < 40 else "%d items" % len(value), value_type=value_type):
                try:
                    got = self.written(value).as_value(value_type)
                except zs.WrongValue:
                    got = zs.WrongValue
                self.assertEqual(got, expected)


class Recorder(zs.Handler):
    """Serves one INTEGER at 1.0 and one string at 2.0; accepts or refuses
    writes as told and records every call."""

    def __init__(self, accept=True, fail=None):
        self.calls = []
        self.accept = accept
        self.fail = fail  # an exception every call raises, or None
        self.objects = {full(1, 0): zs.integer(-5), full(2, 0): zs.string("two")}

    def _call(self, *call):
        self.calls.append(call)
        if self.fail is not None:
            raise self.fail

    def get(self, oid):
        self._call("get", oid)
        return self.objects.get(oid)

    def get_next(self, oid):
        self._call("get_next", oid)
        for o in sorted(self.objects):
            if o > oid:
                return o, self.objects[o]
        return None

    def set(self, phase, oid, value):
        self._call("set", phase, oid, value)
        return self.accept


class AnswerRules(unittest.TestCase):
    def test_reads_answer_with_the_object_and_its_value_in_the_field_of_its_type(self):
        # (operation, OID asked, answer OID, value_type, int_value, data)
        cases = [
            (link.OP_GET, full(1, 0), full(1, 0), link.VT_INTEGER, -5, b""),
            (link.OP_GET, full(2, 0), full(2, 0), link.VT_STRING, 0, b"two"),
            (link.OP_GETNEXT, BASE, full(1, 0), link.VT_INTEGER, -5, b""),
            (link.OP_GETNEXT, full(1, 0), full(2, 0), link.VT_STRING, 0, b"two"),
        ]
        for operation, asked, oid, value_type, int_value, data in cases:
            with self.subTest(operation=operation, asked=asked):
                m = answer(Recorder(), request(operation, asked))
                self.assertEqual((m.command, tuple(m.oid), m.value_type, m.int_value, m.data, m.data_len),
                                 (link.RESPONSE, oid, value_type, int_value, data, len(data)))

    def test_nothing_there_is_the_empty_answer(self):
        cases = [
            ("GET of no object", Recorder(), request(link.OP_GET, full(3, 0))),
            ("GETNEXT past the last", Recorder(), request(link.OP_GETNEXT, full(2, 0))),
            ("a refused write", Recorder(accept=False), request(link.OP_RESERVE1, full(1, 0), 3)),
            ("a handler's fault", Recorder(fail=KeyError("x")), request(link.OP_GET, full(1, 0))),
            ("WrongValue in set", Recorder(fail=zs.WrongValue("no")), request(link.OP_ACTION, full(1, 0), 3)),
        ]
        for what, handler, raw in cases:
            with self.subTest(what):
                self.assertEqual(answer(handler, raw).raw, link.EMPTY_RESPONSE)

    def test_an_empty_request_oid_is_not_asked_of_the_handler(self):
        for operation in (link.OP_GET, link.OP_GETNEXT, link.OP_COMMIT):
            with self.subTest(operation=operation):
                handler = Recorder()
                self.assertEqual(answer(handler, request(operation, [])).raw, link.EMPTY_RESPONSE)
                self.assertEqual(handler.calls, [])

    def test_answer_oids_the_module_would_refuse_or_misread_are_empty(self):
        class Next(zs.Handler):
            def __init__(self, found):
                self.found = found

            def get_next(self, oid):
                return self.found, zs.integer(1)

        logged = []
        # (OID the handler answers, answered as)
        cases = [
            (BASE + (1,) * 21, BASE + (1,) * 21),
            (BASE + (1,) * 22, None),  # the module takes at most 29 components
            (BASE[:-1] + (29,), None),  # nor one before the OID asked
            ((), None),
            ((0, 1), (0, 1)),         # reads as empty on the module's side anyway
            ("1.3.6.1.4.1.749.30.7", full(7)),
            ((1, 1 << 32), None),     # would be cut to 32 bits on the wire
            ((1, -1), None),
        ]
        for found, expected in cases:
            with self.subTest(found=found):
                m = answer(Next(found), request(link.OP_GETNEXT, BASE), logged.append)
                self.assertEqual(tuple(m.oid) if m.oid_len else None, expected)
        self.assertEqual(len(logged), 2, logged)

    def test_handler_faults_are_logged_with_the_question(self):
        class NotAValue(zs.Handler):
            def get(self, oid):
                return 5

        logged = []
        m = answer(NotAValue(), request(link.OP_GET, full(1, 0)), logged.append)
        self.assertEqual(m.raw, link.EMPTY_RESPONSE)
        self.assertEqual(logged, ["handler failed on GET 1.3.6.1.4.1.749.30.1.0: TypeError: "
                                  "the handler answered 5, not a Value"])

    def test_write_phases_reach_the_handler_by_operation_code_and_an_accepted_one_echoes_the_question(self):
        # The link orders UNDO (14) before FREE (15); any other code is OTHER.
        cases = [
            (link.OP_RESERVE1, zs.RESERVE1), (link.OP_RESERVE2, zs.RESERVE2), (link.OP_ACTION, zs.ACTION),
            (link.OP_COMMIT, zs.COMMIT), (link.OP_UNDO, zs.UNDO), (link.OP_FREE, zs.FREE),
            (link.OP_SET_OTHER, zs.OTHER), (99, zs.OTHER), (0, zs.OTHER),
        ]
        for operation, phase in cases:
            for value in (-3, [1, 3, 6], b"new text"):
                with self.subTest(operation=operation, value=value):
                    handler = Recorder()
                    m = answer(handler, request(operation, full(2, 0), value))
                    iv, data, n = link.write_value_fields(value)
                    self.assertEqual(handler.calls, [("set", phase, full(2, 0), zs.WriteValue(
                        iv - (1 << 32) if iv & 0x80000000 else iv, data))])
                    self.assertEqual((tuple(m.oid), m.value_type, m.uint_value, m.data, m.data_len),
                                     (full(2, 0), 0, iv, data, n))


def slots(*requests, extra=b""):
    """One batch datagram of request slots, unpacked as a subagent splits it."""
    return link.split_slots(b"".join(requests) + extra)


def oids(answers):
    """The OIDs of answer slots (packed datagrams); an empty slot as None."""
    messages = [link.unpack_message(raw) for raw in answers]
    return [None if link.is_empty_answer(m) else tuple(m.oid) for m in messages]


def run(oid, r):
    return request(link.OP_GETNEXT_RUN, oid, int_value=r)


class BatchAnswerRules(unittest.TestCase):
    def test_answer_slots_follow_the_request_slots_and_a_run_ends_at_its_empty_slot(self):
        handler = Recorder()
        lines = []
        answers = zs.answer_batch(handler, slots(
            request(link.OP_GET, full(1, 0)), run(BASE, 5), request(link.OP_GETNEXT, full(1, 0)),
            request(link.OP_RESERVE1, full(2, 0), 3), request(link.OP_GET, full(9, 0)), request(77, full(1, 0)),
            link.pack_message(command=link.COLD_START, port=1), request(link.OP_GET, full(1, 0), oid_len=31)),
            log=lines.append)
        # GET; the run: two objects and the empty slot that ends it early;
        # GETNEXT; then a write phase, a GET of nothing, an unknown operation,
        # a slot that is no REQUEST and one past its field: empty, each in its place.
        self.assertEqual(oids(answers), [full(1, 0), full(1, 0), full(2, 0), None, full(2, 0), None, None, None,
                                         None, None])
        self.assertTrue(all(len(a) == link.LINK_MESSAGE_SIZE for a in answers))
        first = link.unpack_message(answers[0])
        self.assertEqual((first.command, first.value_type, first.int_value), (link.RESPONSE, link.VT_INTEGER, -5))
        self.assertEqual(link.unpack_message(answers[2]).data, b"two")
        self.assertNotIn("set", [c[0] for c in handler.calls], "writes travel alone: a batch never reaches set")
        self.assertEqual(lines, [
            "slot 1/8 op=GET oid=1.3.6.1.4.1.749.30.1.0",
            "slot 2/8 op=GETNEXT_RUN oid=1.3.6.1.4.1.749.30 run=5",
            "slot 3/8 op=GETNEXT oid=1.3.6.1.4.1.749.30.1.0",
            "slot 4/8 op=RESERVE1 oid=1.3.6.1.4.1.749.30.2.0",
            "slot 5/8 op=GET oid=1.3.6.1.4.1.749.30.9.0",
            "slot 6/8 op=77 oid=1.3.6.1.4.1.749.30.1.0",
            "slot 7/8 refused: command=%d" % link.COLD_START,
            "slot 8/8 refused: oid_len 31 above 30",
        ])

    def test_runs_below_one_are_one_and_no_answer_passes_the_limit(self):
        # (request slots, limit, answer OIDs)
        cases = [
            ([run(BASE, 0)], 128, [full(1, 0)]),
            ([run(BASE, -7)], 128, [full(1, 0)]),
            ([run(BASE, 2)], 128, [full(1, 0), full(2, 0)]),
            # Cut at the limit, inside a run, and nothing for the slots after it.
            ([request(link.OP_GET, full(2, 0)), run(BASE, 5), request(link.OP_GET, full(1, 0))], 2,
             [full(2, 0), full(1, 0)]),
            ([request(link.OP_GET, full(1, 0))] * 4, 3, [full(1, 0)] * 3),
        ]
        for requests, limit, expected in cases:
            with self.subTest(requests=len(requests), limit=limit):
                self.assertEqual(oids(zs.answer_batch(Recorder(), slots(*requests), limit)), expected)

    def test_an_answer_the_module_reads_as_empty_ends_a_run(self):
        class Zero(zs.Handler):
            def get_next(self, oid):
                return (0, 1), zs.integer(1)

        answers = zs.answer_batch(Zero(), slots(run(BASE, 4)))
        self.assertEqual(len(answers), 1)
        self.assertEqual(link.unpack_message(answers[0]).oid, [0, 1])

    def test_limits(self):
        self.assertEqual([zs.batch_limit(n) for n in (0, 1, 2, 128, 129, 1 << 31)], [0, 0, 2, 128, 128, 128])


class Datagrams(unittest.TestCase):
    def test_only_whole_datagrams_with_counts_inside_their_fields_are_taken(self):
        good = request(link.OP_GET, full(1, 0))
        cases = [
            (good, None),
            (good[:-1], "datagram of 403 bytes, expected 404"),
            (good + b"\0", "datagram of 405 bytes, expected 404"),
            (b"", "datagram of 0 bytes, expected 404"),
            (request(link.OP_GET, full(1, 0), oid_len=31), "oid_len 31 above 30"),
            (request(link.OP_GET, full(1, 0), oid_len=-1), "oid_len 4294967295 above 30"),
            (request(link.OP_RESERVE1, full(1, 0), data_len=257), "data_len 257 above 256"),
            # REGISTER overlays the counts' bytes: nothing there is a count.
            (link.register_message("x" * 83, -1, -1, -1), None),
            (link.pack_message(command=link.COLD_START, port=25376), None),
        ]
        for raw, why in cases:
            with self.subTest(why=why, size=len(raw)):
                message, reason = zs.decode_datagram(raw)
                self.assertEqual(reason, why)
                self.assertEqual(message is None, why is not None)


class Refusals(unittest.TestCase):
    def test_without_the_status_extension_a_refusal_is_the_plain_empty_answer(self):
        handler = Recorder(fail=zs.Refuse(zs.NOT_WRITABLE))
        self.assertEqual(answer(handler, request(link.OP_RESERVE1, full(1, 0), 1)).raw, link.EMPTY_RESPONSE)
        with self.assertRaises(ValueError):
            zs.Refuse(0)  # noError refuses nothing

    def test_no_notification_without_the_extension(self):
        sub = zs.Subagent(Recorder(), 30, log=lambda line: None)
        self.addCleanup(sub.close)
        with self.assertRaisesRegex(RuntimeError, "notifications not announced"):
            sub.send_notification(full(0, 1))


class DictHandlerCase(unittest.TestCase):
    def make(self, log=None):
        return zs.DictHandler(30, {"10.0": zs.integer(10), "2.0": zs.string("two"), "1.0": zs.integer(1),
                                   (2, 1): zs.gauge(21)}, writable={"1.0", "2.0"}, log=log)

    def walk(self, handler):
        oid, found = BASE, []
        for _ in range(10):
            got = handler.get_next(oid)
            if got is None:
                return found
            oid = got[0]
            found.append(oid)
        self.fail("walk does not end: %s" % found)

    def test_walk_goes_in_oid_order_not_text_order(self):
        h = self.make()
        self.assertEqual(self.walk(h), [full(1, 0), full(2, 0), full(2, 1), full(10, 0)])
        self.assertEqual(h.get_next(full(2)), (full(2, 0), zs.string("two")))
        self.assertIsNone(h.get_next(full(10, 0)))
        self.assertIsNone(h.get(full(2)))

    def write(self, h, phases, oid, value):
        """Each phase's result: True, False, or the status of a Refuse raised."""
        iv, data, _ = link.write_value_fields(value)
        write = zs.WriteValue(iv - (1 << 32) if iv & 0x80000000 else iv, data)
        results = []
        for p in phases:
            try:
                results.append(h.set(p, oid, write))
            except zs.Refuse as refusal:
                results.append(link.REFUSAL_STATUS_NAMES[refusal.status])
        return results

    def test_write_phases(self):
        ok_set = [zs.RESERVE1, zs.RESERVE2, zs.ACTION, zs.COMMIT]
        # (phases, OID, value, results, value served afterwards)
        cases = [
            (ok_set, full(1, 0), -7, [True] * 4, zs.integer(-7)),
            (ok_set, full(2, 0), b"rear", [True] * 4, zs.string("rear")),
            # A refused ACTION: snmpd sends UNDO, which puts the old value back.
            ([zs.RESERVE1, zs.RESERVE2, zs.ACTION, zs.UNDO], full(1, 0), 5, [True] * 4, zs.integer(1)),
            # A refused RESERVE elsewhere in the SET: FREE drops what is pending.
            ([zs.RESERVE1, zs.FREE, zs.ACTION], full(1, 0), 5, [True, True, False], zs.integer(1)),
            # A refused RESERVE1 names the manager's error, as the reference subagent does.
            ([zs.RESERVE1, zs.FREE], full(1, 0), b"text", ["wrongValue", True], zs.integer(1)),
            ([zs.RESERVE1, zs.FREE], full(2, 1), 5, ["notWritable", True], zs.gauge(21)),  # read-only
            ([zs.RESERVE1, zs.FREE], full(3, 0), 5, ["noCreation", True], None),           # no such object
            ([zs.RESERVE2], full(1, 0), 5, [False], zs.integer(1)),
            ([zs.COMMIT], full(1, 0), 5, [False], zs.integer(1)),
            ([zs.UNDO], full(1, 0), 5, [True], zs.integer(1)),
            ([zs.RESERVE1, zs.OTHER], full(1, 0), 5, [True, False], zs.integer(1)),
        ]
        for phases, oid, value, results, served in cases:
            with self.subTest(phases=[p.name for p in phases], oid=oid, value=value):
                logged = []
                h = self.make(logged.append)
                self.assertEqual(self.write(h, phases, oid, value), results)
                self.assertEqual(h.get(oid), served)
                self.assertEqual(len(logged), sum(r is not True for r in results), logged)

    def test_refusal_is_logged_with_its_reason(self):
        logged = []
        self.assertEqual(self.write(self.make(logged.append), [zs.RESERVE1], full(1, 0), b"text"), ["wrongValue"])
        self.assertEqual(logged, ["refused RESERVE1 oid=1.3.6.1.4.1.749.30.1.0: not an integer value (data_len 4)"])

    def test_bad_tables_are_refused_when_made(self):
        with self.assertRaises(TypeError):
            zs.DictHandler(30, {"1.0": 5})
        with self.assertRaises(ValueError):
            zs.DictHandler(30, {"1.0": zs.integer(1)}, writable={"2.0"})


class FakeModule:
    """The module's link socket, played by the test on a free loopback port."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def recv(self, timeout=5):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return None, None
        return self.sock.recvfrom(65536)  # a batch answer of any size

    def recv_message(self, timeout=5):
        raw, sender = self.recv(timeout)
        if raw is None:
            raise AssertionError("nothing from the subagent within %s s" % timeout)
        return link.unpack_message(raw), sender

    def close(self):
        self.sock.close()


class LoopCase(unittest.TestCase):
    """A Subagent on its own thread against FakeModule; BATCH_MAX and the
    EXTENSIONS (Subagent keywords) as given."""
    BATCH_MAX = link.LINK_BATCH_MAX
    REGISTER_ACK = True
    # No REGISTER sent again among a test's answers, unless it asks for that.
    EXTENSIONS = {}
    WAITS = {"register_ack_wait": 600, "register_ack_wait_max": 600}

    def setUp(self):
        self.module = FakeModule()
        self.addCleanup(self.module.close)
        self.lines = []
        self.handler = Recorder()
        self.handler.cold_starts = 0

        def cold_start():
            self.handler.cold_starts += 1

        self.handler.cold_start = cold_start
        self.sub = zs.Subagent(self.handler, 30, name="n" * 90, module_port=self.module.port, log=self.lines.append,
                               batch_max=self.BATCH_MAX, register_ack=self.REGISTER_ACK,
                               **dict(self.WAITS, **self.EXTENSIONS))
        self.thread = threading.Thread(target=self.sub.run, daemon=True)
        self.thread.start()
        self.addCleanup(self.stop)
        self.register = self.expect(link.REGISTER)

    def stop(self):
        self.sub.stop()
        self.thread.join(timeout=5)

    def expect(self, command):
        message, sender = self.module.recv_message()
        self.assertEqual(message.command, command, self.lines)
        self.assertEqual(sender, ("127.0.0.1", self.sub.port))
        return message

    def send(self, raw):
        self.module.sock.sendto(raw, ("127.0.0.1", self.sub.port))

    def answer_slots(self):
        raw, sender = self.module.recv()
        self.assertIsNotNone(raw, self.lines)
        self.assertEqual(sender, ("127.0.0.1", self.sub.port))
        self.assertEqual(len(raw) % link.LINK_MESSAGE_SIZE, 0)
        return [raw[i:i + link.LINK_MESSAGE_SIZE] for i in range(0, len(raw), link.LINK_MESSAGE_SIZE)]

    def wait_line(self, line):
        # The line follows the datagram; wait for it, bounded.
        for _ in range(500):
            if line in self.lines:
                return
            threading.Event().wait(0.01)
        self.fail("no line %r in %s" % (line, self.lines))


class Loop(LoopCase):
    def test_registers_with_the_name_cut_to_what_the_module_keeps(self):
        r = self.register
        self.assertEqual((r.reg_port, r.reg_submib, r.reg_pid), (self.sub.port, 30, os.getpid()))
        # The module keeps 83 bytes and a zero; an 84th byte would leave no zero.
        self.assertEqual(r.raw[8:8 + link.LINK_NAME_SIZE], b"n" * 83 + b"\0")

    def test_answers_from_its_own_port_and_registers_again_on_cold_start(self):
        self.module.sock.sendto(request(link.OP_GET, full(1, 0)), ("127.0.0.1", self.sub.port))
        m = self.expect(link.RESPONSE)
        self.assertEqual((tuple(m.oid), m.int_value), (full(1, 0), -5))
        self.module.sock.sendto(link.pack_message(command=link.COLD_START, port=self.sub.port),
                                ("127.0.0.1", self.sub.port))
        self.assertEqual(self.expect(link.REGISTER).raw, self.register.raw)
        self.assertEqual(self.handler.cold_starts, 1)

    # Before the sender check a COLD_START was taken from anyone, and a
    # REQUEST from the module's port whoever held it; before the socket was
    # connected, a flood of strays left 1 GET in 30 answered and wrote a
    # line for each.
    def test_requests_and_cold_starts_from_anyone_else_never_reach_the_handler(self):
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(stranger.close)
        stranger.bind(("127.0.0.1", 0))
        to = ("127.0.0.1", self.sub.port)
        for _ in range(200):
            stranger.sendto(link.pack_message(command=link.COLD_START, port=self.sub.port), to)
            stranger.sendto(request(link.OP_COMMIT, full(1, 0), 9), to)
            stranger.sendto(b"junk", to)
        self.module.sock.sendto(request(link.OP_GET, full(1, 0)), to)
        self.expect(link.RESPONSE)
        self.assertIsNone(self.module.recv(timeout=0.1)[0], "no REGISTER after the stranger's COLD_START")
        self.assertEqual(self.handler.cold_starts, 0)
        self.assertEqual(self.handler.calls, [("get", full(1, 0))])
        # The kernel turned them away: not one line.
        self.assertEqual([line for line in self.lines if line.startswith(("refused: ", "ignored: "))], [])

    def test_stop_sends_disconnect(self):
        self.stop()
        self.assertFalse(self.thread.is_alive())
        m = self.expect(link.DISCONNECT)
        self.assertEqual(m.disc_submib, 30)
        self.assertEqual(self.lines[-1], "disconnect submib=30")

    def test_each_request_is_logged_with_its_answer(self):
        self.module.sock.sendto(request(link.OP_GETNEXT, full(2, 0)), ("127.0.0.1", self.sub.port))
        self.expect(link.RESPONSE)
        self.module.sock.sendto(request(link.OP_GETNEXT, full(1, 0)), ("127.0.0.1", self.sub.port))
        self.expect(link.RESPONSE)
        # The line follows the datagram; wait for it, bounded.
        for _ in range(500):
            if len(self.lines) >= 6:
                break
            threading.Event().wait(0.01)
        self.assertEqual(self.lines[2:6], [
            "request op=GETNEXT oid=1.3.6.1.4.1.749.30.2.0", "response empty",
            "request op=GETNEXT oid=1.3.6.1.4.1.749.30.1.0",
            "response oid=1.3.6.1.4.1.749.30.2.0 value_type=%d" % link.VT_STRING])


class Wildcard(unittest.TestCase):
    """On 0.0.0.0 the socket stays unconnected: strays reach it, and are
    dropped unread with a line at most once a second."""

    def test_strays_are_refused_at_most_one_line_a_second_with_a_count(self):
        module = FakeModule()
        self.addCleanup(module.close)
        lines, handler = [], Recorder()
        sub = zs.Subagent(handler, 30, address="0.0.0.0", module_port=module.port, log=lines.append)
        thread = threading.Thread(target=sub.run, daemon=True)
        thread.start()
        self.addCleanup(thread.join, 5)
        self.addCleanup(sub.stop)
        module.recv_message()  # its REGISTER
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(stranger.close)
        stranger.bind(("127.0.0.1", 0))
        to = ("127.0.0.1", sub.port)
        where = "127.0.0.1:%d" % stranger.getsockname()[1]
        stranger.sendto(link.pack_message(command=link.COLD_START, port=sub.port), to)
        stranger.sendto(request(link.OP_COMMIT, full(1, 0), 9), to)
        stranger.sendto(b"", to)
        module.sock.sendto(request(link.OP_GET, full(1, 0)), to)
        message, _ = module.recv_message()
        self.assertEqual(message.command, link.RESPONSE)
        self.assertEqual(handler.calls, [("get", full(1, 0))])
        self.assertEqual([line for line in lines if line.startswith(("refused: ", "ignored: "))],
                         ["refused: COLD_START from %s, not the module's port %d" % (where, module.port)])
        # A quiet second later the next line counts the ones left out.
        sub._refusal_at -= zs.REFUSAL_LINE_INTERVAL_S
        stranger.sendto(request(link.OP_GET, full(1, 0)), to)
        line = "refused: REQUEST from %s, not the module's port %d (2 more refused)" % (where, module.port)
        for _ in range(500):
            if line in lines:
                break
            threading.Event().wait(0.01)
        self.assertIn(line, lines)


class RegisterAgain(unittest.TestCase):
    """A REGISTER that gets no acknowledgement is sent again, later each
    time, until the module answers."""

    def start(self, module_port):
        lines, handler = [], Recorder()
        sub = zs.Subagent(handler, 30, module_port=module_port, log=lines.append, register_ack_wait=0.05,
                          register_ack_wait_max=0.2)
        thread = threading.Thread(target=sub.run, daemon=True)
        thread.start()
        self.addCleanup(thread.join, 5)
        self.addCleanup(sub.stop)
        return sub, lines

    def wait_for(self, lines, line):
        for _ in range(500):
            if line in lines:
                return
            threading.Event().wait(0.01)
        self.fail("no line %r in %s" % (line, lines))

    @staticmethod
    def drain(module):
        while module.recv(timeout=0)[0] is not None:
            pass

    # The fault guarded: the module drops REGISTERs under a flood, and a
    # subagent whose REGISTER got no acknowledgement never sent it again.
    def test_the_module_drops_the_first_registers(self):
        module = FakeModule()
        self.addCleanup(module.close)
        sub, lines = self.start(module.port)
        for _ in range(5):  # the first and four more, all dropped
            self.assertEqual(module.recv_message()[0].command, link.REGISTER, lines)
        self.assertEqual([line for line in lines if line.startswith("register unacknowledged")],
                         ["register unacknowledged after %d ms; sending it again" % ms for ms in (50, 100, 200, 200)])
        module.sock.sendto(link.register_ack_message(30, sub.port, link.LINK_ACK_ACCEPTED, 0), ("127.0.0.1", sub.port))
        self.wait_for(lines, "registered submib=30 port=%d" % sub.port)
        self.drain(module)  # what went out before the acknowledgement was read
        self.assertIsNone(module.recv(timeout=0.6)[0], "acknowledged: no more REGISTERs")
        # A COLD_START starts afresh; a REQUEST from the module says it was taken.
        module.sock.sendto(link.pack_message(command=link.COLD_START, port=sub.port), ("127.0.0.1", sub.port))
        for _ in range(2):
            self.assertEqual(module.recv_message()[0].command, link.REGISTER, lines)
        self.assertEqual([line for line in lines if line.startswith("register unacknowledged")][-1],
                         "register unacknowledged after 50 ms; sending it again")
        module.sock.sendto(request(link.OP_GET, full(1, 0)), ("127.0.0.1", sub.port))
        for _ in range(20):
            message, _ = module.recv_message()
            if message.command != link.REGISTER:
                break
        self.assertEqual(message.command, link.RESPONSE)
        self.assertIsNone(module.recv(timeout=0.6)[0], "asked by the module: no more REGISTERs")

    # snmpd down: the REGISTER comes back refused (ECONNREFUSED on the
    # connected socket); one line, no spinning, and it finds the module later.
    def test_nothing_listening_at_the_modules_port_is_one_line(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind(("127.0.0.1", 0))
            closed = probe.getsockname()[1]
        sub, lines = self.start(closed)
        absent = "nothing listens at the module's port 127.0.0.1:%d" % closed
        self.wait_for(lines, absent)
        self.wait_for(lines, "register unacknowledged after 200 ms; sending it again")
        module = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(module.close)
        module.bind(("127.0.0.1", closed))
        ready, _, _ = select.select([module], [], [], 5)
        self.assertTrue(ready, lines)
        raw, sender = module.recvfrom(65536)
        self.assertEqual(link.unpack_message(raw).command, link.REGISTER)
        self.assertEqual(lines.count(absent), 1, lines)
        self.assertFalse([line for line in lines if line.startswith(("send failed", "receive failed"))], lines)
        module.sendto(link.register_ack_message(30, sub.port, link.LINK_ACK_ACCEPTED, 0), sender)
        self.wait_for(lines, "registered submib=30 port=%d" % sub.port)


RUN_SCRIPT = r'''
import sys
sys.path.insert(0, %(python_dir)r)
from zubx import subagent as zs
sub = zs.Subagent(zs.DictHandler(30, {}), 30, module_port=%(module_port)d, register_ack=False,
                  log=lambda line: print(line, flush=True))
sys.exit(sub.run())
'''


class RunStops(unittest.TestCase):
    # The fault guarded: Subagent.run() died of SIGTERM without the
    # DISCONNECT its documentation promised (only serve() caught it).
    def test_sigterm_and_sigint_end_run_with_a_disconnect(self):
        python_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "python")
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                module = FakeModule()
                self.addCleanup(module.close)
                proc = subprocess.Popen([sys.executable, "-c", RUN_SCRIPT % {
                    "python_dir": python_dir, "module_port": module.port}], stdout=subprocess.PIPE, text=True)
                self.addCleanup(proc.wait, 10)
                self.addCleanup(proc.kill)
                self.assertEqual(module.recv_message()[0].command, link.REGISTER)
                proc.send_signal(sig)
                message, _ = module.recv_message()
                self.assertEqual((message.command, message.disc_submib), (link.DISCONNECT, 30))
                out, _ = proc.communicate(timeout=10)
                self.assertEqual(proc.returncode, 0, out)
                self.assertEqual(out.splitlines()[-1], "disconnect submib=30")


class RegisterAckLoop(unittest.TestCase):
    """The registration acknowledgement: kept, told, retried, and given up
    on after register_tries refusals."""

    def test_refusals_are_told_retried_and_end_the_run(self):
        module = FakeModule()
        self.addCleanup(module.close)
        lines, told = [], []
        sub = zs.Subagent(zs.DictHandler(30, {}), 30, module_port=module.port, log=lines.append, register_tries=2,
                          on_register=told.append)
        outcome = {}

        def run():
            try:
                sub.run()
            except zs.RegisterRefused as e:
                outcome["refused"] = e

        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        self.addCleanup(thread.join, 5)
        self.addCleanup(sub.stop)
        refusal = link.register_ack_message(30, sub.port, link.LINK_ACK_REFUSED, 1,
                                            text="uid 1000 is not in zubXPeerUsers")
        for attempt in range(2):
            reg, sender = module.recv_message()
            self.assertEqual(reg.command, link.REGISTER)
            self.assertEqual(reg.reg_features & link.LINK_FEATURE_REGISTER_ACK, link.LINK_FEATURE_REGISTER_ACK)
            # Another socket's claim of a refusal is not the module's.
            if attempt == 0:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as other:
                    other.sendto(refusal, sender)
            module.sock.sendto(refusal, sender)
        thread.join(timeout=5)
        self.assertFalse(thread.is_alive())
        self.assertEqual(str(outcome["refused"]), "registration refused (user not allowed): uid 1000 is not in zubXPeerUsers")
        self.assertEqual([(o.accepted, o.reason_name) for o in told], [(False, "user not allowed")] * 2)
        self.assertEqual(lines.count("register refused: user not allowed: uid 1000 is not in zubXPeerUsers"), 2)
        self.assertFalse(any(line.startswith("disconnect") for line in lines), lines)
        self.assertIsNone(module.recv(timeout=0.2)[0], "nothing after giving up: no DISCONNECT")


class ExtensionsLoop(LoopCase):
    """notifications=True (status_codes is on by default): both announced, both used."""
    EXTENSIONS = {"notifications": True}

    def test_registers_both_extensions(self):
        self.assertEqual(self.register.reg_features,
                         link.LINK_FEATURE_BATCH | link.LINK_FEATURE_NOTIFY | link.LINK_FEATURE_STATUS |
                         link.LINK_FEATURE_REGISTER_ACK)
        self.wait_line("register name=%s submib=30 port=%d pid=%d batch_max=128 notify status"
                       % ("n" * 83, self.sub.port, os.getpid()))

    def test_a_notification_goes_from_its_own_port(self):
        self.sub.send_notification(full(0, 1), [(full(1, 0), zs.integer(42))])
        raw, sender = self.module.recv()
        self.assertEqual(sender, ("127.0.0.1", self.sub.port))
        self.assertEqual(raw, link.notification_message(full(0, 1), [(full(1, 0), link.VT_INTEGER, 42, b"")]))
        self.wait_line("notify oid=1.3.6.1.4.1.749.30.0.1 varbinds=1")
        # What the module would drop is refused here, with its reason.
        with self.assertRaisesRegex(ValueError, "not under the sender's subMIB"):
            self.sub.send_notification(link.ENTERPRISE + (31, 0, 1))
        with self.assertRaisesRegex(ValueError, "at most 31"):
            self.sub.send_notification(full(0, 1), [(full(1, 0), zs.integer(1))] * 32)

    # Only once the module's acknowledgement took the extension: before it
    # (a module without the extension sends none) refusals are the base
    # format's empty answers, zeros and all.
    def test_a_refusal_carries_its_status_in_the_reserve_phases_only(self):
        self.handler.fail = zs.Refuse(zs.WRONG_VALUE)
        status = link.refusal_message(zs.WRONG_VALUE)
        # (acknowledged features, operation, the answer)
        cases = [(None, link.OP_RESERVE1, link.EMPTY_RESPONSE),
                 (link.LINK_FEATURE_REGISTER_ACK, link.OP_RESERVE1, link.EMPTY_RESPONSE),
                 (link.LINK_FEATURE_STATUS, link.OP_RESERVE1, status),
                 (link.LINK_FEATURE_STATUS, link.OP_RESERVE2, status),
                 (link.LINK_FEATURE_STATUS, link.OP_ACTION, link.EMPTY_RESPONSE),
                 (link.LINK_FEATURE_STATUS, link.OP_FREE, link.EMPTY_RESPONSE)]
        for features, operation, expected in cases:
            with self.subTest(features=features, operation=operation):
                if features is not None:
                    self.send(link.register_ack_message(30, self.sub.port, link.LINK_ACK_ACCEPTED, 0,
                                                        features=features))
                    self.wait_line("registered submib=30 port=%d" % self.sub.port)
                    self.lines.clear()
                self.send(request(operation, full(1, 0), 10))
                message, _ = self.module.recv_message()
                self.assertEqual(message.raw, expected)


class BaseFormatLoop(LoopCase):
    """batch_max=0, no acknowledgement, every extension off: the link as
    before the extensions, byte for byte."""
    BATCH_MAX = 0
    REGISTER_ACK = False
    EXTENSIONS = {"notifications": False, "status_codes": False}

    def test_registers_without_the_batch_extension(self):
        self.assertEqual(self.register.raw, link.register_message("n" * 83, self.sub.port, 30, os.getpid()))
        self.assertEqual((self.register.reg_features, self.register.reg_batch_max), (0, 0))
        self.wait_line("register name=%s submib=30 port=%d pid=%d" % ("n" * 83, self.sub.port, os.getpid()))

    # With batching on, a datagram longer than 404 bytes is a batch instead
    # (BatchLoop); here every size but 404 bytes is refused, as before.
    def test_what_it_must_not_act_on_is_ignored_and_it_goes_on_serving(self):
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(stranger.close)
        stranger.bind(("127.0.0.1", 0))
        to = ("127.0.0.1", self.sub.port)
        good = request(link.OP_GET, full(1, 0))
        # A forged SET from another local process must not reach the handler
        # (nor the subagent: its socket hears the module's port only).
        stranger.sendto(request(link.OP_COMMIT, full(1, 0), 9), to)
        for bad in (good[:-1], good + b"\0", request(link.OP_GET, full(1, 0), oid_len=31),
                    link.pack_message(command=link.RESPONSE, oid=full(1, 0)), link.register_message("x", 1, 2, 3)):
            self.module.sock.sendto(bad, to)
        self.module.sock.sendto(good, to)
        # The first datagram back answers the last one sent.
        m = self.expect(link.RESPONSE)
        self.assertEqual(tuple(m.oid), full(1, 0))
        self.assertIsNone(self.module.recv(timeout=0.1)[0])
        self.assertEqual(self.handler.calls, [("get", full(1, 0))])
        ignored = [line for line in self.lines if line.startswith(("ignored: ", "refused: "))]
        self.assertEqual(ignored, [
            "ignored: datagram of 403 bytes, expected 404",
            "ignored: datagram of 405 bytes, expected 404",
            "ignored: oid_len 31 above 30",
            "ignored: command=%d" % link.RESPONSE,
            "ignored: command=%d" % link.REGISTER,
        ])

    def test_two_slots_are_a_datagram_of_the_wrong_size(self):
        self.send(request(link.OP_GET, full(1, 0)) + request(link.OP_GET, full(2, 0)))
        self.send(request(link.OP_GETNEXT_RUN, BASE, int_value=2))
        self.send(request(link.OP_GET, full(2, 0)))
        # A lone run is no read here: the handler gets it as a write phase
        # of an unknown kind, as every unknown operation.
        self.expect(link.RESPONSE)
        m = self.expect(link.RESPONSE)
        self.assertEqual(tuple(m.oid), full(2, 0))
        self.assertEqual([c[:3] for c in self.handler.calls], [("set", zs.OTHER, BASE), ("get", full(2, 0))])
        # One byte more than a datagram is read, as before: enough to refuse it.
        self.assertIn("ignored: datagram of 405 bytes, expected 404", self.lines)


class BatchLoop(LoopCase):
    def test_registers_with_the_batch_extension(self):
        self.assertEqual(self.register.raw,
                         link.register_message("n" * 83, self.sub.port, 30, os.getpid(), link.LINK_BATCH_MAX,
                                               link.LINK_FEATURE_STATUS, register_ack=True))
        # Refusal statuses are announced by default, notifications only when asked for.
        self.assertEqual((self.register.reg_features, self.register.reg_batch_max),
                         (link.LINK_FEATURE_BATCH | link.LINK_FEATURE_REGISTER_ACK | link.LINK_FEATURE_STATUS, 128))
        self.wait_line("register name=%s submib=30 port=%d pid=%d batch_max=128 status" % (
            "n" * 83, self.sub.port, os.getpid()))

    def test_a_batch_is_answered_with_one_datagram_of_slots(self):
        self.send(request(link.OP_GET, full(2, 0)) + run(BASE, 5))
        self.assertEqual(oids(self.answer_slots()), [full(2, 0), full(1, 0), full(2, 0), None])
        self.wait_line("answer slots=4 empty=1")
        at = self.lines.index("batch slots=2")
        self.assertEqual(self.lines[at:at + 4], [
            "batch slots=2", "slot 1/2 op=GET oid=1.3.6.1.4.1.749.30.2.0",
            "slot 2/2 op=GETNEXT_RUN oid=1.3.6.1.4.1.749.30 run=5", "answer slots=4 empty=1"])
        # A run alone in 404 bytes is a batch too; a single GET is as ever.
        self.send(run(BASE, 2))
        self.assertEqual(oids(self.answer_slots()), [full(1, 0), full(2, 0)])
        self.send(request(link.OP_GET, full(1, 0)))
        self.assertEqual(oids(self.answer_slots()), [full(1, 0)])
        self.wait_line("request op=GET oid=1.3.6.1.4.1.749.30.1.0")

    def test_partial_and_excess_slots_are_ignored_and_so_is_a_batch_that_asks_nothing(self):
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(stranger.close)
        stranger.bind(("127.0.0.1", 0))
        to = ("127.0.0.1", self.sub.port)
        get1 = request(link.OP_GET, full(1, 0))
        # A batch from anyone but the module, and one that asks nothing, get no answer.
        stranger.sendto(get1 + get1, to)
        self.send(link.pack_message(command=link.COLD_START, port=1) + get1)
        self.send(get1 + request(link.OP_GET, full(2, 0)) + b"\0" * 100)
        self.assertEqual(oids(self.answer_slots()), [full(1, 0), full(2, 0)])
        self.send(get1 + b"\0")
        self.assertEqual(oids(self.answer_slots()), [full(1, 0)])
        self.send(get1 * 130)
        self.assertEqual(oids(self.answer_slots()), [full(1, 0)] * 128)
        self.wait_line("answer slots=128 empty=0")
        ignored = [line for line in self.lines if line.startswith(("ignored: ", "refused: "))]
        self.assertEqual(ignored, [
            "ignored: command=%d in a datagram of 808 bytes" % link.COLD_START,
            "ignored: 100 bytes after the last whole slot",
            "ignored: 1 bytes after the last whole slot",
            "ignored: 2 slots above batch_max 128",
        ])


class SenderOwner(unittest.TestCase):
    """The module's port, but a socket that no module user owns."""

    def test_a_socket_of_another_user_at_the_modules_port_is_refused(self):
        module = FakeModule()
        self.addCleanup(module.close)
        lines = []
        handler = Recorder()
        me = os.getuid()
        sub = zs.Subagent(handler, 30, module_port=module.port, log=lines.append, batch_max=0,
                          module_users=("no-such-user-here", 65533))
        thread = threading.Thread(target=sub.run, daemon=True)
        thread.start()
        self.addCleanup(thread.join, 5)
        self.addCleanup(sub.stop)
        module.recv_message()  # its REGISTER
        module.sock.sendto(request(link.OP_COMMIT, full(1, 0), 9), ("127.0.0.1", sub.port))
        line = "refused: REQUEST from 127.0.0.1:%d: a socket of uid %d, not a module user" % (module.port, me)
        for _ in range(500):
            if line in lines:
                break
            threading.Event().wait(0.01)
        self.assertEqual(lines[0], "module user no-such-user-here unknown; skipped")
        self.assertIn(line, lines)
        self.assertEqual(handler.calls, [])
        self.assertEqual(zs.resolve_module_users(zs.DEFAULT_MODULE_USERS) >= {0}, True)

    def test_the_lookup_names_the_owner_of_the_socket_that_receives(self):
        diag = zs.SocketDiag()
        self.addCleanup(diag.close)
        a, b = (socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2))
        self.addCleanup(b.close)
        a.bind(("127.0.0.1", 0))
        b.bind(("127.0.0.1", 0))
        port = a.getsockname()[1]
        self.assertEqual(diag.owner("127.0.0.1", port, "127.0.0.1", b.getsockname()[1]), os.getuid())
        a.close()
        self.assertIs(diag.owner("127.0.0.1", port, "127.0.0.1", b.getsockname()[1]), False)

    def test_the_lookup_names_the_socket_a_datagram_on_loopback_reaches(self):
        # The fault guarded: asked with no interface, the lookup named the
        # first of two SO_REUSEADDR sockets on the port while the second,
        # bound to "lo", received every datagram sent there.
        diag = zs.SocketDiag()
        self.addCleanup(diag.close)
        for device_first in (False, True):
            with self.subTest(bound_to_lo="first" if device_first else "second"):
                sockets = []
                port = 0
                for device in ((b"lo", None) if device_first else (None, b"lo")):
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    self.addCleanup(s.close)
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    if device:
                        try:
                            s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device)
                        except OSError:
                            self.skipTest("SO_BINDTODEVICE refused here")
                    s.bind(("127.0.0.1", port))
                    port = s.getsockname()[1]
                    sockets.append(s)
                sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.addCleanup(sender.close)
                sender.bind(("127.0.0.1", 0))
                sender.sendto(b"x", ("127.0.0.1", port))
                ready, _, _ = select.select(sockets, [], [], 2)
                self.assertEqual(len(ready), 1)
                reached = ready[0]
                self.assertIs(reached, sockets[0] if device_first else sockets[1])
                got = diag.socket_of("127.0.0.1", port, "127.0.0.1", sender.getsockname()[1])
                self.assertEqual(got, (os.getuid(), os.fstat(reached.fileno()).st_ino))


if __name__ == "__main__":
    unittest.main()
