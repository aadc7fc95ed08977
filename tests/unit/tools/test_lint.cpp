// zubx-lint, run as a program over small fixture files: each finding, the
// summary, the registration order of --list, the capacity, and the samples.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/tools/tool_process.h"

namespace {

// The directory comes in as a macro from the build. Lint hands it to RunTool as the second
// argument, and the bare fixture names in the tables resolve against it. That is why the expected
// findings begin with "clean.mibdef:1" and hold no path that depends on the checkout.
const std::string FIXTURES = ZUBX_LINT_FIXTURES;

// A private directory for files the test makes; removed with its files.
struct Scratch {
    // Held without a trailing slash. Write adds the slash itself, and the notification test does
    // the same when it builds paths beside its definition file.
    std::string dir;
    // Full paths, in the order written. The destructor removes just what is listed here, so a file
    // put into the directory by other means than Write would stay and keep the directory from
    // being removed.
    std::vector<std::string> files;
    Scratch() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/zubx-lint-test-XXXXXX";
        dir = mkdtemp(name) ? name : "";
    }
    // The files go first because rmdir removes only an empty directory. Results are ignored: a
    // path listed twice simply fails to unlink the second time.
    ~Scratch() {
        for (const auto &f : files) unlink(f.c_str());
        rmdir(dir.c_str());
    }
    // Returns the full path, ready to use as an argument. The stream is a temporary that closes at
    // the end of its statement, so the text is on disk before the path is handed out and a tool
    // run started next sees the whole file. Binary mode keeps the bytes as given, which matters
    // for tests about line ends and missing newlines.
    std::string Write(const std::string &name, const std::string &text) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        files.push_back(path);
        return path;
    }
};

// Takes the arguments by value because it puts the program's own path in front of them. The tool
// then runs against the fixture directory. A test that needs another directory has to call RunTool
// itself, as DoubleDashEndsTheOptions does.
ToolResult Lint(std::vector<std::string> args) {
    args.insert(args.begin(), ZUBX_LINT);
    return RunTool(args, FIXTURES);
}

// Builds the last line of a run that checks definitions. Summary(2, "subMIB 22: 2", 0, 1) gives
// "zubx-lint: 2 objects would be registered (subMIB 22: 2); 0 errors, 1 warning" and a newline. An
// empty per_submib drops the parentheses, as for a run that registers nothing. SettingsFindings
// reuses only the part from the semicolon on.
std::string Summary(int objects, const std::string &per_submib, int errors, int warnings) {
    // Only exactly 1 is singular, so zero reads "0 errors". The tool's output is compared byte for
    // byte, so this has to follow its wording.
    auto plural = [](int n, const char *word) {
        return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
    };
    return "zubx-lint: " + plural(objects, "object") + " would be registered" +
           (per_submib.empty() ? "" : " (" + per_submib + ")") + "; " + plural(errors, "error") + ", " +
           plural(warnings, "warning") + "\n";
}

// One run of the tool and its whole expected output. The role decides how the fixture reaches the
// command line: as the --primary file, as the one file a generated catalogue lists, as the
// --catalogue file itself, or as a plain FILE argument. The same content can draw different
// findings by role, since a catalogue and a definition file are read by different rules.
struct LintCase {
    // Relative to FIXTURES. Under LISTED this text also becomes the line of the generated
    // catalogue, so the tool reports the file under this same short name.
    const char *fixture;
    // FILES: the fixture as a FILE argument, after `before`.
    enum { PRIMARY, LISTED, CATALOGUE, FILES } role;
    // Compared as a whole, so a missing, extra or reordered line fails the row. The text also
    // yields the expected exit status: 2 if it holds an error, 1 if it holds only warnings, 0 if
    // it is empty.
    std::string findings;  // the diagnostic lines, in order
    std::string summary;
    // Only the FILES role passes these on; they may be options, further files or both. The empty
    // default lets the other rows leave the member out.
    std::vector<std::string> before = {};
};

// Starts with a space and ends with a newline because it is appended straight to the OID in a
// finding. The notification test uses it too, for its object at 22.3.0.
const std::string INSTANCE_TAIL =
    " ends in .0 and looks like an instance: the relay asks the subagent for the object after a "
    "variable's own OID, so a walk steps over it\n";

