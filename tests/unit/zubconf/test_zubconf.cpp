// The settings library: file format, value checks, and the one-time report
// of an unusable value on standard error.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "zubconf/zubconf.h"

namespace {

// Preset into the output before a lookup, so a getter that fails must leave exactly this value. It
// is non-zero and no row expects it as a parsed port, so neither a cleared nor a stored result can
// pass for an untouched one.
constexpr uint16_t PORT_UNTOUCHED = 0xBEEF;
// Serves the address lookups in the same way; no row expects it as a real address.
constexpr uint32_t ADDRESS_UNTOUCHED = 0xDEADBEEF;

struct Lookup {
    int result;
    uint32_t value;  // the port, or the address in network byte order
    std::string stderrText;
    // Set only by address lookups; a port lookup leaves it false.
    bool workTouched;
};

enum class Kind { Port, Netif };

// Looks `key` up in a settings file holding `text`; `path` receives its name.
Lookup LookUpIn(Kind kind, const char *key, const std::string &text, std::string *path) {
    ScratchDir dir;
    *path = dir.Write("zubconf.conf", text);
    // The getters take no file name; they find the file through this variable, so it must be set
    // before the call. It stays set afterwards, and each test that does a lookup sets it anew.
    setenv(ZUBCONF_PATH_ENV, path->c_str(), 1);
    Lookup out{};
    ::testing::internal::CaptureStderr();
    if (kind == Kind::Port) {
        uint16_t port = PORT_UNTOUCHED;
        out.result = zubconf_get_ushort(key, &port);
        out.value = port;
    } else {
        zubconf_netif work;
        // `work` and `preset` get the same pattern over their full size, padding included, so
        // memcmp finds a change in any byte.
        memset(&work, 0x5A, sizeof work);
        uint32_t address = ADDRESS_UNTOUCHED;
        out.result = zubconf_get_netif(key, &work, &address);
        out.value = address;
        zubconf_netif preset;
        memset(&preset, 0x5A, sizeof preset);
        out.workTouched = memcmp(&work, &preset, sizeof work) != 0;
    }
    out.stderrText = ::testing::internal::GetCapturedStderr();
    return out;
}

// inet_pton stores network byte order, which is what the address getter delivers, so the two
// compare without any swapping.
uint32_t Address(const char *dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

struct Case {
    const char *name;
    Kind kind;
    const char *key;
    std::string text;
    int result;
    uint32_t value;
    // The file name is known only at run time, so the test puts that part in front. The text here
    // starts with the line number.
    std::string report;  // after "zubconf: FILE:", empty when none
};

// 15 characters of key and blank plus 300 digits are well over the 254 that fit a line. It has to
// be defined above CASES, because the table copies it during static initialization and this order
// holds within one source file.
const std::string LONG_LINE = "zubXSocketBase " + std::string(300, '7') + "\n";

const Case CASES[] = {
    {"port 1", Kind::Port, "zubXSocketBase", "zubXSocketBase 1\n", 1, 1, ""},
    {"port 65535", Kind::Port, "zubXSocketBase", "zubXSocketBase 65535\n", 1, 65535, ""},
    {"port 0", Kind::Port, "zubXSocketBase", "zubXSocketBase 0\n", 0, PORT_UNTOUCHED,
     "1: zubXSocketBase: \"0\" is not a port number from 1 to 65535\n"},
    {"port 65536", Kind::Port, "zubXSocketBase", "zubXSocketBase 65536\n", 0, PORT_UNTOUCHED,
     "1: zubXSocketBase: \"65536\" is not a port number from 1 to 65535\n"},
    {"port abc", Kind::Port, "zubXSocketBase", "zubXSocketBase abc\n", 0, PORT_UNTOUCHED,
     "1: zubXSocketBase: \"abc\" is not a port number from 1 to 65535\n"},
    {"port with sign", Kind::Port, "zubXSocketBase", "zubXSocketBase +80\n", 0, PORT_UNTOUCHED,
     "1: zubXSocketBase: \"+80\" is not a port number from 1 to 65535\n"},
    {"comments, blanks and a trailing comment", Kind::Port, "zubXSocketBase",
     "# zubXSocketBase 7\n\n   \n\tzubXSocketBase   4242 # local choice\n", 1, 4242, ""},
    {"key is case-sensitive", Kind::Port, "zubXSocketBase", "zubxsocketbase 9\n", 0, PORT_UNTOUCHED, ""},
    {"first line naming the key decides", Kind::Port, "zubXSocketBase",
     "zubXSocketBase 11\nzubXSocketBase 12\n", 1, 11, ""},
    {"last line without line end", Kind::Port, "zubXSocketBase", "other 1\nzubXSocketBase 99", 1, 99, ""},
    {"missing value", Kind::Port, "zubXSocketBase", "\nzubXSocketBase\n", 0, PORT_UNTOUCHED,
     "2: zubXSocketBase: needs exactly one value\n"},
    {"two values", Kind::Port, "zubXSocketBase", "zubXSocketBase 5 6\n", 0, PORT_UNTOUCHED,
     "1: zubXSocketBase: needs exactly one value\n"},
    {"overlong line", Kind::Port, "zubXSocketBase", LONG_LINE + "zubXSocketBase 5\n", 0, PORT_UNTOUCHED,
     "1: zubXSocketBase: line too long\n"},
    {"line after an overlong one", Kind::Port, "zubXSocketBase",
     "other " + std::string(300, 'x') + "\nzubXSocketBase 5\n", 1, 5, ""},
    {"address", Kind::Netif, "zubXSocketIf", "zubXSocketIf 10.1.2.3\n", 1, Address("10.1.2.3"), ""},
    {"interface lo", Kind::Netif, "zubXSocketIf", "zubXSocketIf lo\n", 1, Address("127.0.0.1"), ""},
    {"unknown interface", Kind::Netif, "zubXSocketIf", "# none\nzubXSocketIf nosuchif0\n", 0,
     ADDRESS_UNTOUCHED,
     "2: zubXSocketIf: \"nosuchif0\" is neither an IPv4 address nor an interface with one\n"},
    {"address out of range", Kind::Netif, "zubXSocketIf", "zubXSocketIf 300.1.2.3\n", 0, ADDRESS_UNTOUCHED,
     "1: zubXSocketIf: \"300.1.2.3\" is neither an IPv4 address nor an interface with one\n"},
    {"other key only", Kind::Netif, "zubXSocketIf", "zubXSocketBase 5\n", 0, ADDRESS_UNTOUCHED, ""},
};

// Found by gtest through the namespace of Case. Without it a failing row would be shown as a dump
// of its raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Settings : public ::testing::TestWithParam<Case> {};

TEST_P(Settings, LookUp) {
    const Case &c = GetParam();
    std::string path;
    // `path` is filled during the call and is needed below to build the expected report.
    Lookup got = LookUpIn(c.kind, c.key, c.text, &path);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.stderrText, c.report.empty() ? "" : "zubconf: " + path + ":" + c.report);
    // Checked for rows that succeed as well: a lookup must leave the caller's work structure as it
    // was, whatever the result.
    EXPECT_FALSE(got.workTouched);
}

// gtest accepts only letters, digits and underscores in a test name, so "port 1" becomes port_1.
// Two row names that differ only in other characters would end up the same, and gtest refuses
// duplicates.
INSTANTIATE_TEST_SUITE_P(Lines, Settings, ::testing::ValuesIn(CASES), [](const auto &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// The string getter: the same file rules, the rest of the line as the value.
struct StringCase {
    const char *name;
    std::string text;
    // The size told to the getter, terminating zero included: 10 takes the nine characters of
    // "abcdefghi" but not the ten of "abcdefghij".
    size_t size;
    int result;
    std::string value;   // what `buf` holds afterwards
    std::string report;  // after "zubconf: FILE:", empty when none
};

void PrintTo(const StringCase &c, std::ostream *os) { *os << c.name; }

// Takes 10 bytes with its terminating zero, so it just fits the smallest buffer size used in the
// table.
constexpr char UNTOUCHED_TEXT[] = "untouched";

// The value runs from the first non-blank after the key up to a number sign or the line end, with
// outer blanks and a carriage return removed and inner ones kept. A value that does not fit is
// refused whole, not shortened, and the buffer keeps its old text.
const StringCase STRING_CASES[] = {
    {"one word", "zubXPeerUsers snmp\n", 64, 1, "snmp", ""},
    {"list with commas and blanks", "zubXPeerUsers  snmp, 1001 ,\tdaemon  \n", 64, 1, "snmp, 1001 ,\tdaemon",
     ""},
    {"trailing comment", "zubXPeerUsers any # everyone, as before\n", 64, 1, "any", ""},
    {"commented out", "# zubXPeerUsers any\n", 64, 0, UNTOUCHED_TEXT, ""},
    {"first line naming the key decides", "zubXPeerUsers a\nzubXPeerUsers b\n", 64, 1, "a", ""},
    {"last line without line end", "zubXPeerUsers x y", 64, 1, "x y", ""},
    {"CRLF line end", "zubXPeerUsers snmp\r\n", 64, 1, "snmp", ""},
    {"key is case-sensitive", "zubxpeerusers snmp\n", 64, 0, UNTOUCHED_TEXT, ""},
    {"missing value", "zubXPeerUsers   \n", 64, 0, UNTOUCHED_TEXT, "1: zubXPeerUsers: needs a value\n"},
    {"value that only a comment follows", "zubXPeerUsers #x\n", 64, 0, UNTOUCHED_TEXT,
     "1: zubXPeerUsers: needs a value\n"},
    {"exactly fills the buffer", "zubXPeerUsers abcdefghi\n", 10, 1, "abcdefghi", ""},
    {"one byte too long", "zubXPeerUsers abcdefghij\n", 10, 0, UNTOUCHED_TEXT,
     "1: zubXPeerUsers: \"abcdefghij\" is longer than 9 characters\n"},
    {"overlong line", "zubXPeerUsers " + std::string(300, 'u') + "\n", 64, 0, UNTOUCHED_TEXT,
     "1: zubXPeerUsers: line too long\n"},
};

class StringSetting : public ::testing::TestWithParam<StringCase> {};

// The getter is told a size smaller than the real array, so a write past that size lands in bytes
// the test can inspect.
TEST_P(StringSetting, LookUp) {
    const StringCase &c = GetParam();
    ScratchDir dir;
    std::string path = dir.Write("zubconf.conf", c.text);
    setenv(ZUBCONF_PATH_ENV, path.c_str(), 1);
    // Guard bytes behind the buffer the getter is given must stay as they are.
    char buf[128];
    memset(buf, 'G', sizeof buf);
    memcpy(buf, UNTOUCHED_TEXT, sizeof UNTOUCHED_TEXT);
    // At least one guard byte must remain, or the loop at the end would check nothing.
    ASSERT_LT(c.size, sizeof buf);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zubconf_get_string("zubXPeerUsers", buf, c.size), c.result);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              c.report.empty() ? "" : "zubconf: " + path + ":" + c.report);
    EXPECT_EQ(std::string(buf), c.value);
    // Starts at the larger of the two sizes, because bytes below c.size belong to the getter and
    // the first 10 hold the preset text. For size 64 it checks bytes 64 to 127.
    for (size_t i = std::max(c.size, sizeof UNTOUCHED_TEXT); i < sizeof buf; i++) ASSERT_EQ(buf[i], 'G') << i;
}

INSTANTIATE_TEST_SUITE_P(Lines, StringSetting, ::testing::ValuesIn(STRING_CASES), [](const auto &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(StringSetting, NoBufferOrMissingFileGivesNoValue) {
    ScratchDir dir;
    // The file holds a good value, so the three refusals that follow can come only from the zero
    // size, the null buffer and the null key.
    setenv(ZUBCONF_PATH_ENV, dir.Write("zubconf.conf", "zubXPeerUsers snmp\n").c_str(), 1);
    char buf[8] = "keep";
    EXPECT_EQ(zubconf_get_string("zubXPeerUsers", buf, 0), 0);
    EXPECT_EQ(zubconf_get_string("zubXPeerUsers", nullptr, 8), 0);
    EXPECT_EQ(zubconf_get_string(nullptr, buf, sizeof buf), 0);
    // From here on the arguments are good and the file is what is missing. That counts as having
    // no settings, not as an error, so nothing is reported.
    setenv(ZUBCONF_PATH_ENV, dir.Path("absent.conf").c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zubconf_get_string("zubXPeerUsers", buf, sizeof buf), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Covers every call above that was given `buf`: none of them may have changed it.
    EXPECT_STREQ(buf, "keep");
}

// The port and address getters follow the same rule as the string getter: a result of 0, no
// message and outputs left at their presets.
TEST(SettingsFile, MissingFileGivesNoValueSilently) {
    ScratchDir dir;
    setenv(ZUBCONF_PATH_ENV, dir.Path("absent.conf").c_str(), 1);
    uint16_t port = PORT_UNTOUCHED;
    uint32_t address = ADDRESS_UNTOUCHED;
    zubconf_netif work{};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zubconf_get_ushort("zubXSocketBase", &port), 0);
    EXPECT_EQ(zubconf_get_netif("zubXSocketIf", &work, &address), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(port, PORT_UNTOUCHED);
    EXPECT_EQ(address, ADDRESS_UNTOUCHED);
}

// The module asks for the address at every datagram while it is unknown; a
// bad value must not flood standard error.
TEST(SettingsFile, UnusableValueIsReportedOncePerKey) {
    ScratchDir dir;
    const std::string path = dir.Write("zubconf.conf", "zubXSocketBase 0\nzubXSocketIf nosuchif0\n");
    setenv(ZUBCONF_PATH_ENV, path.c_str(), 1);
    uint16_t port = 0;
    uint32_t address = 0;
    zubconf_netif work{};
    ::testing::internal::CaptureStderr();
    // Each key is looked up three times, yet the text expected below holds one message per key, in
    // the order of the first lookups. The result must stay 0 on the repeats, so silence does not
    // mean that the value was accepted.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(zubconf_get_ushort("zubXSocketBase", &port), 0);
        EXPECT_EQ(zubconf_get_netif("zubXSocketIf", &work, &address), 0);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "zubconf: " + path + ":1: zubXSocketBase: \"0\" is not a port number from 1 to 65535\n" +
                  "zubconf: " + path +
                  ":2: zubXSocketIf: \"nosuchif0\" is neither an IPv4 address nor an interface with one\n");
}

// The line observer: every line as the lookups read it, one record each.
std::string Observed(int number, const char *key, const char *value, int whole) {
    return std::to_string(number) + (key ? std::string(" [") + key + "]" : std::string(" -")) + " [" + value +
           "]" + (whole ? "" : " cut");
}

// Turns key and value into a string of its own during the call, so nothing depends on how long the
// reader keeps those pointers valid. Returning 0 asks for the next line.
int RecordLine(void *context, int number, const char *key, const char *value, int whole) {
    static_cast<std::vector<std::string> *>(context)->push_back(Observed(number, key, value, whole));
    return 0;
}

struct ObserverCase {
    const char *name;
    std::string text;
    std::vector<std::string> lines;
};

void PrintTo(const ObserverCase &c, std::ostream *os) { *os << c.name; }

const ObserverCase OBSERVER_CASES[] = {
    {"key and value", "zubXSocketBase 4242\n", {"1 [zubXSocketBase] [4242]"}},
    {"blank and comment lines have no key", "\n   \n# zubXSocketBase 7\n", {"1 - []", "2 - []", "3 - []"}},
    {"value trimmed, inner blanks kept", "\tk   a, b\t c  # note\r\n", {"1 [k] [a, b\t c]"}},
    {"key without value", "k\nk   #x\n", {"1 [k] []", "2 [k] []"}},
    {"number sign inside the key", "ab#c d\n", {"1 [ab] []"}},
    {"every line, repeats included", "k 1\nk 2\n", {"1 [k] [1]", "2 [k] [2]"}},
    {"last line without line end", "a 1\nb 2", {"1 [a] [1]", "2 [b] [2]"}},
    // 254 characters and the line end fit the buffer; one more does not.
    {"longest whole line", "k " + std::string(ZUBCONF_LINE_SIZE - 4, 'v') + "\n",
     {"1 [k] [" + std::string(ZUBCONF_LINE_SIZE - 4, 'v') + "]"}},
    {"overlong line judged by its start, the next read whole",
     "k " + std::string(ZUBCONF_LINE_SIZE - 3, 'v') + "\nnext 1\n",
     {"1 [k] [" + std::string(ZUBCONF_LINE_SIZE - 3, 'v') + "] cut", "2 [next] [1]"}},
    {"empty file", "", {}},
};

class LineObserver : public ::testing::TestWithParam<ObserverCase> {};

// Reading to the end gives 1, also for an empty file that yields no lines. Standard error must
// stay empty even for cut lines: reporting is left to the lookups.
TEST_P(LineObserver, SeesEveryLine) {
    const ObserverCase &c = GetParam();
    ScratchDir dir;
    std::string path = dir.Write("zubconf.conf", c.text);
    std::vector<std::string> lines;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zubconf_read_lines(path.c_str(), RecordLine, &lines), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lines, c.lines);
}

// The same name conversion as for the other tables, so these row names must also stay distinct
// once their punctuation is replaced.
INSTANTIATE_TEST_SUITE_P(Lines, LineObserver, ::testing::ValuesIn(OBSERVER_CASES), [](const auto &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// The lint takes the observer's value of the first line naming a key for
// the value the module gets: over every string case, the two must agree.
TEST(LineObserver, AgreesWithTheStringLookup) {
    for (const StringCase &c : STRING_CASES) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::string path = dir.Write("zubconf.conf", c.text);
        setenv(ZUBCONF_PATH_ENV, path.c_str(), 1);
        struct First {
            // Lines are numbered from 1, so a number still at 0 afterwards means that no line
            // named the key.
            int number = 0;
            std::string value;
            bool whole = true;
        } first;
        // Captures nothing, so it can be passed as a plain function pointer; the result travels
        // through `context` instead.
        auto take = [](void *context, int number, const char *key, const char *value, int whole) {
            // The null test must come first, since blank and comment lines arrive without a key
            // and strcmp may not be given null.
            if (key == nullptr || strcmp(key, "zubXPeerUsers") != 0) return 0;
            auto *f = static_cast<First *>(context);
            *f = {number, value, whole != 0};
            return 1;  // the first line naming the key decides
        };
        // Null: the file the lookups read.
        EXPECT_EQ(zubconf_read_lines(nullptr, take, &first), 1);
        // Larger than any line the reader takes whole, so the getter never refuses for length
        // here. The row "one byte too long" therefore counts as found, unlike in the test that
        // uses its size of 10.
        char buf[512] = "";
        ::testing::internal::CaptureStderr();
        // Standard error is captured only to keep the expected complaints about unusable rows out
        // of the test output.
        int found = zubconf_get_string("zubXPeerUsers", buf, sizeof buf);
        ::testing::internal::GetCapturedStderr();
        // Rebuilds the getter's verdict from what the observer saw. The overlong row has a value
        // but is not whole, and "missing value" is whole but empty; both must make the getter
        // return 0.
        bool usable = first.number != 0 && first.whole && !first.value.empty();
        EXPECT_EQ(found, usable ? 1 : 0);
        if (found) {
            EXPECT_EQ(buf, first.value);
        }
    }
}

TEST(LineObserver, StopsWhenAskedAndFailsOnAMissingFile) {
    ScratchDir dir;
    std::string path = dir.Write("zubconf.conf", "a 1\nb 2\nc 3\n");
    int seen = 0;
    auto stopAtTwo = [](void *context, int number, const char *, const char *, int) {
        ++*static_cast<int *>(context);
        return number == 2 ? 1 : 0;
    };
    EXPECT_EQ(zubconf_read_lines(path.c_str(), stopAtTwo, &seen), 1);
    EXPECT_EQ(seen, 2);
    // Cleared so that the last check proves that neither failing call, with the absent file or
    // with the null observer, delivered a line.
    seen = 0;
    EXPECT_EQ(zubconf_read_lines(dir.Path("absent.conf").c_str(), stopAtTwo, &seen), 0);
    EXPECT_EQ(zubconf_read_lines(path.c_str(), nullptr, &seen), 0);
    EXPECT_EQ(seen, 0);
}

}  // namespace
