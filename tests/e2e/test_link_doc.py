"""docs/link.md against the code: its layout tables against the Python codec's
offsets and sizes, its code tables against the codec's constants, and its
worked examples replayed (the commands run, their output compared line for
line), each datagram decoded by the Python codec and by `zubx-probe decode`,
and each field-reading table against the bytes. A page that subagent
authors write code from must not drift from the link."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import zubx_harness as h
import zubx_link as link

DOC = os.path.join(h.SOURCE, "docs", "link.md")

# Sizes of the named fields, from the codec's limits.
FIELD_SIZES = {"command": 1, "padding": 3, "port": 4, "operation": 4, "oid": 4 * link.LINK_OID_MAX, "oid_len": 4,
               "int_value": 4, "data": link.LINK_DATA_MAX, "data_len": 4, "value_type": 4,
               "reg_name": link.LINK_NAME_SIZE, "reg_port": 4, "reg_submib": 4, "reg_pid": 4, "disc_submib": 4,
               "ack_submib": 4, "ack_port": 4, "ack_status": 4, "ack_reason": 4, "ack_features": 4,
               "ack_batch_max": 4, "ack_text": link.LINK_ACK_TEXT_SIZE}
HEAD_END = link.OFFSETS["operation"]  # the overlays start behind the 8-byte head


def read_doc():
    with open(DOC, encoding="utf-8") as f:
        return f.read()


def tables(text, header):
    """Rows (lists of cell texts) of every table whose header row starts with
    the cells `header`, in the order they appear."""
    found, rows, inside = [], None, False
    for line in text.splitlines() + [""]:
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else None
        if cells is None:
            if inside:
                found.append(rows)
            inside = False
            continue
        if not inside and cells[:len(header)] == header:
            inside, rows = True, []
        elif inside and not set(line.replace("|", "").strip()) <= set("-: "):
            rows.append(cells)
    return found


def field_name(cell):
    m = re.fullmatch(r"`([a-z_]+)`", cell)
    return m.group(1) if m else None


def console_blocks(text):
    """(commands, outputs) of every ```console block: each `$ ` line with the
    lines it prints."""
    blocks = []
    for body in re.findall(r"```console\n(.*?)```", text, re.S):
        steps = []
        for line in body.splitlines():
            if line.startswith("$ "):
                steps.append((line[2:], []))
            else:
                steps[-1][1].append(line)
        blocks.append(steps)
    return blocks


def od_bytes(lines):
    """The bytes an `od -A d -t x1` listing shows; '*' repeats the line before
    up to the next offset, and the last line holds the total length."""
    out, last = bytearray(), None
    pending_repeat = False
    for line in lines:
        if line == "*":
            pending_repeat = True
            continue
        parts = line.split()
        offset = int(parts[0], 10)
        if pending_repeat:
            while len(out) < offset:
                out += last
            pending_repeat = False
        if len(out) != offset:
            raise ValueError("od line at %d after %d bytes" % (offset, len(out)))
        last = bytes(int(p, 16) for p in parts[1:])
        out += last
    return bytes(out)


def spelled_bytes(cell):
    """'01 00 ff' or '00 × 300'."""
    m = re.fullmatch(r"([0-9a-f]{2}) × (\d+)", cell)
    if m:
        return bytes([int(m.group(1), 16)]) * int(m.group(2))
    return bytes(int(p, 16) for p in cell.split())


def probe_fragments(m):
    """What `zubx-probe decode` must say of a datagram, from the Python codec's
    reading of it."""
    oid = ".".join(str(c) for c in m.oid)
    if m.command == link.REGISTER:
        return ['REGISTER name="%s"' % m.reg_name, "port=%d" % m.reg_port, "submib=%d" % m.reg_submib,
                "pid=%d" % m.reg_pid]
    if m.command == link.DISCONNECT:
        return ["DISCONNECT submib=%d" % m.disc_submib]
    if m.command == link.REQUEST:
        return ["REQUEST port=%d %s %s" % (m.port, link.OPERATION_NAMES[m.operation], oid)]
    if m.command == link.RESPONSE and link.is_empty_answer(m):
        return ["RESPONSE empty answer"]
    if m.command == link.RESPONSE:
        return ["RESPONSE %s = " % oid]
    if m.command == link.SEND_TRAP:
        return ["SEND_TRAP notification %s" % oid]
    return [link.COMMAND_NAMES[m.command]]


class LayoutTables(unittest.TestCase):
    def test_offsets_and_sizes_match_the_codec(self):
        layouts = tables(read_doc(), ["Offset", "Size", "Field", "Type"])
        # The common layout, REGISTER and DISCONNECT, then one per extension datagram.
        self.assertGreaterEqual(len(layouts), 3, "common layout, REGISTER and DISCONNECT")
        seen = {}
        for rows in layouts:
            start = int(rows[0][0])
            with self.subTest(first_field=rows[0][2]):
                self.assertIn(start, (0, HEAD_END))
                at = start
                for offset, size, field, *_ in rows:
                    name = field_name(field)
                    self.assertEqual(int(offset), at, "%s does not follow the field before it" % field)
                    if name in FIELD_SIZES:
                        self.assertEqual(int(size), FIELD_SIZES[name], name)
                    if name in link.OFFSETS:
                        self.assertEqual(int(offset), link.OFFSETS[name], name)
                        seen[name] = int(offset)
                    at += int(size)
                self.assertEqual(at, link.LINK_MESSAGE_SIZE)
        self.assertEqual(sorted(seen), sorted(link.OFFSETS), "every field of the codec has its row")


def hex_example(text, name):
    """The 404 bytes of the hex block marked `<!-- hex: name -->`: lines of a
    decimal offset and hex bytes; bytes the block does not show are zero."""
    m = re.search(r"<!-- hex: %s -->\n```text\n(.*?)```" % re.escape(name), text, re.S)
    if m is None:
        raise AssertionError("docs/link.md has no hex example %r" % name)
    out = bytearray(link.LINK_MESSAGE_SIZE)
    for line in m.group(1).splitlines():
        offset, *cells = line.split()
        for i, cell in enumerate(cells):
            out[int(offset, 10) + i] = int(cell, 16)
    return bytes(out)


class HexExamples(unittest.TestCase):
    def test_register_ack(self):
        raw = hex_example(read_doc(), "register-ack-refused")
        self.assertEqual(raw, link.register_ack_message(22, 25376, link.LINK_ACK_REFUSED, 2,
                                                        text="zubXPeerUsers does not give uid 1000 subMIB 22"))
        m = link.unpack_message(raw)
        self.assertEqual((m.command, m.ack_submib, m.ack_port, m.ack_status, m.ack_reason),
                         (link.REGISTER_ACK, 22, 25376, link.LINK_ACK_REFUSED, 2))
        self.assertEqual(link.ACK_REASON_NAMES[m.ack_reason], "subMIB not allowed for this user")


class CodeTables(unittest.TestCase):
    def test_codes_match_the_codec(self):
        text = read_doc()
        named = {}
        for header in (["Code", "Name", "Direction"], ["Code", "Name", "Sent for"], ["Code", "Name", "`snmpd` type"]):
            found = tables(text, header)
            self.assertEqual(len(found), 1, header)
            for row in found[0]:
                name = row[1].strip("`")
                named[name] = int(re.match(r"\d+", row[0]).group(0))
        expected = {name: code for code, name in link.COMMAND_NAMES.items()}
        expected.update({"OP_" + name: code for code, name in link.OPERATION_NAMES.items()})
        expected.update({name: getattr(link, name) for name in dir(link) if name.startswith("VT_")
                         and isinstance(getattr(link, name), int)})
        self.assertEqual(named, expected)