// Each row is a separate run, and the count by subMIB shows where a misread OID ends up. In
// full-oid.conf the OID 1.3.6.1.4.1.749.22.1 has 9 components, of which the first 7 are kept, and
// the conf format reads them below the enterprise arc. The object therefore starts with component
// 1 there and is counted under subMIB 1, not 22.
TEST(Lint, EachFindingIsReportedAtItsLine) {
    // The odd numbers in the findings follow from the widths. 4294967296 is 2^32, whose low 32
    // bits are 0. 2147483648 is 2^31, one above the largest signed 32-bit value; it turns negative
    // and, widened to 64 unsigned bits, reads as 2^64 - 2^31 = 18446744071562067968. In the same
    // way -1 reads as 2^64 - 1 = 18446744073709551615.
    const LintCase cases[] = {
        {"clean.mibdef", LintCase::PRIMARY, "", Summary(2, "subMIB 22: 2", 0, 0)},
        // The module's own subagent table lives there.
        {"status-arc.mibdef", LintCase::FILES,
         "status-arc.mibdef:1: error: 1.3.6.1.4.1.749.0.1.1.2.1 lies under the subagent table at "
         "1.3.6.1.4.1.749.0, which the module serves itself: the module refuses it\n",
         Summary(1, "subMIB 22: 1", 1, 0)},
        {"few-fields.mibdef", LintCase::PRIMARY,
         "few-fields.mibdef:1: warning: line skipped: 3 fields, the mibdef format needs 4\n",
         Summary(0, "", 0, 1)},
        {"unknown-type.mibdef", LintCase::PRIMARY,
         "unknown-type.mibdef:1: error: unknown type word 'Counter32' in a mibdef file: registered with type "
         "255; did you mean 'Counter'?\n",
         Summary(1, "subMIB 22: 1", 1, 0)},
        // A word of the other format points to its own row's word.
        {"unknown-type.conf", LintCase::LISTED,
         "unknown-type.conf:1: error: unknown type word 'DisplayString' in a conf file: registered with type "
         "255; did you mean 'STRING'?\n",
         Summary(1, "subMIB 22: 1", 1, 0)},
        {"tab.mibdef", LintCase::PRIMARY,
         "tab.mibdef:1: warning: tab inside a field: only spaces separate fields\n"
         "tab.mibdef:1: error: unknown type word 'INTEGER\\t' in a mibdef file: registered with type 255; "
         "did "
         "you mean 'INTEGER'?\n",
         Summary(1, "subMIB 22: 1", 1, 1)},
        {"crlf.conf", LintCase::LISTED,
         "crlf.conf:1: warning: line ends in CR LF: the carriage return is part of the last field\n"
         "crlf.conf:1: warning: access word 'READWRITE\\r' holds a carriage return or tab: the object is "
         "read-only\n",
         Summary(1, "subMIB 22: 1", 0, 2)},
        {"no-newline.mibdef", LintCase::PRIMARY,
         "no-newline.mibdef:1: error: last line has no newline: the module does not read this definition\n",
         Summary(0, "", 1, 0)},
        {"long-line.mibdef", LintCase::PRIMARY,
         "long-line.mibdef:1: error: line of 300 characters skipped: at most 252 fit\n",
         Summary(0, "", 1, 0)},
        {"long-oid.mibdef", LintCase::PRIMARY,
         "long-oid.mibdef:1: error: OID '22.1.2.3.4.5.6.7.8' has 9 components: the module keeps the first "
         "7\n",
         Summary(1, "subMIB 22: 1", 1, 0)},
        {"full-oid.conf", LintCase::LISTED,
         "full-oid.conf:1: error: OID '1.3.6.1.4.1.749.22.1' has 9 components: the module keeps the first 7 "
         "(the conf format takes the OID below 1.3.6.1.4.1.749 only)\n",
         Summary(1, "subMIB 1: 1", 1, 0)},
        {"arc-without-dot.mibdef", LintCase::PRIMARY,
         "arc-without-dot.mibdef:1: error: OID '1.3.6.1.4.1.749' without its trailing dot is read below the "
         "arc, as 1.3.6.1.4.1.749.1.3.6.1.4.1.749\n",
         Summary(1, "subMIB 1: 1", 1, 0)},
        {"outside-32-bits.mibdef", LintCase::PRIMARY,
         "outside-32-bits.mibdef:1: error: OID component '4294967296' is outside 32 signed bits: it reads as "
         "0\n"
         "outside-32-bits.mibdef:1: warning: 1.3.6.1.4.1.749.22.0" +
             INSTANCE_TAIL +
             "outside-32-bits.mibdef:2: error: OID component '2147483648' is outside 32 signed bits: it "
             "reads "
             "as 18446744071562067968\n",
         Summary(2, "subMIB 22: 2", 2, 1)},
        // A "#" line is what the module reads it as, in one finding, not as
        // a bad OID plus an unknown type word.
        {"not-a-number.conf", LintCase::LISTED,
         "not-a-number.conf:1: error: a number sign starts no comment here; the line reads as an object at "
         "1.3.6.1.4.1.749.0, under the subagent table at 1.3.6.1.4.1.749.0, and the module refuses it\n",
         Summary(0, "", 1, 0)},
        // In a mibdef file the "#" is the unused first field: the line is a
        // whole definition.
        {"hash.mibdef", LintCase::FILES,
         "hash.mibdef:1: error: a number sign starts no comment here; this line registers an object at "
         "1.3.6.1.4.1.749.22.1.0 (INTEGER, read-only)\n"
         "hash.mibdef:2: warning: a number sign starts no comment here; this line is skipped only because it "
         "has 3 fields, the mibdef format needs 4\n",
         Summary(1, "subMIB 22: 1", 1, 1)},
        // In a conf file the "#" is the OID field (0), the OID the type word.
        {"hash.conf", LintCase::FILES,
         "hash.conf:1: error: a number sign starts no comment here; the line reads as an object at "
         "1.3.6.1.4.1.749.0, under the subagent table at 1.3.6.1.4.1.749.0, and the module refuses it\n"
         "hash.conf:2: error: a number sign starts no comment here; the line reads as an object at "
         "1.3.6.1.4.1.749.0.3, under the subagent table at 1.3.6.1.4.1.749.0, and the module refuses it\n"
         "hash.conf:3: warning: a number sign starts no comment here; this line is skipped only because it "
         "has 1 field, the conf format needs 3\n",
         Summary(0, "", 2, 1)},
        {"cat-hash.conf", LintCase::CATALOGUE,
         "cat-hash.conf:1: error: listed file '# the demo files' does not open: No such file or directory (a "
         "number sign starts no comment here)\n",
         Summary(2, "subMIB 22: 2", 1, 0)},
        {"leading-dot.mibdef", LintCase::FILES,
         "leading-dot.mibdef:1: warning: OID '.22.1' starts with a dot: the module drops it and registers "
         "this line at 1.3.6.1.4.1.749.22.1\n"
         "leading-dot.mibdef:2: error: OID '.1.3.6.1.4.1.749.22.2' is written in full with a leading dot: "
         "the "
         "module registers this line at 1.3.6.1.4.1.749.1.3.6.1.4.1.749 (the mibdef format removes the "
         "prefix '1.3.6.1.4.1.749.' only at the very start: write '1.3.6.1.4.1.749.22.2' or '22.2')\n"
         // The doubled dot after the leading one is still named.
         "leading-dot.mibdef:3: warning: OID '.22..3' has an empty component (leading, trailing or doubled "
         "dot): it is dropped\n"
         "leading-dot.mibdef:3: warning: OID '.22..3' starts with a dot: the module drops it and registers "
         "this line at 1.3.6.1.4.1.749.22.3\n",
         Summary(3, "subMIB 1: 1, subMIB 22: 2", 1, 3)},
        {"leading-dot.conf", LintCase::FILES,
         "leading-dot.conf:1: error: OID '.1.3.6.1.4.1.749.22.2' is written in full with a leading dot: the "
         "module registers this line at 1.3.6.1.4.1.749.1.3.6.1.4.1.749 (the conf format takes the OID below "
         "1.3.6.1.4.1.749 only: write '22.2')\n",
         Summary(1, "subMIB 1: 1", 1, 0)},
        // 7490 only begins like 749.
        {"other-enterprise.mibdef", LintCase::FILES,
         "other-enterprise.mibdef:1: error: OID '1.3.6.1.4.1.9.22.1' lies under another enterprise, "
         "1.3.6.1.4.1.9: the module serves 1.3.6.1.4.1.749 only and registers this line at "
         "1.3.6.1.4.1.749.1.3.6.1.4.1.9\n"
         "other-enterprise.mibdef:2: error: OID '1.3.6.1.4.1.7490.1' lies under another enterprise, "
         "1.3.6.1.4.1.7490: the module serves 1.3.6.1.4.1.749 only and registers this line at "
         "1.3.6.1.4.1.749.1.3.6.1.4.1.7490\n",
         Summary(2, "subMIB 1: 2", 2, 0)},
        {"other-enterprise.conf", LintCase::FILES,
         "other-enterprise.conf:1: error: OID '1.3.6.1.4.1.2021.4' lies under another enterprise, "
         "1.3.6.1.4.1.2021: the module serves 1.3.6.1.4.1.749 only and registers this line at "
         "1.3.6.1.4.1.749.1.3.6.1.4.1.2021\n",
         Summary(1, "subMIB 1: 1", 1, 0)},
        {"components.mibdef", LintCase::PRIMARY,
         "components.mibdef:1: warning: OID '22..1' has an empty component (leading, trailing or doubled "
         "dot): "
         "it is dropped\n"
         "components.mibdef:2: warning: OID component '-1' is negative: it reads as 18446744073709551615\n",
         Summary(2, "subMIB 22: 2", 0, 2)},
        // Each piece verdict of the reader has its own wording; a number
        // cut to 32 bits behind trailing text is said by the reader's count.
        {"pieces.mibdef", LintCase::PRIMARY,
         "pieces.mibdef:1: error: OID component 'x' is not a number: it reads as 0\n"
         "pieces.mibdef:2: error: OID component '12abc' is not a plain number: it reads as 12\n"
         "pieces.mibdef:3: error: OID component '99999999999999999999x' is not a plain number: it reads as "
         "18446744073709551615\n"
         "pieces.mibdef:3: error: OID component outside 32 signed bits\n"
         "pieces.mibdef:4: error: OID component '#1' is not a number: it reads as 0 (a number sign starts no "
         "comment)\n",
         Summary(4, "subMIB 22: 4", 5, 0)},
        {"access-conf.conf", LintCase::LISTED,
         "access-conf.conf:1: warning: access word 'read-write' makes the object read-only in a conf file "
         "(writable: 'READWRITE')\n",
         Summary(1, "subMIB 22: 1", 0, 1)},
        {"access-mibdef.mibdef", LintCase::PRIMARY,
         "access-mibdef.mibdef:1: warning: access word 'READWRITE' makes the object read-only in a mibdef "
         "file "
         "(writable: 'read-write')\n",
         Summary(1, "subMIB 22: 1", 0, 1)},
        // An exact copy is skipped by the module as by the lint (it used to
        // make snmpd drop every object sorted after it); copies that differ in
        // trailing zeros are both registered.
        {"duplicates.mibdef", LintCase::PRIMARY,
         "duplicates.mibdef:3: error: duplicate OID 1.3.6.1.4.1.749.22.1: already defined at "
         "duplicates.mibdef:1; the module skips this line\n"
         "duplicates.mibdef:4: warning: 1.3.6.1.4.1.749.22.2.0" +
             INSTANCE_TAIL +
             "duplicates.mibdef:4: error: duplicate OID 1.3.6.1.4.1.749.22.2.0: already defined at "
             "duplicates.mibdef:2 as 1.3.6.1.4.1.749.22.2 (trailing zeros compare equal); both are registered, "
             "in no fixed order\n"
             // A third equal one names the first, not the second.
             "duplicates.mibdef:5: warning: 1.3.6.1.4.1.749.22.1.0.0" +
             INSTANCE_TAIL +
             "duplicates.mibdef:5: error: duplicate OID 1.3.6.1.4.1.749.22.1.0.0: already defined at "
             "duplicates.mibdef:1 as 1.3.6.1.4.1.749.22.1 (trailing zeros compare equal); both are registered, "
             "in no fixed order\n",
         Summary(4, "subMIB 22: 4", 3, 2)},
        // A word with a terminal escape in it reached the terminal raw.
        {"control.mibdef", LintCase::PRIMARY,
         "control.mibdef:1: error: unknown type word 'Int\\x1b[2Jeger' in a mibdef file: registered with type "
         "255; did you mean 'INTEGER'?\n",
         Summary(1, "subMIB 22: 1", 1, 0)},
        {"instance.mibdef", LintCase::PRIMARY,
         "instance.mibdef:1: warning: 1.3.6.1.4.1.749.22.1.0" + INSTANCE_TAIL,
         Summary(1, "subMIB 22: 1", 0, 1)},
        {"cat-missing.conf", LintCase::CATALOGUE,
         "cat-missing.conf:1: error: listed file 'missing.mibdef' does not open: No such file or directory\n"
         "cat-missing.conf:2: error: empty line names no file\n",
         Summary(0, "", 2, 0)},
        // Regression: a listed directory said "does not open: Success".
        {"cat-directory.conf", LintCase::CATALOGUE,
         "cat-directory.conf:1: error: listed file 'odd.conf.d' is a directory, not a definition file\n",
         Summary(0, "", 1, 0)},
        // A listed empty file is read and defines nothing; it used to pass
        // without a word.
        {"cat-empty.conf", LintCase::CATALOGUE,
         "cat-empty.conf:1: warning: listed file 'empty.mibdef' is empty: it defines no object\n",
         Summary(2, "subMIB 22: 2", 0, 1)},
        {"cat-blanks.conf", LintCase::CATALOGUE,
         "cat-blanks.conf:1: error: listed file 'clean.mibdef ' does not open: No such file or directory "
         "(without its trailing blanks it would)\n",
         Summary(0, "", 1, 0)},
        {"cat-crlf.conf", LintCase::CATALOGUE,
         "cat-crlf.conf:1: warning: line ends in CR LF: the carriage return is part of the path\n"
         "cat-crlf.conf:1: error: listed file 'clean.mibdef\\r' does not open: No such file or directory "
         "(without its trailing blanks it would)\n",
         Summary(0, "", 1, 1)},
        {"cat-no-newline.conf", LintCase::CATALOGUE,
         "cat-no-newline.conf:1: error: last line has no newline: the module does not use it\n",
         Summary(0, "", 1, 0)},
        {"cat-format.conf", LintCase::CATALOGUE,
         "cat-format.conf:1: warning: 'odd.conf.d/extra.mibdef' is read in the conf format: its path "
         "contains "
         "\".conf\" although it ends in .mibdef\n",
         Summary(1, "subMIB 23: 1", 0, 1)},
        {"cat-no-format.conf", LintCase::CATALOGUE,
         "cat-no-format.conf:1: warning: 'objects.txt' is not read: its path contains neither \".conf\" nor "
         "\".mibdef\"\n",
         Summary(0, "", 0, 1)},
        // Without the primary file the same legacy file is read.
        {"cat-legacy.conf", LintCase::CATALOGUE, "", Summary(1, "subMIB 22: 1", 0, 0)},
        // FILE arguments: the format from the path as the walk chooses it,
        // ".conf" anywhere first; --format overrides it.
        {"odd.conf.d/extra.mibdef", LintCase::FILES,
         "odd.conf.d/extra.mibdef: warning: read in the conf format: its path contains \".conf\" although it "
         "ends in .mibdef (--format chooses)\n",
         Summary(1, "subMIB 23: 1", 0, 1)},
        {"odd.conf.d/extra.mibdef",
         LintCase::FILES,
         "odd.conf.d/extra.mibdef:1: warning: line skipped: 3 fields, the mibdef format needs 4\n",
         Summary(0, "", 0, 1),
         {"--format", "mibdef"}},
        {"objects.txt", LintCase::FILES,
         "objects.txt: error: not read: its path contains neither \".conf\" nor \".mibdef\", so the format "
         "is not known (--format chooses)\n",
         Summary(0, "", 1, 0)},
        {"objects.txt", LintCase::FILES, "", Summary(1, "subMIB 24: 1", 0, 0), {"--format=mibdef"}},
        // Several files make one table, in the order given: the duplicate
        // names the first file's line.
        {"clean.mibdef",
         LintCase::FILES,
         "unknown-type.mibdef:1: error: unknown type word 'Counter32' in a mibdef file: registered with type "
         "255; did you mean 'Counter'?\n"
         "clean.mibdef:1: error: duplicate OID 1.3.6.1.4.1.749.22.1: already defined at "
         "unknown-type.mibdef:1; the module skips this line\n",
         Summary(2, "subMIB 22: 2", 2, 0),
         {"unknown-type.mibdef"}},
        // Named on the command line, an empty file, a directory and a
        // missing file are errors, in the order given; the rest is read.
        {"absent.mibdef",
         LintCase::FILES,
         "empty.mibdef: error: is empty: it defines no object\n"
         "odd.conf.d: error: is a directory, not a definition file\n"
         "absent.mibdef: error: cannot open: No such file or directory\n",
         Summary(2, "subMIB 22: 2", 3, 0),
         {"empty.mibdef", "odd.conf.d", "clean.mibdef"}},
        {"odd.conf.d", LintCase::PRIMARY, "odd.conf.d: error: is a directory, not a definition file\n",
         Summary(0, "", 1, 0)},
    };
    for (const auto &c : cases) {
        // The fixture alone does not tell rows apart: objects.txt and odd.conf.d/extra.mibdef each
        // appear once without and once with a --format option. The trace therefore adds the
        // arguments in front of it.
        std::string trace = c.fixture;
        for (const auto &arg : c.before) trace += " " + arg;
        SCOPED_TRACE(trace);
        // Made anew for each row and removed when the row ends, so no generated catalogue reaches
        // the next one. Only LISTED rows write into it.
        Scratch scratch;
        std::vector<std::string> args;
        // A row has one role, so exactly one of these four conditions holds and args is set once.
        if (c.role == LintCase::PRIMARY) args = {"--primary", c.fixture};
        if (c.role == LintCase::CATALOGUE) args = {"--catalogue", c.fixture};
        // The newline is needed, because the tool does not use a last catalogue line without one,
        // as the cat-no-newline.conf row shows. The catalogue lies in the scratch directory while
        // the name in it is relative to the fixtures. The findings still show the bare fixture
        // name, so the random scratch path stays out of the expected text.
        if (c.role == LintCase::LISTED)
            args = {"--catalogue", scratch.Write("catalogue.conf", std::string(c.fixture) + "\n")};
        // The fixture goes last. With unknown-type.mibdef in `before` and clean.mibdef as the
        // fixture, the first file claims 22.1 and the duplicate is reported against clean.mibdef.
        // Swapping the two would move the finding to the other file.
        if (c.role == LintCase::FILES) {
            args = c.before;
            args.push_back(c.fixture);
        }
        ToolResult r = Lint(args);
        // Findings first, summary last, and nothing else on standard output. What the tool wrote
        // to standard error is printed on a mismatch, since a usage error leaves standard output
        // empty and would otherwise be hard to recognise.
        EXPECT_EQ(r.out, c.findings + c.summary) << r.err;
        // The worst finding decides. tab.mibdef has a warning and an error and exits with 2,
        // crlf.conf has two warnings and exits with 1, clean.mibdef has none and exits with 0. The
        // search includes the colons on both sides, so it matches the severity label and not the
        // word "error" inside a message.
        int expected = c.findings.find(": error: ") != std::string::npos ? 2 : !c.findings.empty() ? 1 : 0;
        EXPECT_EQ(r.status, expected);
        // Findings belong on standard output even when they are errors; standard error is left for
        // usage problems.
        EXPECT_EQ(r.err, "");
    }
}

