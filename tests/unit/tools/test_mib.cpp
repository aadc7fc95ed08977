// zubx-mib: the descriptor rules and the syntax mapping as tables, then the
// program over the samples and over a fixture of bad and duplicate names,
// with smilint judging what it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/tools/tool_process.h"
#include "tools/zubx-mib/mib_options.h"
#include "tools/zubx-mib/smi_names.h"
#include "tools/zubx-mib/smi_syntax.h"

namespace {

// Both directories are handed to the program as its working directory, so the input files can be
// named without a path. The expected messages can then say 'names.mibdef:1' whatever directory the
// sources are in.
const std::string FIXTURES = ZUBX_MIB_FIXTURES;
const std::string SAMPLES = ZUBX_SAMPLES;

// Each row is checked twice: DescriptorProblem must give the exact reason, and for an invalid name
// FixedDescriptor must give the exact replacement. A name with several flaws reports one of them:
// DEMO-NAME has both capitals and a hyphen, and the expected reason is the capital. Its fix still
// repairs both.
TEST(MibNames, InvalidDescriptorsAreNamedAndFixed) {
    struct Case {
        const char *name;
        const char *problem;  // "" for a valid descriptor
        // An empty string on an invalid row means that nothing usable is left of the name, as for
        // '-'. The program then makes a name from the numbers instead: the fixture test below
        // expects 'zubx22x6' for such a name.
        const char *fixed;    // FixedDescriptor's answer for an invalid one
    };
    // Exactly at the limit of 64 characters, so one letter more must be refused.
    const std::string longest(64, 'a');
    // The fixes trace as follows. A separator is dropped and the letter after it raised, so
    // 'demo--x-' gives 'demo' plus 'X', and the last hyphen leaves nothing. A leading digit gets
    // 'zubx' in front, a reserved word gets a '0' behind, and a carriage return is dropped without
    // raising anything.
    const Case cases[] = {
        {"demoName", "", ""},
        {"ifMIB", "", ""},
        {"a1", "", ""},
        {"demo_name", "it holds an underscore", "demoName"},
        {"demo-name", "it holds a hyphen, which SMIv2 keeps for modules converted from SMIv1", "demoName"},
        {"demo--x-", "it holds a hyphen, which SMIv2 keeps for modules converted from SMIv1", "demoX"},
        {"DemoLevel", "it starts with a capital", "demoLevel"},
        {"DEMO-NAME", "it starts with a capital", "demoName"},
        {"3com", "it starts with a digit", "zubx3com"},
        {"-", "it does not start with a letter", ""},
        {"", "it is empty", ""},
        {"name\r", "it holds a carriage return", "name"},
        {"a.b", "it holds '.'", "aB"},
        {"current", "it is reserved", "current0"},
        {"enterprises", "it is reserved", "enterprises0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DescriptorProblem(c.name), c.problem);
        // FixedDescriptor is asked about invalid names alone, so the empty third column of a valid
        // row is not an expectation.
        if (*c.problem) {
            EXPECT_EQ(FixedDescriptor(c.name), c.fixed);
        }
    }
    EXPECT_EQ(DescriptorProblem(longest), "");
    EXPECT_EQ(DescriptorProblem(longest + "a"), "it is longer than 64 characters");
    // 66 characters are cut back to the first 64, not just shortened by one.
    EXPECT_EQ(FixedDescriptor(longest + "bc"), longest);
    // Every fix is itself valid.
    for (const Case &c : cases) {
        // Valid rows and names beyond repair both have an empty third column, so this one test
        // skips both.
        if (*c.fixed) {
            EXPECT_EQ(DescriptorProblem(c.fixed), "") << c.fixed;
        }
    }
}

// Claim records a name with the place that wants it and returns the name to write. The claims
// build on each other, so their order matters: the third claim of the same letters gets '3'
// because two came before it, and each result keeps the spelling of its own claim.
TEST(MibNames, TheBookComparesIgnoringCaseAndNumbersTheLaterOnes) {
    NameBook book;
    EXPECT_EQ(book.Claim("demoName", "a:1"), "demoName");
    EXPECT_EQ(book.Claim("demoname", "a:2"), "demoname2");
    EXPECT_EQ(book.Claim("demoName", "a:3"), "demoName3");
    // A later claim does not take over the entry: the holder stays the first place, which is what
    // the duplicate warnings quote.
    EXPECT_EQ(book.Holder("DEMONAME"), "a:1");
    // Reserved words are held from the start. Nothing here has claimed 'current', and the book
    // still names a holder for it.
    EXPECT_EQ(book.Holder("current"), "SMI");
    // A suffix never takes a name past 64 characters.
    const std::string longest(64, 'x');
    EXPECT_EQ(book.Claim(longest, "b:1"), longest);
    // The suffix replaces the last letter: 63 letters and the '2' make 64 again, where appending
    // would give 65 and an invalid descriptor.
    EXPECT_EQ(book.Claim(longest, "b:2"), std::string(63, 'x') + "2");
    // The numbers are the components below the module's own node, joined by 'x'. The module tests
    // expect the same names for nodes and for objects without a name of their own, such as
    // 'zubx23x5' for 23.5.
    EXPECT_EQ(MadeUpName({23, 1}), "zubx23x1");
    EXPECT_EQ(MadeUpName({22}), "zubx22");
}

// The tag decides where it is specific, and the word decides within tag 4, which covers both
// DisplayString and OCTET STRING. With tag 255 the word is all there is to go by, and a word that
// names no SNMP type, such as Float, makes SyntaxFor return false.
TEST(MibSyntax, TagAndTypeWordGiveTheSyntax) {
    struct Case {
        int tag;
        const char *word;
        const char *syntax;  // null: no syntax
        // True when the syntax was taken from the word because the tag is 255. In the fixture test
        // that is the Counter64 definition, which is written but gets a warning.
        bool fromWord;
    };
    // The word is compared without regard to case, and a trailing carriage return is ignored, so
    // 'INTEGER\r' from a file with CRLF line ends still gives Integer32.
    const Case cases[] = {
        {2, "INTEGER", "Integer32", false},
        {4, "DisplayString", "DisplayString", false},
        {4, "string", "DisplayString", false},
        {4, "OctetString", "OCTET STRING", false},
        {4, "OCTET", "OCTET STRING", false},
        {1, "Boolean", "TruthValue", false},
        {6, "ObjectID", "OBJECT IDENTIFIER", false},
        {64, "IPADDRESS", "IpAddress", false},
        {65, "Counter", "Counter32", false},
        {66, "GAUGE", "Gauge32", false},
        {67, "Timeticks", "TimeTicks", false},
        // Words of no row: registered with type 255, named after the word.
        {255, "Counter64", "Counter64", true},
        {255, "counter32", "Counter32", true},
        {255, "Unsigned32", "Unsigned32", true},
        {255, "INTEGER\r", "Integer32", true},
        {255, "DisplayString", "DisplayString", true},
        {255, "Float", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.tag) + " " + c.word);
        SmiSyntax syntax{};
        // Starts as true so that the rows expecting false prove that SyntaxFor writes the flag,
        // not that it was left alone.
        bool fromWord = true;
        bool found = SyntaxFor(static_cast<uint8_t>(c.tag), c.word, &syntax, &fromWord);
        ASSERT_EQ(found, c.syntax != nullptr);
        // A row without a syntax ends here; what the two outputs hold after a failed lookup is not
        // tested.
        if (!found) continue;
        EXPECT_STREQ(syntax.syntax, c.syntax);
        EXPECT_EQ(fromWord, c.fromWord);
    }
}

// A plain date becomes midnight UTC in the SMI form, so '2026-12-01' gives '202612010000Z', while
// the long form passes through unchanged.
TEST(MibOptions, DatesAndModuleNames) {
    std::string date;
    EXPECT_TRUE(ParseMibDate("2026-12-01", &date));
    EXPECT_EQ(date, "202612010000Z");
    EXPECT_TRUE(ParseMibDate("202612011530Z", &date));
    EXPECT_EQ(date, "202612011530Z");
    // These fail on month 13, on day 0, on hour 24 with minute 60, on a date with neither hyphens
    // nor a time, and on text that is no date.
    for (const char *bad : {"2026-13-01", "2026-12-00", "202612012460Z", "20261201", "yesterday"})
        EXPECT_FALSE(ParseMibDate(bad, &date)) << bad;
    // Module names follow other rules than descriptors: a capital must come first and single
    // hyphens are allowed, both of which DescriptorProblem refuses.
    EXPECT_EQ(ModuleNameProblem("ZUBX-MIB"), "");
    EXPECT_EQ(ModuleNameProblem("zubx-MIB"), "it must start with a capital letter");
    EXPECT_EQ(ModuleNameProblem("ZUBX--MIB"), "it holds two hyphens in a row");
    EXPECT_EQ(ModuleNameProblem("ZUBX-"), "it ends in a hyphen");
    EXPECT_EQ(ModuleNameProblem("ZUBX_MIB"), "it holds a character other than letters, digits and hyphens");
}

// ---- the program

struct Scratch {
    // Empty when the directory could not be made. The directory lasts as long as the object, so a
    // program that reads from it must have finished before the object goes out of scope.
    std::string dir;
    Scratch() {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/zubx-mib-test-XXXXXX";
        dir = mkdtemp(name) ? name : "";
    }
    ~Scratch() {
        // With an error_code, remove_all reports failures through it instead of throwing a
        // filesystem_error, which must not leave a destructor.
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

// Runs zubx-mib to its end and returns its status and both outputs. The arguments are taken by
// value because the program's path is put in front of them.
ToolResult Mib(std::vector<std::string> args, const std::string &directory = "") {
    args.insert(args.begin(), ZUBX_MIB);
    return RunTool(args, directory);
}

// Reads in binary so that the text is compared byte for byte. A file that cannot be opened gives
// an empty string, which then fails the caller's checks on the content.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// smilint (Debian's smitools, which scripts/setup.sh installs) from PATH.
std::string SmilintPath() {
    const char *path = getenv("PATH");
    // Without PATH in the environment, /usr/bin is the one directory searched.
    std::stringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    // The first directory with an executable smilint wins, as in a shell. When none has one the
    // result is empty, which Smilint turns into a failed status.
    while (std::getline(dirs, dir, ':'))
        if (access((dir + "/smilint").c_str(), X_OK) == 0) return dir + "/smilint";
    return "";
}

// smilint at level 6 over a written module. The base modules come from the
// system when installed, else from the stand-ins (tests/support/mibs).
ToolResult Smilint(const std::string &module_text) {
    std::string smilint = SmilintPath();
    // A missing smilint fails the tests that assert status 0 instead of skipping them, and the
    // text placed in err is what their failure message prints.
    if (smilint.empty()) return {-1, "", "smilint is not installed (Debian package smitools)"};
    Scratch scratch;
    std::string path = scratch.dir + "/ZUBX-MIB";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // smilint opens the file.
    std::ofstream(path, std::ios::binary) << module_text;
    // The leading colon makes libsmi append the directory to its default path instead of replacing
    // it, so installed base modules are found first. The child inherits the variable, so it must
    // be set before RunTool and is removed after it.
    setenv("SMIPATH", (std::string(":") + ZUBX_BASE_MIBS).c_str(), 1);
    ToolResult r = RunTool({smilint, "-l", "6", "-s", path});
    unsetenv("SMIPATH");
    return r;
}

// smilint's errors are levels 1 to 3, "[1]" to "[3]" with -s; 4 to 6 warn.
bool HasSmilintError(const std::string &out) {
    // Level 0 counts as an error too. The search relies on the bracketed levels that -s adds to
    // each message.
    for (const char *level : {"[0]", "[1]", "[2]", "[3]"})
        if (out.find(level) != std::string::npos) return true;
    return false;
}

// Runs one file of each format together and expects no warning. The searches check pieces of the
// module independently of each other, so they do not fix the order of the pieces or the text
// between them; that the whole is well formed is left to smilint.
TEST(MibProgram, SamplesGiveACleanModuleThatSmilintPasses) {
    ToolResult r = Mib({"zubobjects.mibdef", "zubdemo23.conf"}, SAMPLES);
    ASSERT_EQ(r.status, 0) << r.err;
    // The counts must agree: 10 + 7 + 1 + 4 = 22 objects from 22 definitions, so nothing was left
    // out.
    EXPECT_EQ(r.err,
              "zubx-mib: ZUBX-MIB: 22 objects (subMIB 22: 10, subMIB 23: 7, subMIB 24: 1, subMIB 30: 4) of 22 definitions, "
              "2 notifications; 0 warnings\n");
    const char *expected[] = {
        "ZUBX-MIB DEFINITIONS ::= BEGIN\n",
        "zubxMIB MODULE-IDENTITY\n    LAST-UPDATED \"202612260000Z\"\n",
        "    ::= { enterprises 749 }\n",
        "zubx22 OBJECT IDENTIFIER ::= { zubxMIB 22 }\n",
        "demoInteger OBJECT-TYPE\n    SYNTAX      Integer32\n    MAX-ACCESS  read-only\n    STATUS      "
        "current\n    DESCRIPTION\n        \"Defined in zubobjects.mibdef, line 1 (mibdef format):",
        "demoLabel OBJECT-TYPE\n    SYNTAX      DisplayString\n    MAX-ACCESS  read-write\n",
        "demoBlob OBJECT-TYPE\n    SYNTAX      OCTET STRING\n",
        "zubx23x5 OBJECT-TYPE\n    SYNTAX      OBJECT IDENTIFIER\n    MAX-ACCESS  read-write\n",
        "        \"Defined in zubdemo23.conf, line 5 (conf format): type word OID,\n         read-write.\"\n",
        "zubx23Group OBJECT-GROUP\n",
        // From the companion zubobjects.notifications.
        "demoCommitted NOTIFICATION-TYPE\n    OBJECTS {\n        demoLevel\n    }\n    STATUS      current\n",
        "    ::= { zubx22x0 1 }\n",
        "demo23Committed NOTIFICATION-TYPE\n    OBJECTS {\n        zubx23x1\n    }\n",
        // The module's own subagent table, whatever the definitions hold.
        "zubxStatus OBJECT IDENTIFIER ::= { zubxMIB 0 }\n",
        "zubxSubagentEntry OBJECT-TYPE\n    SYNTAX      ZubxSubagentEntry\n    MAX-ACCESS  not-accessible\n",
        "    INDEX       { zubxSubagentIndex }\n    ::= { zubxSubagentTable 1 }\n",
        "zubxSubagentRequests OBJECT-TYPE\n    SYNTAX      Counter64\n",
        "        MANDATORY-GROUPS { zubxSubagentGroup }\n",
        "\nEND\n",
    };
    for (const char *piece : expected) {
        // A failure prints the missing piece followed by the whole module.
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << r.out;
    }

    ToolResult lint = Smilint(r.out);
    ASSERT_EQ(lint.status, 0) << lint.err;
    // Both outputs must be empty, so even a level 6 remark fails the sample module.
    EXPECT_EQ(lint.out + lint.err, "") << r.out;
}

// The inputs break the naming and tree rules in turn, and the program must still exit with 0 and
// write a module. The messages are compared whole, so their order counts too: those about a
// definition come file by file and line by line, then the one about a node, then the summary.
TEST(MibProgram, BadAndDuplicateNamesAreFixedWithAWarningEach) {
    ToolResult r = Mib({"names.mibdef", "names.conf"}, FIXTURES);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.err,
        "names.mibdef:1: warning: name 'demo_name' is no SMI descriptor (it holds an underscore): written as "
        "'demoName'\n"
        "names.mibdef:2: warning: name 'DemoLevel' is no SMI descriptor (it starts with a capital): written "
        "as "
        "'demoLevel'\n"
        "names.mibdef:3: warning: duplicate name 'demoName' (the name of names.mibdef:1, case ignored): "
        "written as 'demoName2'\n"
        "names.mibdef:4: warning: name 'DEMONAME' is no SMI descriptor (it starts with a capital): written "
        "as "
        "'demoname'\n"
        "names.mibdef:4: warning: duplicate name 'demoname' (the name of names.mibdef:1, case ignored): "
        "written as 'demoname3'\n"
        "names.mibdef:5: warning: name '3com' is no SMI descriptor (it starts with a digit): written as "
        "'zubx3com'\n"
        "names.mibdef:6: warning: name '-' is no SMI descriptor (it does not start with a letter): written "
        "as "
        "'zubx22x6'\n"
        "names.mibdef:7: warning: name "
        "'aNameFarTooLongForSmiWhichAllowsSixtyFourCharactersAtMostAndSomeMore' "
        "is no SMI descriptor (it is longer than 64 characters): written as "
        "'aNameFarTooLongForSmiWhichAllowsSixtyFourCharactersAtMostAndSome'\n"
        "names.mibdef:8: warning: name 'demo--x-' is no SMI descriptor (it holds a hyphen, which SMIv2 keeps "
        "for modules converted from SMIv1): written as 'demoX'\n"
        "names.mibdef:9: warning: name 'current' is no SMI descriptor (it is reserved): written as "
        "'current0'\n"
        "names.mibdef:13: warning: 1.3.6.1.4.1.749.22.14 has definitions below it (the first at "
        "names.mibdef:14), and an SMI object has none: written as a node, without SYNTAX\n"
        "names.mibdef:15: warning: a Boolean object is read-write in the definitions, but no SNMP type is a "
        "BOOLEAN and the module refuses every SET of it: written as read-only\n"
        "names.mibdef:16: warning: type word 'Counter64' matches no row of the mibdef table (the module "
        "registers type 255): written as Counter64\n"
        "names.mibdef:17: warning: type word 'Float' names no SNMP type: 1.3.6.1.4.1.749.22.17 is left out "
        "(registered with type 255)\n"
        "names.mibdef:18: warning: 1.3.6.1.4.1.749.22.18446744073709551615: component 18446744073709551615 "
        "does not fit the 32 bits of an SMI sub-identifier (a negative number, widened): left out\n"
        "names.mibdef:19: warning: the definition is the arc 1.3.6.1.4.1.749 itself, the module identity's "
        "node: left out\n"
        "names.mibdef:20: warning: 1.3.6.1.4.1.749.22.1 is already defined at names.mibdef:1: left out "
        "(snmpd refuses the second registration)\n"
        "names.conf:3: warning: 1.3.6.1.4.1.749.23.2.1 is already defined at names.conf:2: left out (snmpd "
        "refuses the second registration)\n"
        "zubx-mib: warning: the node 1.3.6.1.4.1.749.22 would be 'zubx22', the name of names.mibdef:10: "
        "written as 'zubx222'\n"
        "zubx-mib: ZUBX-MIB: 17 objects (subMIB 22: 15, subMIB 23: 2) of 23 definitions; 19 warnings\n");
    // The tree below the objects that are not leaves under a subMIB node.
    const char *expected[] = {
        "zubx222 OBJECT IDENTIFIER ::= { zubxMIB 22 }\n",
        "instance OBJECT-TYPE\n",  // 22.12.0 names the instance of 22.12
        "    ::= { zubx222 12 }\n",
        "zubx22x13 OBJECT IDENTIFIER ::= { zubx222 13 }\n",
        "zubx22x13x4 OBJECT IDENTIFIER ::= { zubx22x13 4 }\n",
        "    ::= { zubx22x13x4 1 }\n",
        "parent OBJECT IDENTIFIER ::= { zubx222 14 }\n",
        "    ::= { parent 2 }\n",
        "flag OBJECT-TYPE\n    SYNTAX      TruthValue\n    MAX-ACCESS  read-only\n",
        "wide OBJECT-TYPE\n    SYNTAX      Counter64\n",
        "zubx23x2 OBJECT IDENTIFIER ::= { zubx23 2 }\n",
        "zubx23x2x1 OBJECT-TYPE\n    SYNTAX      DisplayString\n",
    };
    for (const char *piece : expected) {
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << r.out;
    }
    // Needs a check of its own: the searches above would still pass if an object that must be
    // absent had been written as well.
    EXPECT_EQ(r.out.find("real OBJECT-TYPE"), std::string::npos);

    ToolResult lint = Smilint(r.out);
    ASSERT_EQ(lint.status, 0) << lint.err;
    // Warnings of levels 4 to 6 are accepted here, unlike for the sample module, where smilint
    // must print nothing.
    EXPECT_FALSE(HasSmilintError(lint.out + lint.err)) << lint.out << lint.err << r.out;
}

// The companion notify.notifications: a NOTIFICATION-TYPE per declaration
// under its subMIB's 0 node, a NOTIFICATION-GROUP per subMIB in the
// compliance, OBJECTS named as the objects are written; what cannot be
// written is left out with a warning, and smilint at level 6 finds nothing.
TEST(MibProgram, DeclaredNotificationsAreWrittenAndSmilintPassesThem) {
    // The notifications file is not on the command line: the program finds it by the name of the
    // definition files, and its warnings cite it as notify.notifications.
    ToolResult r = Mib({"notify.mibdef", "notify.conf"}, FIXTURES);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "notify.mibdef:3: warning: 1.3.6.1.4.1.749.41.3 has definitions below it (the first at "
              "notify.mibdef:4), and an SMI object has none: written as a node, without SYNTAX\n"
              "notify.notifications:4: warning: OBJECTS entry 'alarmGroup' is of subMIB 41: the module passes it "
              "on only from a subagent whose port registered subMIB 41 as well as 42\n"
              "notify.notifications:4: warning: OBJECTS entry 'alarmGroup' is not written as an OBJECT-TYPE (see "
              "its definition's warning): left out of the OBJECTS of 'relayed'\n"
              "notify.notifications:5: warning: notification name 'badName_' is no SMI descriptor (it holds an "
              "underscore): the notification is left out\n"
              "zubx-mib: ZUBX-MIB: 4 objects (subMIB 41: 3, subMIB 42: 1) of 5 definitions, 3 notifications; "
              "4 warnings\n");
    const char *expected[] = {
        "    MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, enterprises,",
        "    MODULE-COMPLIANCE, OBJECT-GROUP, NOTIFICATION-GROUP\n        FROM SNMPv2-CONF;\n",
        "zubx41x0 OBJECT IDENTIFIER ::= { zubx41 0 }\n",
        "alarmRaised NOTIFICATION-TYPE\n    OBJECTS {\n        alarmLevel, alarmText\n    }\n"
        "    STATUS      current\n    DESCRIPTION\n        \"The level passed its bound; 'quoted' words stay in the "
        "string.\n         Declared in notify.notifications, line 2.\"\n    ::= { zubx41x0 1 }\n",
        "alarmCleared NOTIFICATION-TYPE\n    STATUS      current\n    DESCRIPTION\n        \"Sent by the "
        "subagent of subMIB 41. Declared in\n         notify.notifications, line 3.\"\n    ::= { zubx41x0 2 }\n",
        "relayed NOTIFICATION-TYPE\n    OBJECTS {\n        zubx42x1\n    }\n",
        "zubxMIBNotificationGroups OBJECT IDENTIFIER ::= { zubxMIBConformance 3 }\n",
        "zubx41NotificationGroup NOTIFICATION-GROUP\n    NOTIFICATIONS {\n        alarmRaised, alarmCleared\n"
        "    }\n",
        "    ::= { zubxMIBNotificationGroups 42 }\n",
        "        GROUP zubx42NotificationGroup\n",
    };
    for (const char *piece : expected) {
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << r.out;
    }
    // The search leaves out the underscore, so it would also catch the notification written under
    // a repaired name.
    EXPECT_EQ(r.out.find("badName"), std::string::npos) << r.out;