class WorkedExamples(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="zubx-link-doc-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.env = dict(os.environ, PYTHONPATH=os.path.join(h.SOURCE, "python"),
                        PATH=h.BIN_DIR + os.pathsep + os.environ.get("PATH", ""))

    def run_step(self, command):
        r = subprocess.run(["bash", "-c", command], cwd=self.scratch, env=self.env, capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, "%s\n%s" % (command, r.stderr))
        return r.stdout.splitlines()

    def test_examples_replay_and_decode(self):
        text = read_doc()
        blocks = console_blocks(text)
        readings = tables(text, ["Offset", "Field", "Bytes", "Value"])
        self.assertGreaterEqual(len(blocks), 3, "REGISTER, GET and RESPONSE at least")
        self.assertGreaterEqual(len(readings), 3)
        commands = set()
        raws = []
        for steps in blocks:
            file_name = re.search(r"> (\S+\.bin)$", steps[0][0]).group(1)
            probe_line = None
            for command, shown in steps:
                with self.subTest(command=command):
                    self.assertEqual(self.run_step(command), shown)
                    if command.startswith("od "):
                        with open(os.path.join(self.scratch, file_name), "rb") as f:
                            self.assertEqual(od_bytes(shown), f.read())
                    if "zubx-probe decode" in command:
                        # One line a datagram; --datagram: one line a slot.
                        with open(os.path.join(self.scratch, file_name), "rb") as f:
                            slots = len(link.split_slots(f.read()))
                        self.assertEqual(len(shown), slots if "--datagram" in command else 1)
                        probe_line = shown[0]
            with open(os.path.join(self.scratch, file_name), "rb") as f:
                raw = f.read()
            # A datagram of several slots (a notification): its first slot.
            m = link.unpack_message(raw[:link.LINK_MESSAGE_SIZE])
            commands.add(m.command)
            raws.append(raw)
            with self.subTest(example=file_name):
                self.assertIsNotNone(probe_line, "each example is decoded by zubx-probe decode -")
                self.assertEqual(m.raw, raw[:link.LINK_MESSAGE_SIZE])
                for fragment in probe_fragments(m):
                    self.assertIn(fragment, probe_line)
        self.assertTrue({link.REGISTER, link.REQUEST, link.RESPONSE} <= commands)

        # The reading tables belong to the first examples, in order; the
        # slot-by-slot tables to the last ones, in order.
        slot_readings = tables(text, ["Slot", "Offset", "Field", "Bytes", "Value"])
        self.assertGreaterEqual(len(slot_readings), 2, "a notification and a refusal")
        pairs = [(raw, [[str(0)] + row for row in rows]) for raw, rows in zip(raws, readings)]
        pairs += list(zip(raws[-len(slot_readings):], slot_readings))
        for raw, rows in pairs:
            for slot, offset, field, spelled, _ in rows:
                with self.subTest(offset=offset, field=field):
                    expected = spelled_bytes(spelled)
                    self.assertEqual(raw[int(offset):int(offset) + len(expected)], expected)
                    name = field_name(field)
                    if name in link.OFFSETS:
                        self.assertEqual(int(offset) - int(slot) * link.LINK_MESSAGE_SIZE, link.OFFSETS[name])


if __name__ == "__main__":
    unittest.main()
