// Definition lines through the real readers on real streams: one table row
// per line and the record it must give.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalogue/definition_reader.h"
#include "relay/read_relay.h"
#include "tests/support/agent_fixture.h"
#include "tests/unit/catalogue/catalogue_files.h"

namespace {

// The readers cut each number to 32 signed bits and widen it again with its sign, so -1 and
// 4294967295 both arrive in a 64-bit name slot as this value.
constexpr HostOid ALL_BITS = ~0ul;
// This must differ from -1, the value ParseTypeName returns for an unknown word; such a line is
// still stored, with type 255.
constexpr int NO_RECORD = -2;  // the line must store nothing

// One file's text and what the reader must make of it. The acl and name of a NO_RECORD row are
// placeholders that are not compared.
struct LineCase {
    const char *label;
    DefinitionFormat format;
    // A std::string rather than a char pointer, so that a row can carry a NUL byte by giving its
    // length.
    std::string text;  // the whole file
    // An unknown type word is expected as 255, which is the -1 of ParseTypeName held in one
    // unsigned byte.
    int type;          // NO_RECORD when nothing may be stored
    int acl;
    std::vector<HostOid> name;  // namelen is its size
    // With null the log must stay empty, so a row also guards against notices nobody expects.
    const char *notice;         // the one line logged, or none at all
};

const char *FormatName(DefinitionFormat format) { return format == FORMAT_CONF ? "conf" : "mibdef"; }

// Filling with 'x' adds no blank, so the padding lengthens the last field instead of adding new
// ones. A head longer than length would be cut.
std::string Padded(std::string head, size_t length) {
    head.resize(length, 'x');
    return head;
}

// One row per line reads better than one field per line.
// clang-format off
const std::vector<LineCase> &LineCases() {
    // The expected names follow from three steps: strtol, the cut to 32 bits, and widening with
    // the sign. 4294967298 is 2^32 + 2 and leaves 2; 2147483648 sets bit 31 and becomes
    // 0xFFFFFFFF80000000. A number too big for a long first becomes the nearest bound: the upper
    // one has low bits of all ones and gives ALL_BITS, the lower one has low bits of zero and
    // gives 0. Names then stop at seven components.
    static const std::vector<LineCase> cases = {
        {"conf plain", FORMAT_CONF, "22.1.3 INTEGER READONLY\n", 2, RONLY, {22, 1, 3}, nullptr},
        {"conf writable, case ignored", FORMAT_CONF, "22.1.3 integer ReadWrite\n", 2, RWRITE, {22, 1, 3}, nullptr},
        {"several spaces, extra fields", FORMAT_CONF, "   22.1    STRING   READWRITE   more words\n", 4, RWRITE, {22, 1}, nullptr},
        {"final line without newline", FORMAT_CONF, "22.1 INTEGER READWRITE", NO_RECORD, 0, {}, nullptr},
        {"too few fields", FORMAT_CONF, "22.1 INTEGER\n", NO_RECORD, 0, {}, nullptr},
        {"empty line", FORMAT_CONF, "\n", NO_RECORD, 0, {}, nullptr},
        {"blank line", FORMAT_CONF, "      \n", NO_RECORD, 0, {}, nullptr},
        {"CRLF keeps CR on the access word", FORMAT_CONF, "22.1 GAUGE READWRITE\r\n", 66, RONLY, {22, 1}, nullptr},
        {"tab joins fields", FORMAT_CONF, "22.1\tINTEGER READWRITE\n", NO_RECORD, 0, {}, nullptr},
        {"type word followed by a tab", FORMAT_CONF, "22.1 INTEGER\t READWRITE\n", 255, RWRITE, {22, 1},
         "zubX: Parsing INTEGER\\x09 as a type was unsuccessful\n"},
        // A file's word reached snmpd's log raw, terminal escapes and all.
        {"type word with an escape sequence", FORMAT_CONF, "22.1 \x1b[2JINT READWRITE\n", 255, RWRITE, {22, 1},
         "zubX: Parsing \\x1b[2JINT as a type was unsuccessful\n"},
        {"empty pieces skipped", FORMAT_CONF, ".22..1. COUNTER x\n", 65, RONLY, {22, 1}, nullptr},
        {"piece without digits", FORMAT_CONF, "22.x.1 TIMETICKS x\n", 67, RONLY, {22, 0, 1}, nullptr},
        {"leading digits and blanks", FORMAT_CONF, "22.7b.\t9.+4 OID x\n", 6, RONLY, {22, 7, 9, 4}, nullptr},
        {"minus one is all bits", FORMAT_CONF, "22.-1 IPADDRESS x\n", 64, RONLY, {22, ALL_BITS}, nullptr},
        {"beyond 32 bits keeps low bits", FORMAT_CONF, "4294967298.4294967295.2147483648 BOOLEAN x\n", 1, RONLY,
         {2, ALL_BITS, 0xFFFFFFFF80000000ul}, nullptr},
        {"beyond 64 bits saturates", FORMAT_CONF, "99999999999999999999.-99999999999999999999 OCTET x\n", 4, RONLY,
         {ALL_BITS, 0}, nullptr},
        {"nine components keep seven", FORMAT_CONF, "1.2.3.4.5.6.7.8.9 INTEGER x\n", 2, RONLY, {1, 2, 3, 4, 5, 6, 7}, nullptr},
        {"more than thirty components", FORMAT_CONF,
         "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.25.26.27.28.29.30.31.32.33.34.35 INTEGER x\n", 2,
         RONLY, {1, 2, 3, 4, 5, 6, 7}, nullptr},
        {"conf keeps the full form", FORMAT_CONF, "1.3.6.1.4.1.749.22.1.0 INTEGER x\n", 2, RONLY, {1, 3, 6, 1, 4, 1, 749}, nullptr},
        {"conf keeps the arc", FORMAT_CONF, "1.3.6.1.4.1.749 INTEGER x\n", 2, RONLY, {1, 3, 6, 1, 4, 1, 749}, nullptr},
        {"conf keeps the prefix", FORMAT_CONF, "1.3.6.1.4.1.749. INTEGER x\n", 2, RONLY, {1, 3, 6, 1, 4, 1, 749}, nullptr},
        {"conf refuses the mibdef access word", FORMAT_CONF, "22.1 INTEGER read-write\n", 2, RONLY, {22, 1}, nullptr},
        {"conf refuses mibdef type words", FORMAT_CONF, "22.1 DisplayString READWRITE\n", 255, RWRITE, {22, 1},
         "zubX: Parsing DisplayString as a type was unsuccessful\n"},
        {"Counter32 is no type", FORMAT_CONF, "22.1 Counter32 x\n", 255, RONLY, {22, 1},
         "zubX: Parsing Counter32 as a type was unsuccessful\n"},
        {"longest line", FORMAT_CONF, Padded("22.1 INTEGER ", LINE_LENGTH_MAX) + "\n", 2, RONLY, {22, 1}, nullptr},

        {"mibdef relative", FORMAT_MIBDEF, "obj 22.1.0 INTEGER read-write\n", 2, RWRITE, {22, 1, 0}, nullptr},
        {"mibdef full form shortened", FORMAT_MIBDEF, "obj 1.3.6.1.4.1.749.22.1.0 Integer READ-WRITE\n", 2, RWRITE,
         {22, 1, 0}, nullptr},
        {"mibdef arc without dot kept", FORMAT_MIBDEF, "obj 1.3.6.1.4.1.749 DisplayString x\n", 4, RONLY,
         {1, 3, 6, 1, 4, 1, 749}, nullptr},
        {"mibdef prefix alone", FORMAT_MIBDEF, "obj 1.3.6.1.4.1.749. OctetString x\n", 4, RONLY, {}, nullptr},
        {"mibdef prefix must match whole", FORMAT_MIBDEF, "obj 1.3.6.1.4.1.7490.1 Gauge x\n", 66, RONLY,
         {1, 3, 6, 1, 4, 1, 7490}, nullptr},
        {"mibdef number sign is the unused field", FORMAT_MIBDEF, "# 22.4 Boolean READWRITE\n", 1, RONLY, {22, 4}, nullptr},
        {"mibdef too few fields", FORMAT_MIBDEF, "obj 22.1 ObjectID\n", NO_RECORD, 0, {}, nullptr},
        {"mibdef CRLF", FORMAT_MIBDEF, "obj 22.1 IpAddress read-write\r\n", 64, RONLY, {22, 1}, nullptr},
        {"mibdef refuses conf type words", FORMAT_MIBDEF, "obj 22.1 STRING read-write\n", 255, RWRITE, {22, 1},
         "zubX: Parsing STRING as a type was unsuccessful\n"},
        {"NUL byte ends the text", FORMAT_MIBDEF, std::string("obj 22.1 Counter ro\0 tail\n", 26), 65, RONLY, {22, 1},
         nullptr},
    };
    return cases;
}
// clang-format on

TEST(DefinitionReader, EachLineGivesItsRecord) {
    for (const LineCase &c : LineCases()) {
        SCOPED_TRACE(std::string(FormatName(c.format)) + ": " + c.label);
        // The log is shared by all rows, so without this a notice from an earlier row would be
        // counted in this one.
        LogCapture::Clear();
        FILE *stream = StreamOf(c.text);
        ASSERT_NE(stream, nullptr);
        // One slot more than a row can need, so that a line wrongly read as two records gives 2
        // instead of being hidden by the capacity.
        struct variable7 records[2];
        // The filler shows up in any field the reader leaves unset, so the checks for a zero
        // magic, a null findVar and zeroed name slots prove that the reader wrote them.
        memset(records, 0xA5, sizeof(records));
        int stored = c.format == FORMAT_CONF ? ReadConfObjects(stream, records, 2)
                                             : ReadMibdefObjects(stream, records, 2);
        fclose(stream);
        if (c.type == NO_RECORD) {
            EXPECT_EQ(stored, 0);
        } else {
            // Fatal, because with nothing stored the comparisons below would only look at the
            // filler.
            ASSERT_EQ(stored, 1);
            const struct variable7 &r = records[0];
            EXPECT_EQ(r.type, c.type);
            EXPECT_EQ(r.acl, c.acl);
            EXPECT_EQ(r.magic, 0);
            EXPECT_EQ(r.findVar, nullptr);  // set at registration: the readers know no relay
            // Fatal as well: the loop below indexes c.name up to r.namelen, and a longer stored
            // name would run past the end of the vector.
            ASSERT_EQ(r.namelen, c.name.size());
            // All slots are compared, not just the used ones: those from namelen on must be zero.
            for (int k = 0; k < RECORD_NAME_LEN; k++)
                EXPECT_EQ(r.name[k], k < r.namelen ? c.name[k] : 0ul) << "slot " << k;
        }
        if (c.notice != nullptr) {
            // Both checks are needed: the size rules out additional lines, and the count ties the
            // expected text to its level.
            ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
            EXPECT_EQ(LogCapture::Count(LOG_NOTICE, c.notice), 1) << LogCapture::Dump();
        } else {
            EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
        }
    }
}

// The module serves its subagent table under ...749.0 itself: a definition
// there, however it came to read as subMIB 0, would shadow part of it.
TEST(DefinitionReader, RefusesObjectsUnderTheStatusTable) {
    struct Case {
        const char *label;
        DefinitionFormat format;
        const char *text;
        const char *refusal;  // null: stored
    };
    // What matters is the first component after conversion, not how it was written. "#" has no
    // digits and gives 0, and 4294967296 is 2^32, whose low 32 bits are 0. The full form in mibdef
    // loses its prefix first and then starts with 0, while 22.0 starts with 22 and is stored. The
    // refusal spells out the whole OID in each case.
    const Case cases[] = {
        {"written as 0", FORMAT_CONF, "0.1.1 INTEGER x\n", "zubX: Line 1: OID 1.3.6.1.4.1.749.0.1.1 lies under the subagent table at 1.3.6.1.4.1.749.0; not registered\n"},
        {"a number sign reads as 0", FORMAT_CONF, "# some comment\n", "zubX: Line 1: OID 1.3.6.1.4.1.749.0 lies under the subagent table at 1.3.6.1.4.1.749.0; not registered\n"},
        {"2^32 wraps to 0", FORMAT_CONF, "4294967296.7 INTEGER x\n", "zubX: Line 1: OID 1.3.6.1.4.1.749.0.7 lies under the subagent table at 1.3.6.1.4.1.749.0; not registered\n"},
        {"full form", FORMAT_MIBDEF, "o 1.3.6.1.4.1.749.0.1.1.2.1 Integer ro\n", "zubX: Line 1: OID 1.3.6.1.4.1.749.0.1.1.2.1 lies under the subagent table at 1.3.6.1.4.1.749.0; not registered\n"},
        {"a 0 further down is no subMIB", FORMAT_MIBDEF, "o 22.0 Integer ro\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture::Clear();
        FILE *stream = StreamOf(c.text);
        ASSERT_NE(stream, nullptr);
        struct variable7 records[2];
        int stored = c.format == FORMAT_CONF ? ReadConfObjects(stream, records, 2) : ReadMibdefObjects(stream, records, 2);
        fclose(stream);
        EXPECT_EQ(stored, c.refusal ? 0 : 1);
        // Only LOG_ERR is counted here, so a notice about a type word, such as "some" in the
        // comment row, would not disturb the result.
        EXPECT_EQ(LogCapture::Count(LOG_ERR, c.refusal ? c.refusal : ""), c.refusal ? 1 : 0) << LogCapture::Dump();
    }
}

TEST(DefinitionReader, TypeWordsMatchTheirTableCaseIgnored) {
    // Written out instead of taken from TypeTableTags, so a changed tag there fails the test. The
    // value 4 appears twice because two words share it: STRING and OCTET in conf, DisplayString
    // and OctetString in mibdef.
    const int tags[TYPE_TABLE_ROWS] = {2, 4, 4, 1, 6, 64, 65, 66, 67};
    for (int row = 0; row < TYPE_TABLE_ROWS; row++) {
        // Both word tables are looked up with the same tag array, so a row must mean the same type
        // in each. Reordering one table alone breaks this.
        for (const char *const *table : {ConfTypeTable, MibdefTypeTable}) {
            std::string word = table[row];
            std::string lower = word, upper = word;
            for (char &ch : lower) ch = static_cast<char>(tolower(ch));
            for (char &ch : upper) ch = static_cast<char>(toupper(ch));
            // The spelling of the table itself is tried too, since it may mix cases, as
            // DisplayString does.
            for (const std::string &w : {word, lower, upper}) {
                SCOPED_TRACE(w);
                EXPECT_EQ(ParseTypeName(w.c_str(), table, TypeTableTags, TYPE_TABLE_ROWS), tags[row]);
            }
        }
    }
    LogCapture::Clear();
    // A word that is only the beginning of a table entry does not match. The -1 returned here is
    // what the line rows above see as type 255.
    EXPECT_EQ(ParseTypeName("INTEGE", ConfTypeTable, TypeTableTags, TYPE_TABLE_ROWS), -1);
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: Parsing INTEGE as a type was unsuccessful\n"), 1);
}

TEST(DefinitionReader, EmptyStreamGivesNothing) {
    FILE *stream = StreamOf("");
    struct variable7 record;
    // The record is left uninitialised on purpose of no check: with a result of 0 its contents
    // mean nothing to a caller.
    EXPECT_EQ(ReadConfObjects(stream, &record, 1), 0);
    fclose(stream);
}

TEST(DefinitionReader, CapacityStopsReadingAfterTheLineBeyondIt) {
    std::string text;
    // Gives 22.1 to 22.5. With a capacity of 2, the first two are stored, 22.3 is read and
    // dropped, and 22.4 is the next line in the stream.
    for (int k = 1; k <= 5; k++) text += "22." + std::to_string(k) + " INTEGER x\n";
    FILE *stream = StreamOf(text);
    // The third slot is a guard behind the capacity of 2 passed below; it is zeroed so that a
    // write to it shows in namelen.
    struct variable7 records[3];
    memset(records, 0, sizeof(records));
    EXPECT_EQ(ReadConfObjects(stream, records, 2), 2);
    EXPECT_EQ(NameOf(records[1]), "22.2");
    EXPECT_EQ(records[2].namelen, 0);  // nothing written beyond the capacity
    // The line after the last stored one has been read and not used; the
    // rest is still in the stream.
    char line[LINE_BUFFER_SIZE];
    // Reading on from the same stream shows how far the reader went. A caller that continued after
    // a full array would therefore miss one line.
    ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "22.4 INTEGER x\n");
    fclose(stream);
}

TEST(DefinitionReader, MagicCountsStoredRecordsModulo256) {
    std::string text;
    for (int k = 0; k < 300; k++) {
        text += "o 22." + std::to_string(k) + " INTEGER x\n";
        // Two fields where mibdef needs four. Six of these lines are mixed in, at k = 0, 50 and so
        // on up to 250, so a magic counted by lines would drift from k.
        if (k % 50 == 0) text += "skipped line\n";  // does not advance magic
    }
    FILE *stream = StreamOf(text);
    std::vector<struct variable7> records(300);
    ASSERT_EQ(ReadMibdefObjects(stream, records.data(), 300), 300);
    fclose(stream);
    // The indexes lie on both sides of the wrap: 255 keeps 255, 256 gives 0 and 299 gives 43.
    for (int k : {0, 1, 255, 256, 257, 299}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(records[k].magic, k % 256);
        // From 256 on magic no longer identifies a record, so the second component confirms that
        // the right line landed in this slot.
        EXPECT_EQ(records[k].name[1], static_cast<HostOid>(k));
    }
}

TEST(DefinitionReader, LongLinesAreSkippedWhole) {
    // Cut into 253-character pieces, the tail of the long line would read as
    // a definition of its own (9.9, writable).
    const std::string tail = " 9.9 INTEGER READWRITE";
    struct Row {
        size_t length;  // characters before the newline
        bool kept;
    };
    // 252 characters is the longest line that is kept. 253 is the first one refused, and 600 needs
    // several reads before its newline is found.
    for (Row row : {Row{252, true}, Row{253, false}, Row{254, false}, Row{600, false}}) {
        SCOPED_TRACE(row.length);
        // The tail has 22 characters, so for length 252 the head is padded to 230. Read whole, the
        // line is 22.5 with surplus fields that are ignored; 9.9 could only appear if the line
        // were split.
        std::string longLine = Padded("22.5 INTEGER ", row.length - tail.size()) + tail;
        ASSERT_EQ(longLine.size(), row.length);
        // The long line sits between two short ones, so the test also shows that reading resumes
        // exactly at the start of the next line.
        std::string text = "22.1 INTEGER x\n" + longLine + "\n22.2 INTEGER x\n";
        LogCapture::Clear();
        FILE *stream = StreamOf(text);
        // Room for one record more than the three expected at most, so a record made from a piece
        // of the long line would change the count.
        struct variable7 records[4];
        int stored = ReadConfObjects(stream, records, 4);
        fclose(stream);
        // Fatal, because stored - 1 is used as an index below.
        ASSERT_EQ(stored, row.kept ? 3 : 2);
        EXPECT_EQ(NameOf(records[stored - 1]), "22.2");
        // A skipped line uses up no magic: 22.2 gets 2 when the long line is kept and 1 when it is
        // not.
        EXPECT_EQ(records[stored - 1].magic, stored - 1);
        if (row.kept) {
            EXPECT_EQ(NameOf(records[1]), "22.5");
            EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
        } else {
            // However many reads it takes, the long line counts as one line, so its number stays
            // 2.
            EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: Line 2 is longer than 252 characters, skipped\n"),
                      1)
                << LogCapture::Dump();
            EXPECT_EQ(LogCapture::Lines().size(), 1u);
        }
    }
}

