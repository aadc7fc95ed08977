// The reference subagent's values file and its Handler: parsing every type
// and both OID forms, bad lines, GET/GETNEXT order and the write phases of a
// SET down to the file on disk.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "subagent/ref/value_text.h"
#include "subagent/ref/values_file.h"
#include "subagent/ref/values_handler.h"

using namespace refagent;
using zubsub::Oid;
using zubsub::SetPhase;
using zubsub::Value;
using zubsub::WriteValue;

namespace {

// Copies the enterprise OID and appends the given components, so Full({22, 1, 0}) is
// 1.3.6.1.4.1.749.22.1.0.
Oid Full(std::initializer_list<uint32_t> below_arc) {
    Oid oid = ENTERPRISE_OID;
    oid.insert(oid.end(), below_arc);
    return oid;
}

// Takes the length from data_len instead of stopping at a zero byte, so a value such as 0x00ff10
// compares as all three bytes.
std::string Bytes(const Value &v) { return std::string(reinterpret_cast<const char *>(v.data), v.data_len); }

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on to load it.
void WriteFile(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// Names come back in readdir order, which is unspecified, so a comparison with a fixed list is
// dependable only while one entry is expected. A directory that does not open gives an empty list.
std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A private directory for files the test writes.
class TempDir {
public:
    // mkdtemp overwrites the X characters in the array itself, so the pattern must be writable and
    // holds the real name afterwards. On failure the path stays empty, and the destructor then
    // removes nothing.
    TempDir() {
        char pattern[] = "/tmp/zubsub-test-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    // A directory that is already gone is no error for remove_all, which the failed-commit test
    // depends on because it deletes this one itself.
    ~TempDir() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A value to write, owning its bytes (a WriteValue only points at them).
struct Write {
    bool is_int = false;
    int32_t n = 0;
    std::string bytes;
    // The result points into this object's bytes or at the static zeros, so a Write has to outlive
    // the WriteValue made from it. An integer and a four-byte string both carry data_len 4; what
    // differs is int_value and the contents of the data area.
    WriteValue get() const {
        // Static, because the returned WriteValue still points at these zeros after get() has
        // ended.
        static const uint8_t zero[4] = {};
        WriteValue w;
        // As the module sends them: integers in int_value with an empty 4-byte data area.
        w.int_value = n;
        w.data = is_int ? zero : reinterpret_cast<const uint8_t *>(bytes.data());
        w.data_len = is_int ? 4 : static_cast<uint32_t>(bytes.size());
        return w;
    }
};
Write IntWrite(int32_t n) { return Write{true, n, ""}; }
Write DataWrite(std::string bytes) { return Write{false, 0, std::move(bytes)}; }

}  // namespace

// Every row gets a fresh ValuesFile, so rows may reuse an OID without being reported as
// duplicates.
TEST(ValuesFile, EveryTypeAndBothOidForms) {
    struct Case {
        const char *line;
        Oid oid;
        uint32_t value_type;
        bool writable;
        // Unsigned types share this signed field as a bit pattern: COUNTER 4294967295 is expected
        // as -1. Types held as bytes expect 0 here.
        int32_t int_value;
        std::string data;
    };
    // INTEGER_DATA is compared as the four bytes of an int32_t in host order, unlike INTEGER,
    // which lives in int_value and has no data.
    const int32_t minus_three = -3;
    // Answered as 64-bit components: the bytes snmpd takes unchanged.
    const uint64_t oid_value[] = {1, 3, 6, 4294967295u};
    // Rules the rows pin down: without an access word the object is writable, and a closing
    // carriage return is dropped. In unquoted text the last word is taken as the access word, so
    // "plain  text runs on ro" loses its "ro", but a lone "rw" is the value itself, and inside
    // quotes "ro" stays text.
    const Case cases[] = {
        {"22.1.0 INTEGER -2147483648", Full({22, 1, 0}), VT_INTEGER, true, INT32_MIN, ""},
        {"1.3.6.1.4.1.749.22.1.0 Integer32 7 ro", Full({22, 1, 0}), VT_INTEGER, false, 7, ""},
        {"22.1 integer 0xFFFFFFFF RW", Full({22, 1}), VT_INTEGER, true, -1, ""},
        {"22.2.0 OCTETS 0x00ff10", Full({22, 2, 0}), VT_OCTETS, true, 0, std::string("\0\xff\x10", 3)},
        {"22.2.0 OctetString \"\" ro", Full({22, 2, 0}), VT_OCTETS, false, 0, ""},
        {"22.3.0 OID 1.3.6.4294967295", Full({22, 3, 0}), VT_OBJECT_ID, true, 0,
         std::string(reinterpret_cast<const char *>(oid_value), sizeof oid_value)},
        {"22.3.0 ObjectID .1.3.6.4294967295 rw", Full({22, 3, 0}), VT_OBJECT_ID, true, 0,
         std::string(reinterpret_cast<const char *>(oid_value), sizeof oid_value)},
        {"22.4.0 INTEGER_DATA -3", Full({22, 4, 0}), VT_INTEGER_DATA, true, 0,
         std::string(reinterpret_cast<const char *>(&minus_three), 4)},
        {"22.5.0 STRING \"say \\\"hi\\\" \\\\ ro\"", Full({22, 5, 0}), VT_STRING, true, 0,
         "say \"hi\" \\ ro"},
        {"22.5.0 DisplayString plain  text runs on ro", Full({22, 5, 0}), VT_STRING, false, 0,
         "plain  text runs on"},
        {"22.5.0 STRING rw", Full({22, 5, 0}), VT_STRING, true, 0, "rw"},
        {"  22.6.0\tCOUNTER 4294967295\r", Full({22, 6, 0}), VT_COUNTER, true, -1, ""},
        {"22.6.0 Counter32 0x10 read-only", Full({22, 6, 0}), VT_COUNTER, false, 16, ""},
        {"22.7.0 IPADDRESS 192.0.2.17", Full({22, 7, 0}), VT_IPADDRESS, true, 0,
         std::string("\xc0\x00\x02\x11", 4)},
        {"22.7.0 IpAddress 10.0.0.1 read-write", Full({22, 7, 0}), VT_IPADDRESS, true, 0,
         std::string("\x0a\x00\x00\x01", 4)},
        {"22.8.0 GAUGE 4294967295", Full({22, 8, 0}), VT_GAUGE, true, -1, ""},
        {"22.8.0 Gauge32 5", Full({22, 8, 0}), VT_GAUGE, true, 5, ""},
        {"22.8.0 Unsigned32 6", Full({22, 8, 0}), VT_GAUGE, true, 6, ""},
        {"22.9.0 TIMETICKS 360000", Full({22, 9, 0}), VT_TIMETICKS, true, 360000, ""},
        {"22.9.0 TimeTicks 0 ro", Full({22, 9, 0}), VT_TIMETICKS, false, 0, ""},
        {"22 INTEGER 1", Full({22}), VT_INTEGER, true, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ValuesFile file;
        std::vector<std::string> problems;
        ParseValuesText(std::string(c.line) + "\n", "v", 22, &file, &problems);
        // The streamed part is evaluated only when the assertion fails, so problems[0] is not
        // touched while the list is empty.
        ASSERT_TRUE(problems.empty()) << problems[0];
        ASSERT_EQ(file.objects.size(), 1u);
        const Object &obj = file.objects.begin()->second;
        EXPECT_EQ(obj.oid, c.oid);
        EXPECT_EQ(obj.value_type, c.value_type);
        EXPECT_EQ(obj.value.value_type, c.value_type);
        EXPECT_EQ(obj.writable, c.writable);
        EXPECT_EQ(obj.value.int_value, c.int_value);
        EXPECT_EQ(Bytes(obj.value), c.data);

        // The canonical text reads back to the same value.
        Value again;
        std::string why;
        ASSERT_TRUE(ParseValueText(c.value_type, FormatValueText(obj.value), &again, &why)) << why;
        EXPECT_EQ(again.int_value, obj.value.int_value);
        EXPECT_EQ(Bytes(again), Bytes(obj.value)) << FormatValueText(obj.value);
    }
}

TEST(ValuesFile, BadLinesAreReportedWithTheirLineNumberAndLeftOut) {
    // Lines count from 1 with comments and blanks included, so the first bad line is number 4. The
    // long OID has 23 components below the arc, which itself has 7: 7 + 23 = 30, one over the
    // limit of 29.
    const char *text =
        "# comment\n"
        "\n"
        "22.1.0 INTEGER 1\n"
        "22.2.0 INTEGER\n"
        "22.x.0 INTEGER 1\n"
        "22.3.0 Counter64 1\n"
        "22.4.0 INTEGER 2147483648\n"
        "22.4.0 COUNTER -1\n"
        "22.5.0 INTEGER 1 maybe\n"
        "22.5.0 INTEGER 1 rw extra\n"
        "22.6.0 STRING \"open\n"
        "22.6.0 STRING \"closed\" trailing words\n"
        "22.6.0 OCTETS 0xabc\n"
        "22.6.0 OCTETS 0xzz\n"
        "22.7.0 IpAddress 1.2.3\n"
        "22.8.0 OID 1..3\n"
        "23.1.0 INTEGER 1\n"
        "22.1.0 INTEGER 2\n"
        "22.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22 INTEGER 1\n"
        "lonely\n";
    const std::vector<std::string> expected = {
        "v:4: missing value",
        "v:5: bad OID 22.x.0",
        "v:6: unknown type Counter64",
        "v:7: not a signed 32-bit number: 2147483648",
        "v:8: not a unsigned 32-bit number: -1",
        "v:9: unknown access maybe (rw or ro)",
        "v:10: unexpected text: extra",
        "v:11: no closing quote",
        "v:12: unexpected text: words",
        "v:13: odd number of hex digits",
        "v:14: not a hex digit in 0xzz",
        "v:15: not a dotted IPv4 address: 1.2.3",
        "v:16: bad OID value 1..3",
        "v:17: 1.3.6.1.4.1.749.23.1.0 is not under subMIB 22",
        "v:18: duplicate OID 1.3.6.1.4.1.749.22.1.0",
        "v:19: OID of 30 components, at most 29",
        "v:20: expected <OID> <TYPE> <VALUE> [ACCESS]",
    };
    ValuesFile file;
    std::vector<std::string> problems;
    ParseValuesText(text, "v", 22, &file, &problems);
    EXPECT_EQ(problems, expected);
    ASSERT_EQ(file.objects.size(), 1u) << "the good line is still served";
    EXPECT_EQ(file.objects.begin()->second.value.int_value, 1);
    // Bad, blank and comment lines are kept among the raw lines although they make no object; a
    // commit needs them to write the rest of the file back.
    EXPECT_EQ(file.lines.size(), 20u);
}

TEST(ValuesFile, SizeLimitsOfStringsAndOidValues) {
    struct Case {
        uint32_t value_type;
        std::string text;
        bool ok;
    };
    // "1" followed by 31 times ".1" gives 32 components, which at 8 bytes each fill 256 bytes
    // exactly.
    const std::string oid32 = [] {
        std::string s = "1";
        for (int i = 1; i < 32; i++) s += ".1";
        return s;
    }();
    const Case cases[] = {
        {VT_OCTETS, "\"" + std::string(256, 'a') + "\"", true},
        {VT_OCTETS, "\"" + std::string(257, 'a') + "\"", false},
        {VT_STRING, std::string(255, 'a'), true},
        {VT_STRING, std::string(256, 'a'), false},  // RFC 2579 DisplayString SIZE (0..255)
        {VT_OBJECT_ID, oid32, true},
        {VT_OBJECT_ID, oid32 + ".1", false},  // 33 64-bit components exceed the 256-byte data field
    };
    for (const Case &c : cases) {
        // The text lengths 258, 259, 255, 256, 63 and 65 all differ, so the size alone tells which
        // row failed.
        SCOPED_TRACE(c.text.size());
        Value v;
        std::string why;
        EXPECT_EQ(ParseValueText(c.value_type, c.text, &v, &why), c.ok) << why;
    }
}

TEST(ValuesFile, AMissingFileIsReported) {
    ValuesFile file;
    std::vector<std::string> problems;
    EXPECT_FALSE(LoadValuesFile("/nonexistent/values", 22, &file, &problems));
    EXPECT_EQ(problems, std::vector<std::string>{"/nonexistent/values: No such file or directory"});
}

// GoogleTest builds a new fixture for every test, so directory, handler and log start fresh. Load
// has to run before IntAt or Set, because handler_ is null until then.
class ValuesHandlerTest : public ::testing::Test {
protected:
    // Goes through a real file, so the handler has a path to commit to. A fatal assertion here
    // leaves only Load, not the calling test.
    void Load(const std::string &text) {
        path_ = dir_.path() + "/sub.values";
        WriteFile(path_, text);
        ValuesFile file;
        std::vector<std::string> problems;
        ASSERT_TRUE(LoadValuesFile(path_, 22, &file, &problems));
        ASSERT_TRUE(problems.empty()) << problems[0];
        handler_ = std::make_unique<ValuesHandler>(std::move(file),
                                                   [this](std::string_view l) { log_.emplace_back(l); });
    }
    // Uses EXPECT because a fatal assertion needs a function that returns void; a missing object
    // is recorded as a failure and the test goes on.
    int32_t IntAt(const Oid &oid) {
        Value v;
        EXPECT_TRUE(handler_->Get(oid, &v));
        return v.int_value;
    }
    bool Set(SetPhase phase, const Oid &oid, const Write &w) { return handler_->Set(phase, oid, w.get()); }

    // Declared first and so destroyed last, after the handler that works on a file inside it.
    TempDir dir_;
    std::string path_;
    std::unique_ptr<ValuesHandler> handler_;
    std::vector<std::string> log_;
};

TEST_F(ValuesHandlerTest, GetIsExactAndGetNextWalksInOidOrder) {
    // Written out of order: components compare as numbers, a prefix first.
    Load(
        "22.10.0 INTEGER 10\n"
        "22.2.0 INTEGER 2\n"
        "22.1.0 INTEGER 1\n"
        "22.1 INTEGER 100\n"
        "22.4294967295 INTEGER 4\n");
    const std::vector<Oid> walk_order = {Full({22, 1}), Full({22, 1, 0}), Full({22, 2, 0}), Full({22, 10, 0}),
                                         Full({22, 4294967295u})};
    std::vector<Oid> walked;
    // The walk starts at 22, which is no object here, and feeds every answer back as the next
    // question. The limit of 10 ends the loop if GetNext should fail to advance.
    Oid at = Full({22});
    Oid next;
    Value v;
    while (handler_->GetNext(at, &next, &v) && walked.size() < 10) walked.push_back(at = next);
    EXPECT_EQ(walked, walk_order);

    struct Case {
        Oid asked;
        bool found;
        Oid next;
    };
    const Case nexts[] = {
        {ENTERPRISE_OID, true, Full({22, 1})},
        {Full({22, 1, 0, 0}), true, Full({22, 2, 0})},  // between objects
        {Full({22, 3}), true, Full({22, 10, 0})},
        {Full({22, 4294967295u}), false, {}},  // past the last
        {Full({23}), false, {}},
    };
    for (const Case &c : nexts) {
        SCOPED_TRACE(zubsub::OidText(c.asked));
        EXPECT_EQ(handler_->GetNext(c.asked, &next, &v), c.found);
        if (c.found) {
            EXPECT_EQ(next, c.next);
        }
    }

    EXPECT_TRUE(handler_->Get(Full({22, 2, 0}), &v));
    EXPECT_EQ(v.int_value, 2);
    EXPECT_FALSE(handler_->Get(Full({22, 2}), &v)) << "GET is exact: no object at a prefix";
    EXPECT_FALSE(handler_->Get(Full({22, 2, 0, 0}), &v));
}

TEST_F(ValuesHandlerTest, Reserve1RefusesWhatDoesNotFitTheObject) {
    Load(
        "22.1.0 INTEGER 1\n"
        "22.2.0 INTEGER 2 ro\n"
        "22.3.0 IpAddress 10.0.0.1\n"
        "22.4.0 STRING abc\n"
        "22.5.0 OID 1.3.6\n"
        "22.6.0 OCTETS 0x00\n"
        "22.7.0 TimeTicks 5\n");
    const std::string nine_bytes = "123456789";
    const std::string ip5 = "12345";
    struct Case {
        const char *what;
        Oid oid;
        Write write;
        std::string refusal;  // empty: accepted
    };
    // Length alone does not decide: an INTEGER and a four-byte string both arrive with data_len 4
    // and are still told apart. The OID limit counts components: 33 of them are only 132 bytes as
    // sent, but would take 33 * 8 = 264 bytes in the 64-bit form served, more than the 256
    // available.
    const Case cases[] = {
        {"unknown object", Full({22, 9, 0}), IntWrite(1), "no such object"},
        {"read-only", Full({22, 2, 0}), IntWrite(1), "read-only"},
        {"string to an INTEGER", Full({22, 1, 0}), DataWrite("abcd"),
         "not an integer value for INTEGER (data_len 4)"},
        {"OID to an INTEGER", Full({22, 1, 0}), DataWrite(nine_bytes.substr(0, 8)),
         "not an integer value for INTEGER (data_len 8)"},
        {"INTEGER", Full({22, 1, 0}), IntWrite(-5), ""},
        {"TimeTicks", Full({22, 7, 0}), IntWrite(7), ""},
        {"IpAddress of 5 bytes", Full({22, 3, 0}), DataWrite(ip5),
         "not an IpAddress value for IPADDRESS (data_len 5)"},
        {"INTEGER to an IpAddress", Full({22, 3, 0}), IntWrite(7),
         "not an IpAddress value for IPADDRESS (data_len 4)"},
        {"IpAddress", Full({22, 3, 0}), DataWrite(std::string("\x0a\x00\x00\x02", 4)), ""},
        {"INTEGER to a STRING", Full({22, 4, 0}), IntWrite(3), "not a string value for STRING (data_len 4)"},
        {"STRING of 256 bytes", Full({22, 4, 0}), DataWrite(std::string(256, 's')),
         "string too long for STRING (data_len 256)"},
        {"STRING of 255 bytes", Full({22, 4, 0}), DataWrite(std::string(255, 's')), ""},
        {"OCTETS of 256 bytes", Full({22, 6, 0}), DataWrite(std::string(256, 'o')), ""},
        {"OID not a multiple of 4", Full({22, 5, 0}), DataWrite(nine_bytes),
         "not an OID value for OID (data_len 9)"},
        {"empty OID", Full({22, 5, 0}), DataWrite(""), "not an OID value for OID (data_len 0)"},
        {"OID", Full({22, 5, 0}), DataWrite(std::string("\1\0\0\0\3\0\0\0", 8)), ""},
        {"OID of 33 components", Full({22, 5, 0}), DataWrite(std::string(33 * 4, '\1')),
         "OID value too long for OID (data_len 132)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        bool ok = Set(SetPhase::RESERVE1, c.oid, c.write);
        EXPECT_EQ(ok, c.refusal.empty());
        if (!c.refusal.empty()) {
            ASSERT_EQ(log_.size(), 1u);
            EXPECT_EQ(log_[0], "refused RESERVE1 oid=" + zubsub::OidText(c.oid) + ": " + c.refusal);
        }
        // FREE follows refused and accepted reservations alike, so the next row for the same
        // object starts without a pending write.
        EXPECT_TRUE(Set(SetPhase::FREE, c.oid, c.write)) << "FREE is always accepted";
    }
    EXPECT_EQ(handler_->pending(), 0u) << "FREE drops every reservation";
    EXPECT_EQ(IntAt(Full({22, 1, 0})), 1) << "nothing was applied";
}

TEST_F(ValuesHandlerTest, ActionAppliesAndUndoRevertsWithoutTouchingTheFile) {
    const std::string text = "# keep me\n22.1.0 INTEGER 1\n22.2.0 STRING old\n";
    Load(text);
    const Oid a = Full({22, 1, 0}), b = Full({22, 2, 0});
    // Every phase is run for both objects before the next phase begins, the order in which snmpd
    // drives the varbinds of one SET.
    ASSERT_TRUE(Set(SetPhase::RESERVE1, a, IntWrite(77)));
    ASSERT_TRUE(Set(SetPhase::RESERVE1, b, DataWrite("new")));
    ASSERT_TRUE(Set(SetPhase::RESERVE2, a, IntWrite(77)));
    ASSERT_TRUE(Set(SetPhase::RESERVE2, b, DataWrite("new")));
    ASSERT_TRUE(Set(SetPhase::ACTION, a, IntWrite(77)));
    ASSERT_TRUE(Set(SetPhase::ACTION, b, DataWrite("new")));
    EXPECT_EQ(IntAt(a), 77) << "ACTION makes the new value visible";
    // The host agent undoes every varbind when one ACTION fails.
    EXPECT_TRUE(Set(SetPhase::UNDO, a, IntWrite(77)));
    EXPECT_TRUE(Set(SetPhase::UNDO, b, DataWrite("new")));
    EXPECT_EQ(IntAt(a), 1);
    Value v;
    ASSERT_TRUE(handler_->Get(b, &v));
    EXPECT_EQ(Bytes(v), "old");
    EXPECT_EQ(handler_->pending(), 0u);
    // COMMIT has not run, so the file must still equal the original text byte for byte, comment
    // included.
    EXPECT_EQ(ReadFile(path_), text);
    EXPECT_FALSE(Set(SetPhase::COMMIT, a, IntWrite(77))) << "nothing left to commit after UNDO";
    EXPECT_FALSE(Set(SetPhase::ACTION, a, IntWrite(77))) << "ACTION needs a reservation";
    EXPECT_FALSE(Set(SetPhase::OTHER, a, IntWrite(77)));
}

TEST_F(ValuesHandlerTest, CommitRewritesTheFileAtomicallyAndItReloads) {
    Load(
        "# demo values\n"
        "22.1.0 INTEGER 1 rw\n"
        "\n"
        "1.3.6.1.4.1.749.22.2.0 DisplayString plain words\n"
        "22.3.0 OctetString 0x00\n"
        "22.4.0 Counter32 9 ro\n");
    struct stat before;
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    // Held open so its inode cannot be freed and reused by a later commit's
    // temporary file, which would make the rename check below pass or fail
    // by chance.
    const int original = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(original, 0);
    const std::pair<Oid, Write> writes[] = {
        {Full({22, 1, 0}), IntWrite(-42)},
        {Full({22, 2, 0}), DataWrite("say \"so\"")},
        {Full({22, 3, 0}), DataWrite(std::string("\x01\xfe", 2))},
    };
    // Each object passes through all four phases before the next one starts, so the file is
    // replaced three times and each commit has to keep the values written before it.
    for (const auto &[oid, w] : writes) {
        for (SetPhase p : {SetPhase::RESERVE1, SetPhase::RESERVE2, SetPhase::ACTION, SetPhase::COMMIT})
            ASSERT_TRUE(Set(p, oid, w)) << static_cast<int>(p);
    }
    // Only the value part of a line is replaced. The comment, the blank line, the short or full
    // OID, the type word as spelled and the presence or absence of an access word are kept.
    EXPECT_EQ(ReadFile(path_),
              "# demo values\n"
              "22.1.0 INTEGER -42 rw\n"
              "\n"
              "1.3.6.1.4.1.749.22.2.0 DisplayString \"say \\\"so\\\"\"\n"
              "22.3.0 OctetString 0x01fe\n"
              "22.4.0 Counter32 9 ro\n");
    EXPECT_EQ(log_.back(), "commit oid=1.3.6.1.4.1.749.22.3.0 value=0x01fe");
    struct stat after;
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, not rewritten in place";
    close(original);
    // mkstemp creates files with mode 0600, so the permissions of the old file have to be carried
    // over to its replacement; otherwise a commit could shut out other readers.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"sub.values"})
        << "no temporary file is left behind";

    ValuesFile again;
    std::vector<std::string> problems;
    ASSERT_TRUE(LoadValuesFile(path_, 22, &again, &problems));
    EXPECT_TRUE(problems.empty());
    Value v;
    ValuesHandler reloaded(std::move(again), [](std::string_view) {});
    ASSERT_TRUE(reloaded.Get(Full({22, 1, 0}), &v));
    EXPECT_EQ(v.int_value, -42);
    ASSERT_TRUE(reloaded.Get(Full({22, 2, 0}), &v));
    EXPECT_EQ(Bytes(v), "say \"so\"");
    ASSERT_TRUE(reloaded.Get(Full({22, 3, 0}), &v));
    EXPECT_EQ(Bytes(v), std::string("\x01\xfe", 2));
}

TEST_F(ValuesHandlerTest, ACommitThatCannotWriteIsRefusedAndTheValueGoesBack) {
    Load("22.1.0 INTEGER 1\n");
    const Oid a = Full({22, 1, 0});
    for (SetPhase p : {SetPhase::RESERVE1, SetPhase::RESERVE2, SetPhase::ACTION})
        ASSERT_TRUE(Set(p, a, IntWrite(5)));
    // Without its directory no temporary file can be made, even for root.
    ASSERT_EQ(system(("rm -rf '" + dir_.path() + "'").c_str()), 0);
    log_.clear();
    EXPECT_FALSE(Set(SetPhase::COMMIT, a, IntWrite(5)));
    ASSERT_EQ(log_.size(), 1u);
    // rfind with position 0 matches only at the start, making this a prefix test. The X characters
    // appear literally because the message names the template, mkstemp having made no file.
    EXPECT_EQ(log_[0].rfind(
                  "refused COMMIT oid=1.3.6.1.4.1.749.22.1.0: mkstemp " + path_ + ".XXXXXX: No such file", 0),
              0u)
        << log_[0];
    // A failed COMMIT itself takes back what ACTION applied: 5 returns to 1 without an UNDO.
    EXPECT_EQ(IntAt(a), 1) << "what is served stays what the file holds";
}

// A manager's OID value arrives as 32-bit components but is answered as the
// 64-bit components snmpd takes unchanged: written and read back, it matches.
TEST_F(ValuesHandlerTest, OidWrittenAs32BitComponentsIsAnsweredAs64Bit) {
    Load("22.5.0 OID 1.3.6\n");
    // Five components of 4 bytes are 20 bytes sent; the answer has five of 8 bytes, 40 in all. The
    // last one, the largest 32-bit value, shows that widening does not extend a sign.
    const uint32_t written[] = {1, 3, 6, 1, 4294967295u};
    const Write w = DataWrite(std::string(reinterpret_cast<const char *>(written), sizeof written));
    ASSERT_TRUE(Set(SetPhase::RESERVE1, Full({22, 5, 0}), w));
    // ACTION needs the reservation from RESERVE1; RESERVE2 is left out here and is not a condition
    // for it.
    ASSERT_TRUE(Set(SetPhase::ACTION, Full({22, 5, 0}), w));
    Value v;
    ASSERT_TRUE(handler_->Get(Full({22, 5, 0}), &v));
    const uint64_t expected[] = {1, 3, 6, 1, 4294967295u};
    // Fatal, because memcmp below would read past a shorter value.
    ASSERT_EQ(v.data_len, sizeof expected);
    EXPECT_EQ(memcmp(v.data, expected, sizeof expected), 0);
}
