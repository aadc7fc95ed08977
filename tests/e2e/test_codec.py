"""The Python link codec (python/zubx_link.py), which the harness, the fuzz
seeds and Python subagents use, against the C++ codec as `zubx-probe decode`
reads it: the two must never disagree on a byte."""

import subprocess
import unittest

import zubx_harness as h

h.enter_namespace()


class PythonCodecAgainstProbe(unittest.TestCase):
    CASES = [
        (h.register_message("ref-22", 25376, 22, 4242), 'REGISTER name="ref-22" port=25376 submib=22 pid=4242'),
        (h.disconnect_message(23), "DISCONNECT submib=23"),
        (h.response_message("1.3.6.1.4.1.749.22.1.0", h.VT_INTEGER, int_value=-5),
         "RESPONSE 1.3.6.1.4.1.749.22.1.0 = INTEGER: -5"),
        (h.response_message("1.3.6.1.4.1.749.22.3.0", h.VT_COUNTER, int_value=-1),
         "RESPONSE 1.3.6.1.4.1.749.22.3.0 = Counter32: 4294967295"),
        (h.response_message("1.3.6.1.4.1.749.22.2.0", h.VT_STRING, data=b"hi"),
         'RESPONSE 1.3.6.1.4.1.749.22.2.0 = STRING: "hi"'),
        (h.response_message("1.3.6.1.4.1.749.22.6.0", h.VT_IPADDRESS, data=bytes([10, 1, 2, 3])),
         "RESPONSE 1.3.6.1.4.1.749.22.6.0 = IpAddress: 10.1.2.3"),
        (h.pack_message(command=h.REQUEST, port=25377, operation=h.OP_GETNEXT, oid="1.3.6.1.4.1.749.23"),
         "REQUEST port=25377 GETNEXT 1.3.6.1.4.1.749.23"),
        (h.pack_message(command=h.REQUEST, port=25376, operation=h.OP_UNDO, oid="1.3.6.1.4.1.749.22.1.0",
                        int_value=7, data_len=4), "REQUEST port=25376 UNDO 1.3.6.1.4.1.749.22.1.0"),
        (h.pack_message(command=h.COLD_START, port=25376), "COLD_START port=25376"),
        (h.EMPTY_RESPONSE, "RESPONSE"),
    ]

    def test_probe_decodes_what_python_packs(self):
        raw = b"".join(message for message, _ in self.CASES)
        r = subprocess.run([h.BIN("zubx-probe"), "decode", "-"], input=raw, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        lines = r.stdout.decode().splitlines()
        self.assertEqual(len(lines), len(self.CASES), r.stdout.decode())
        for (message, expected), line in zip(self.CASES, lines):
            with self.subTest(expected=expected):
                self.assertIn(expected, line)
                self.assertEqual(h.unpack_message(message).raw, message)

    def test_round_trip_of_every_field(self):
        m = h.unpack_message(h.pack_message(command=h.RESPONSE, oid=[1, 3, 0xFFFFFFFF], int_value=-2,
                                            data=b"\x01\x02", value_type=h.VT_INTEGER_DATA))
        self.assertEqual((m.command, m.oid, m.oid_len, m.int_value, m.uint_value, m.data, m.data_len, m.value_type),
                         (h.RESPONSE, [1, 3, 0xFFFFFFFF], 3, -2, 0xFFFFFFFE, b"\x01\x02", 2, h.VT_INTEGER_DATA))
        reg = h.unpack_message(h.register_message("n" * 90, 25380, -1, 7))
        self.assertEqual((reg.reg_name, reg.reg_port, reg.reg_submib, reg.reg_pid), ("n" * 83, 25380, -1, 7))


if __name__ == "__main__":
    unittest.main()
