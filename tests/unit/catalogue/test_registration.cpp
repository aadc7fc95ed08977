// Registration into the real in-process Net-SNMP registry, and a withdrawal
// that removes exactly what was registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/registration.h"
#include "catalogue/variable_table.h"
#include "trace/debug_trace.h"
#include "relay/read_relay.h"
#include "tests/support/agent_fixture.h"
#include "tests/unit/catalogue/catalogue_files.h"

namespace {

std::vector<oid> FullOid(std::vector<oid> relative) {
    std::vector<oid> full(EnterpriseOid, EnterpriseOid + LINK_ENTERPRISE_LEN);
    full.insert(full.end(), relative.begin(), relative.end());
    return full;
}

std::string Text(const oid *name, size_t len) {
    std::string text;
    for (size_t k = 0; k < len; k++) text += (k ? "." : "") + std::to_string(name[k]);
    return text;
}

// Root OIDs of every registration in the registry that carries `label`. A
// registration split by an overlapping one has further pieces with the same
// label; only the piece starting at its root counts.
std::vector<std::string> RegisteredUnder(const char *label) {
    std::vector<std::string> found;
    int guard = 0;
    for (netsnmp_subtree *s = netsnmp_subtree_find_first(""); s != nullptr && guard < 100000;
         s = s->next, guard++)
        for (netsnmp_subtree *c = s; c != nullptr; c = c->children)
            if (c->label_a != nullptr && strcmp(c->label_a, label) == 0 && c->reginfo != nullptr &&
                snmp_oid_compare(c->start_a, c->start_len, c->reginfo->rootoid, c->reginfo->rootoid_len) == 0)
                found.push_back(Text(c->start_a, c->start_len));
    return found;
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        files_ = tree_.Files();
        LogCapture::Clear();
    }
    std::vector<std::string> Ours() { return RegisteredUnder(REGISTRATION_LABEL); }
    static std::string Arc(const std::string &relative) { return "1.3.6.1.4.1.749" + relative; }

    TempTree tree_;
    DefinitionFileSet files_;
};

TEST_F(Registration, EveryRecordIsItsOwnSubtreeUnderTheArc) {
    tree_.Write("primary.mibdef", "p 22.2 Integer read-write\np 3.7 Integer x\n");
    tree_.Write("b.conf", "22.1.5 INTEGER x\n");
    tree_.Write("catalogue.conf", tree_.Path("b.conf") + "\n");
    ASSERT_EQ(RegisterObjectsFrom(files_, RelayFindVar), 1);
    EXPECT_EQ(Ours(), (std::vector<std::string>{Arc(".3.7"), Arc(".22.1.5"), Arc(".22.2")}));
    // The host agent kept its own copies: the table is gone, the records'
    // callback and access are still there.
    std::vector<oid> name = FullOid({22, 2});
    netsnmp_subtree *s = netsnmp_subtree_find(name.data(), name.size(), nullptr, "");
    ASSERT_TRUE(s != nullptr && s->reginfo != nullptr && s->reginfo->handler != nullptr);
    netsnmp_mib_handler *handler = s->reginfo->handler;
    while (handler != nullptr && strcmp(handler->handler_name, "old_api") != 0) handler = handler->next;
    ASSERT_NE(handler, nullptr);
    const auto *copy = static_cast<const struct variable *>(handler->myvoid);  // the old API's own copy
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->findVar, RelayFindVar);
    EXPECT_EQ(copy->acl, RWRITE);
    EXPECT_EQ(copy->type, ASN_INTEGER);
    ASSERT_EQ(g_catalogue.registered.count, 3);
    EXPECT_EQ(Text(g_catalogue.registered.items[2].name, g_catalogue.registered.items[2].namelen), "22.2");
}

// Someone else's object under the arc, registered as another module would.
void RegisterOther(std::vector<oid> relative) {
    static struct variable7 other[1] = {{0, ASN_INTEGER, RONLY, nullptr, 0, {0}}};
    std::vector<oid> base = FullOid(relative);
    ASSERT_EQ(register_mib("Other", reinterpret_cast<struct variable *>(other), sizeof(other[0]), 1,
                           base.data(), base.size()),
              MIB_REGISTERED_OK);
}

// Net-SNMP's old-API registration gives up at the first duplicate OID, and
// every record sorted after it went unregistered: a later copy is skipped
// with a line, the rest registered, and the unload withdraws exactly that.
TEST_F(Registration, ARepeatedOidIsSkippedAndTheRestRegistered) {
    tree_.Write("primary.mibdef",
                "p 22.1 Integer x\np 22.2 Integer x\np 23.1 Integer x\np 22.2 Integer x\np 22.2.0 Integer x\n");
    LogCapture::Clear();
    ASSERT_EQ(RegisterObjectsFrom(files_, RelayFindVar), 1);
    EXPECT_EQ(Ours(), (std::vector<std::string>{Arc(".22.1"), Arc(".22.2"), Arc(".22.2.0"), Arc(".23.1")}));
    EXPECT_EQ(g_catalogue.registered.count, 4);
    EXPECT_EQ(LogCapture::Count(LOG_WARNING, "zubX: Line 4 of " + tree_.Path("primary.mibdef") +
                                                 " repeats OID 1.3.6.1.4.1.749.22.2, skipped; the first "
                                                 "definition stands\n"),
              1)
        << LogCapture::Dump();
    EXPECT_EQ(UnregisterObjectsFrom(files_), 1);
    EXPECT_TRUE(Ours().empty());
}

