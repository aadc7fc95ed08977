"""zubx(7) against the module's log calls: every text the module hands to
snmp_log or PeerLog must appear in the manual's LOG LINES under the
section of its priority, and the manual must list no line the module no
longer writes. Operators filter snmpd's log by priority (Debian's -LOw hides
notices), so a line filed under the wrong priority misleads them as much
as a missing one.

The texts are read from the C++ sources of the module's folders: adjacent
string literals are joined across lines, a text passed by name is looked up
as a string constant, or, when it is a parameter, through the callers of
its function. Each conversion (%d, %2d, %zu, %s ...) matches an italic
placeholder of the manual or the literal text it stands for there ("500 ms"
for "%d ms").

Run this file directly to see what is missing or misfiled:
    python3 tests/unit/python/test_log_lines.py -v
"""

import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
# The folders compiled into libzubX64.so.1 (the core library and protocol).
MODULE_FOLDERS = ("protocol", "common", "trace", "link", "relay", "catalogue", "module")
MAN_PAGE = os.path.join("man", "zubx.7")

PRIORITIES = {"LOG_EMERG": 0, "LOG_ALERT": 1, "LOG_CRIT": 2, "LOG_ERR": 3,
              "LOG_WARNING": 4, "LOG_NOTICE": 5, "LOG_INFO": 6, "LOG_DEBUG": 7}
PRIORITY_NAMES = {0: "emergency", 1: "alert", 2: "critical", 3: "error",
                  4: "warning", 5: "notice", 6: "info", 7: "debug"}
# Where the priority and the text stand among each logger's arguments.
LOGGERS = {"snmp_log": (0, 1), "PeerLog": (1, 2)}

CONVERSION = re.compile(r"%(?:%|[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp])")
HOLE = "\x00"   # an italic placeholder of the manual


def priority_label(priority):
    return "Priority %d (%s)" % (priority, PRIORITY_NAMES.get(priority, "?"))


# ---------------------------------------------------------------- C++ side

def strip_comments(text):
    """The text with its comments blanked (newlines kept, so line numbers
    hold) and its string and character literals untouched."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_arguments(text, start):
    """The arguments of the call whose '(' is at `start`, split at the
    top-level commas, and the index just after its ')'; None when it does
    not close."""
    depth, args, begin, i, n = 0, [], start + 1, start, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(text[begin:i].strip())
                return args, i + 1
        elif c == "," and depth == 1:
            args.append(text[begin:i].strip())
            begin = i + 1
        i += 1
    return None


ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "?": "?", "a": "\a", "0": "\0"}
LITERALS = re.compile(r'\s*"((?:[^"\\]|\\.)*)"\s*', re.S)


def literal_text(expr):
    """The text of `expr` when it is nothing but adjacent string literals,
    else None."""
    pos, parts = 0, []
    while pos < len(expr):
        m = LITERALS.match(expr, pos)
        if not m:
            return None
        parts.append(re.sub(r"\\(x[0-9a-fA-F]{1,2}|.)",
                            lambda e: chr(int(e.group(1)[1:], 16)) if e.group(1)[0] == "x"
                            else ESCAPES.get(e.group(1), e.group(1)), m.group(1)))
        pos = m.end()
    return "".join(parts) if parts else None


def line_of(text, index):
    return text.count("\n", 0, index) + 1


def looks_like_parameters(args):
    """A declaration's list ("PeerLogKind kind, int priority, ...") rather
    than a call's."""
    return all(a == "..." or re.fullmatch(r"(?:[\w:<>]+\s+)*[\w:<>]+[\s\*&]+\w+(?:\[\w*\])?", a) for a in args)


