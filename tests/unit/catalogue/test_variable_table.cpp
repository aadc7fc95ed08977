// The catalogue walk over a real directory tree, the sort order, and the
// capacity of the variable table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalogue/definition_reader.h"
#include "catalogue/line_reader_seam.h"
#include "relay/read_relay.h"
#include "catalogue/registration.h"
#include "catalogue/variable_table.h"
#include "trace/debug_trace.h"
#include "tests/support/agent_fixture.h"
#include "tests/unit/catalogue/catalogue_files.h"

namespace {

// Builds a comparison operand from a name alone. Everything starts at zero, so slots beyond the
// given name compare as 0. The name must fit the fixed name array, since nothing here checks its
// length.
struct variable7 RecordNamed(std::vector<HostOid> name) {
    struct variable7 record = {};
    record.namelen = static_cast<u_char>(name.size());
    for (size_t k = 0; k < name.size(); k++) record.name[k] = name[k];
    return record;
}

// Each pair is compared in both directions, so an order that only holds one way round fails as
// well.
TEST(VariableTable, CompareVariablesOrdersSlotsUnsigned) {
    struct Row {
        std::vector<HostOid> first, second;
        int expected;
    };
    // The results are exact values, not just signs. Names differ in the first, second or last
    // slot: 3.7 against 22.1.5 is settled by 3 < 22, the seven-slot pair only by 6 < 7 at its end.
    // The empty name equals the name 0 because both have all slots zero.
    const Row rows[] = {
        {{3, 7}, {22, 1, 5}, -1},
        {{22, 1, 5}, {22, 2}, -1},
        {{22, 5}, {22, ~0ul}, -1},  // 22.-1 after 22.5
        {{22, 1}, {22, 1, 0}, 0},   // trailing zeros: namelen plays no part
        {{22, 1, 2, 3, 4, 5, 6}, {22, 1, 2, 3, 4, 5, 7}, -1},
        {{}, {0}, 0},
    };
    for (const Row &row : rows) {
        struct variable7 a = RecordNamed(row.first), b = RecordNamed(row.second);
        SCOPED_TRACE(NameOf(a) + " vs " + NameOf(b));
        EXPECT_EQ(CompareVariables(&a, &b), row.expected);
        // Swapping the arguments must flip -1 to 1, while equal names stay at 0.
        EXPECT_EQ(CompareVariables(&b, &a), -row.expected);
    }
}

// Gives each test a directory tree of its own, the file set that points into it, and a zeroed
// table to read into. Tests write files, walk them, then look at the table and the captured log.
class CatalogueWalk : public ::testing::Test {
protected:
    void SetUp() override {
        files_ = tree_.Files();
        // One record more than the walk may fill. The spare slot at index MAX_MIB_ITEMS lets the
        // capacity test notice a write past the end.
        table_.resize(MAX_MIB_ITEMS + 1);
        memset(table_.data(), 0, table_.size() * sizeof(table_[0]));
        LogCapture::Clear();
    }
    // Reads without sorting, so a table index is the reading position. Tests of the sorted order
    // call BuildVariableTable instead.
    int Walk() { return ReadCatalogue(files_, table_.data(), REGISTER_CAPACITY_NOTICE); }
    // Renders the first `count` records as name/magic, for example 5.2/1, so that one comparison
    // checks order, name and position within the file. `count` must not exceed the table's size.
    std::vector<std::string> Names(int count) {
        std::vector<std::string> names;
        for (int k = 0; k < count; k++)
            names.push_back(NameOf(table_[k]) + "/" + std::to_string(table_[k].magic));
        return names;
    }
    // The text carries the number 4096 literally, so a change to MAX_MIB_ITEMS has to be followed
    // here.
    int CapacityNotices() {
        return LogCapture::Count(
            LOG_NOTICE, "zubX: Attempted to register more than 4096 MIB items, capacity exceeded!\n");
    }