TEST(DefinitionReader, LongFinalLineWithoutNewlineIsSilentlyUnused) {
    LogCapture::Clear();
    // An unfinished last line is dropped whatever its length, and the notice about length is given
    // only once the newline has been found.
    FILE *stream = StreamOf("22.1 INTEGER x\n" + Padded("22.5 INTEGER ", 400));
    struct variable7 records[2];
    EXPECT_EQ(ReadConfObjects(stream, records, 2), 1);
    fclose(stream);
    EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
}

// A line that starts with a NUL byte has strlen 0: dropping "the last
// character" by strlen would write before the buffer.
TEST(DefinitionReader, LineStartingWithNulIsHarmless) {
    // The explicit length of 18 keeps the NUL bytes, at which a plain C string would stop. The
    // last NUL stands alone without a newline and so gives no record.
    FILE *stream = StreamOf(std::string("\0\n22.1 INTEGER x\n\0", 18));
    struct variable7 records[2];
    EXPECT_EQ(ReadConfObjects(stream, records, 2), 1);
    fclose(stream);
}

TEST(DefinitionReader, ListedFileFormatFollowsThePath) {
    TempTree tree;
    // Each line is stored only under its own format. Read as mibdef, confLine has three fields
    // where four are needed; read as conf, mibdefLine has "obj" as its OID, which converts to 0
    // and is refused. The stored count therefore tells which format was chosen.
    const std::string confLine = "22.1 INTEGER READWRITE\n";
    const std::string mibdefLine = "obj 22.1 Integer read-write\n";
    struct Row {
        const char *path;
        std::string text;
        // Passed on to ReadListedFile. With true, a listed file whose path contains one of the
        // primary names is left out, as the rows with and without it show.
        bool primaryOpened;
        int stored;
    };
    // The path is searched for its marks anywhere, not just at its end: a directory called
    // objects.config is enough for the conf format, and a .bak suffix does not stop the match on a
    // primary name. The same name with .mibdef is not left out.
    const Row rows[] = {
        {"a.conf", confLine, true, 1},
        {"a.mibdef", mibdefLine, true, 1},
        {"a.mibdef", confLine, true, 0},  // three fields: too few for mibdef
        {"a.txt", confLine, true, 0},
        {"missing.conf", "", true, 0},
        {"objects.config/extra.mibdef", confLine, true, 1},  // ".conf" wins
        {"x.conf.mibdef", confLine, true, 1},
        {"zubquillobjects.conf", confLine, true, 0},
        {"zubquillobjects.conf", confLine, false, 1},
        {"old/zubmarrowobjects.conf.bak", confLine, true, 0},
        {"zubtinderobjects.conf", confLine, false, 1},
        {"zubquillobjects.mibdef", mibdefLine, true, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.path) + (row.primaryOpened ? " with primary" : " without primary"));
        std::string path = tree.Path(row.path);
        // The missing file is not created, so its row covers a failed open. Other paths occur
        // twice and are rewritten with the text of their row before they are read.
        if (std::string(row.path) != "missing.conf") tree.Write(row.path, row.text);
        struct variable7 records[2];
        memset(records, 0, sizeof(records));
        EXPECT_EQ(ReadListedFile(path.c_str(), records, 2, row.primaryOpened), row.stored);
        if (row.stored == 1) {
            EXPECT_EQ(records[0].acl, RWRITE);
        }
    }
}