class Sources:
    """The module's sources, comments blanked, by path."""

    def __init__(self, files):
        self.files = {path: strip_comments(text) for path, text in files.items()}

    def constant(self, name):
        """The text of the string constant `name` (`NAME[] = "...";`,
        `*NAME = "...";` or `#define NAME "..."`), or None."""
        strings = r'((?:"(?:[^"\\\n]|\\.)*"\s*)+)'
        pattern = re.compile(r"\b%s\s*(?:\[\s*\])?\s*=\s*%s;|#[ \t]*define[ \t]+%s[ \t]+%s" %
                             (re.escape(name), strings, re.escape(name), strings))
        for text in self.files.values():
            m = pattern.search(text)
            if m:
                return literal_text(m.group(1) or m.group(2))
        return None

    def enclosing_function(self, path, index):
        """(name, parameter names) of the function definition around
        `index`: the last definition that starts at the left margin."""
        text = self.files[path]
        best = None
        for m in re.finditer(r"^[A-Za-z_][\w:\s\*&<>,]*?\b(\w+)\s*\(", text[:index], re.M):
            got = split_arguments(text, m.end() - 1)
            if got is None:
                continue
            args, end = got
            if re.match(r"\s*(?:const\s*)?\{", text[end:]):
                best = (m.group(1), [re.findall(r"\w+", a)[-1] if re.findall(r"\w+", a) else "" for a in args])
        return best

    def calls(self, function):
        """(path, index, arguments) of every call of `function`."""
        found = []
        for path, text in self.files.items():
            for m in re.finditer(r"\b%s\s*\(" % re.escape(function), text):
                got = split_arguments(text, m.end() - 1)
                if got is not None and not looks_like_parameters(got[0]):
                    found.append((path, m.start(), got[0]))
        return found

    def texts(self, path, index, expr, depth=0):
        """Every text that `expr`, an argument at `index` of `path`, can
        carry: ([text...], None) or ([], why not)."""
        text = literal_text(expr)
        if text is not None:
            return [text], None
        if not re.fullmatch(r"\w+", expr):
            return [], "its text is the expression `%s`" % expr
        text = self.constant(expr)
        if text is not None:
            return [text], None
        function = self.enclosing_function(path, index)
        if depth < 4 and function is not None and expr in function[1]:
            position = function[1].index(expr)
            texts = []
            for call_path, call_index, args in self.calls(function[0]):
                if position < len(args):
                    more, why = self.texts(call_path, call_index, args[position], depth + 1)
                    if why:
                        return [], why
                    texts.extend(more)
            if texts:
                return texts, None
        return [], "its text `%s` is no string constant the test can find" % expr


def log_calls(files):
    """(path, line, priority, text) of every log call in {path: source};
    calls whose text cannot be read come back with the priority None and
    the reason as text."""
    sources = Sources(files)
    found = []
    for path in sorted(sources.files):
        text = sources.files[path]
        for m in re.finditer(r"\b(snmp_log|PeerLog)\s*\(", text):
            got = split_arguments(text, m.end() - 1)
            if got is None or looks_like_parameters(got[0]):
                continue
            args = got[0]
            at_priority, at_text = LOGGERS[m.group(1)]
            line = line_of(text, m.start())
            if len(args) <= at_text or args[at_priority] not in PRIORITIES:
                found.append((path, line, None, "the priority `%s` is no LOG_ constant" %
                              (args[at_priority] if len(args) > at_priority else "")))
                continue
            texts, why = sources.texts(path, m.start(), args[at_text])
            if why:
                found.append((path, line, None, why))
            for t in texts:
                found.append((path, line, PRIORITIES[args[at_priority]], t.strip()))
    return found


def module_sources(root=ROOT):
    files = {}
    for folder in MODULE_FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(dirpath, name)
                    with open(path, encoding="utf-8") as f:
                        files[os.path.relpath(path, root)] = f.read()
    return files


# ---------------------------------------------------------------- manual side

def troff_text(line):
    """The tag of a `.B` line as plain text, its italic runs as HOLE."""
    line = re.sub(r"^\.B\s+", "", line)
    if len(line) >= 2 and line[0] == line[-1] == '"':
        line = line[1:-1]
    line = line.replace("\\-", "-").replace("\\(lq", '"').replace("\\(rq", '"').replace("\\(dq", '"') \
               .replace("\\&", "").replace("\\e", "\\")
    out, italic = [], False
    for piece in re.split(r"(\\f[BIRP])", line):
        if re.fullmatch(r"\\f[BIRP]", piece):
            italic = piece == "\\fI"
        elif piece:
            if italic:
                if not out or out[-1] != HOLE:
                    out.append(HOLE)
            else:
                out.append(piece)
    return "".join(out).strip()


def man_entries(man):
    """(priority, text, line) of every tag (.TP or .TQ, then .B) in the
    LOG LINES section, under its `.SS Priority N` heading."""
    entries, in_section, priority, tag_next = [], False, None, False
    for number, line in enumerate(man.splitlines(), 1):
        if line.startswith(".SH"):
            in_section = line.strip() == ".SH LOG LINES"
            continue
        if not in_section:
            continue
        m = re.match(r"\.SS\s+\"?Priority\s+(\d+)", line)
        if m:
            priority = int(m.group(1))
        elif line.strip() in (".TP", ".TQ"):
            tag_next = True
        elif tag_next:
            tag_next = False
            if line.startswith(".B ") and priority is not None:
                entries.append((priority, troff_text(line), number))
    return entries