    ToolResult lint = Smilint(r.out);
    ASSERT_EQ(lint.status, 0) << lint.err;
    // The program's own warnings do not excuse the module: smilint must still be silent.
    EXPECT_EQ(lint.out + lint.err, "") << r.out;
}

TEST(MibProgram, TheSameDefinitionsGiveTheSameModuleAndTheOptionsChangeTheHeader) {
    Scratch scratch;
    std::string written = scratch.dir + "/OTHER-MIB";
    // Two runs over the same file must agree byte for byte, so nothing that varies from run to run
    // may reach the module.
    ToolResult plain = Mib({"zubobjects.mibdef"}, SAMPLES);
    ToolResult again = Mib({"zubobjects.mibdef"}, SAMPLES);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, again.out);
    // The options are given in both styles, with an equals sign and as a separate word. The output
    // path is absolute because the program runs in the samples directory.
    ToolResult named =
        Mib({"--module=ACME-ZUBX-MIB", "--date", "2026-11-30", "-o", written, "zubobjects.mibdef"}, SAMPLES);
    ASSERT_EQ(named.status, 0) << named.err;
    // With -o the module goes to the file and standard output stays empty.
    EXPECT_EQ(named.out, "");
    std::string text = ReadFile(written);
    // rfind with position 0 can match at the start alone, so this tests that the file begins with
    // the module's header.
    EXPECT_EQ(text.rfind("ACME-ZUBX-MIB DEFINITIONS ::= BEGIN\n", 0), 0u) << text;
    // The identity's name comes from the module name: the first word in small letters, the rest as
    // it stands without hyphens, so ACME-ZUBX-MIB gives acmeZUBXMIB. The date given with --date
    // becomes midnight UTC.
    EXPECT_NE(text.find("acmeZUBXMIB MODULE-IDENTITY\n    LAST-UPDATED \"202611300000Z\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("    REVISION \"202611300000Z\"\n"), std::string::npos);
    // The nodes below must refer to the identity by its new name, or the module would not resolve.
    // Their own names keep the 'zubx' prefix whatever the module is called.
    EXPECT_NE(text.find("zubx22 OBJECT IDENTIFIER ::= { acmeZUBXMIB 22 }\n"), std::string::npos);
}