// The counterpart of the cat-legacy.conf row in the table above. There the catalogue stands alone
// and its legacy file gives one object; here both objects come from clean.mibdef and the legacy
// file adds only a warning.
TEST(Lint, LegacyFileIsPassedOverWhenThePrimaryOpens) {
    ToolResult r = Lint({"--primary", "clean.mibdef", "--catalogue", "cat-legacy.conf"});
    EXPECT_EQ(r.out,
              "cat-legacy.conf:1: warning: legacy file 'zubquillobjects.conf' is not read: the primary "
              "definition file exists\n" +
                  Summary(2, "subMIB 22: 2", 0, 1));
    // A warning with no error gives 1, even though the primary file itself has no finding.
    EXPECT_EQ(r.status, 1);
}

TEST(Lint, ListShowsTheRegistrationOrder) {
    Scratch scratch;
    std::string primary = scratch.Write("p.mibdef",
                                        "a 22.2 Gauge read-only\n"
                                        "b 22.1.5 DisplayString read-write\n"
                                        "c 3.7 Timeticks read-only\n"
                                        "d 22.-1 Counter read-only\n"
                                        "e 22.9 Bogus read-only\n");
    ToolResult r = Lint({"--list", "--primary", primary});
    std::istringstream lines(r.out);
    std::vector<std::string> rows;
    // Keeps the rows of the list only. Findings start with the path of the file and the summary
    // with "zubx-lint: ", so neither passes the prefix check.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("1.3.6", 0) == 0) rows.push_back(line);
    // The fixed columns take 70 characters, which leaves 89 for the path, the colon and the line
    // number. The scratch path with its line number needs 37, so nothing is cut off. A much longer
    // file name would be truncated by snprintf and the comparison would then fail.
    char expected[5][160];
    // In listing order: OID, type as the list prints it, access, and the line that defined the
    // object. The printed type is not always the word in the file: Gauge becomes Gauge32,
    // DisplayString becomes OCTET STRING and Timeticks becomes TimeTicks.
    const char *table[5][4] = {{"1.3.6.1.4.1.749.3.7", "TimeTicks", "read-only", "3"},
                               {"1.3.6.1.4.1.749.22.1.5", "OCTET STRING", "read-write", "2"},
                               {"1.3.6.1.4.1.749.22.2", "Gauge32", "read-only", "1"},
                               {"1.3.6.1.4.1.749.22.9", "unknown(255)", "read-only", "5"},
                               {"1.3.6.1.4.1.749.22.18446744073709551615", "Counter32", "read-only", "4"}};
    // Has to stop the test on a mismatch, because the loop below indexes rows 0 to 4 without a
    // further check.
    ASSERT_EQ(rows.size(), 5u) << r.out;
    for (int i = 0; i < 5; i++) {
        // The widths must match the tool's own columns exactly. The longest OID here has 39
        // characters, so it fits its column of 40 and the columns after it stay aligned.
        snprintf(expected[i], sizeof expected[i], "%-40s %-17s %-10s %s:%s", table[i][0], table[i][1],
                 table[i][2], primary.c_str(), table[i][3]);
        EXPECT_EQ(rows[static_cast<size_t>(i)], expected[i]);
    }
    // Searched for rather than compared, since the list and the findings precede it. The one error
    // is the type word Bogus and the one warning is the negative component.
    EXPECT_NE(r.out.find(Summary(5, "subMIB 3: 1, subMIB 22: 4", 1, 1)), std::string::npos) << r.out;
}