    TempTree tree_;
    DefinitionFileSet files_;
    std::vector<struct variable7> table_;
};

TEST_F(CatalogueWalk, ReadsPrimaryThenListedFilesInOrder) {
    tree_.Write("primary.mibdef", "p 5.1 Integer read-only\np 5.2 Integer read-only\n");
    tree_.Write("b.conf", "7.1 INTEGER x\n7.2 INTEGER x\n");
    // This format gives the full OID. The record keeps only what follows the arc 1.3.6.1.4.1.749,
    // so 6.1 is expected below.
    tree_.Write("c.mibdef", "c 1.3.6.1.4.1.749.6.1 Integer x\n");
    tree_.Write("notes.txt", "8.1 INTEGER x\n");
    // Of six lines only b.conf and c.mibdef add records. Were the last, unterminated line followed
    // too, 7.1 and 7.2 would appear twice and the count would be 7.
    tree_.Write("catalogue.conf", tree_.Path("b.conf") + "\n" +            //
                                      tree_.Path("missing.conf") + "\n" +  //
                                      "\n" +                               // names no file
                                      tree_.Path("notes.txt") + "\n" +     //
                                      tree_.Path("c.mibdef") + "\n" +      //
                                      tree_.Path("b.conf"));               // no newline: unused
    ASSERT_EQ(Walk(), 5);
    // magic restarts with every file
    EXPECT_EQ(Names(5), (std::vector<std::string>{"5.1/0", "5.2/1", "7.1/0", "7.2/1", "6.1/0"}));
    // A missing file, an empty line, an unknown extension and an unterminated line are all passed
    // over without a log line.
    EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
}

TEST_F(CatalogueWalk, BuildSortsTheTable) {
    tree_.Write("primary.mibdef",
                "p 22.2 Integer x\np 22.1.5 Integer x\np 3.7 Integer x\np 22.-1 Integer x\n"
                "p 22.5 Integer x\n");
    ASSERT_EQ(BuildVariableTable(files_, table_.data(), REGISTER_CAPACITY_NOTICE), 5);
    // The arc -1 is stored as the largest 64-bit value and therefore sorts behind 22.5. A signed
    // comparison would put it before 22.1.5.
    EXPECT_EQ(Names(5), (std::vector<std::string>{"3.7/2", "22.1.5/1", "22.2/0", "22.5/4",
                                                  "22.18446744073709551615/3"}));
}

// The primary file and the catalogue each have a second path. The first walk finds both files only
// there, the second finds both at their first path.
TEST_F(CatalogueWalk, SecondPathsAreTriedOnlyWhenTheFirstFails) {
    tree_.Write("second/primary.mibdef", "p 1.1 Integer x\n");
    tree_.Write("second/catalogue.conf", tree_.Path("a.conf") + "\n");
    tree_.Write("a.conf", "2.1 INTEGER x\n");
    EXPECT_EQ(Walk(), 2);
    tree_.Write("primary.mibdef", "p 3.1 Integer x\n");
    // An empty catalogue still counts as opened. It keeps second/catalogue.conf from being tried,
    // so 2.1 is not read and the walk gives one record.
    tree_.Write("catalogue.conf", "");
    // Clears the two records of the first walk, so that the name checked below can only come from
    // the second.
    memset(table_.data(), 0, sizeof(table_[0]) * 2);
    EXPECT_EQ(Walk(), 1);
    EXPECT_EQ(NameOf(table_[0]), "3.1");
}

// These names are recognised by the file name alone, as the files lie in a subdirectory. They
// supply records 9.1 to 9.3 while no primary file opens, and none once one does.
TEST_F(CatalogueWalk, LegacyFilesOnlyWithoutPrimary) {
    const std::string legacy[] = {"zubquillobjects.conf", "zubmarrowobjects.conf", "zubtinderobjects.conf"};
    std::string catalogue;
    int k = 0;
    for (const std::string &name : legacy)
        catalogue += tree_.Write("old/" + name, "9." + std::to_string(++k) + " INTEGER x\n") + "\n";
    tree_.Write("catalogue.conf", catalogue);
    EXPECT_EQ(Walk(), 3);
    tree_.Write("primary.mibdef", "");  // opened, no records: still counts
    EXPECT_EQ(Walk(), 0);
}

TEST_F(CatalogueWalk, NothingAtAllGivesNothing) {
    // All three calls run before the log is examined. The single line found afterwards therefore
    // also proves that the bare walk and the unload stay silent.
    EXPECT_EQ(Walk(), 0);
    EXPECT_EQ(RegisterObjectsFrom(files_, RelayFindVar), 0);
    EXPECT_EQ(UnregisterObjectsFrom(files_), 0);
    // Only the load says it found no definition file, naming what it tried,
    // as a warning: Debian's -LOw drops notices, and this one must be seen.
    ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
    // The warning names the four paths in a fixed order: both places for the primary file, then
    // both for the catalogue.
    EXPECT_EQ(LogCapture::Count(LOG_WARNING, "zubX: no definition file opened; tried " + tree_.Path("primary.mibdef") +
                                                ", " + tree_.Path("second/primary.mibdef") + ", " +
                                                tree_.Path("catalogue.conf") + " and " +
                                                tree_.Path("second/catalogue.conf") + "\n"),
              1)
        << LogCapture::Dump();
}

TEST_F(CatalogueWalk, NonRegularFilesCountAsNotOpened) {
    // The primary's first path is a directory: its second path serves.
    std::filesystem::create_directories(tree_.Path("primary.mibdef"));
    tree_.Write("second/primary.mibdef", "p 1.1 Integer x\n");
    std::filesystem::create_directories(tree_.Path("dir.conf"));
    tree_.Write("a.conf", "2.1 INTEGER x\n");
    // The directory comes first in the catalogue, so a.conf is only reached if the walk goes on
    // after a refused entry.
    tree_.Write("catalogue.conf", tree_.Path("dir.conf") + "\n" + tree_.Path("a.conf") + "\n");
    EXPECT_EQ(Walk(), 2);
    // One notice for each directory met, and none for the files that served instead.
    EXPECT_EQ(LogCapture::Lines().size(), 2u) << LogCapture::Dump();
    for (const char *name : {"primary.mibdef", "dir.conf"})
        EXPECT_EQ(
            LogCapture::Count(LOG_NOTICE, "zubX: " + tree_.Path(name) + " is not a regular file, not read\n"),
            1)
            << LogCapture::Dump();
    // The file has to go first, because a directory cannot be created over it. With the catalogue
    // now a directory and no second one present, only record 1.1 from the primary's second path
    // remains.
    tree_.Remove("catalogue.conf");
    std::filesystem::create_directories(tree_.Path("catalogue.conf"));
    EXPECT_EQ(Walk(), 1);
}

TEST_F(CatalogueWalk, LongCatalogueLineIsSkippedWhole) {
    tree_.Write("a.conf", "2.1 INTEGER x\n");
    // Cut into pieces, the long line's tail would name a.conf.
    std::string filler = "/" + std::string(300, 'd') + "/";
    tree_.Write("catalogue.conf",
                filler + tree_.Path("a.conf").substr(1) + "\n" + tree_.Path("a.conf") + "\n");
    // One record means that skipping stopped at the end of the long line and the next line was
    // followed. Had the tail been taken as a path too, a.conf would be read twice and the result
    // would be 2.
    EXPECT_EQ(Walk(), 1);
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: Line 1 of " + tree_.Path("catalogue.conf") +
                                                " is longer than 252 characters, skipped\n"),
              1)
        << LogCapture::Dump();
}