// Two kinds of failure are told apart: a wrong command line exits with 2 and ends in the hint to
// --help, while a file that cannot be used exits with 1 and has no hint. Both leave standard
// output empty.
TEST(MibProgram, UsageErrorsAndUnreadableFilesWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string TRY = "Try 'zubx-mib --help'.\n";
    const Case cases[] = {
        {{"--module", "zubx-mib", "a.mibdef"},
         2,
         "zubx-mib: --module 'zubx-mib' is no SMI module name: it must start with a capital letter\n" + TRY},
        {{"--date", "2026-02-30x"},
         2,
         "zubx-mib: --date takes YYYY-MM-DD or YYYYMMDDHHMMZ, not '2026-02-30x'\n" + TRY},
        {{"--format", "conf"}, 2, "zubx-mib: --format applies to FILE arguments only\n" + TRY},
        {{"--primary", "a.mibdef", "b.conf"},
         2,
         "zubx-mib: FILE arguments do not combine with --primary\n" + TRY},
        {{"--module", "A-MIB", "--module", "B-MIB"}, 2, "zubx-mib: --module given twice\n" + TRY},
        {{"--list"}, 2, "zubx-mib: unknown argument '--list'\n" + TRY},
        {{"missing.mibdef"}, 1, "zubx-mib: error: missing.mibdef: No such file or directory\n"},
        {{"--primary", "missing.mibdef"}, 1, "zubx-mib: error: missing.mibdef: No such file or directory\n"},
        {{"."}, 1, "zubx-mib: error: .: not a regular file\n"},
        {{"names.txt"},
         1,
         "zubx-mib: error: names.txt: its path contains neither \".conf\" nor \".mibdef\", so the format is "
         "not "
         "known (--format chooses)\n"},
    };
    Scratch scratch;
    // The file has to exist with a valid line, so that its case fails on the unknown format and
    // not on a missing file.
    std::ofstream(scratch.dir + "/names.txt") << "a 22.1 INTEGER read-only\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        // Running in the scratch directory makes '.' a real directory and keeps missing.mibdef
        // missing.
        ToolResult r = Mib(c.args, scratch.dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // The same file is read once its format is given, which shows that its name alone was the
    // obstacle.
    ToolResult formatted = Mib({"--format", "mibdef", "names.txt"}, scratch.dir);
    EXPECT_EQ(formatted.status, 0) << formatted.err;
    // The leading newline ties the match to a whole line, as a name of one letter could otherwise
    // match the end of another name.
    EXPECT_NE(formatted.out.find("\na OBJECT-TYPE\n"), std::string::npos) << formatted.out;
}

// A double quote ends an SMI string: one in a file's path must not end the
// DESCRIPTION that names the file.
TEST(MibProgram, AQuoteInAPathStaysOutOfTheStrings) {
    Scratch scratch;
    // The quote marks are part of the file's real name, so the program must open it as given and
    // change the name only where it writes it.
    std::ofstream(scratch.dir + "/say\"cheese\".mibdef") << "demoA 22.1 INTEGER read-only\n";
    ToolResult r = Mib({"say\"cheese\".mibdef"}, scratch.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Each double quote becomes a single one, so the DESCRIPTION string still runs to its own
    // closing quote.
    EXPECT_NE(r.out.find("\"Defined in say'cheese'.mibdef, line 1"), std::string::npos) << r.out;
    ToolResult lint = Smilint(r.out);
    EXPECT_EQ(lint.out + lint.err, "") << r.out;
}

TEST(MibProgram, HelpAndVersion) {
    ToolResult help = Mib({"--help"});
    EXPECT_EQ(help.status, 0);
    // The start of the help text alone is compared, so options can be added without touching this
    // test.
    EXPECT_EQ(help.out.rfind("Usage: zubx-mib [OPTION...] [--primary FILE] [--catalogue FILE]\n", 0), 0u);
    ToolResult version = Mib({"--version"});
    EXPECT_EQ(version.out, std::string("zubx-mib ") + ZUBX_PROJECT_VERSION + "\n");
}

}  // namespace