def pattern_of(fmt):
    """A regular expression for the manual's rendering of a format."""
    out, pos = [], 0
    for m in CONVERSION.finditer(fmt):
        out.append(re.escape(fmt[pos:m.start()]))
        out.append("%" if m.group() == "%%" else "(?:%s|[^%s]+?)" % (HOLE, HOLE))
        pos = m.end()
    out.append(re.escape(fmt[pos:]))
    return re.compile("".join(out), re.S)


def shown(text):
    return text.replace(HOLE, "<...>").replace("\n", "\\n")


def problems(calls, entries):
    """One sentence per fault: a text the manual lacks, one it files under
    another priority, a call whose text the test cannot read, and a manual
    line that no call writes."""
    faults, used = [], set()
    for path, line, priority, text in calls:
        where = "%s:%d" % (path, line)
        if priority is None:
            faults.append("unreadable: the log call at %s cannot be checked: %s" % (where, text))
            continue
        pattern = pattern_of(text)
        hits = [e for e in entries if pattern.fullmatch(e[1])]
        used.update(e[2] for e in hits)
        if any(e[0] == priority for e in hits):
            continue
        if hits:
            faults.append('misfiled: "%s" (%s) is logged at priority %d but zubx(7) lists it under %s '
                          "(man/zubx.7:%d); move it under %s" %
                          (shown(text), where, priority, " and ".join(sorted({priority_label(e[0]) for e in hits})),
                           hits[0][2], priority_label(priority)))
        else:
            faults.append('missing: "%s" (%s) is not in zubx(7); add it under %s' %
                          (shown(text), where, priority_label(priority)))
    for priority, text, number in entries:
        if number not in used:
            faults.append('stale: zubx(7) lists "%s" under %s (man/zubx.7:%d), but no log call of the module '
                          "writes it" % (shown(text), priority_label(priority), number))
    return faults


# ---------------------------------------------------------------- tests

