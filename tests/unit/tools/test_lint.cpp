// zubx-lint, run as a program over small fixture files: each finding, the
// summary, the registration order of --list, the capacity, and the samples.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/tools/tool_process.h"

namespace {

const std::string FIXTURES = ZUBX_LINT_FIXTURES;

// A private directory for files the test makes; removed with its files.
struct Scratch {
    std::string dir;
    std::vector<std::string> files;
    Scratch() {
        char name[] = "/tmp/zubx-lint-test-XXXXXX";
        dir = mkdtemp(name) ? name : "";
    }
    ~Scratch() {
        for (const auto &f : files) unlink(f.c_str());
        rmdir(dir.c_str());
    }
    std::string Write(const std::string &name, const std::string &text) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        files.push_back(path);
        return path;
    }
};

ToolResult Lint(std::vector<std::string> args) {
    args.insert(args.begin(), ZUBX_LINT);
    return RunTool(args, FIXTURES);
}

std::string Summary(int objects, const std::string &per_submib, int errors, int warnings) {
    auto plural = [](int n, const char *word) {
        return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
    };
    return "zubx-lint: " + plural(objects, "object") + " would be registered" +
           (per_submib.empty() ? "" : " (" + per_submib + ")") + "; " + plural(errors, "error") + ", " +
           plural(warnings, "warning") + "\n";
}

struct LintCase {
    const char *fixture;
    enum { PRIMARY, LISTED, CATALOGUE } role;
    std::string findings;  // the diagnostic lines, in order
    std::string summary;
};

const std::string INSTANCE_TAIL =
    " ends in .0 and looks like an instance: the relay asks the subagent for the object after a "
    "variable's own OID, so a walk steps over it\n";

