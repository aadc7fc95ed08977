"""The value encodings of the Python link codec (python/zubx_link.py): write
values as the module puts them into a REQUEST, OID answers in snmpd's own
form, and the notification and refusal datagrams against the worked hex
examples of docs/link.md."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "python"))
import zubx_link as link  # noqa: E402

DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "docs", "link.md")


def doc_bytes(file_name):
    """The bytes the `od -A d -t x1 FILE` listing of docs/link.md shows."""
    with open(DOC, encoding="utf-8") as f:
        lines = f.read().splitlines()
    at = lines.index("$ od -A d -t x1 " + file_name) + 1
    out, last, repeat = bytearray(), b"", False
    for line in lines[at:]:
        if line.startswith("$ ") or line == "```":
            break
        if line == "*":
            repeat = True
            continue
        parts = line.split()
        while repeat and len(out) < int(parts[0]):
            out += last
        repeat = False
        last = bytes(int(p, 16) for p in parts[1:])
        out += last
    return bytes(out)


class WriteValues(unittest.TestCase):
    def test_fields_on_the_wire_as_the_module_writes_them(self):
        # (value written, int_value bits, data, data_len)
        cases = [
            (-7, 0xFFFFFFF9, b"\0\0\0\0", 4),
            (4000000000, 4000000000, b"\0\0\0\0", 4),
            ([1, 3, 0xFFFFFFFF], 0, b"\x01\0\0\0\x03\0\0\0\xff\xff\xff\xff", 12),
            (b"\xde\xad", 0, b"\xde\xad", 2),
            ("hi", 0, b"hi", 2),
            (b"", 0, b"", 0),
        ]
        for value, int_value, data, data_len in cases:
            with self.subTest(value=value):
                iv, d, n = link.write_value_fields(value)
                m = link.unpack_message(link.pack_message(command=link.REQUEST, operation=link.OP_RESERVE1,
                                                          oid="1.3.6.1.4.1.749.30.2.0", int_value=iv, data=d,
                                                          data_len=n))
                self.assertEqual((m.uint_value, m.data, m.data_len, m.value_type), (int_value, data, data_len, 0))
                self.assertEqual(m.data_raw[len(data):], bytes(link.LINK_DATA_MAX - len(data)))

    def test_each_decoder_takes_only_its_own_encoding(self):
        # (int_value, data, integer bits or None, OID components or None)
        cases = [
            (-1, b"\0\0\0\0", 0xFFFFFFFF, None),
            (5, b"\0\0\0\0", 5, None),
            (0, b"\0\0\0\0", 0, [0]),         # the same bytes are a valid one-component OID
            (0, b"\x01\0\0\0", None, [1]),    # an OID of one component is not an integer
            (0, b"abcd", None, [0x64636261]),  # four string bytes are neither an integer...
            (7, b"\x01\0\0\0", None, None),   # ...nor, with an int_value, an OID
            (0, b"\x01\0\0", None, None),     # not whole components
            (0, b"", None, None),             # no components
            (0, b"\0" * 8, None, [0, 0]),
        ]
        for int_value, data, bits, comps in cases:
            with self.subTest(int_value=int_value, data=data):
                self.assertEqual(link.decode_write_integer(int_value, data), bits)
                self.assertEqual(link.decode_write_oid(int_value, data), comps)

    def test_an_oid_value_of_64_components_fills_data(self):
        comps = list(range(64))
        iv, data, n = link.write_value_fields(comps)
        self.assertEqual(n, link.LINK_DATA_MAX)
        self.assertEqual(link.decode_write_oid(iv, data), comps)


class HostOidValues(unittest.TestCase):
    def test_eight_bytes_a_component_little_endian(self):
        self.assertEqual(link.host_oid_value("1.3.4294967295"), struct.pack("<3Q", 1, 3, 0xFFFFFFFF))
        self.assertEqual(link.host_oid_value([]), b"")
        self.assertEqual(len(link.host_oid_value([1] * 32)), link.LINK_DATA_MAX)

    def test_what_snmpd_could_not_take_is_refused(self):
        for comps in ([1] * 33, [1, -1], [1, 1 << 32]):
            with self.subTest(comps=len(comps)):
                with self.assertRaises(ValueError):
                    link.host_oid_value(comps)


CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "protocol", "answer_rules.cases")


def _oid(text):
    return [] if text == "-" else list(link.ENTERPRISE) + link.oid_components(text)


class AnswerRules(unittest.TestCase):
    """The Python port of the answer rules over the C++ rules' own table."""

    def test_each_case_of_the_shared_table_gets_its_verdict_and_reason(self):
        with open(CASES) as f:
            rows = [line.rstrip("\n").split(" | ") for line in f if line.strip() and not line.startswith("#")]
        self.assertGreaterEqual(len(rows), 30)
        for what, asked, oid, oid_len, value_type, int_value, data, data_len, verdict, reason in rows:
            with self.subTest(what):
                operation, question_oid = asked.split(" ")
                op = {name: code for code, name in link.OPERATION_NAMES.items()}[operation]
                question = link.unpack_message(link.pack_message(command=link.REQUEST, operation=op,
                                                                 oid=_oid(question_oid)))
                data = b"" if data == "-" else bytes.fromhex(data)
                answer = link.unpack_message(link.pack_message(
                    command=link.RESPONSE, oid=_oid(oid), oid_len=None if oid_len == "-" else int(oid_len),
                    value_type=int(value_type), int_value=int(int_value), data=data,
                    data_len=None if data_len == "-" else int(data_len)))
                got = link.check_answer(question, answer)
                self.assertEqual(link.ANSWER_VERDICT_NAMES[got], verdict)
                self.assertEqual(link.answer_verdict_reason(got, answer), reason)