TEST(Lint, CapacityEndsTheReadingAtTheLastObjectThatFits) {
    Scratch scratch;
    std::string lines;
    // Gives 22.1 to 22.4097, all distinct and free of instance endings, so that the full table is
    // the only finding.
    for (int i = 1; i <= 4097; i++) lines += "o 22." + std::to_string(i) + " INTEGER read-only\n";
    std::string primary = scratch.Write("full.mibdef", lines);
    // Empty on purpose of the comparison: it adds no object and no finding, so its mere presence
    // accounts for the different message.
    std::string catalogue = scratch.Write("catalogue.conf", "");
    // The tail is the only part of the output that differs between the two runs; it also names the
    // row in a failure.
    const struct {
        std::vector<std::string> args;
        const char *tail;
    } cases[] = {
        {{"--primary", primary, "--catalogue", catalogue}, " (snmpd logs the capacity notice)"},
        {{"--primary", primary}, " (without a catalogue file snmpd logs nothing)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tail);
        ToolResult r = Lint(c.args);
        // The equality also rules out a second finding for the definition that did not fit. The
        // summary counts 4096 objects and one error.
        EXPECT_EQ(r.out, primary +
                             ":4096: error: the table is full with 4096 objects: no definition after this "
                             "one is read" +
                             c.tail + "\n" + Summary(4096, "subMIB 22: 4096", 1, 0));
        EXPECT_EQ(r.status, 2);
    }
}

TEST(Lint, SamplesAreClean) {
    // The sample catalogue names its files where they are installed; point
    // its lines at the copies in samples/.
    std::ifstream sample(std::string(ZUBX_SAMPLES) + "/zubobjects.conf");
    // Stops here if the sample is missing. Otherwise the loop would read no line, the catalogue
    // would be empty, and the checks could pass without the listed samples having been looked at.
    ASSERT_TRUE(sample.good());
    Scratch scratch;
    std::string catalogue;
    // Keeps what follows the last slash, so "/some/dir/x.conf" becomes x.conf in the samples
    // directory. For a line without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps
    // the whole line. getline removes the newline, so it is added again for the tool to accept the
    // last line.
    for (std::string line; std::getline(sample, line);)
        catalogue += std::string(ZUBX_SAMPLES) + "/" + line.substr(line.rfind('/') + 1) + "\n";
    // Only the catalogue is rewritten. The primary definitions are read straight from the samples
    // directory.
    ToolResult r = Lint({"--primary", std::string(ZUBX_SAMPLES) + "/zubobjects.mibdef", "--catalogue",
                         scratch.Write("zubobjects.conf", catalogue)});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(": warning: "), std::string::npos) << r.out;
    // The number of objects is left open, so samples can gain definitions without a change here.
    // The space before the first 0 matters: without it, "10 errors" would match as well.
    EXPECT_NE(r.out.find(" 0 errors, 0 warnings"), std::string::npos) << r.out;
}