// A directory opens for reading on Linux and then fails every read: a reader
// that tested only for end of file would never return.
TEST(DefinitionReader, ReadErrorEndsTheFile) {
    TempTree tree;
    std::filesystem::create_directories(tree.Path("dir"));
    // Opened with plain fopen, because OpenDefinitionFile refuses a directory and the reader's own
    // loop would then not be reached.
    FILE *stream = fopen(tree.Path("dir").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    struct variable7 records[2];
    EXPECT_EQ(ReadConfObjects(stream, records, 2), 0);
    // Shows that the loop ended on the error, not on an ordinary end of file.
    EXPECT_TRUE(ferror(stream));
    fclose(stream);
}

// A FIFO would block the open until a writer came, a device such as
// /dev/zero would never end, a directory fails every read.
TEST(DefinitionReader, OnlyRegularFilesAreRead) {
    TempTree tree;
    std::string fifo = tree.Path("fifo.conf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string dir = tree.Path("dir.mibdef");
    std::filesystem::create_directories(dir);
    // The names with .conf and .mibdef get past the choice of format, so it is the check of the
    // file itself that must stop the FIFO and the directory.
    for (const std::string &path : {fifo, dir, std::string("/dev/zero.conf"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        LogCapture::Clear();
        struct variable7 records[2];
        EXPECT_EQ(OpenDefinitionFile(path.c_str()), nullptr);
        EXPECT_EQ(ReadListedFile(path.c_str(), records, 2, false), 0);
    }
    // Checked apart from the loop, which tries the same path twice and would make an exact count
    // depend on both calls.
    LogCapture::Clear();
    EXPECT_EQ(OpenDefinitionFile("/dev/zero"), nullptr);
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: /dev/zero is not a regular file, not read\n"), 1)
        << LogCapture::Dump();
}

TEST(DefinitionReader, LongLineNoticeNamesTheListedFile) {
    TempTree tree;
    // The long line comes third, so the notice must carry the right number as well as the path.
    // For a bare stream the notice has no "of" part.
    std::string path =
        tree.Write("a.conf", "22.1 INTEGER x\n22.2 INTEGER x\n" + std::string(300, 'z') + "\n");
    LogCapture::Clear();
    struct variable7 records[4];
    EXPECT_EQ(ReadListedFile(path.c_str(), records, 4, false), 2);
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE,
                                "zubX: Line 3 of " + path + " is longer than 252 characters, skipped\n"),
              1)
        << LogCapture::Dump();
}

// A primary file that was a symlink to /proc/self/pagemap (a "regular" file
// of about 256 GiB) never finished loading: nothing bounded what a file may
// make the readers read. The sparse files give the same fault
// deterministically; pagemap itself is a row when it reads here.
std::vector<std::string> g_bounds;

// Turns the event into text, so that one comparison covers the line, the byte count and which
// limit was hit. Only the limit for a single file is expected in this test.
void OnReadBound(void *, const ReaderPlace *place, bool wholeLoad) {
    g_bounds.push_back("bound line " + std::to_string(place->line) + " after " +
                       std::to_string(place->bytes) + (wholeLoad ? " load" : " file"));
}

TEST(DefinitionReader, ByteBoundStopsTheFileAndKeepsWhatCameBefore) {
    alarm(30);  // an unbounded read fails the test instead of hanging it
    TempTree tree;
    const std::string head = "o 22.1 Integer x\n";
    const std::string last = "\no 22.2 Integer x\n";  // ends the NUL line, then one record
    const size_t bound = static_cast<size_t>(DEFINITION_FILE_MAX_BYTES);
    static_assert(DEFINITION_FILE_MAX_BYTES == 16 * MEBIBYTE);
    struct Row {
        const char *label;
        std::string path;
        int stored;  // -1: not checked (pagemap's bytes are the kernel's)
        bool bounded;
        bool longLine;
    };
    // The link's name carries .mibdef so that ReadListedFile picks a format for it; the target's
    // own name has none.
    const std::string pagemap = tree.Path("pagemap.mibdef");
    ASSERT_EQ(symlink("/proc/self/pagemap", pagemap.c_str()), 0);
    const Row rows[] = {
        {"exactly the bound is read to its end",
         WriteSparse(tree, "exact.mibdef", head, bound - last.size(), last), 2, false, true},
        {"one byte beyond the bound", WriteSparse(tree, "beyond.mibdef", head, bound - last.size() + 1, last),
         1, true, true},
        {"20 MiB sparse file", WriteSparse(tree, "huge.mibdef", head, 20 * MEBIBYTE, last), 1, true, false},
        {"symlink to /proc/self/pagemap", pagemap, -1, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        // Whether this file can be read depends on the system and the user, so one byte is tried
        // first and the row is skipped if that fails.
        if (row.path == pagemap) {
            FILE *probe = fopen(pagemap.c_str(), "r");
            bool reads = probe != nullptr && getc(probe) != EOF;
            if (probe != nullptr) fclose(probe);
            if (!reads) continue;  // pagemap does not read for this user here
        }
        LogCapture::Clear();
        g_bounds.clear();
        ReaderEvents events = {};
        events.readBound = OnReadBound;
        // The readers reach the hooks through this global pointer, and events lives only for this
        // pass of the loop.
        g_readerEvents = &events;
        struct variable7 records[4];
        int stored = ReadListedFile(row.path.c_str(), records, 4, false);
        // Reset before the first fatal check, which could otherwise leave the test with the
        // pointer aimed at a dead local.
        g_readerEvents = nullptr;
        if (row.stored >= 0) {
            ASSERT_EQ(stored, row.stored);
            EXPECT_EQ(NameOf(records[0]), "22.1");
        }
        const std::string boundNotice =
            "zubX: Stopped reading " + row.path + " at 16777216 bytes, the limit for one definition file\n";
        EXPECT_EQ(LogCapture::Count(LOG_NOTICE, boundNotice), row.bounded ? 1 : 0) << LogCapture::Dump();
        if (row.stored >= 0) {
            const std::string longNotice =
                "zubX: Line 2 of " + row.path + " is longer than 252 characters, skipped\n";
            EXPECT_EQ(LogCapture::Count(LOG_NOTICE, longNotice), row.longLine ? 1 : 0) << LogCapture::Dump();
            // The two flags add up to the number of lines the log may hold, so any further notice
            // fails the row.
            EXPECT_EQ(LogCapture::Lines().size(), static_cast<size_t>(row.bounded + row.longLine))
                << LogCapture::Dump();
            if (row.bounded) {
                // The bound falls in the NUL line (2) or in the record after it (3).
                const int line = row.path == rows[1].path ? 3 : 2;
                EXPECT_EQ(g_bounds, std::vector<std::string>{"bound line " + std::to_string(line) +
                                                             " after " + std::to_string(bound) + " file"});
            }
        }
        if (!row.bounded) {
            EXPECT_TRUE(g_bounds.empty());
        }
    }

    // A bare stream has no path to name.
    FILE *stream = fopen(rows[2].path.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    LogCapture::Clear();
    struct variable7 records[4];
    EXPECT_EQ(ReadMibdefObjects(stream, records, 4), 1);
    fclose(stream);
    // The whole log is compared, so this is the only line in it. The 5 in brackets is the level,
    // LOG_NOTICE.
    EXPECT_EQ(LogCapture::Dump(),
              "[5] zubX: Stopped reading a definition stream at 16777216 bytes, the limit for one definition "
              "file\n");
    // Cancels the timer; left running, its signal would end the process during a later test.
    alarm(0);
}

// The checker tool sees what the readers saw, event by event.
std::vector<std::string> g_events;

// The length is that of the text without its newline: "o 22.1 Integer read-write" gives 25.
void OnLineRead(void *, const ReaderPlace *place, const char *, bool endedWithNewline) {
    g_events.push_back("line " + std::to_string(place->line) + " len " + std::to_string(place->length) +
                       (endedWithNewline ? "" : " no-newline"));
}
void OnFewFields(void *, const ReaderPlace *place, int found, int needed) {
    g_events.push_back("few " + std::to_string(place->line) + " " + std::to_string(found) + "/" +
                       std::to_string(needed));
}
void OnLongLine(void *, const ReaderPlace *place) {
    g_events.push_back("long " + std::to_string(place->line));
}
void OnOid(void *, const ReaderPlace *, const char *field, const OidFieldSummary *s) {
    g_events.push_back(std::string("oid ") + field + " " + std::to_string(s->pieces) + " ignored " +
                       std::to_string(s->ignored) + " outside " + std::to_string(s->outside32));
}
void OnUnknownType(void *, const ReaderPlace *, const char *word) {
    g_events.push_back(std::string("type ") + word);
}
void OnAccess(void *, const ReaderPlace *, const char *word, bool writable) {
    g_events.push_back(std::string("access ") + word + (writable ? " rw" : " ro"));
}
// The context check shows that the readers hand back the pointer set in ReaderEvents unchanged.
void OnStored(void *context, const ReaderPlace *place, int index, const struct variable7 *record) {
    EXPECT_EQ(context, &g_events);
    g_events.push_back("stored " + std::to_string(index) + " " + NameOf(*record) + " at " +
                       (place->path ? "path" : "stream"));
}

void OnStatusArc(void *context, const ReaderPlace *place, const struct variable7 *record) {
    EXPECT_EQ(context, &g_events);
    g_events.push_back("status arc " + NameOf(*record) + " at " + (place->path ? "path" : "stream"));
}

TEST(DefinitionReader, HookSeesEveryEvent) {
    ReaderEvents events = {};
    events.context = &g_events;
    events.lineRead = OnLineRead;
    events.fewFields = OnFewFields;
    events.longLine = OnLongLine;
    events.oidParsed = OnOid;
    events.unknownType = OnUnknownType;
    events.accessWord = OnAccess;
    events.recordStored = OnStored;
    g_readerEvents = &events;
    std::string many;
    // 32 components: 30 fit the parse buffer, so 2 are reported as ignored, and the stored name
    // keeps the first seven.
    for (int k = 1; k <= 32; k++) many += (k > 1 ? "." : "") + std::to_string(k);
    FILE *stream = StreamOf(
        "o 22.1 Integer read-write\n"
        "o 22.2\n" +
        std::string(260, 'q') + "\n" + "o " + many +
        " Float x\n"
        "o 4294967296.-3 Gauge x\n"
        "o 22.3 Gauge x");
    struct variable7 records[4];
    // This still takes effect although g_readerEvents was set earlier, because that holds the
    // address of events, not a copy.
    events.statusArc = OnStatusArc;
    EXPECT_EQ(ReadMibdefObjects(stream, records, 4), 2);
    fclose(stream);
    g_readerEvents = nullptr;
    const std::vector<std::string> expected = {
        "line 1 len 25",
        "oid 22.1 2 ignored 0 outside 0",
        "access read-write rw",
        "stored 0 22.1 at stream",
        "line 2 len 6",
        "few 2 2/4",
        "line 3 len 260",
        "long 3",
        "line 4 len " + std::to_string(2 + many.size() + 8),
        "oid " + many + " 32 ignored 2 outside 0",
        "type Float",
        "access x ro",
        "stored 1 1.2.3.4.5.6.7 at stream",
        "line 5 len 23",
        "oid 4294967296.-3 2 ignored 0 outside 1",
        "access x ro",
        "status arc 0.18446744073709551613 at stream",
        "line 6 len 14 no-newline",
    };
    EXPECT_EQ(g_events, expected);
}

}  // namespace