TEST_F(CatalogueWalk, CapacityNoticeOnceWhenACatalogueFillsTheTable) {
    struct Row {
        const char *label;
        int primary;  // lines in the primary file
        int listed;   // lines in the one listed file
        bool catalogueFile;
        int notices;
    };
    // The notice means that the table is full, not that something was lost: 4000 + 96 fills it
    // exactly and is reported, 4000 + 95 is not. Without a catalogue file even 5000 primary lines
    // are cut to 4096 silently.
    const Row rows[] = {
        {"exactly 4096 with a catalogue", 4000, 96, true, 1},
        {"4095 with a catalogue", 4000, 95, true, 0},
        {"beyond 4096 with a catalogue", 4000, 500, true, 1},
        {"primary alone fills, catalogue present", 4096, 10, true, 1},
        {"primary alone beyond, no catalogue", 5000, 0, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        LogCapture::Clear();
        tree_.Write("primary.mibdef", MibdefLines(1, row.primary));
        tree_.Write("a.conf", "");
        tree_.Write("b.mibdef", MibdefLines(2, row.listed));
        // The empty a.conf is listed before and after the file that fills the table, so a further
        // line after that point must not bring a second notice. The rows share one tree, hence the
        // removal when a row wants no catalogue.
        if (row.catalogueFile)
            tree_.Write("catalogue.conf", tree_.Path("a.conf") + "\n" + tree_.Path("b.mibdef") + "\n" +
                                              tree_.Path("a.conf") + "\n");
        else
            tree_.Remove("catalogue.conf");
        int total = std::min(row.primary + row.listed, MAX_MIB_ITEMS);
        // A marker in the spare slot. It is still 99 after the walk only if nothing was written
        // past the last usable record.
        table_[MAX_MIB_ITEMS].namelen = 99;
        ASSERT_EQ(Walk(), total);
        EXPECT_EQ(table_[MAX_MIB_ITEMS].namelen, 99) << "written beyond the table";
        EXPECT_EQ(CapacityNotices(), row.notices) << LogCapture::Dump();
        // Covers every other message too: the rows that expect no notice must leave the log empty.
        EXPECT_EQ(LogCapture::Lines().size(), static_cast<size_t>(row.notices));
        // The first 4096 in reading order are kept.
        int lastPrimary = std::min(row.primary, MAX_MIB_ITEMS);
        // With 4000 primary lines index 3999 holds 1.4000. With 5000 the last one kept is 1.4096.
        EXPECT_EQ(NameOf(table_[lastPrimary - 1]), "1." + std::to_string(lastPrimary));
        if (total > lastPrimary) {
            EXPECT_EQ(NameOf(table_[total - 1]), "2." + std::to_string(total - lastPrimary));
        }
    }
}

TEST_F(CatalogueWalk, UnregisterUsesItsOwnNotice) {
    tree_.Write("primary.mibdef", MibdefLines(1, MAX_MIB_ITEMS));
    // The catalogue may be empty but has to exist, since a full table without one gives no notice.
    tree_.Write("catalogue.conf", "");
    ASSERT_EQ(BuildVariableTable(files_, table_.data(), UNREGISTER_CAPACITY_NOTICE), MAX_MIB_ITEMS);
    EXPECT_EQ(LogCapture::Count(
                  LOG_NOTICE, "zubX: Attempted to unregister more than 4096 MIB items, capacity exceeded!\n"),
              1)
        << LogCapture::Dump();
}

TEST_F(CatalogueWalk, RegistrationDumpFollowsTheSort) {
    // The third line holds nothing after the arc, so its name is empty and it moves from last to
    // first in the sort.
    tree_.Write("primary.mibdef", "p 22.2 Integer x\np 3.7 Integer x\np 1.3.6.1.4.1.749. Integer x\n");
    g_traceMapping.debug.flags = DBG_REGISTRATION;
    TraceCapture trace;
    ASSERT_EQ(BuildVariableTable(files_, table_.data(), REGISTER_CAPACITY_NOTICE), 3);
    // The item number is the place after the sort, magic the place in the file: 22.2 was read
    // first, as 0, and is dumped as item 2.
    EXPECT_EQ(trace.Text(),
              "\n"  // namelen 0 sorts first and dumps as an empty line
              "zubX: item    1, magic   1, OID = 3.7\n"
              "zubX: item    2, magic   0, OID = 22.2\n");
    // The flags are global to the process. Left set, they would make later tests dump as well.
    g_traceMapping.debug.flags = 0;
}

TEST_F(CatalogueWalk, NoDumpWithoutTheFlag) {
    tree_.Write("primary.mibdef", "p 22.2 Integer x\n");
    // Other debug flags are on, so this checks that the dump depends on its own flag and not on
    // tracing in general.
    g_traceMapping.debug.flags = DBG_REQUESTS | DBG_PEER;
    TraceCapture trace;
    ASSERT_EQ(BuildVariableTable(files_, table_.data(), REGISTER_CAPACITY_NOTICE), 1);
    EXPECT_EQ(trace.Text(), "");
    g_traceMapping.debug.flags = 0;
}

// The bound on one load: with four files at the bound of one file each, the
// fourth passes the bound of the load; it stops there and the catalogue
// lines after it are not followed. Each walk is a pass of its own.
TEST_F(CatalogueWalk, LoadBoundSkipsTheRemainingFiles) {
    // The scenario rests on this ratio: the primary file and three listed files, each as large as
    // one file may be, use up the allowance of the load.
    static_assert(DEFINITION_LOAD_MAX_BYTES == 4 * DEFINITION_FILE_MAX_BYTES);
    const size_t full = static_cast<size_t>(DEFINITION_FILE_MAX_BYTES);
    WriteSparse(tree_, "primary.mibdef", "p 1.1 Integer x\n", full - 1, "\n");
    std::string catalogue;
    for (int k = 1; k <= 3; k++)
        catalogue += WriteSparse(tree_, std::string(1, static_cast<char>('a' + k - 1)) + ".conf",
                                 "2." + std::to_string(k) + " INTEGER x\n", full - 1, "\n") +
                     "\n";
    // A tiny file, so its record 3.1 can only be absent because of the total, not because of its
    // own size.
    catalogue += tree_.Write("d.conf", "3.1 INTEGER x\n") + "\n";
    tree_.Write("catalogue.conf", catalogue);
    // If the byte total carried over, the second walk would begin with the allowance already spent
    // and return fewer records.
    for (int pass = 1; pass <= 2; pass++) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        LogCapture::Clear();
        ASSERT_EQ(Walk(), 4);
        // 2.3 is present although c.conf is the file being stopped: its record stands at the start
        // and was taken before the bound was reached.
        EXPECT_EQ(Names(4), (std::vector<std::string>{"1.1/0", "2.1/0", "2.2/0", "2.3/0"}));
        EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: Stopped reading " + tree_.Path("c.conf") +
                                                    " at 67108864 bytes in all, the limit for the definition "
                                                    "files of one load; the files after it are not read\n"),
                  1)
            << LogCapture::Dump();
        // The long NUL lines of the first three files, and the bound.
        EXPECT_EQ(LogCapture::Lines().size(), 4u) << LogCapture::Dump();
        // The pass has to be closed when the walk returns, or the direct read below would still be
        // held to the used-up total.
        EXPECT_FALSE(DefinitionPassActive());
    }
    // Outside a pass only the bound of one file holds.
    struct variable7 record;
    // The very file the walk left out is read here. There is room for one record and only the
    // count is checked.
    EXPECT_EQ(ReadListedFile(tree_.Path("d.conf").c_str(), &record, 1, true), 1);
}

