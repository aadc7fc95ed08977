// zubx-probe, run as a program: decoding of crafted datagram files, and the
// exchanges it runs against a loopback peer playing the subagent or module.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "link/exchange.h"
#include "link/link_callback.h"
#include "protocol/link_batch.h"
#include "protocol/link_codec.h"
#include "protocol/link_message.h"
#include "link/subagent_table.h"
#include "link/settings.h"
#include "tests/support/agent_fixture.h"
#include "tests/support/udp_peer.h"
#include "tests/unit/tools/tool_process.h"

namespace {

// The full OID of 22.1.0: the arc 1.3.6.1.4.1.749, the subMIB 22, the object 1 and the instance 0.
// Answers built without an OID of their own carry this one.
const uint32_t OBJECT[] = {1, 3, 6, 1, 4, 1, 749, 22, 1, 0};
constexpr uint32_t OBJECT_LEN = sizeof OBJECT / sizeof OBJECT[0];

// Starts a message with its bytes cleared, so that a test sets just the fields it is about. The
// zeros matter, because several tests compare whole datagrams byte for byte.
LinkMessage Blank(uint8_t command) {
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.command = command;
    return msg;
}

// Builds a RESPONSE with a type and an OID but no value: int_value and data_len stay 0 until the
// caller or one of the helpers below fills them. The OID must fit the message's oid field.
LinkMessage Answer(uint32_t value_type, const std::vector<uint32_t> &oid = {OBJECT, OBJECT + OBJECT_LEN}) {
    LinkMessage msg = Blank(RESPONSE);
    msg.value_type = value_type;
    for (size_t i = 0; i < oid.size(); i++) msg.oid[i] = oid[i];
    msg.oid_len = static_cast<uint32_t>(oid.size());
    return msg;
}

// Takes the value as unsigned bits, since int_value is signed but also carries counters:
// 0xFFFFFFFF is stored as -1 and must be shown as 4294967295 for a Counter32.
LinkMessage IntAnswer(uint32_t value_type, uint32_t bits) {
    LinkMessage msg = Answer(value_type);
    msg.int_value = static_cast<int32_t>(bits);
    return msg;
}

// Builds an answer whose value lies in the data field, for strings, addresses, OIDs and integers
// in data. The bytes must fit the field, which holds 256; int_value stays 0.
LinkMessage DataAnswer(uint32_t value_type, const std::vector<uint8_t> &data) {
    LinkMessage msg = Answer(value_type);
    memcpy(msg.data, data.data(), data.size());
    msg.data_len = static_cast<uint32_t>(data.size());
    return msg;
}

// Copies the message as it goes over the link. A length below the full 404 gives a truncated
// datagram; it must not exceed the size of the message.
std::vector<uint8_t> Bytes(const LinkMessage &msg, size_t length = sizeof(LinkMessage)) {
    const auto *p = reinterpret_cast<const uint8_t *>(&msg);
    return {p, p + length};
}

// Writes the bytes to a new file and returns its path. The file is closed on return, so a program
// can read it at once; the caller removes it.
std::string TempFile(const std::vector<uint8_t> &bytes) {
    char path[] = "/tmp/zubx-probe-test-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return path;
}

// Runs 'decode' over a file of consecutive records and removes the file before the result is
// checked, so a failing check leaves nothing behind.
ToolResult Decode(const std::vector<uint8_t> &bytes) {
    std::string path = TempFile(bytes);
    ToolResult result = RunTool({ZUBX_PROBE, "decode", path});
    unlink(path.c_str());
    return result;
}

// Lays the messages end to end with nothing between them, which is what a batch is on the link.
// The extra zero bytes form a part of a slot: two slots and 100 extra bytes make 908.
std::vector<uint8_t> Datagram(const std::vector<LinkMessage> &slots, size_t extra = 0) {
    std::vector<uint8_t> bytes;
    for (const LinkMessage &slot : slots) {
        std::vector<uint8_t> b = Bytes(slot);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    bytes.resize(bytes.size() + extra, 0);
    return bytes;
}

// A GAUGE answer at 1.3.6.1.4.1.749.22.k.0 with the value k.
LinkMessage At(uint32_t k) {
    LinkMessage msg = Answer(VT_GAUGE, {1, 3, 6, 1, 4, 1, 749, 22, k, 0});
    msg.int_value = static_cast<int32_t>(k);
    return msg;
}

// One message and the text expected for it. There is no column for the exit status, because the
// loop derives it from the text.
struct DecodeCase {
    const char *what;
    LinkMessage msg;
    // How many bytes of the message are put in the file: 404 is the whole message, and less is a
    // datagram cut short.
    size_t length;
    std::string expected;  // stdout after "record 1 (offset 0): "
};

// Each message is decoded from a file of its own, so the line starts with 'record 1 (offset 0)'
// throughout. A flaw does not stop the decoding: what can be read is shown first and the warnings
// follow.
TEST(ProbeDecode, EachDatagramReadsAsNetSnmpWouldShowItAndFlawsAreNamed) {
    LinkMessage no_zero = Blank(REGISTER);
    // Fills all 84 bytes of the name and leaves no zero byte. The probe must stop at the end of
    // the field instead of reading on into the fields after it.
    memset(no_zero.reg_name, 'a', sizeof no_zero.reg_name);
    LinkMessage reg = Blank(REGISTER);
    strcpy(reg.reg_name, "marrow");
    reg.reg_port = 25400;
    reg.reg_submib = 22;
    reg.reg_pid = 321;
    LinkMessage disc = Blank(DISCONNECT);
    disc.disc_submib = 22;
    LinkMessage cold = Blank(COLD_START);
    cold.port = 25376;
    LinkMessage req = Blank(REQUEST);
    req.port = 25400;
    req.operation = OP_GETNEXT;
    req.oid[0] = 1;
    req.oid[1] = 3;
    req.oid_len = 2;
    // The same request as a write operation. Write requests show their value fields and read
    // requests do not, so the four data bytes appear as zeros here.
    LinkMessage set = req;
    set.operation = OP_UNDO;
    set.int_value = -5;
    set.data_len = 4;
    LinkMessage long_oid = IntAnswer(VT_INTEGER, 1);
    // One more than the oid field holds. The probe shows the 30 components that exist, and warns
    // both about the length and that the module refuses the answer.
    long_oid.oid_len = 31;
    LinkMessage oid29 = IntAnswer(VT_INTEGER, 1);
    // 30 components still fit the field but not the module's limit of 29 for answers, so this
    // gives one warning where 31 gives two.
    oid29.oid_len = 30;
    LinkMessage long_data = IntAnswer(VT_GAUGE, 3);
    // The value of a Gauge32 comes from int_value, so it can be shown although the data length is
    // impossible.
    long_data.data_len = 300;
    // An answer's OID value is read by snmpd as 64-bit components.
    uint64_t host_oid[] = {1, 3, 6, 1, 4294967295u};
    std::vector<uint8_t> oid_bytes(sizeof host_oid);
    memcpy(oid_bytes.data(), host_oid, sizeof host_oid);
    // Four components of 32 bits make 16 bytes, which read as two components of 64 bits. On a
    // little-endian host the first is 1 + 3 * 2^32 = 12884901889 and the second 6 + 1 * 2^32 =
    // 4294967302, the numbers in the expected warning.
    uint32_t link_form[] = {1, 3, 6, 1};
    std::vector<uint8_t> link_form_bytes(sizeof link_form);
    memcpy(link_form_bytes.data(), link_form, sizeof link_form);
    int32_t minus7 = -7;
    // The value is copied in host byte order, which is how an INTEGER in data is read back.
    std::vector<uint8_t> minus7_bytes(4);
    memcpy(minus7_bytes.data(), &minus7, 4);
    LinkMessage odd = Blank(REQUEST);
    odd.operation = 99;
    const std::string name = "RESPONSE 1.3.6.1.4.1.749.22.1.0 = ";
    const std::string long_name =
        "RESPONSE 1.3.6.1.4.1.749.22.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0 = ";

    // Some rows can be worked out. 8640100 hundredths of a second are one day and one second. The
    // bytes 01 00 80 are 0x800001 with the sign bit set, so 8388609 - 16777216 = -8388607. A
    // Hex-STRING shown for an accepted value ends in a space, as Net-SNMP prints it; one shown for
    // a refused value does not.
    const DecodeCase cases[] = {
        {"signed int_value", IntAnswer(VT_INTEGER, 0xFFFFFFFF), 404, name + "INTEGER: -1\n"},
        {"counter is unsigned", IntAnswer(VT_COUNTER, 0xFFFFFFFF), 404, name + "Counter32: 4294967295\n"},
        {"gauge", IntAnswer(VT_GAUGE, 7), 404, name + "Gauge32: 7\n"},
        {"timeticks", IntAnswer(VT_TIMETICKS, 8640000 + 100), 404,
         name + "Timeticks: (8640100) 1 day, 0:00:01.00\n"},
        {"string in data", DataAnswer(VT_OCTETS, {'h', 'i'}), 404, name + "STRING: \"hi\"\n"},
        {"code 5 is a string too", DataAnswer(VT_STRING, {'o', 'k'}), 404, name + "STRING: \"ok\"\n"},
        {"binary string", DataAnswer(VT_STRING, {0, 1, 0xFF}), 404, name + "Hex-STRING: 00 01 FF \n"},
        {"ip address", DataAnswer(VT_IPADDRESS, {10, 1, 2, 3}), 404, name + "IpAddress: 10.1.2.3\n"},
        {"OID value in 64-bit components", DataAnswer(VT_OBJECT_ID, oid_bytes), 404,
         name + "OID: .1.3.6.1.4294967295\n"},
        // Read as snmpd would read them, 8 bytes a component: no OID BER encodes.
        {"32-bit components", DataAnswer(VT_OBJECT_ID, link_form_bytes), 404,
         name + "Hex-STRING: 01 00 00 00 03 00 00 00 06 00 00 00 01 00 00 00\n"
                "  warning: the module refuses this answer (OBJECT IDENTIFIER starting 12884901889.4294967302)\n"},
        {"code 4: INTEGER from data", DataAnswer(VT_INTEGER_DATA, minus7_bytes), 404, name + "INTEGER: -7\n"},
        {"short ip address", DataAnswer(VT_IPADDRESS, {10, 1, 2}), 404,
         name + "Hex-STRING: 0A 01 02\n  warning: the module refuses this answer (IpAddress of 3 bytes, not 4)\n"},
        {"OID value not in 8-byte components", DataAnswer(VT_OBJECT_ID, {1, 0, 0}), 404,
         name + "Hex-STRING: 01 00 00\n  warning: the module refuses this answer (OBJECT IDENTIFIER of 3 bytes, "
                "not whole components)\n"},
        // The module's rules, not the probe's own: an INTEGER in data of 3
        // bytes is taken (with sign), one beyond Integer32 is not (the
        // probe printed 2^40 as 0).
        {"3-byte INTEGER in data", DataAnswer(VT_INTEGER_DATA, {0x01, 0x00, 0x80}), 404, name + "INTEGER: -8388607\n"},
        {"INTEGER in data beyond Integer32", DataAnswer(VT_INTEGER_DATA, {0, 0, 0, 0, 0, 1, 0, 0}), 404,
         name + "Hex-STRING: 00 00 00 00 00 01 00 00\n"
                "  warning: the module refuses this answer (INTEGER 1099511627776 outside Integer32)\n"},
        {"unknown value type reads as INTEGER from data", DataAnswer(0, minus7_bytes), 404,
         name + "INTEGER: -7\n  warning: unknown value_type 0 (the module reads it as INTEGER in data)\n"},
        {"data_len beyond the field", long_data, 404,
         name + "Gauge32: 3\n  warning: data_len 300 above 256\n"},
        {"register", reg, 404, "REGISTER name=\"marrow\" port=25400 submib=22 pid=321\n"},
        {"register name without end", no_zero, 404,
         "REGISTER name=\"" + std::string(84, 'a') +
             "\" port=0 submib=0 pid=0\n  warning: reg_name has no zero byte in its 84 bytes\n"},
        {"disconnect", disc, 404, "DISCONNECT submib=22\n"},
        {"send trap", Blank(SEND_TRAP), 404, "SEND_TRAP\n"},
        {"cold start", cold, 404, "COLD_START port=25376\n"},
        {"read request", req, 404, "REQUEST port=25400 GETNEXT 1.3\n"},
        {"write request", set, 404, "REQUEST port=25400 UNDO 1.3 int_value=-5 data_len=4 data=00 00 00 00\n"},
        {"unknown operation", odd, 404,
         "REQUEST port=0 operation=99  int_value=0 data_len=0\n  warning: unknown operation 99\n"},
        {"unknown command", Blank(77), 404, "command=77\n  warning: unknown command 77\n"},
        {"empty answer", Blank(RESPONSE), 404, "RESPONSE empty answer (oid[0] is 0)\n"},
        {"oid_len beyond the field", long_oid, 404,
         long_name + "INTEGER: 1\n"
                     "  warning: oid_len 31 above 30\n"
                     "  warning: the module refuses this answer (oid_len 31 above 29)\n"},
        {"answer the relay refuses", oid29, 404,
         long_name + "INTEGER: 1\n"
                     "  warning: the module refuses this answer (oid_len 30 above 29)\n"},
        {"short datagram", cold, 8,
         "COLD_START port=25376\n  warning: truncated: 8 bytes of 404 (the rest read as zero)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ToolResult r = Decode(Bytes(c.msg, c.length));
        EXPECT_EQ(r.out, "record 1 (offset 0): " + c.expected) << r.err;
        // Decoding exits with 1 as soon as something was warned about, even though the datagram
        // was shown.
        EXPECT_EQ(r.status, c.expected.find("warning") != std::string::npos ? 1 : 0);
    }
}

// The records have no separator, so the offsets follow from the size alone: 0, 404 and 808. A part
// of a record is accepted at the end of the file and read as if filled up with zeros.
TEST(ProbeDecode, ConsecutiveRecordsWithATruncatedLastOne) {
    std::vector<uint8_t> file = Bytes(IntAnswer(VT_INTEGER, 5));
    LinkMessage cold = Blank(COLD_START);
    cold.port = 25377;
    for (uint8_t b : Bytes(cold)) file.push_back(b);
    // The cut leaves 100 of 404 bytes; the command is among them, so the record is still
    // recognised as a DISCONNECT.
    for (uint8_t b : Bytes(Blank(DISCONNECT), 100)) file.push_back(b);
    ToolResult r = Decode(file);
    EXPECT_EQ(r.out,
              "record 1 (offset 0): RESPONSE 1.3.6.1.4.1.749.22.1.0 = INTEGER: 5\n"
              "record 2 (offset 404): COLD_START port=25377\n"
              "record 3 (offset 808): DISCONNECT submib=0\n"
              "  warning: truncated: 100 bytes of 404 (the rest read as zero)\n");
    EXPECT_EQ(r.status, 1);

    // An empty file is a failure with a message of its own, not a success with no records.
    ToolResult empty = Decode({});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("holds no datagram"), std::string::npos);
}

// With --datagram the whole file is one datagram, so two or more whole slots are shown as a batch.
// Below two the base format applies: 404 + 96 bytes are one message with an excess, shown without
// a slot number.
TEST(ProbeDecode, ADatagramFileIsShownSlotBySlot) {
    const uint32_t submib[] = {1, 3, 6, 1, 4, 1, 749, 22};
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        std::string out;
        int status;
    };
    LinkMessage reg = MakeBatchRegister("marrow", 25400, 22, 321, 128);
    LinkMessage odd_bits = reg;
    // Every defined bit (batch, notify, status, acknowledgement) and one no
    // extension defines: the acknowledgement bit was once reported unknown.
    odd_bits.reg_features = 0x1F;
    // The plain register leaves the feature bits at 0, so the limit set afterwards has no feature
    // to go with. The probe then shows both fields and says that the limit is ignored.
    LinkMessage no_bit = MakeRegister("marrow", 25400, 22, 321);
    no_bit.reg_batch_max = 128;
    const Case cases[] = {
        {"a GET and a run",
         Datagram({MakeRequest(25376, OP_GET, OBJECT, OBJECT_LEN), MakeRunRequest(25376, submib, 8, 3)}),
         "slot 1/2: REQUEST port=25376 GET 1.3.6.1.4.1.749.22.1.0\n"
         "slot 2/2: REQUEST port=25376 GETNEXT_RUN 1.3.6.1.4.1.749.22 run=3\n",
         0},
        {"an answer with a partial slot after it",
         Datagram({At(1), At(2), Blank(RESPONSE)}, 100),
         "slot 1/3: RESPONSE 1.3.6.1.4.1.749.22.1.0 = Gauge32: 1\n"
         "slot 2/3: RESPONSE 1.3.6.1.4.1.749.22.2.0 = Gauge32: 2\n"
         "slot 3/3: RESPONSE empty answer (oid[0] is 0)\n"
         "  warning: 100 bytes after the last whole slot (ignored)\n",
         1},
        {"a flawed slot is named under its own line",
         Datagram({MakeRunRequest(25376, submib, 8, 0), MakeRequest(25376, 99, submib, 8)}),
         "slot 1/2: REQUEST port=25376 GETNEXT_RUN 1.3.6.1.4.1.749.22 run=0\n"
         "  warning: run of 0: a subagent reads it as 1\n"
         "slot 2/2: REQUEST port=25376 operation=99 1.3.6.1.4.1.749.22 int_value=0 data_len=0\n"
         "  warning: unknown operation 99\n",
         1},
        {"one slot is no batch: read as the base format reads it",
         Datagram({Blank(SEND_TRAP)}, 96),
         "SEND_TRAP\n  warning: 500 bytes: only the first 404 count\n",
         1},
        {"a REGISTER with the feature", Datagram({reg}),
         "REGISTER name=\"marrow\" port=25400 submib=22 pid=321 features=0x1 batch_max=128\n", 0},
        {"bits the extension does not define", Datagram({odd_bits}),
         "REGISTER name=\"marrow\" port=25400 submib=22 pid=321 features=0x1F batch_max=128\n"
         "  warning: reg_features bits 0x10 unknown (ignored)\n",
         1},
        {"a limit without the feature bit", Datagram({no_bit}),
         "REGISTER name=\"marrow\" port=25400 submib=22 pid=321 features=0x0 batch_max=128\n"
         "  warning: reg_batch_max 128 without the batch feature bit (ignored)\n",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = TempFile(c.file);
        ToolResult r = RunTool({ZUBX_PROBE, "decode", "--datagram", path});
        unlink(path.c_str());
        EXPECT_EQ(r.out, c.out) << r.err;
        EXPECT_EQ(r.status, c.status);
    }
    // Without --datagram the same file is consecutive records, as before.
    ToolResult records = Decode(Datagram({At(1), At(2)}));
    // The same slots are numbered as records with offsets here, since the bytes alone do not tell
    // a batch from a file of single datagrams.
    EXPECT_EQ(records.out,
              "record 1 (offset 0): RESPONSE 1.3.6.1.4.1.749.22.1.0 = Gauge32: 1\n"
              "record 2 (offset 404): RESPONSE 1.3.6.1.4.1.749.22.2.0 = Gauge32: 2\n");
}

// A peer playing the subagent: the probe sends from a known port so that the
// peer can answer it.
struct Exchange {
    // Bound for as long as the Exchange lives, so the port given to the probe stays this peer's.
    UdpPeer subagent;
    // Serve sends to this port instead of asking where the request came from, so the probe has to
    // be started with the options that Args adds.
    uint16_t probe_port = UdpPeer::FreePort();

    // Builds the probe's command line. The word PORT is replaced by the peer's port, which lets
    // the test tables be written before a port is known.
    std::vector<std::string> Args(std::vector<std::string> words) {
        std::vector<std::string> argv = {ZUBX_PROBE, "--from-port", std::to_string(probe_port),
                                         "--timeout-ms", "3000"};
        for (auto &word : words) argv.push_back(word == "PORT" ? std::to_string(subagent.port()) : word);
        return argv;
    }
    // Takes the next REQUEST and answers it with `answer`.
    LinkMessage Serve(const LinkMessage &answer) {
        // Must be called once the probe is running, as it waits up to 5 seconds for the request.
        // The port the probe sends from is fixed, so the answer reaches it there.
        auto request = subagent.ReceiveMessage(5000);
        EXPECT_TRUE(request.has_value());
        // Without a request the test has already failed; returning a blank message lets the
        // caller's comparisons go on instead of reading an empty optional.
        if (!request) return Blank(0);
        EXPECT_TRUE(subagent.SendTo(probe_port, answer));
        return *request;
    }
};

// The peer checks the request byte by byte while playing the subagent, then the probe's output is
// checked against the answer it was given. The rows show the three ways of giving an OID: in full,
// below the arc (22.1.0) and in full with a leading dot, which is also how an OID outside the arc
// can be asked.
TEST(ProbeExchange, ReadRequestsCarryTheAskedOidAndNothingElse) {
    const std::vector<uint32_t> object(OBJECT, OBJECT + OBJECT_LEN);
    std::vector<uint32_t> after = object;
    // The object's OID with one more 0 is the first possible OID after it, so it is a valid answer
    // to GETNEXT.
    after.push_back(0);
    const struct {
        const char *command;
        int32_t operation;
        const char *oid;
        std::vector<uint32_t> asked, answered;
    } reads[] = {
        {"get", OP_GET, ".1.3.6.1.4.1.749.22.1.0", object, object},
        {"getnext", OP_GETNEXT, "1.3.6.1.4.1.749.22.1.0", object, after},
        // Below the arc, as the definition files give OIDs.
        {"get", OP_GET, "22.1.0", object, object},
        {"getnext", OP_GETNEXT, "22", {1, 3, 6, 1, 4, 1, 749, 22}, object},
        // A leading dot gives any OID in full.
        {"get", OP_GET, ".1.3.6.1.2.1.1.0", {1, 3, 6, 1, 2, 1, 1, 0}, {1, 3, 6, 1, 2, 1, 1, 0}},
    };
    for (const auto &read : reads) {
        SCOPED_TRACE(std::string(read.command) + " " + read.oid);
        Exchange x;
        // ToolProcess leaves the probe running while the test answers; RunTool would wait for an
        // exit that cannot come before the answer.
        ToolProcess probe(x.Args({read.command, "PORT", read.oid}));
        LinkMessage expected = Blank(REQUEST);
        expected.port = x.subagent.port();
        expected.operation = read.operation;
        memcpy(expected.oid, read.asked.data(), read.asked.size() * sizeof read.asked[0]);
        expected.oid_len = static_cast<uint32_t>(read.asked.size());
        LinkMessage answer = Answer(VT_INTEGER, read.answered);
        answer.int_value = -1;
        LinkMessage request = x.Serve(answer);
        // Comparing the raw bytes also catches a value or a leftover in a field that a read
        // request must leave at zero.
        EXPECT_EQ(Bytes(request), Bytes(expected));
        ASSERT_TRUE(probe.Wait());
        std::string shown;
        for (uint32_t c : read.answered) shown += (shown.empty() ? "" : ".") + std::to_string(c);
        EXPECT_EQ(probe.out(), shown + " = INTEGER: -1\n");
        EXPECT_EQ(probe.exit_status(), 0) << probe.err();
    }
}

// The probe judges each answer as the module does (answer_rules.h): before,
// it took a GET answer for another OID, reported RESERVE answers for another
// OID as noError, printed an INTEGER in data of 2^40 as 0 and warned on a
// 3-byte INTEGER that the module takes.
TEST(ProbeExchange, AnswersAreJudgedByTheModulesRules) {
    // A refused answer counts as a failure: the probe exits with 1 and prints the reason where the
    // value would stand. For reads it also shows the refused answer on standard error; in a SET
    // the phase's line carries the reason and standard error stays empty.
    const std::string asked = "1.3.6.1.4.1.749.22.1.0";
    LinkMessage other = IntAnswer(VT_INTEGER, 5);
    // Index 8 is the object number after the arc's seven components and the 22, so this turns
    // 22.1.0 into 22.2.0.
    other.oid[8] = 2;  // 22.2.0
    LinkMessage same = IntAnswer(VT_INTEGER, 5);
    LinkMessage wide = DataAnswer(VT_INTEGER_DATA, {0, 0, 0, 0, 0, 1, 0, 0});
    LinkMessage three = DataAnswer(VT_INTEGER_DATA, {0x01, 0x00, 0x80});
    const struct {
        const char *what;
        std::vector<std::string> command;
        std::vector<LinkMessage> answers;  // one per REQUEST, in order
        std::string out, err;
        int status;
    } cases[] = {
        {"GET answered for another OID", {"get", "PORT", "22.1.0"}, {other},
         asked + " = (answer refused: not the OID asked)\n",
         "zubx-probe: warning: refused RESPONSE 1.3.6.1.4.1.749.22.2.0 = INTEGER: 5\n", 1},
        {"GETNEXT answered with the OID asked", {"getnext", "PORT", "22.1.0"}, {same},
         asked + " = (answer refused: not after the OID asked)\n",
         "zubx-probe: warning: refused RESPONSE " + asked + " = INTEGER: 5\n", 1},
        {"INTEGER in data of 2^40", {"get", "PORT", "22.1.0"}, {wide},
         asked + " = (answer refused: INTEGER 1099511627776 outside Integer32)\n",
         "zubx-probe: warning: refused RESPONSE " + asked + " = Hex-STRING: 00 00 00 00 00 01 00 00\n", 1},
        {"INTEGER in data of 3 bytes", {"get", "PORT", "22.1.0"}, {three}, asked + " = INTEGER: -8388607\n", "",
         0},
        {"a batch slot answered for another OID", {"get", "PORT", "22.1.0", "22.1.0"}, {},
         asked + " = INTEGER: 5\n" + asked + " = (answer refused: not the OID asked)\n",
         "zubx-probe: warning: answer slot 2: refused RESPONSE 1.3.6.1.4.1.749.22.2.0 = INTEGER: 5\n", 1},
        {"RESERVE1 answered for another OID", {"set", "PORT", "22.1.0", "i", "5"}, {other, Blank(RESPONSE)},
         "RESERVE1: noSuchName (answer refused: not the OID asked)\nFREE: noError (empty answer)\n", "", 1},
        {"ACTION answered for another OID",
         {"set", "PORT", "22.1.0", "i", "5"},
         {same, same, other, Blank(RESPONSE)},
         "RESERVE1: noError\nRESERVE2: noError\nACTION: noSuchName (answer refused: not the OID asked)\n"
         "UNDO: undoFailed (empty answer)\n",
         "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Exchange x;
        ToolProcess probe(x.Args(c.command));
        // The batch row lists no answers, because both of its slots travel in one datagram and
        // Serve sends one message at a time. The first slot is right and the second belongs to
        // another OID, so one value is shown and one is refused.
        if (c.answers.empty()) {  // the batch: one datagram of two answer slots
            ASSERT_TRUE(x.subagent.Receive(5000).has_value());
            std::vector<uint8_t> answer = Datagram({same, other});
            ASSERT_TRUE(x.subagent.SendTo(x.probe_port, answer.data(), answer.size()));
        }
        // A SET takes one answer per phase. A refusal of RESERVE1 leads to FREE and one of ACTION
        // to UNDO, and the blank answer at the end of the row goes to that follow-up.
        for (const LinkMessage &answer : c.answers) x.Serve(answer);
        ASSERT_TRUE(probe.Wait());
        EXPECT_EQ(probe.out(), c.out);
        EXPECT_EQ(probe.err(), c.err);
        EXPECT_EQ(probe.exit_status(), c.status);
        EXPECT_FALSE(x.subagent.Receive(100).has_value()) << "no REQUEST more than snmpd would send";
    }
}

// Several OIDs: one datagram, one slot per OID, each slot exactly the
// REQUEST a single OID would send; the answer read slot by slot.
TEST(ProbeBatch, SeveralOidsGoAsOneDatagramOfSlots) {
    const uint32_t second[] = {1, 3, 6, 1, 4, 1, 749, 22, 2, 0};
    const uint32_t third[] = {1, 3, 6, 1, 4, 1, 749, 22, 9, 0};
    struct Case {
        const char *command;
        int32_t operation;
        std::vector<LinkMessage> answer;
        std::string out, err;
        int status;
    };
    // The answer is matched to the question slot by slot. An empty slot leaves its neighbours
    // valid but makes the exit status 1. Too few slots give a warning about the first unanswered
    // request, and slots beyond the three asked for are counted and not shown.
    const Case cases[] = {
        {"get", OP_GET, {At(1), At(2), At(9)},
         "1.3.6.1.4.1.749.22.1.0 = Gauge32: 1\n1.3.6.1.4.1.749.22.2.0 = Gauge32: 2\n"
         "1.3.6.1.4.1.749.22.9.0 = Gauge32: 9\n",
         "", 0},
        // One object missing fails, as a single empty answer does; the others are shown.
        {"get", OP_GET, {At(1), Blank(RESPONSE), At(9)},
         "1.3.6.1.4.1.749.22.1.0 = Gauge32: 1\n1.3.6.1.4.1.749.22.2.0 = (empty answer: no object)\n"
         "1.3.6.1.4.1.749.22.9.0 = Gauge32: 9\n",
         "", 1},
        {"getnext", OP_GETNEXT, {At(2), At(3)},
         "1.3.6.1.4.1.749.22.2.0 = Gauge32: 2\n1.3.6.1.4.1.749.22.3.0 = Gauge32: 3\n",
         "zubx-probe: warning: answer ends after 2 slots: request slot 3 asked for 1, got 0\n", 1},
        // A base-format subagent's habit: one answer, whatever was asked.
        {"getnext", OP_GETNEXT, {At(2), At(3), At(10), At(11)},
         "1.3.6.1.4.1.749.22.2.0 = Gauge32: 2\n1.3.6.1.4.1.749.22.3.0 = Gauge32: 3\n"
         "1.3.6.1.4.1.749.22.10.0 = Gauge32: 10\n",
         "zubx-probe: warning: 1 answer slots more than asked for\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.answer.size()));
        Exchange x;
        ToolProcess probe(x.Args({c.command, "PORT", "22.1.0", "22.2.0", "22.9.0"}));
        auto request = x.subagent.Receive(5000);
        ASSERT_TRUE(request.has_value());
        uint16_t port = x.subagent.port();
        // The request must equal three single requests laid end to end, in the order of the
        // command line.
        EXPECT_EQ(*request, Datagram({MakeRequest(port, c.operation, OBJECT, OBJECT_LEN),
                                      MakeRequest(port, c.operation, second, 10),
                                      MakeRequest(port, c.operation, third, 10)}));
        std::vector<uint8_t> answer = Datagram(c.answer);
        ASSERT_TRUE(x.subagent.SendTo(x.probe_port, answer.data(), answer.size()));
        ASSERT_TRUE(probe.Wait());
        EXPECT_EQ(probe.out(), c.out);
        EXPECT_EQ(probe.err(), c.err);
        EXPECT_EQ(probe.exit_status(), c.status);
    }
}

// A run asks for several successors in one request slot, so the answer may have more slots than
// the request. An empty slot marks the end: after at least one object the run has succeeded, as
// the first object or none at all is what decides the status.
TEST(ProbeBatch, ARunAsksForItsObjectsInOneSlotAndMayEndWithTheSubmib) {
    const uint32_t submib[] = {1, 3, 6, 1, 4, 1, 749, 22};
    struct Case {
        const char *what;
        std::vector<LinkMessage> answer;
        std::string out, err;
        int status;
    };
    // The lines for objects 1 and 2, with which three of the four expected outputs begin.
    const std::string three = "1.3.6.1.4.1.749.22.1.0 = Gauge32: 1\n1.3.6.1.4.1.749.22.2.0 = Gauge32: 2\n";
    // The empty slot is reported against the last OID reached, so it says 22.2.0 after two objects
    // and 22 when there were none. Two objects without an empty slot after them do not say that
    // the subMIB has ended, so that answer is treated as cut and fails.
    const Case cases[] = {
        {"whole", {At(1), At(2), At(3)}, three + "1.3.6.1.4.1.749.22.3.0 = Gauge32: 3\n", "", 0},
        {"ended early by the subMIB's end", {At(1), At(2), Blank(RESPONSE)},
         three + "1.3.6.1.4.1.749.22.2.0 = (empty answer: no object)\n", "", 0},
        {"nothing after the OID", {Blank(RESPONSE)}, "1.3.6.1.4.1.749.22 = (empty answer: no object)\n", "", 1},
        {"cut without its empty slot", {At(1), At(2)}, three,
         "zubx-probe: warning: answer ends after 2 slots: request slot 1 asked for 3, got 2\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exchange x;
        ToolProcess probe(x.Args({"getnext", "--run", "3", "PORT", "22"}));
        auto request = x.subagent.Receive(5000);
        ASSERT_TRUE(request.has_value());
        // Three objects are asked for with one slot, where three separate OIDs would take three.
        EXPECT_EQ(*request, Datagram({MakeRunRequest(x.subagent.port(), submib, 8, 3)}));
        std::vector<uint8_t> answer = Datagram(c.answer);
        ASSERT_TRUE(x.subagent.SendTo(x.probe_port, answer.data(), answer.size()));
        ASSERT_TRUE(probe.Wait());
        EXPECT_EQ(probe.out(), c.out);
        EXPECT_EQ(probe.err(), c.err);
        EXPECT_EQ(probe.exit_status(), c.status);
    }
    // A run has no meaning for GET. The refusal is an error of the command line, with status 2,
    // unlike a failed exchange, which gives 1.
    ToolResult wrong = RunTool({ZUBX_PROBE, "get", "--run", "3", "1", "22.1.0"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "zubx-probe: --run goes with getnext only\nTry 'zubx-probe --help'.\n");
}

// Covers the two ways of getting no value: the subagent answers that it has no such object, or it
// does not answer at all. Both exit with 1, but the first is reported on standard output and the
// second on standard error.
TEST(ProbeExchange, EmptyAnswerAndSilenceFailWithinTheBound) {
    Exchange x;
    ToolProcess probe(x.Args({"get", "PORT", "1.3.6.1.4.1.749.22.9"}));
    x.Serve(Blank(RESPONSE));
    ASSERT_TRUE(probe.Wait());
    EXPECT_EQ(probe.out(), "1.3.6.1.4.1.749.22.9 = (empty answer: no object)\n");
    EXPECT_EQ(probe.exit_status(), 1);

    // A datagram that is not a RESPONSE is shown and passed over, then the
    // silent peer costs the timeout and no more than a few times it.
    UdpPeer silent;
    // The first probe has ended, so its port can be used again. The timeout is short because this
    // run has to wait it out.
    ToolProcess waiting({ZUBX_PROBE, "--timeout-ms", "300", "--from-port", std::to_string(x.probe_port),
                         "get", std::to_string(silent.port()), "1.3.6.1.4.1.749.22.1.0"});
    ASSERT_TRUE(silent.ReceiveMessage(5000).has_value());
    // A subagent sends this command to the module, so it can arrive at the same port as an answer.
    // The probe must not take it for the answer, nor stop waiting because of it.
    silent.SendTo(x.probe_port, Blank(SEND_TRAP));
    // 2700 ms leave room for starting the process and for the wait to begin again after the
    // datagram that was passed over, while still showing that it is bounded.
    ASSERT_TRUE(waiting.Wait(900 * 3));
    EXPECT_EQ(waiting.exit_status(), 1);
    EXPECT_EQ(waiting.err(),
              "zubx-probe: passed over while waiting: SEND_TRAP\n"
              "zubx-probe: no answer from 127.0.0.1:" +
                  std::to_string(silent.port()) + " within 300 ms\n");
}

// Runs a complete SET for each value type and checks that all four phases carry the same value.
// The numeric types i, u, c and t travel in int_value, the others in the data field.
TEST(ProbeExchange, SetValuesAreLaidOutAsTheWriteRelayLaysThem) {
    // In a request an OID value has 32-bit components, so these four take 16 bytes. An OID value
    // in an answer has 64-bit components, as the decoding test shows.
    const uint32_t value_oid[] = {1, 3, 6, 4294967295u};
    const struct {
        const char *type, *value;
        // The bits as the signed field holds them: the unsigned 4294967295 is expected as -1.
        int32_t int_value;
        std::vector<uint8_t> data;
        const char *shown;
    } cases[] = {
        {"i", "-5", -5, {}, "INTEGER: -5"},
        {"u", "4294967295", -1, {}, "Gauge32: 4294967295"},
        {"c", "9", 9, {}, "Counter32: 9"},
        {"t", "100", 100, {}, "Timeticks: (100) 0:00:01.00"},
        {"a", "10.1.2.3", 0, {10, 1, 2, 3}, "IpAddress: 10.1.2.3"},
        {"s", "abc", 0, {'a', 'b', 'c'}, "STRING: \"abc\""},
        {"s", "", 0, {}, "\"\""},
        {"x", "0a ff", 0, {0x0a, 0xff}, "Hex-STRING: 0A FF "},
        {"o",
         "1.3.6.4294967295",
         0,
         {reinterpret_cast<const uint8_t *>(value_oid), reinterpret_cast<const uint8_t *>(value_oid) + 16},
         "OID: .1.3.6.4294967295"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        Exchange x;
        ToolProcess probe(x.Args({"set", "PORT", "1.3.6.1.4.1.749.22.1.0", c.type, c.value}));
        // The probe sends the next phase after an accepted answer, so the four requests are served
        // strictly in this order.
        for (int32_t op : {OP_RESERVE1, OP_RESERVE2, OP_ACTION, OP_COMMIT}) {
            LinkMessage request = x.Serve(IntAnswer(VT_INTEGER, 1));
            EXPECT_EQ(request.operation, op);
            EXPECT_EQ(request.int_value, c.int_value);
            // A numeric value has a data_len of 4 although the data field stays zero, as the
            // comparison below confirms.
            bool in_int = strchr("iuct", c.type[0]) != nullptr;
            EXPECT_EQ(request.data_len, in_int ? 4u : c.data.size());
            // The expected bytes are padded to the full 256, so anything left behind the value in
            // the data field is caught too.
            EXPECT_EQ(std::vector<uint8_t>(request.data, request.data + 256), [&] {
                auto d = c.data;
                d.resize(256);
                return d;
            }());
            // A request does not name the type of its value in this field; it stays 0 for each
            // type in the table.
            EXPECT_EQ(request.value_type, 0u);
            EXPECT_EQ(request.oid_len, OBJECT_LEN);
        }
        ASSERT_TRUE(probe.Wait());
        EXPECT_EQ(probe.out(), std::string("RESERVE1: noError\nRESERVE2: noError\nACTION: noError\n"
                                           "COMMIT: noError\n1.3.6.1.4.1.749.22.1.0 = ") +
                                   c.shown + "\n");
        EXPECT_EQ(probe.exit_status(), 0) << probe.err();
    }
}

// An empty answer stands for a phase that failed. Failing in either RESERVE phase leads to FREE,
// failing in ACTION leads to UNDO, and after a failed COMMIT nothing more is sent. The exit status
// is 1 in each case, also when the FREE that follows succeeds.
TEST(ProbeExchange, FailedPhasesAreFollowedAsSnmpdFollowsThem) {
    const struct {
        int failing;  // index of the phase answered empty
        std::vector<int32_t> sent;
        const char *out;
    } cases[] = {
        {0,
         {OP_RESERVE1, OP_FREE},
         "RESERVE1: resourceUnavailable (empty answer)\nFREE: noError (empty answer)\n"},
        {1,
         {OP_RESERVE1, OP_RESERVE2, OP_FREE},
         "RESERVE1: noError\nRESERVE2: resourceUnavailable (empty answer)\nFREE: noError (empty answer)\n"},
        {2,
         {OP_RESERVE1, OP_RESERVE2, OP_ACTION, OP_UNDO},
         "RESERVE1: noError\nRESERVE2: noError\nACTION: resourceUnavailable (empty answer)\n"
         "UNDO: undoFailed (empty answer)\n"},
        {3,
         {OP_RESERVE1, OP_RESERVE2, OP_ACTION, OP_COMMIT},
         "RESERVE1: noError\nRESERVE2: noError\nACTION: noError\nCOMMIT: commitFailed (empty answer)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failing);
        Exchange x;
        ToolProcess probe(x.Args({"set", "PORT", "1.3.6.1.4.1.749.22.1.0", "i", "1"}));
        for (size_t i = 0; i < c.sent.size(); i++) {
            // The failing phase and its follow-up are both answered empty. With failing = 2,
            // RESERVE1 and RESERVE2 get a value and ACTION and UNDO do not. An empty answer means
            // noError for FREE but undoFailed for UNDO.
            bool empty = static_cast<int>(i) >= c.failing;
            EXPECT_EQ(x.Serve(empty ? Blank(RESPONSE) : IntAnswer(VT_INTEGER, 1)).operation, c.sent[i]);
        }
        ASSERT_TRUE(probe.Wait());
        EXPECT_EQ(probe.out(), c.out);
        EXPECT_EQ(probe.exit_status(), 1);
        // The wait is short because it is spent in full when the test passes.
        EXPECT_FALSE(x.subagent.Receive(100).has_value()) << "no phase after the follow-up";
    }
}

TEST(ProbeExchange, BadSetArgumentsSendNothing) {
    // The rows fail on text that is no number, on an OID component of 2^32, one above the largest
    // 32-bit value, on an unknown type letter, and on 257 bytes for a field of 256.
    const std::vector<std::string> bad[] = {
        {"i", "zz"}, {"o", "1.3.4294967296"}, {"q", "1"}, {"s", std::string(257, 'a')}};
    for (const auto &args : bad) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Exchange x;
        // RunTool can wait for the end here, since a refused command line does not need an answer
        // from the peer.
        ToolResult r = RunTool(x.Args({"set", "PORT", "1.3.6.1.4.1.749.22.1.0", args[0], args[1]}));
        EXPECT_EQ(r.status, 2) << r.err;
        // Checks that the value was refused before the first phase; a SET stopped later would
        // already have sent RESERVE1.
        EXPECT_FALSE(x.subagent.Receive(50).has_value());
    }
}

// A walk is a chain of GETNEXT requests in which each answer's OID is the next question. An empty
// answer and an answer outside the subtree are normal ends with status 0. An answer that does not
// advance, or reaching --max, ends the walk with status 1.
TEST(ProbeExchange, WalkStepsByTheAnswersAndStopsWhereSnmpwalkWould) {
    // Builds an answer below subMIB 22 whose value is its last component, so the lines of the
    // output can be told apart. The tail must have at least one number.
    auto at = [](std::vector<uint32_t> tail) {
        std::vector<uint32_t> oid = {1, 3, 6, 1, 4, 1, 749, 22};
        oid.insert(oid.end(), tail.begin(), tail.end());
        LinkMessage msg = Answer(VT_GAUGE, oid);
        msg.int_value = static_cast<int32_t>(tail.back());
        return msg;
    };
    const struct {
        const char *what;
        std::vector<LinkMessage> answers;
        const char *out;
        int status;
        const char *err;
        // Rows that leave out the last two members get a limit of 3 answers and the whole subMIB
        // as the start.
        const char *max = "3";
        const char *start = "1.3.6.1.4.1.749.22";
    } cases[] = {
        {"to an empty answer",
         {at({1, 1}), at({1, 2}), Blank(RESPONSE)},
         "1.3.6.1.4.1.749.22.1.1 = Gauge32: 1\n1.3.6.1.4.1.749.22.1.2 = Gauge32: 2\n",
         0,
         ""},
        {"out of the subtree",
         {at({1, 1}), Answer(VT_GAUGE, {1, 3, 6, 1, 4, 1, 749, 23, 1})},
         "1.3.6.1.4.1.749.22.1.1 = Gauge32: 1\n",
         0,
         ""},
        {"answer not after the OID asked",
         {at({1, 5}), at({1, 5})},
         "1.3.6.1.4.1.749.22.1.5 = Gauge32: 5\n"
         "1.3.6.1.4.1.749.22.1.5 = (answer refused: not after the OID asked)\n",
         1,
         "zubx-probe: warning: refused RESPONSE 1.3.6.1.4.1.749.22.1.5 = Gauge32: 5\n"},
        {"bounded count",
         {at({1, 1}), at({1, 2})},
         "1.3.6.1.4.1.749.22.1.1 = Gauge32: 1\n1.3.6.1.4.1.749.22.1.2 = Gauge32: 2\n",
         1,
         "zubx-probe: stopped after 2 answers (--max)\n",
         "2"},
        {"from a subMIB given below the arc",
         {at({1, 1}), Answer(VT_GAUGE, {1, 3, 6, 1, 4, 1, 749, 23, 1})},
         "1.3.6.1.4.1.749.22.1.1 = Gauge32: 1\n",
         0,
         "",
         "3",
         "22"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Exchange x;
        ToolProcess probe(x.Args({"walk", "PORT", c.start, "--max", c.max}));
        // The first request asks for the start itself. It is the same list for the row that starts
        // at '22', since the probe puts the arc in front.
        std::vector<uint32_t> asked = {1, 3, 6, 1, 4, 1, 749, 22};
        for (const auto &answer : c.answers) {
            LinkMessage request = x.Serve(answer);
            EXPECT_EQ(request.operation, OP_GETNEXT);
            EXPECT_EQ(std::vector<uint32_t>(request.oid, request.oid + request.oid_len), asked);
            // This is the walk's rule: the next request must ask for exactly the OID just
            // answered, including one that did not advance. The probe compares the two and refuses
            // the repeat, as it would otherwise go round without end.
            asked.assign(answer.oid, answer.oid + answer.oid_len);
        }
        ASSERT_TRUE(probe.Wait());
        EXPECT_EQ(probe.out(), c.out);
        EXPECT_EQ(probe.err(), c.err);
        EXPECT_EQ(probe.exit_status(), c.status);
    }
}

// Before the probe connected its socket, a GET to a closed port waited out
// the whole timeout and reported "no answer".
TEST(ProbeExchange, AClosedPortFailsAtOnceAndSaysSo) {
    // The walk has no OID here, which is accepted, so all four commands get as far as sending.
    const std::vector<std::string> commands[] = {
        {"get", "PORT", "22.1.0"},
        {"getnext", "PORT", "22.1.0"},
        {"walk", "PORT"},
        {"set", "PORT", "22.1.0", "i", "5"},
    };
    for (const auto &command : commands) {
        SCOPED_TRACE(command[0]);
        // Free when it was picked and bound by nothing in this test, so the kernel refuses the
        // datagram. On a connected socket that refusal is reported to the sender.
        uint16_t closed = UdpPeer::FreePort();
        // The timeout is far above the 3 seconds allowed below, so a probe that waited it out
        // could not pass by chance.
        std::vector<std::string> argv = {ZUBX_PROBE, "--timeout-ms", "10000"};
        for (const auto &word : command) argv.push_back(word == "PORT" ? std::to_string(closed) : word);
        timespec start, end;
        // The monotonic clock is not moved by changes of the system time, which could otherwise
        // distort the measured span.
        clock_gettime(CLOCK_MONOTONIC, &start);
        ToolResult r = RunTool(argv, "", 25000);
        clock_gettime(CLOCK_MONOTONIC, &end);
        long ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
        EXPECT_EQ(r.status, 1);
        // For set this also shows that the failure to reach the peer is not treated as a failed
        // phase, which would have led to a follow-up.
        EXPECT_EQ(r.err, "zubx-probe: nothing listens on 127.0.0.1:" + std::to_string(closed) +
                             ": Connection refused (errno=111); a subagent hears only the module's port "
                             "(see --as-module)\n");
        EXPECT_EQ(r.out, "") << "no phase is reported, and none follows";
        EXPECT_LT(ms, 3000) << "well within the 10 s timeout";
    }
}

// Values given as --option=VALUE take effect: the answer goes to the port
// named so, and a REGISTER carries every field named so.
TEST(ProbeExchange, OptionValuesAfterAnEqualsSignTakeEffect) {
    Exchange x;
    // The command line is written out instead of using Args, which gives the option values as
    // separate words.
    ToolProcess probe({ZUBX_PROBE, "--from-port=" + std::to_string(x.probe_port), "--timeout-ms=3000", "get",
                       std::to_string(x.subagent.port()), "22.1.0"});
    x.Serve(IntAnswer(VT_INTEGER, 7));
    ASSERT_TRUE(probe.Wait());
    EXPECT_EQ(probe.out(), "1.3.6.1.4.1.749.22.1.0 = INTEGER: 7\n");
    EXPECT_EQ(probe.exit_status(), 0) << probe.err();

    UdpPeer module;
    // A REGISTER is sent and not answered, so the probe can run to its end first; the datagram
    // waits in the peer's socket until it is read.
    ToolResult reg = RunTool({ZUBX_PROBE, "register", "--name=marrow", "--port=25400", "--submib=22",
                              "--pid=4321", "--module-port=" + std::to_string(module.port())});
    EXPECT_EQ(reg.status, 0) << reg.err;
    auto got = module.ReceiveMessage(2000);
    ASSERT_TRUE(got.has_value());
    EXPECT_STREQ(got->reg_name, "marrow");
    // The extra parentheses keep the preprocessor from splitting the lists at their commas into
    // separate macro arguments.
    EXPECT_EQ((std::vector<int32_t>{got->reg_port, got->reg_submib, got->reg_pid}),
              (std::vector<int32_t>{25400, 22, 4321}));
}

// Rejected command lines exit with 2, print nothing on standard output and give one reason
// followed by the hint to --help. A repeated option is refused in either style, also when one is
// written with an equals sign and the other without.
TEST(ProbeCommandLine, VersionAndRefusedCommandLines) {
    const struct {
        std::vector<std::string> args;
        int status;
        // The reason alone, without the program's name and the hint, which the comparison adds. An
        // empty reason means that standard error must be empty.
        std::string out, err;
    } cases[] = {
        {{"--version"}, 0, "zubx-probe " ZUBX_PROJECT_VERSION "\n", ""},
        {{"--timeout-ms", "5", "--timeout-ms=6", "get", "1", "22.1.0"}, 2, "", "--timeout-ms given twice"},
        {{"register", "--name=a", "--port", "1", "--submib", "2", "--name", "b"},
         2,
         "",
         "--name given twice"},
        {{"--max=", "walk", "1"}, 2, "", "--max needs a number from 1 to 1000000, not ''"},
        {{"--help=yes"}, 2, "", "--help takes no value"},
        {{"--bogus=1", "get", "1", "22.1.0"}, 2, "", "unknown option --bogus"},
        {{"get", "1", "22.1.0", "--timeout-ms"}, 2, "", "--timeout-ms needs a value"},
        {{"--address=localhost", "get", "1", "22.1.0"}, 2, "", "not an IPv4 address: localhost"},
        {{"get", "1", "22.x"},
         2,
         "",
         "not a numeric OID of 1 to 30 components of 32 bits (the arc included): '22.x'"},
        // 24 components below the arc make 31 in full.
        {{"get", "1", "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1"},
         2,
         "",
         "not a numeric OID of 1 to 30 components of 32 bits (the arc included): "
         "'1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1'"},
        {{}, 2, "", "no command given"},
        {{"--as-module", "--from-port", "5", "get", "1", "22.1.0"},
         2,
         "",
         "--as-module sends from the module's port: no --from-port"},
        {{"--as-module", "listen", "1"}, 2, "", "--as-module goes with get, getnext, walk and set"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        std::vector<std::string> argv = {ZUBX_PROBE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ToolResult r = RunTool(argv);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err.empty() ? "" : "zubx-probe: " + c.err + "\nTry 'zubx-probe --help'.\n");
    }
    // "--" ends the options: a value that looks like one is sent as it is.
    Exchange x;
    // The value starts with two hyphens and would be refused as an unknown option without the '--'
    // before it.
    ToolProcess probe(x.Args({"set", "PORT", "22.1.0", "s", "--", "--x"}));
    LinkMessage request = x.Serve(IntAnswer(VT_INTEGER, 1));
    // The length comes from data_len, as the data field is not a C string with a guaranteed end.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(request.data), request.data_len), "--x");
}

// Three datagrams are counted and the third one ends the listener. The exit status covers the
// whole session, so one inconsistent datagram makes it 1 even though the others were in order.
TEST(ProbeListen, DecodesEveryDatagramThatArrives) {
    uint16_t port = UdpPeer::FreePort();
    ToolProcess listener(
        {ZUBX_PROBE, "listen", std::to_string(port), "--count", "3", "--timeout-ms", "5000"});
    UdpPeer module;
    LinkMessage cold = Blank(COLD_START);
    cold.port = port;
    // The listener may not be bound yet: repeat the first datagram until seen.
    bool seen = false;
    // Up to 50 tries of 100 ms each. A datagram sent to a port that is not bound yet is lost, so
    // it does not count towards the three.
    for (int i = 0; i < 50 && !seen; i++) {
        module.SendTo(port, cold);
        seen = listener.WaitOutput("COLD_START", 100);
    }
    ASSERT_TRUE(seen);
    std::vector<uint8_t> oversized(500, 0);
    // The command is the first byte of a message. 500 bytes are one whole slot and 96 more, too
    // few for a batch, so the base format reads the first 404.
    oversized[0] = SEND_TRAP;
    module.SendTo(port, oversized.data(), oversized.size());
    const std::string from = "from 127.0.0.1:" + std::to_string(module.port()) + ": ";
    EXPECT_EQ(listener.out().rfind(from + "COLD_START port=" + std::to_string(port) + "\n", 0), 0u)
        << listener.out();
    // Waits for the text before the last datagram is sent, so a failure here points at the
    // oversized one.
    ASSERT_TRUE(listener.WaitOutput(from + "SEND_TRAP\n  warning: 500 bytes: only the first 404 count\n"));
    module.SendTo(port, Blank(DISCONNECT));
    ASSERT_TRUE(listener.Wait());
    EXPECT_NE(listener.out().find("DISCONNECT submib=0\n"), std::string::npos);
    EXPECT_EQ(listener.exit_status(), 1) << "the oversized datagram was inconsistent";
}

// A batch is one datagram for --count, however many slots it holds: the cold start and the batch
// make the two that end the listener.
TEST(ProbeListen, ShowsEverySlotOfABatch) {
    uint16_t port = UdpPeer::FreePort();
    ToolProcess listener(
        {ZUBX_PROBE, "listen", std::to_string(port), "--count", "2", "--timeout-ms", "5000"});
    UdpPeer module;
    LinkMessage cold = Blank(COLD_START);
    bool seen = false;
    for (int i = 0; i < 50 && !seen; i++) {
        module.SendTo(port, cold);
        seen = listener.WaitOutput("COLD_START", 100);
    }
    ASSERT_TRUE(seen);
    const uint32_t submib[] = {1, 3, 6, 1, 4, 1, 749, 22};
    // A plain GET and a run, so that both kinds of request slot pass through the listener.
    std::vector<uint8_t> batch =
        Datagram({MakeRequest(port, OP_GET, OBJECT, OBJECT_LEN), MakeRunRequest(port, submib, 8, 3)});
    module.SendTo(port, batch.data(), batch.size());
    ASSERT_TRUE(listener.Wait());
    const std::string from = "from 127.0.0.1:" + std::to_string(module.port()) + ": ";
    // The sender is repeated on each slot's line. The two lines are searched as one text, which
    // also proves their order and that nothing comes between them.
    EXPECT_NE(listener.out().find(from + "slot 1/2: REQUEST port=" + std::to_string(port) +
                                  " GET 1.3.6.1.4.1.749.22.1.0\n" + from + "slot 2/2: REQUEST port=" +
                                  std::to_string(port) + " GETNEXT_RUN 1.3.6.1.4.1.749.22 run=3\n"),
              std::string::npos)
        << listener.out();
    EXPECT_EQ(listener.exit_status(), 0);
}

// Both commands send one datagram and do not wait for a reply, so the datagram is read after the
// probe has ended. The bytes are compared with a message built by hand.
TEST(ProbeSend, RegisterAndDisconnectReachTheModulePort) {
    UdpPeer module;
    std::string port = std::to_string(module.port());
    ToolResult reg = RunTool({ZUBX_PROBE, "register", "--name", "marrow", "--port", "25400", "--submib", "22",
                              "--pid", "4321", "--module-port", port});
    EXPECT_EQ(reg.status, 0) << reg.err;
    EXPECT_EQ(reg.out,
              "sent REGISTER name=\"marrow\" port=25400 submib=22 pid=4321 to 127.0.0.1:" + port + "\n");
    LinkMessage expected = Blank(REGISTER);
    strcpy(expected.reg_name, "marrow");
    expected.reg_port = 25400;
    expected.reg_submib = 22;
    expected.reg_pid = 4321;
    auto got = module.Receive(2000);
    ASSERT_TRUE(got.has_value());
    // The whole message is compared, so a register without --batch must leave the feature bits and
    // the batch limit at zero, as the base format has them.
    EXPECT_EQ(*got, Bytes(expected));

    ToolResult disc = RunTool({ZUBX_PROBE, "disconnect", "--submib", "22", "--module-port", port});
    EXPECT_EQ(disc.status, 0) << disc.err;
    expected = Blank(DISCONNECT);
    expected.disc_submib = 22;
    got = module.Receive(2000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Bytes(expected));

    // --batch N: bit 0 and N as given, a limit below 2 too.
    for (uint32_t limit : {128u, 1u}) {
        SCOPED_TRACE(limit);
        ToolResult batch = RunTool({ZUBX_PROBE, "register", "--name", "marrow", "--port", "25400", "--submib",
                                    "22", "--pid", "4321", "--batch", std::to_string(limit), "--module-port", port});
        EXPECT_EQ(batch.status, 0) << batch.err;
        EXPECT_EQ(batch.out, "sent REGISTER name=\"marrow\" port=25400 submib=22 pid=4321 features=0x1 batch_max=" +
                                 std::to_string(limit) + " to 127.0.0.1:" + port + "\n");
        LinkMessage announced = MakeRegister("marrow", 25400, 22, 4321);
        // The two fields are set one by one so that the expected message carries the limit exactly
        // as it was given, including 1.
        announced.reg_features = LINK_FEATURE_BATCH;
        announced.reg_batch_max = limit;
        got = module.Receive(2000);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, Bytes(announced));
    }

    // The field has 84 bytes and one of them is needed for the ending zero, so 83 characters is
    // the longest name and 84 must be refused.
    ToolResult too_long = RunTool({ZUBX_PROBE, "register", "--name", std::string(84, 'n'), "--port", "1",
                                   "--submib", "1", "--module-port", port});
    EXPECT_EQ(too_long.status, 2);
    // The refusal has to come before sending: a cut name would have registered something other
    // than what was asked for.
    EXPECT_FALSE(module.Receive(50).has_value());
}

// The module's own dispatch takes what the probe sends: the two agree on
// the REGISTER and DISCONNECT layouts.
TEST(ProbeSend, TheModuleAddsAndRemovesTheSubagentTheProbeAnnounces) {
    UdpPeer link;  // stands in for the module's link socket
    std::string port = std::to_string(link.port());
    // The probe has exited, its socket closed, by the time the module reads
    // the datagram: its owner cannot be looked up, so senders go unchecked.
    g_link.peerUsers.any = 1;
    g_linkMapping.settings.basePort = 25375;  // 25390 below is base + 15, a subagent port
    // Runs the probe against the link socket and then lets the module's own code read what
    // arrived. The lambda returns nothing, which ASSERT requires; a failed ASSERT leaves the
    // lambda and not the test.
    auto deliver = [&](std::vector<std::string> args) {
        args.insert(args.begin(), ZUBX_PROBE);
        args.insert(args.end(), {"--module-port", port});
        ToolResult r = RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Waits until the datagram is there, so that the call below finds something to read.
        pollfd p{link.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        ReceiveUDPRequests(link.fd(), nullptr);
    };
    // The pid is that of the test itself, a process that is running while the module handles the
    // REGISTER.
    deliver({"register", "--name", "marrow", "--port", "25390", "--submib", "22", "--pid",
             std::to_string(getpid())});
    SubagentEntry *entry = FindSubagent(22);
    ASSERT_NE(entry, nullptr) << LogCapture::Dump();
    EXPECT_EQ(entry->port, 25390);
    EXPECT_STREQ(entry->name, "marrow");
    EXPECT_EQ(entry->pid, getpid());
    // Takes the subagent out of the table, so the pointer from before is not used afterwards and
    // the lookup is made again.
    deliver({"disconnect", "--submib", "22"});
    EXPECT_EQ(FindSubagent(22), nullptr) << LogCapture::Dump();
}

// --as-module takes the module's port, which only a stopped snmpd leaves free.
TEST(ProbeExchange, AsModuleSendsFromTheModulesPortOrSaysItIsHeld) {
    Exchange x;
    // Holds a port for the first half of the test, so the probe's bind must fail as it would
    // beside a running snmpd.
    UdpPeer module_port_owner;
    const std::string held = std::to_string(module_port_owner.port());
    ToolResult r = RunTool({ZUBX_PROBE, "--as-module", "--module-port", held, "get",
                            std::to_string(x.subagent.port()), "22.1.0"});
    // A held port is a failure at run time, status 1, and not an error of the command line. The
    // message names the port and the likely holder.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zubx-probe: bind 127.0.0.1:" + held +
                         ": Address already in use (errno=98): the module's port is held (snmpd still running?)\n");
    // The probe's own port is given as the module's port this time. It is free, so the bind
    // succeeds and Serve can answer there without a --from-port.
    ToolProcess probe({ZUBX_PROBE, "--as-module", "--module-port", std::to_string(x.probe_port), "--timeout-ms",
                       "3000", "get", std::to_string(x.subagent.port()), "22.1.0"});
    x.Serve(IntAnswer(VT_INTEGER, 7));  // answers to probe_port: the module's port
    ASSERT_TRUE(probe.Wait());
    EXPECT_EQ(probe.out(), "1.3.6.1.4.1.749.22.1.0 = INTEGER: 7\n");
    EXPECT_EQ(probe.exit_status(), 0) << probe.err();
}

// The reference subagent answers the probe as it answers the module.
TEST(ProbeWithSubagent, ReadsWalksAndSetsTheSampleValues) {
    // The subagent writes SET values back to its file: serve a copy, never
    // the sample itself.
    std::ifstream sample(std::string(ZUBX_SAMPLES) + "/subagent-22.values", std::ios::binary);
    std::ostringstream text;
    text << sample.rdbuf();
    const std::string content = text.str();
    // Stops the test here if the sample could not be read; an empty copy would make the later
    // comparisons fail for a reason that is hard to see.
    ASSERT_FALSE(content.empty());
    std::string values = TempFile({content.begin(), content.end()});
    // A module port that takes the subagent's REGISTER, then is freed, as
    // when snmpd stops: the probe takes it with --as-module.
    auto module = std::make_unique<UdpPeer>();
    const std::string module_port = std::to_string(module->port());
    uint16_t port = UdpPeer::FreePort();
    ToolProcess subagent({ZUBX_SUBAGENT, "--submib", "22", "--port", std::to_string(port), "--module-port",
                          module_port, "--values", values});
    // The REGISTER shows that the subagent has started. The probes begin after it, so they do not
    // run against a process that is still coming up.
    auto reg = module->ReceiveMessage(5000);
    ASSERT_TRUE(reg.has_value()) << "no REGISTER from the subagent";
    ASSERT_EQ(reg->command, REGISTER);
    // Must come before the first --as-module run, which binds this same port.
    module.reset();
    std::string p = std::to_string(port);
    // Adds the options that make the probe send from the module's port, the one port this subagent
    // hears.
    auto probe = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {ZUBX_PROBE, "--as-module", "--module-port", module_port});
        return RunTool(args);
    };
    // From any other port the subagent is not there: its socket is connected
    // to the module's port, so the kernel turns the probe away.
    ToolResult stranger = RunTool({ZUBX_PROBE, "--timeout-ms", "300", "get", p, "22.1.0"});
    EXPECT_EQ(stranger.status, 1);
    EXPECT_EQ(stranger.err, "zubx-probe: nothing listens on 127.0.0.1:" + p +
                                ": Connection refused (errno=111); a subagent hears only the module's port "
                                "(see --as-module)\n");
    // The order of the rows matters: the SET writes -9 to 22.8.0, and the GET and the batch after
    // it must read that value back, not the one from the sample.
    const struct {
        std::vector<std::string> args;
        const char *out;
    } cases[] = {
        {{"get", p, "1.3.6.1.4.1.749.22.1.0"}, "1.3.6.1.4.1.749.22.1.0 = INTEGER: 42\n"},
        {{"getnext", p, "1.3.6.1.4.1.749.22.1"}, "1.3.6.1.4.1.749.22.1.0 = INTEGER: 42\n"},
        {{"get", p, "1.3.6.1.4.1.749.22.2.0"}, "1.3.6.1.4.1.749.22.2.0 = STRING: \"zubX demo system\"\n"},
        {{"get", p, "22.2.0"}, "1.3.6.1.4.1.749.22.2.0 = STRING: \"zubX demo system\"\n"},
        {{"get", p, "1.3.6.1.4.1.749.22.5.0"}, "1.3.6.1.4.1.749.22.5.0 = Timeticks: (360000) 1:00:00.00\n"},
        {{"set", p, "1.3.6.1.4.1.749.22.8.0", "i", "-9"},
         "RESERVE1: noError\nRESERVE2: noError\nACTION: noError\nCOMMIT: noError\n"
         "1.3.6.1.4.1.749.22.8.0 = INTEGER: -9\n"},
        {{"get", p, "1.3.6.1.4.1.749.22.8.0"}, "1.3.6.1.4.1.749.22.8.0 = INTEGER: -9\n"},
        // It takes batches by default: two GETs in one datagram, and a run.
        {{"get", p, "22.1.0", "22.8.0"}, "1.3.6.1.4.1.749.22.1.0 = INTEGER: 42\n1.3.6.1.4.1.749.22.8.0 = INTEGER: -9\n"},
        {{"getnext", "--run", "2", p, "22.1.0"},
         "1.3.6.1.4.1.749.22.2.0 = STRING: \"zubX demo system\"\n1.3.6.1.4.1.749.22.3.0 = Counter32: 1234567\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        ToolResult r = probe(c.args);
        EXPECT_EQ(r.out, c.out) << r.err;
        // Write-phase answers carry no value: nothing to warn about.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    ToolResult walk = probe({"walk", p, "1.3.6.1.4.1.749.22"});
    EXPECT_EQ(walk.status, 0) << walk.err;
    // One line for each of the ten objects. The count ends with the last object because the end of
    // the subMIB prints no line in a walk.
    EXPECT_EQ(std::count(walk.out.begin(), walk.out.end(), '\n'), 10) << walk.out;
    EXPECT_EQ(walk.out.rfind("1.3.6.1.4.1.749.22.1.0 = INTEGER: 42\n", 0), 0u) << walk.out;
    unlink(values.c_str());
}

}  // namespace