// Notification declarations, in the companion of the definition file: each
// refusal at its line, in the order the lines come. The definitions give
// names (mibdef), an object without one (conf) and an instance (22.3.0).
TEST(Lint, NotificationDeclarationsAreRefusedWithTheirReason) {
    const std::string objects = "1.3.6.1.4.1.749.22.";
    // One line of the notifications file and what is said about it, without the "path:line: " in
    // front, which the loop adds.
    struct Case {
        const char *line;
        // "DIR/" stands for the scratch directory, whose name is known only at run time; it is
        // filled in just before the comparison.
        const char *finding;  // "" for a declaration that passes
    };
    const Case cases[] = {
        {"demoAlarm 22.0.1 demoLevel,22.3,23.1 The level passed its bound.", ""},
        {"# a comment, and a blank line next", ""},
        {"", ""},
        {"hello 1.3.6.1.4.1.749.22.0.9 -", ""},
        {"DemoAlarm2 22.0.2 -", "error: notification name 'DemoAlarm2' is no SMI descriptor (it starts with a capital)"},
        {"demo_alarm 22.0.3 -", "error: notification name 'demo_alarm' is no SMI descriptor (it holds an underscore)"},
        {"demolevel 22.0.4 -",
         "error: notification name 'demolevel' is the name of the object 1.3.6.1.4.1.749.22.8 defined at "
         "DIR/notify.mibdef:1 (SMI compares names ignoring case)"},
        {"demoAlarm 22.0.5 -",
         "error: notification name 'demoAlarm' is declared already at DIR/notify.notifications:1 (SMI "
         "compares names ignoring case)"},
        {"elsewhere .1.3.6.1.2.1.0.1 -",
         "error: notification OID '.1.3.6.1.2.1.0.1' lies outside the enterprise arc 1.3.6.1.4.1.749"},
        {"fullElsewhere 1.3.6.1.2.1.0.1 -",
         "error: notification OID '1.3.6.1.2.1.0.1' lies outside the enterprise arc 1.3.6.1.4.1.749"},
        {"arcItself 1.3.6.1.4.1.749 -",
         "error: notification OID '1.3.6.1.4.1.749' is the enterprise arc itself: a notification lies under a "
         "subMIB"},
        {"status 0.0.1 -",
         "error: 1.3.6.1.4.1.749.0.0.1 lies under the subagent table at 1.3.6.1.4.1.749.0, which the module "
         "serves itself: no subagent may send it"},
        {"flat 22.11 -",
         "error: 1.3.6.1.4.1.749.22.11 is not of the form 1.3.6.1.4.1.749.22.0.N (N from 1): a notification "
         "sits under the 0 node of its subMIB, or of a node below it, so that it maps to an SNMPv1 trap and "
         "back (RFC 3584 2.1.2)"},
        {"onObject 22.8.0.1 -",
         "error: 1.3.6.1.4.1.749.22.8.0.1 lies under the object 1.3.6.1.4.1.749.22.8 defined at "
         "DIR/notify.mibdef:1: an SMI object has nothing below it but its instance"},
        {"sameOid 22.0.1 -", "error: 1.3.6.1.4.1.749.22.0.1 is declared already at DIR/notify.notifications:1"},
        {"noSuch 22.0.6 demoLevel,demoNothing",
         "error: OBJECTS entry 'demoNothing' names no object of the definitions"},
        {"noSuchOid 22.0.7 22.9", "error: OBJECTS entry '22.9' names no object of the definitions"},
        {"badOid 22.x.1 -", "error: notification OID '22.x.1' is no dotted OID of numbers of at most 32 bits"},
        {"short 22.0.8",
         "error: notification declaration of 2 fields: it needs a name, an OID and its objects ('-' for "
         "none), then a description if you like"},
    };
    Scratch scratch;
    std::string mibdef = scratch.Write("notify.mibdef",
                                       "demoLevel 22.8 INTEGER read-write\n"
                                       "demoCount 22.3.0 Counter read-only\n"
                                       "demoOther 22.0.12.5 INTEGER read-only\n");
    // Definitions in the conf format carry no name, so the first declaration can refer to this
    // object only by its OID, 23.1. The .conf in the file name is what selects the format.
    std::string conf = scratch.Write("notify23.conf", "23.1 INTEGER READONLY\n");
    std::string text, expected;
    int line = 0, errors = 0;
    for (const Case &c : cases) {
        text += std::string(c.line) + "\n";
        // Counted before passing rows are skipped, so that the numbers stay those of the file and
        // not of the findings.
        line++;
        if (*c.finding == '\0') continue;
        expected += scratch.dir + "/notify.notifications:" + std::to_string(line) + ": " + c.finding + "\n";
        errors++;
    }
    // The object below 22.0.12 lies under the notification at it.
    text += "aboveObject 22.0.12 -\n";
    expected += scratch.dir + "/notify.notifications:" + std::to_string(++line) +
                ": error: the object 1.3.6.1.4.1.749.22.0.12.5 defined at DIR/notify.mibdef:3 lies under the "
                "notification 1.3.6.1.4.1.749.22.0.12\n";
    errors++;
    // The conf object 23.1 is another subMIB's: a warning, not a refusal.
    expected.insert(0, scratch.dir + "/notify.notifications:1: warning: OBJECTS entry '23.1' is of subMIB 23: "
                                     "the module passes it on only from a subagent whose port registered subMIB "
                                     "23 as well as 22\n");
    // Written only now because the text had to be complete, and before the first run, which looks
    // for the file beside notify.mibdef.
    scratch.Write("notify.notifications", text);

    ToolResult r = Lint({mibdef, conf});
    std::string want = expected;
    // Replaces the three letters and leaves the slash, so "DIR/notify.mibdef:1" becomes the full
    // scratch path. Several findings hold the mark, so the search starts again until none is left.
    for (size_t at; (at = want.find("DIR/")) != std::string::npos;) want.replace(at, 3, scratch.dir);
    // The instance 22.3.0 of the definitions draws its own warning first.
    std::string instance = mibdef + ":2: warning: " + objects + "3.0" + INSTANCE_TAIL;
    // The summary has an extra item for notifications, so Summary does not fit and the line is
    // written out. Sixteen of the eighteen declarations draw an error, yet 13 count as declared:
    // an error does not by itself take a declaration out of the count.
    EXPECT_EQ(r.out, instance + want +
                         "zubx-lint: 4 objects would be registered (subMIB 22: 3, subMIB 23: 1), 13 notifications "
                         "declared; " +
                         std::to_string(errors) + " errors, 2 warnings\n");
    EXPECT_EQ(r.status, 2);

    // Named on the command line as well, the file is read once.
    ToolResult named = Lint({mibdef, conf, scratch.dir + "/notify.notifications"});
    EXPECT_EQ(named.out, r.out);
}