TEST(Lint, EachFindingIsReportedAtItsLine) {
    const LintCase cases[] = {
        {"clean.mibdef", LintCase::PRIMARY, "", Summary(2, "subMIB 22: 2", 0, 0)},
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
        {"not-a-number.conf", LintCase::LISTED,
         "not-a-number.conf:1: error: OID component '#' is not a number: it reads as 0 (a number sign starts "
         "no comment)\n"
         "not-a-number.conf:1: error: unknown type word 'lists' in a conf file: registered with type 255; "
         "did "
         "you mean 'OID'?\n",
         Summary(1, "subMIB 0: 1", 2, 0)},
        {"components.mibdef", LintCase::PRIMARY,
         "components.mibdef:1: warning: OID '22..1' has an empty component (leading, trailing or doubled "
         "dot): "
         "it is dropped\n"
         "components.mibdef:2: warning: OID component '-1' is negative: it reads as 18446744073709551615\n",
         Summary(2, "subMIB 22: 2", 0, 2)},
        {"access-conf.conf", LintCase::LISTED,
         "access-conf.conf:1: warning: access word 'read-write' makes the object read-only in a conf file "
         "(writable: 'READWRITE')\n",
         Summary(1, "subMIB 22: 1", 0, 1)},
        {"access-mibdef.mibdef", LintCase::PRIMARY,
         "access-mibdef.mibdef:1: warning: access word 'READWRITE' makes the object read-only in a mibdef "
         "file "
         "(writable: 'read-write')\n",
         Summary(1, "subMIB 22: 1", 0, 1)},
        {"duplicates.mibdef", LintCase::PRIMARY,
         "duplicates.mibdef:3: error: duplicate OID 1.3.6.1.4.1.749.22.1: already defined at "
         "duplicates.mibdef:1; snmpd refuses the second registration\n"
         "duplicates.mibdef:4: warning: 1.3.6.1.4.1.749.22.2.0" +
             INSTANCE_TAIL +
             "duplicates.mibdef:4: error: duplicate OID 1.3.6.1.4.1.749.22.2.0: already defined at "
             "duplicates.mibdef:2 as 1.3.6.1.4.1.749.22.2 (trailing zeros compare equal); snmpd refuses the "
             "second registration\n"
             // A third equal one names the first, not the second.
             "duplicates.mibdef:5: warning: 1.3.6.1.4.1.749.22.1.0.0" +
             INSTANCE_TAIL +
             "duplicates.mibdef:5: error: duplicate OID 1.3.6.1.4.1.749.22.1.0.0: already defined at "
             "duplicates.mibdef:1 as 1.3.6.1.4.1.749.22.1 (trailing zeros compare equal); snmpd refuses the "
             "second registration\n",
         Summary(5, "subMIB 22: 5", 3, 2)},
        {"instance.mibdef", LintCase::PRIMARY,
         "instance.mibdef:1: warning: 1.3.6.1.4.1.749.22.1.0" + INSTANCE_TAIL,
         Summary(1, "subMIB 22: 1", 0, 1)},
        {"cat-missing.conf", LintCase::CATALOGUE,
         "cat-missing.conf:1: error: listed file 'missing.mibdef' does not open: No such file or directory\n"
         "cat-missing.conf:2: error: empty line names no file\n",
         Summary(0, "", 2, 0)},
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
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        Scratch scratch;
        std::vector<std::string> args;
        if (c.role == LintCase::PRIMARY) args = {"--primary", c.fixture};
        if (c.role == LintCase::CATALOGUE) args = {"--catalogue", c.fixture};
        if (c.role == LintCase::LISTED)
            args = {"--catalogue", scratch.Write("catalogue.conf", std::string(c.fixture) + "\n")};
        ToolResult r = Lint(args);
        EXPECT_EQ(r.out, c.findings + c.summary) << r.err;
        int expected = c.findings.find(": error: ") != std::string::npos ? 2 : !c.findings.empty() ? 1 : 0;
        EXPECT_EQ(r.status, expected);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Lint, LegacyFileIsPassedOverWhenThePrimaryOpens) {
    ToolResult r = Lint({"--primary", "clean.mibdef", "--catalogue", "cat-legacy.conf"});
    EXPECT_EQ(r.out,
              "cat-legacy.conf:1: warning: legacy file 'zubquillobjects.conf' is not read: the primary "
              "definition file exists\n" +
                  Summary(2, "subMIB 22: 2", 0, 1));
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
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("1.3.6", 0) == 0) rows.push_back(line);
    char expected[5][160];
    const char *table[5][4] = {{"1.3.6.1.4.1.749.3.7", "TimeTicks", "read-only", "3"},
                               {"1.3.6.1.4.1.749.22.1.5", "OCTET STRING", "read-write", "2"},
                               {"1.3.6.1.4.1.749.22.2", "Gauge32", "read-only", "1"},
                               {"1.3.6.1.4.1.749.22.9", "unknown(255)", "read-only", "5"},
                               {"1.3.6.1.4.1.749.22.18446744073709551615", "Counter32", "read-only", "4"}};
    ASSERT_EQ(rows.size(), 5u) << r.out;
    for (int i = 0; i < 5; i++) {
        snprintf(expected[i], sizeof expected[i], "%-40s %-17s %-10s %s:%s", table[i][0], table[i][1],
                 table[i][2], primary.c_str(), table[i][3]);
        EXPECT_EQ(rows[static_cast<size_t>(i)], expected[i]);
    }
    EXPECT_NE(r.out.find(Summary(5, "subMIB 3: 1, subMIB 22: 4", 1, 1)), std::string::npos) << r.out;
}

TEST(Lint, CapacityEndsTheReadingAtTheLastObjectThatFits) {
    Scratch scratch;
    std::string lines;
    for (int i = 1; i <= 4097; i++) lines += "o 22." + std::to_string(i) + " INTEGER read-only\n";
    std::string primary = scratch.Write("full.mibdef", lines);
    std::string catalogue = scratch.Write("catalogue.conf", "");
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
    ASSERT_TRUE(sample.good());
    Scratch scratch;
    std::string catalogue;
    for (std::string line; std::getline(sample, line);)
        catalogue += std::string(ZUBX_SAMPLES) + "/" + line.substr(line.rfind('/') + 1) + "\n";
    ToolResult r = Lint({"--primary", std::string(ZUBX_SAMPLES) + "/zubobjects.mibdef", "--catalogue",
                         scratch.Write("zubobjects.conf", catalogue)});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(": warning: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 0 errors, 0 warnings"), std::string::npos) << r.out;
}

TEST(Lint, ExplicitFilesThatDoNotOpenAreErrors) {
    ToolResult r = Lint({"--primary", "absent.mibdef"});
    EXPECT_EQ(r.out, "absent.mibdef: error: cannot open: No such file or directory\n" + Summary(0, "", 1, 0));
    EXPECT_EQ(r.status, 2);
    ToolResult usage = Lint({"--bogus"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("unknown argument '--bogus'"), std::string::npos);
}

}  // namespace