class TheCheckItself(unittest.TestCase):
    """Small sources and manuals: the check must see the faults it exists
    for, or a clean run on the real tree proves nothing."""

    MAN = "\n".join([
        '.SH LOG LINES', '.SS Priority 5 (notice)',
        '.TP', r'.B zubX: subMIB \fIN\fB will be sent on port \fIP\fB to \fIname\fR', 'A subagent registered.',
        '.TP', r'.B zubX: Line \fIN\fB of \fIpath\fB is longer than 252 characters, skipped',
        '.SS Priority 3 (error)',
        '.TP', r'.B zubX: subagent on port \fIP\fB did not answer within 500 ms; not waiting on it for 500 ms',
        '.TQ', r'.B zubX: dropped datagram from \fIaddress\fB:\fIport\fB (not the link address)',
        '.SH FILES', '.TP', '.B zubX: not a log line',
    ])

    def faults(self, files, man=MAN):
        return problems(log_calls(files), man_entries(man))

    def test_texts_are_read_through_literals_constants_and_parameters(self):
        cases = [
            # a text split over lines, a width, a value the manual spells out
            ("PeerLog(PEER_LOG_REGISTER, LOG_NOTICE, \"zubX: subMIB %2d will be sent \"\n"
             "        \"on port %d to %s\\n\", a, b, c);", []),
            ('snmp_log(LOG_NOTICE, "zubX: Line %d of %s is longer than %d characters, skipped\\n", l, p, 252);', []),
            # a named constant in a header of its own
            ("snmp_log(LOG_ERR, NO_ANSWER, port, 500, 500);", []),
            # a parameter, whose texts come from the function's callers
            ("void Note(int port, const char *text) {\n    snmp_log(LOG_ERR, text, \"1.2.3.4\", port);\n}\n"
             "void Caller() { Note(1, DROPPED); }", []),
            # comments around the call and inside it are not its text
            ('/* snmp_log(LOG_ERR, "zubX: old"); */ snmp_log(LOG_ERR, // why\n'
             '    "zubX: dropped datagram from %s:%d (not the link address)\\n", a, b);', []),
        ]
        header = ('constexpr char NO_ANSWER[] =\n    "zubX: subagent on port %d did not answer within %d ms; "\n'
                  '    "not waiting on it for %d ms\\n";\n'
                  'constexpr char DROPPED[] = "zubX: dropped datagram from %s:%d (not the link address)\\n";\n')
        for source, expected in cases:
            with self.subTest(source=source):
                calls = log_calls({"link/x.cpp": source, "link/x.h": header})
                self.assertTrue(calls)
                got = [f for f in self.faults({"link/x.cpp": source, "link/x.h": header}) if not f.startswith("stale")]
                self.assertEqual(got, expected)

    def test_missing_misfiled_stale_and_unreadable_lines_are_named(self):
        source = "\n".join([
            'PeerLog(PEER_LOG_REFUSED, LOG_WARNING, "zubX: REGISTER for subMIB %d refused: full\\n", n);',
            'PeerLog(PEER_LOG_REGISTER, LOG_WARNING, "zubX: subMIB %d will be sent on port %d to %s\\n", a, b, c);',
            'snmp_log(LOG_ERR, "zubX: Line %d of %s is longer than %d characters, skipped\\n", l, p, 252);',
            "snmp_log(LOG_ERR, Pick(x), 1);",
            'snmp_log(level, "zubX: what level?\\n");',
            "int PeerLog(PeerLogKind kind, int priority, const char *format, ...);",
        ])
        self.assertEqual(self.faults({"link/y.cpp": source}), [
            'missing: "zubX: REGISTER for subMIB %d refused: full" (link/y.cpp:1) is not in zubx(7); '
            "add it under Priority 4 (warning)",
            'misfiled: "zubX: subMIB %d will be sent on port %d to %s" (link/y.cpp:2) is logged at priority 4 '
            "but zubx(7) lists it under Priority 5 (notice) (man/zubx.7:4); move it under Priority 4 (warning)",
            'misfiled: "zubX: Line %d of %s is longer than %d characters, skipped" (link/y.cpp:3) is logged at '
            "priority 3 but zubx(7) lists it under Priority 5 (notice) (man/zubx.7:7); "
            "move it under Priority 3 (error)",
            "unreadable: the log call at link/y.cpp:4 cannot be checked: its text is the expression `Pick(x)`",
            "unreadable: the log call at link/y.cpp:5 cannot be checked: the priority `level` is no LOG_ constant",
            'stale: zubx(7) lists "zubX: subagent on port <...> did not answer within 500 ms; not waiting on it '
            'for 500 ms" under Priority 3 (error) (man/zubx.7:10), but no log call of the module writes it',
            'stale: zubx(7) lists "zubX: dropped datagram from <...>:<...> (not the link address)" under '
            "Priority 3 (error) (man/zubx.7:12), but no log call of the module writes it",
        ])

    def test_a_placeholder_of_the_manual_stands_only_for_a_conversion(self):
        # "on port P" must not pass for a line whose port the code spells out.
        source = 'snmp_log(LOG_NOTICE, "zubX: subMIB %d will be sent on port 25376 to %s\\n", a, c);'
        self.assertEqual([f for f in self.faults({"link/z.cpp": source}) if not f.startswith("stale")], [
            'missing: "zubX: subMIB %d will be sent on port 25376 to %s" (link/z.cpp:1) is not in zubx(7); '
            "add it under Priority 5 (notice)"])


class TheModuleAndItsManual(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(ROOT, MAN_PAGE), encoding="utf-8") as f:
            cls.entries = man_entries(f.read())
        cls.calls = log_calls(module_sources())

    def test_the_sources_and_the_manual_were_read(self):
        # An empty reading on either side would make the checks below pass.
        self.assertGreater(len(self.calls), 40)
        self.assertGreater(len(self.entries), 40)
        self.assertEqual({e[0] for e in self.entries}, {3, 4, 5})

    def test_every_log_line_is_in_zubx7_under_its_priority(self):
        faults = [f for f in problems(self.calls, self.entries) if not f.startswith("stale")]
        if faults:
            self.fail("%d log lines of the module are not where zubx(7) LOG LINES should have them:\n%s" %
                      (len(faults), "\n".join(faults)))

    def test_zubx7_lists_no_line_the_module_does_not_write(self):
        faults = [f for f in problems(self.calls, self.entries) if f.startswith("stale")]
        if faults:
            self.fail("zubx(7) LOG LINES lists %d lines that the module does not write:\n%s" %
                      (len(faults), "\n".join(faults)))


if __name__ == "__main__":
    unittest.main()