TEST_F(CatalogueWalk, CatalogueBeyondItsBoundEndsTheWalk) {
    tree_.Write("a.conf", "2.1 INTEGER x\n");
    tree_.Write("b.conf", "2.2 INTEGER x\n");
    // b.conf is named only after 20 MiB, beyond the 16 MiB bound, while a.conf stands at the
    // start. Only the first name is therefore reached.
    const std::string path = WriteSparse(tree_, "catalogue.conf", tree_.Path("a.conf") + "\n", 20 * MEBIBYTE,
                                         "\n" + tree_.Path("b.conf") + "\n");
    ASSERT_EQ(Walk(), 1);
    EXPECT_EQ(NameOf(table_[0]), "2.1");
    // The level in brackets is the syslog number, 5 for a notice. Comparing the whole dump also
    // rules out any second message.
    EXPECT_EQ(LogCapture::Dump(), "[5] zubX: Stopped reading " + path +
                                      " at 16777216 bytes, the limit for one definition file\n");
}

// Whoever can write a file of the set, a directory above it or a symlink on
// the way decides what snmpd registers, and through a symlink to a file of
// root's what it reads and logs: such a file was read with a mere notice, and
// is now refused with a line naming what is wrong. The primary file holds
// 1.1, the listed a.conf 2.1 (or sub/a.conf, for the directory rows).
TEST_F(CatalogueWalk, AFileAnotherUserCanHaveWrittenIsNotRead) {
    // chown leaves an owner or group given as -1 as it is, so the same value serves both columns.
    const uid_t unchanged = static_cast<uid_t>(-1);
    const uid_t other = 65534;
    struct Row {
        const char *label;
        const char *target;  // what the row changes, below the tree
        mode_t mode;         // 0: unchanged
        uid_t owner;
        gid_t group;
        const char *listed;  // the catalogue's line, below the tree
        const char *why;     // the reason, "%s" for the path it names; null: read
        int records;
    };
    // Refused cases stand beside close variants that are read: mode 0664 passes with group 0 but
    // not with group 65534. In a sticky directory others cannot replace our file, so it is read,
    // but a file with two links there is not. One record means 1.1 alone, or 2.1 alone when the
    // primary file is refused.
    const Row rows[] = {
        {"listed, mode 0644 of ours", "a.conf", 0644, unchanged, unchanged, "a.conf", nullptr, 2},
        {"listed, writable by every user", "a.conf", 0646, unchanged, unchanged, "a.conf",
         "%s is writable by every user", 1},
        {"listed, writable by root's group", "a.conf", 0664, unchanged, 0, "a.conf", nullptr, 2},
        {"listed, writable by another group", "a.conf", 0664, unchanged, 65534, "a.conf",
         "%s is writable by group 65534", 1},
        {"listed, another group that may not write", "a.conf", 0644, unchanged, 65534, "a.conf", nullptr, 2},
        {"listed, owned by another user", "a.conf", 0444, other, unchanged, "a.conf", "%s is owned by uid 65534",
         1},
        {"primary, writable by every user", "primary.mibdef", 0666, unchanged, unchanged, "a.conf",
         "%s is writable by every user", 1},
        {"catalogue, owned by another user", "catalogue.conf", 0644, other, unchanged, "a.conf",
         "%s is owned by uid 65534", 1},
        {"directory writable by every user", "sub", 0777, unchanged, unchanged, "sub/a.conf",
         "the directory %s is writable by every user", 1},
        {"directory writable by every user, sticky", "sub", 01777, unchanged, unchanged, "sub/a.conf", nullptr, 2},
        {"directory owned by another user", "sub", 0755, other, unchanged, "sub/a.conf",
         "the directory %s is owned by uid 65534", 1},
        {"symlink owned by another user", "link.conf", 0, other, unchanged, "link.conf",
         "the symlink %s is owned by uid 65534", 1},
        {"symlink of ours to a file of ours", "link.conf", 0, unchanged, unchanged, "link.conf", nullptr, 2},
        {"hard link in a sticky directory others write to", "sub/hard.conf", 0, unchanged, unchanged,
         "sub/hard.conf", "%s has 2 links, in a directory other users can write to", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        bool chowns = row.owner != unchanged || row.group != static_cast<gid_t>(-1);
        // Run without root, these rows are left out rather than failed.
        if (chowns && geteuid() != 0) continue;  // giving a file away needs root
        // Mode and owner belong to the file and would survive a rewrite, so each row starts from
        // new files. symlink and link would also fail on a name that already exists.
        for (const char *name : {"primary.mibdef", "a.conf", "catalogue.conf", "link.conf", "sub/a.conf",
                                 "sub/hard.conf"})
            tree_.Remove(name);
        tree_.Write("primary.mibdef", "p 1.1 Integer x\n");
        tree_.Write("a.conf", "2.1 INTEGER x\n");
        tree_.Write("sub/a.conf", "2.1 INTEGER x\n");
        // The directory outlives the rows, unlike the files, so its mode and owner are put back by
        // hand.
        ASSERT_EQ(chmod(tree_.Path("sub").c_str(), 0755), 0);
        ASSERT_EQ(lchown(tree_.Path("sub").c_str(), geteuid(), getegid()), 0);
        ASSERT_EQ(symlink(tree_.Path("a.conf").c_str(), tree_.Path("link.conf").c_str()), 0);
        // The only row that needs this second link. Made for every row, it would raise the link
        // count of a.conf, which the other rows list as an ordinary file.
        if (std::string(row.target) == "sub/hard.conf") {
            ASSERT_EQ(chmod(tree_.Path("sub").c_str(), 01777), 0);
            ASSERT_EQ(link(tree_.Path("a.conf").c_str(), tree_.Path("sub/hard.conf").c_str()), 0);
        }
        tree_.Write("catalogue.conf", tree_.Path(row.listed) + "\n");
        const std::string target = tree_.Path(row.target);
        // chmod follows symlinks and would change a.conf instead of the link, so the symlink rows
        // keep mode 0.
        if (row.mode != 0) {
            ASSERT_EQ(chmod(target.c_str(), row.mode), 0);
        }
        // lchown changes the link itself and not the file it points to, as the row with a foreign
        // symlink requires.
        if (chowns) {
            ASSERT_EQ(lchown(target.c_str(), row.owner, row.group), 0);
        }
        LogCapture::Clear();
        EXPECT_EQ(Walk(), row.records);
        std::string expected;
        // The file refused and the path at fault can differ: for a directory row the line names
        // sub/a.conf as not read and sub as the reason.
        if (row.why != nullptr) {
            // The file not read is the one the walk opened: the catalogue's
            // line, or the primary or catalogue file itself.
            std::string refused = std::string(row.target) == "primary.mibdef"   ? tree_.Path("primary.mibdef")
                                  : std::string(row.target) == "catalogue.conf" ? tree_.Path("catalogue.conf")
                                                                                : tree_.Path(row.listed);
            char why[512];
            snprintf(why, sizeof why, row.why, target.c_str());
            expected = "[4] zubX: " + refused + " is not read: " + why + "\n";
        }
        // Rows without a reason expect an empty log, so an accepted file must not be mentioned.
        // The others expect exactly one line, at level 4, a warning.
        EXPECT_EQ(LogCapture::Dump(), expected);
    }
    // The last row leaves the directory at mode 01777.
    ASSERT_EQ(chmod(tree_.Path("sub").c_str(), 0755), 0);
}

// The checker tool's view of the walk.
std::vector<std::string> g_fileEvents;

// Keeps only the file name, because the directory of the tree is not known in advance.
void OnFile(void *, const char *path, ReaderFileEvent event) {
    g_fileEvents.push_back(std::to_string(event) + " " + std::filesystem::path(path).filename().string());
}
// Appends to the same list as the file events, so the expected list also fixes when the table
// filled up in relation to them.
void OnCapacity(void *, int count, bool noticeLogged) {
    g_fileEvents.push_back("full " + std::to_string(count) + (noticeLogged ? " notice" : ""));
}

TEST_F(CatalogueWalk, HookSeesFilesAndCapacity) {
    // Zeroed first, so a callback not set here stays null.
    ReaderEvents events = {};
    events.fileEvent = OnFile;
    events.capacityReached = OnCapacity;
    // Leaves six free slots. a.conf takes one and b.mibdef the other five, with five of its ten
    // lines dropped.
    tree_.Write("primary.mibdef", MibdefLines(1, 4090));
    tree_.Write("a.conf", "2.1 INTEGER x\n");
    tree_.Write("zubquillobjects.conf", "2.1 INTEGER x\n");
    tree_.Write("b.mibdef", MibdefLines(3, 10));
    tree_.Write("c.txt", "");
    tree_.Write("catalogue.conf", tree_.Path("missing.conf") + "\n" + tree_.Path("zubquillobjects.conf") +
                                      "\n" + tree_.Path("c.txt") + "\n" + tree_.Path("a.conf") + "\n" +
                                      tree_.Path("b.mibdef") + "\n" + tree_.Path("a.conf") + "\n");
    // A global pointer to a local object: it is set for this one walk and has to be cleared before
    // `events` goes out of scope.
    g_readerEvents = &events;
    EXPECT_EQ(Walk(), MAX_MIB_ITEMS);
    g_readerEvents = nullptr;
    // Events follow the order of the catalogue lines, and files that are passed over are reported
    // too. The second a.conf line has no entry, since the walk ends once the table is full.
    const std::vector<std::string> expected = {
        std::to_string(FILE_PRIMARY_OPENED) + " primary.mibdef",
        std::to_string(FILE_CATALOGUE_OPENED) + " catalogue.conf",
        std::to_string(FILE_LISTED_NOT_OPENED) + " missing.conf",
        std::to_string(FILE_LISTED_LEGACY) + " zubquillobjects.conf",
        std::to_string(FILE_LISTED_NO_FORMAT) + " c.txt",
        std::to_string(FILE_LISTED_CONF) + " a.conf",
        std::to_string(FILE_LISTED_MIBDEF) + " b.mibdef",
        "full 4096 notice",
    };
    EXPECT_EQ(g_fileEvents, expected);
}

}  // namespace
