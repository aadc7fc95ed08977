"""The value encodings of the Python link codec (python/zubx_link.py): write
values as the module puts them into a REQUEST, and OID answers in snmpd's
own form."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "python"))
import zubx_link as link  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