// Two kinds of failure share the exit status 2. A file that cannot be opened is a finding on
// standard output, followed by a summary; an unknown option is reported on standard error.
TEST(Lint, ExplicitFilesThatDoNotOpenAreErrors) {
    ToolResult r = Lint({"--primary", "absent.mibdef"});
    EXPECT_EQ(r.out, "absent.mibdef: error: cannot open: No such file or directory\n" + Summary(0, "", 1, 0));
    EXPECT_EQ(r.status, 2);
    ToolResult usage = Lint({"--bogus"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("unknown argument '--bogus'"), std::string::npos);
}

TEST(Lint, OptionValuesMayFollowAnEqualsSign) {
    // Element 0 is the joined spelling and element 1 the separate one. The two runs are compared
    // with each other and not with fixed text, so these rows do not depend on what the fixtures
    // say.
    const std::vector<std::string> pairs[][2] = {
        {{"--primary=duplicates.mibdef", "--list"}, {"--primary", "duplicates.mibdef", "--list"}},
        {{"--catalogue=cat-format.conf"}, {"--catalogue", "cat-format.conf"}},
        {{"--format=mibdef", "objects.txt"}, {"--format", "mibdef", "objects.txt"}},
        {{"--settings=settings-misspelt.zubconf"}, {"--settings", "settings-misspelt.zubconf"}},
    };
    for (const auto &pair : pairs) {
        SCOPED_TRACE(pair[0][0]);
        ToolResult joined = Lint(pair[0]);
        ToolResult apart = Lint(pair[1]);
        EXPECT_EQ(joined.out, apart.out);
        EXPECT_EQ(joined.status, apart.status);
        // Two runs that both fail with a usage error could also agree with each other. Requiring
        // the summary prefix on standard output shows that the arguments were accepted and a check
        // was made.
        EXPECT_NE(joined.out.find("zubx-lint: "), std::string::npos) << joined.err;
        EXPECT_EQ(joined.err, "");
    }
}

// A usage error exits with 2, the same status as a finding of severity error. What sets it apart
// is an empty standard output, so no file was reported on, and one problem line with a hint on
// standard error.
TEST(Lint, UsageErrorsNameTheArgument) {
    // The "given twice" rows mix the joined and the separate spelling and may repeat the same
    // value: both count as the same option, and equal values are no excuse. In "--catalogue=" an
    // empty value counts as a missing one.
    const struct {
        std::vector<std::string> args;
        const char *problem;
    } cases[] = {
        {{"--list", "--list"}, "--list given twice"},
        {{"--primary=clean.mibdef", "--primary", "clean.mibdef"}, "--primary given twice"},
        {{"--settings", "--settings=settings-clean.zubconf"}, "--settings given twice"},
        {{"--format", "conf", "--format=conf", "hash.conf"}, "--format given twice"},
        {{"--primary"}, "--primary needs a FILE"},
        {{"--catalogue="}, "--catalogue needs a FILE"},
        {{"--list=yes"}, "--list takes no value"},
        {{"--format", "xml", "hash.conf"}, "--format takes mibdef or conf, not 'xml'"},
        {{"--format=conf"}, "--format applies to FILE arguments only"},
        {{"hash.conf", "--primary", "clean.mibdef"}, "FILE arguments do not combine with --primary"},
        {{"--settings", "--list"},
         "--settings checks the settings file only: it does not combine with --list"},
        {{"--settings", "settings-clean.zubconf", "hash.conf"},
         "--settings checks the settings file only: it does not combine with FILE arguments"},
        {{"--bogus=1"}, "unknown argument '--bogus=1'"},
        {{"-x"}, "unknown argument '-x'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.problem);
        ToolResult r = Lint(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // An exact comparison, so only one problem is named per run even where the arguments could
        // be faulted in more ways. The problem text holds neither the program name nor the hint,
        // which are the same for each row.
        EXPECT_EQ(r.err, std::string("zubx-lint: ") + c.problem + "\nTry 'zubx-lint --help'.\n");
    }
}

TEST(Lint, DoubleDashEndsTheOptions) {
    Scratch scratch;
    std::string path = scratch.Write("-odd.mibdef", "a 22.1 INTEGER read-only\n");
    // The argument has to begin with a dash, which a full scratch path does not. The tool is
    // therefore run in the scratch directory and given the bare name. Without "--" it would be
    // taken for an option, as "-x" is in the usage test.
    ToolResult r = RunTool({ZUBX_LINT, "--", "-odd.mibdef"}, scratch.dir);
    EXPECT_EQ(r.out, Summary(1, "subMIB 22: 1", 0, 0)) << r.err;
    EXPECT_EQ(r.status, 0);
}

TEST(Lint, VersionAndHelp) {
    ToolResult version = Lint({"--version"});
    // The version comes from the build, so a new release needs no change here.
    EXPECT_EQ(version.out, std::string("zubx-lint ") + ZUBX_PROJECT_VERSION + "\n");
    EXPECT_EQ(version.status, 0);
    ToolResult help = Lint({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so this is a test of the prefix.
    EXPECT_EQ(help.out.rfind("Usage: zubx-lint", 0), 0u) << help.out;
    for (const char *option : {"--primary", "--catalogue", "--format", "--list", "--settings", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// The settings file as the settings library reads it; value checks go
// through the library itself. The interface and user rows depend on the
// host having "lo" and "root" and lacking the other names.
TEST(Lint, SettingsFindings) {
    // Two summary items joined as the tool prints them, for the rows in which neither setting has
    // a usable value.
    const std::string DEFAULTS = "zubXSocketBase 25375 (default), zubXSocketIf 127.0.0.1 (default)";
    // The zubXPeerUsers rows depend on the order of items. In
    // "00000000001,65534:30,31,65534:30,33" the first number stands before any subMIB list and is
    // taken as a uid, while 31 and 33 follow a list and are refused. The summary repeats the
    // setting as written, refused items included.
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *environment;  // ZUBCONF_FILE, null: unset
        // The error and warning counts of the summary are taken from this text, so a row does not
        // state them again.
        std::string findings;
        std::string summary;  // before the counts
        int status;
        // Rows that end at the status get this default. Only "wait bound" replaces it, with 2000;
        // the out-of-range row keeps it, because a refused value leaves 500 in effect.
        std::string wait = "zubXWaitMs 500 (default)";  // the summary's last item
    } cases[] = {
        {"clean",
         {"--settings", "settings-clean.zubconf"},
         nullptr,
         "",
         "settings settings-clean.zubconf: zubXSocketBase 30000, zubXSocketIf 127.0.0.1, zubXPeerUsers "
         "root,0",
         0},
        {"the file ZUBCONF_FILE names",
         {"--settings"},
         "settings-clean.zubconf",
         "",
         "settings settings-clean.zubconf: zubXSocketBase 30000, zubXSocketIf 127.0.0.1, zubXPeerUsers "
         "root,0",
         0},
        {"a FILE given wins over ZUBCONF_FILE",
         {"--settings", "settings-clean.zubconf"},
         "absent.zubconf",
         "",
         "settings settings-clean.zubconf: zubXSocketBase 30000, zubXSocketIf 127.0.0.1, zubXPeerUsers "
         "root,0",
         0},
        {"ZUBCONF_FILE names a missing file",
         {"--settings"},
         "absent.zubconf",
         "absent.zubconf: error: cannot open: No such file or directory; ZUBCONF_FILE names it, so every "
         "setting is its default\n",
         "settings absent.zubconf: " + DEFAULTS + ", zubXPeerUsers not set",
         2},
        {"a directory",
         {"--settings", "odd.conf.d"},
         nullptr,
         "odd.conf.d: error: is a directory: the settings library reads nothing from it, so every setting is "
         "its default\n",
         "settings odd.conf.d: " + DEFAULTS + ", zubXPeerUsers not set",
         2},
        // A misspelling is an error when the setting meant is lost.
        {"misspelt keys",
         {"--settings", "settings-misspelt.zubconf"},
         nullptr,
         "settings-misspelt.zubconf:1: error: unknown key 'zubXSocketbase': did you mean 'zubXSocketBase'? "
         "(keys are case-sensitive); zubXSocketBase keeps its default 25375\n"
         "settings-misspelt.zubconf:2: warning: unknown key 'zubXSockIf': did you mean 'zubXSocketIf'?\n"
         "settings-misspelt.zubconf:4: error: unknown key 'zubXPeerUser': did you mean 'zubXPeerUsers'?; "
         "zubXPeerUsers stays not set\n"
         "settings-misspelt.zubconf:5: warning: unknown key 'other.key': the module reads only "
         "zubXSocketBase, zubXSocketIf, zubXPeerUsers and zubXWaitMs\n",
         "settings settings-misspelt.zubconf: zubXSocketBase 25375 (default), zubXSocketIf 127.0.0.1, "
         "zubXPeerUsers not set",
         2},
        // The first line naming a key decides, a bad one too.
        {"bad port",
         {"--settings", "settings-bad-port.zubconf"},
         nullptr,
         "settings-bad-port.zubconf:1: error: zubXSocketBase: '70000' is not a port number from 1 to 65535: "
         "the default 25375 is used\n"
         "settings-bad-port.zubconf:2: warning: zubXSocketBase is set again: line 1 decides, this line is "
         "not "
         "read\n",
         "settings settings-bad-port.zubconf: " + DEFAULTS.substr(0, DEFAULTS.find(',')) +
             ", zubXSocketIf 127.0.0.1 (default), zubXPeerUsers not set",
         2},
        {"base+18 above 65535",
         {"--settings", "settings-port-room.zubconf"},
         nullptr,
         "settings-port-room.zubconf:1: error: zubXSocketBase: 65518 leaves no room for the subagent ports: "
         "base+18 is 65536, above 65535; the module refuses it and uses the default 25375\n",
         "settings settings-port-room.zubconf: " + DEFAULTS + ", zubXPeerUsers not set",
         2},
        {"base+18 at 65535",
         {"--settings", "settings-port-edge.zubconf"},
         nullptr,
         "",
         "settings settings-port-edge.zubconf: zubXSocketBase 65517, zubXSocketIf 127.0.0.1 (default), "
         "zubXPeerUsers not set",
         0},
        {"broadcast address",
         {"--settings", "settings-broadcast.zubconf"},
         nullptr,
         "settings-broadcast.zubconf:1: error: zubXSocketIf: 255.255.255.255 is the broadcast address: the "
         "module refuses it and uses the default 127.0.0.1\n",
         "settings settings-broadcast.zubconf: " + DEFAULTS + ", zubXPeerUsers not set",
         2},
        {"multicast address",
         {"--settings", "settings-multicast.zubconf"},
         nullptr,
         "settings-multicast.zubconf:1: error: zubXSocketIf: 224.0.0.9 is a multicast address: the module "
         "refuses it and uses the default 127.0.0.1\n",
         "settings settings-multicast.zubconf: " + DEFAULTS + ", zubXPeerUsers not set",
         2},
        {"interface name",
         {"--settings", "settings-interface.zubconf"},
         nullptr,
         "",
         "settings settings-interface.zubconf: zubXSocketBase 25375 (default), zubXSocketIf lo (127.0.0.1), "
         "zubXPeerUsers any",
         0},
        // The items name the subMIBs a user may register; each bad one is
        // told apart, and the module drops just that item.
        {"subMIB lists",
         {"--settings", "settings-ranges.zubconf"},
         nullptr,
         "",
         "settings settings-ranges.zubconf: " + DEFAULTS + ", zubXPeerUsers root:30-40:45,0:19",
         0},
        {"malformed subMIB lists",
         {"--settings", "settings-bad-ranges.zubconf"},
         nullptr,
         "settings-bad-ranges.zubconf:1: error: zubXPeerUsers: 'root:40-30' is malformed: range 40-30 runs "
         "backwards; the module ignores this item\n"
         "settings-bad-ranges.zubconf:1: error: zubXPeerUsers: 'root:x' is malformed: 'x' is not a subMIB N or "
         "a range N-M; the module ignores this item\n"
         "settings-bad-ranges.zubconf:1: error: zubXPeerUsers: 'root:' is malformed: an empty subMIB range "
         "(':' at the end, or two in a row); the module ignores this item\n"
         "settings-bad-ranges.zubconf:1: error: zubXPeerUsers: ':22' is malformed: no user before the subMIB "
         "list; the module ignores this item\n"
         "settings-bad-ranges.zubconf:1: error: zubXPeerUsers: 'any:5' is malformed: 'any' takes no subMIB "
         "list; the module ignores this item\n"
         "settings-bad-ranges.zubconf:1: error: zubXPeerUsers: 'root:19-' is malformed: '19-' is not a subMIB "
         "N or a range N-M; the module ignores this item\n"
         "settings-bad-ranges.zubconf:1: error: zubXPeerUsers: uid 4294967295 is beyond the highest uid "
         "4294967294\n",
         "settings settings-bad-ranges.zubconf: " + DEFAULTS +
             ", zubXPeerUsers root:40-30,root:x,root:,:22,any:5,root:19-,4294967295:7",
         2},
        // The wait bound is judged by the module's own parser.
        {"wait bound",
         {"--settings", "settings-wait.zubconf"},
         nullptr,
         "",
         "settings settings-wait.zubconf: " + DEFAULTS + ", zubXPeerUsers not set",
         0,
         "zubXWaitMs 2000"},
        {"wait bound out of range",
         {"--settings", "settings-bad-wait.zubconf"},
         nullptr,
         "settings-bad-wait.zubconf:1: error: zubXWaitMs: '5' is not a number of milliseconds from 10 to "
         "10000: the default 500 is used\n",
         "settings settings-bad-wait.zubconf: " + DEFAULTS + ", zubXPeerUsers not set",
         2},
        // A bare number after a subMIB list is refused as the module refuses
        // it (it used to give that uid every subMIB, with 0 errors here),
        // and a uid with leading zeros is read as the module reads it.
        {"bare numbers after a subMIB list",
         {"--settings", "settings-ambiguous.zubconf"},
         nullptr,
         "settings-ambiguous.zubconf:1: error: zubXPeerUsers: '31' is malformed: a bare number after a subMIB "
         "list reads as one more subMIB; give a uid before the first item with a list, or the user by name; "
         "the module ignores this item\n"
         "settings-ambiguous.zubconf:1: error: zubXPeerUsers: '33' is malformed: a bare number after a subMIB "
         "list reads as one more subMIB; give a uid before the first item with a list, or the user by name; "
         "the module ignores this item\n",
         "settings settings-ambiguous.zubconf: " + DEFAULTS + ", zubXPeerUsers 00000000001,65534:30,31,65534:30,33",
         2},
        {"names this host lacks",
         {"--settings", "settings-host.zubconf"},
         nullptr,
         "settings-host.zubconf:1: error: zubXSocketIf: 'nosuchif0' is neither an IPv4 address nor an "
         "interface with one on this host: the default 127.0.0.1 is used\n"
         "settings-host.zubconf:2: warning: zubXPeerUsers: user 'nosuchuser-zubx' is not known on this "
         "host\n",
         "settings settings-host.zubconf: " + DEFAULTS + ", zubXPeerUsers root,nosuchuser-zubx",
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The tool takes ZUBCONF_FILE from the environment, so it is set in the test process
        // before the run. Where a row has none it is removed, which keeps a value from the shell
        // that started the tests away from the tool.
        if (c.environment)
            setenv("ZUBCONF_FILE", c.environment, 1);
        else
            unsetenv("ZUBCONF_FILE");
        ToolResult r = Lint(c.args);
        // Removed straight after the run so that later rows and other tests start without it.
        unsetenv("ZUBCONF_FILE");
        int errors = 0, warnings = 0;
        // Counts the severity labels; at++ steps past the start of a match so that the same one is
        // not found again. The misspelt keys give 2 errors and 2 warnings, the malformed subMIB
        // lists 7 errors and no warning.
        for (size_t at = 0; (at = c.findings.find(": error: ", at)) != std::string::npos; at++) errors++;
        for (size_t at = 0; (at = c.findings.find(": warning: ", at)) != std::string::npos; at++) warnings++;
        // Called with no objects just for its counts and plural endings. The part from the
        // semicolon on, such as "; 2 errors, 2 warnings" with its newline, is the end of the
        // settings summary as well.
        std::string counts = Summary(0, "", errors, warnings);
        EXPECT_EQ(r.out, c.findings + "zubx-lint: " + c.summary + ", " + c.wait + counts.substr(counts.find(';')));
        EXPECT_EQ(r.status, c.status);
        // The library's own report of a bad value stays out of the output.
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace

namespace {

// The files are judged for snmpd's user: a file of another user is refused
// as the module refuses it, unless --snmpd-user names that user.
TEST(Lint, AFileOfAUserOtherThanSnmpdsIsNotRead) {
    // Only root may give a file to another user, so without that right the test is skipped rather
    // than failed.
    if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    Scratch scratch;
    const std::string path = scratch.Write("theirs.mibdef", "a 22.1 INTEGER read-only\n");
    // Done after writing, as the last step before the runs. If it failed, the file would still
    // belong to root and the first row would test nothing, so the test stops.
    ASSERT_EQ(chown(path.c_str(), 1, 1), 0);  // daemon
    // The same file in both rows. Without the option it is refused and nothing is registered; with
    // the owner named as snmpd's user it is read without a finding. The second row relies on the
    // host giving the name daemon to uid 1.
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{path},
         path + ": error: not read: " + path + " is owned by uid 1; the module refuses it likewise\n" +
             Summary(0, "", 1, 0),
         2},
        {{"--snmpd-user", "daemon", path}, Summary(1, "subMIB 22: 1", 0, 0), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        ToolResult r = Lint(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
    }
    // A user name the host does not know is a mistake in the arguments and not a finding about the
    // file, so the message is looked for on standard error.
    ToolResult unknown = Lint({"--snmpd-user", "nosuchuser-zubx", path});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--snmpd-user: no user 'nosuchuser-zubx' on this host"), std::string::npos);
}

}  // namespace