class Notifications(unittest.TestCase):
    TRAP = "1.3.6.1.4.1.749.30.0.1"
    VARBIND = ("1.3.6.1.4.1.749.30.2.0", link.VT_INTEGER, 42, b"")

    def test_the_notification_of_the_documentation(self):
        doc = doc_bytes("notify.bin")
        self.assertEqual(link.notification_message(self.TRAP, [self.VARBIND]), doc)
        head, varbind = link.split_slots(doc)
        self.assertEqual((head.command, link.oid_text(head.oid)), (link.SEND_TRAP, "." + self.TRAP))
        self.assertEqual((varbind.command, link.oid_text(varbind.oid), varbind.value_type, varbind.int_value),
                         (link.SEND_TRAP, "." + self.VARBIND[0], link.VT_INTEGER, 42))
        self.assertIsNone(link.check_notification(doc, 30))

    def test_the_refusal_of_the_documentation(self):
        doc = doc_bytes("refusal.bin")
        self.assertEqual(link.refusal_message(link.WRONG_VALUE), doc)
        m = link.unpack_message(doc)
        self.assertTrue(link.is_empty_answer(m))
        self.assertEqual(m.int_value, 10)
        with self.assertRaises(ValueError):
            link.refusal_message(99)

    def test_what_the_module_drops_is_named_as_it_names_it(self):
        good = link.notification_message(self.TRAP, [self.VARBIND])
        # (what, datagram, submib, reason) with the module's own reasons
        cases = [
            ("another subMIB", good, 31, "notification OID 1.3.6.1.4.1.749.30.0.1 not under the sender's subMIB"),
            ("a partial slot", good + b"\0" * 10, 30, "datagram of 818 bytes, not whole 404-byte slots"),
            ("33 slots", link.notification_message(self.TRAP, [self.VARBIND] * 31) + good[404:], 30,
             "more than 32 slots"),
            ("a RESPONSE slot", good[:404] + bytes([link.RESPONSE]) + good[405:], 30,
             "slot 1: command 8, not SEND_TRAP"),
            ("outside the arc", link.notification_message(self.TRAP, [("1.3.6.1.2.1.1.5.0", link.VT_STRING, 0, b"x")]),
             30, "slot 1: OID 1.3.6.1.2.1.1.5.0 not under 1.3.6.1.4.1.749"),
            ("an IpAddress of 3 bytes",
             link.notification_message(self.TRAP, [(self.VARBIND[0], link.VT_IPADDRESS, 0, b"abc")]), 30,
             "slot 1: IpAddress of 3 bytes, not 4"),
            ("an INTEGER outside Integer32",
             link.notification_message(self.TRAP, [(self.VARBIND[0], link.VT_INTEGER_DATA, 0, struct.pack("<q", 1 << 31))]),
             30, "slot 1: INTEGER 2147483648 outside Integer32"),
        ]
        for what, raw, submib, reason in cases:
            with self.subTest(what=what):
                self.assertEqual(link.check_notification(raw, submib), reason)

    def test_register_announces_only_the_extensions_asked(self):
        # (batch_max, features asked, reg_features sent)
        cases = [(0, 0, 0), (0, link.LINK_FEATURE_NOTIFY, 2), (128, link.LINK_FEATURE_STATUS, 5), (0, 0xFF, 14)]
        for batch_max, features, sent in cases:
            with self.subTest(features=features):
                m = link.unpack_message(link.register_message("n", 25376, 30, 1, batch_max, features))
                self.assertEqual(m.reg_features, sent)
        self.assertEqual(link.register_message("n", 25376, 30, 1, 0, 0), link.register_message("n", 25376, 30, 1))


if __name__ == "__main__":
    unittest.main()