TEST_F(Registration, UnloadWithdrawsWhatTheLoadRegisteredWhateverTheFilesSay) {
    // 23.1 is held by another module, so ours is refused; 24.1 is another
    // module's too and enters our files only after the load. Reading the
    // files again at unload would withdraw both from that module.
    RegisterOther({23, 1});
    RegisterOther({24, 1});
    const char *atLoad = "p 22.1 Integer x\np 22.2 Integer x\np 23.1 Integer x\n";
    struct Change {
        const char *label;
        const char *primary;  // nullptr: the file is removed
    };
    for (Change change :
         {Change{"objects removed and added", "p 22.1 Integer x\np 24.1 Integer x\np 23.1 Integer x\n"},
          Change{"files gone", nullptr}, Change{"files unchanged", atLoad}}) {
        SCOPED_TRACE(change.label);
        tree_.Write("primary.mibdef", atLoad);
        ASSERT_EQ(RegisterObjectsFrom(files_, RelayFindVar), 1);
        ASSERT_EQ(Ours(), (std::vector<std::string>{Arc(".22.1"), Arc(".22.2")}));
        if (change.primary)
            tree_.Write("primary.mibdef", change.primary);
        else
            tree_.Remove("primary.mibdef");
        EXPECT_EQ(UnregisterObjectsFrom(files_), 1);
        EXPECT_TRUE(Ours().empty());
        EXPECT_EQ(g_catalogue.registered.count, 0);
        EXPECT_EQ(RegisteredUnder("Other"), (std::vector<std::string>{Arc(".23.1"), Arc(".24.1")}));
    }
    // Nothing kept, no files: nothing to do.
    tree_.Remove("primary.mibdef");
    EXPECT_EQ(UnregisterObjectsFrom(files_), 0);
}

// Our 22 is split around another module's 22.1, so a piece labelled ours
// starts at 22.1 although our own 22.1 was refused.
TEST_F(Registration, PiecesOfASplitRegistrationAreNotKept) {
    RegisterOther({22, 1});
    tree_.Write("primary.mibdef", "p 22 Integer x\np 22.1 Integer x\n");
    ASSERT_EQ(RegisterObjectsFrom(files_, RelayFindVar), 1);
    EXPECT_EQ(Ours(), std::vector<std::string>{Arc(".22")});
    EXPECT_EQ(g_catalogue.registered.count, 1);
    EXPECT_EQ(UnregisterObjectsFrom(files_), 1);
    EXPECT_TRUE(Ours().empty());
    EXPECT_EQ(RegisteredUnder("Other"), std::vector<std::string>{Arc(".22.1")});
}

TEST_F(Registration, EmptyNameRegistersTheArcItself) {
    tree_.Write("primary.mibdef", "p 1.3.6.1.4.1.749. Integer x\n");
    ASSERT_EQ(RegisterObjectsFrom(files_, RelayFindVar), 1);
    EXPECT_EQ(Ours(), std::vector<std::string>{Arc("")});
    EXPECT_EQ(UnregisterObjectsFrom(files_), 1);
    EXPECT_TRUE(Ours().empty());
}

TEST_F(Registration, FullTableRegistersAndWithdrawsEveryRecord) {
    tree_.Write("primary.mibdef", MibdefLines(5, MAX_MIB_ITEMS + 10));
    ASSERT_EQ(RegisterObjectsFrom(files_, RelayFindVar), 1);
    EXPECT_EQ(Ours().size(), static_cast<size_t>(MAX_MIB_ITEMS));
    // No catalogue file, so no capacity notice: only what the load registered.
    ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: registered 4096 objects of 1 subMIBs from 1 definition files\n"), 1)
        << LogCapture::Dump();
    EXPECT_EQ(UnregisterObjectsFrom(files_), 1);
    EXPECT_TRUE(Ours().empty());
}

TEST_F(Registration, DumpAtLoadAndAtUnload) {
    tree_.Write("primary.mibdef", "p 22.2 Integer x\np 3.7 Integer x\n");
    g_traceMapping.debug.flags = DBG_REGISTRATION;
    TraceCapture trace;
    ASSERT_EQ(RegisterObjectsFrom(files_, RelayFindVar), 1);
    const std::string dump =
        "zubX: item    0, magic   1, OID = 3.7\nzubX: item    1, magic   0, OID = 22.2\n";
    EXPECT_EQ(trace.Text(), dump);
    tree_.Write("primary.mibdef", "p 22.2 Integer x\n");
    EXPECT_EQ(UnregisterObjectsFrom(files_), 1);
    // The unload dumps the table the files give now, and withdraws the kept list.
    EXPECT_EQ(trace.Text(), dump + "zubX: item    0, magic   0, OID = 22.2\n");
    EXPECT_TRUE(Ours().empty());
    g_traceMapping.debug.flags = 0;
}

}  // namespace
