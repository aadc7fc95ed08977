// The real zubx-subagent program over loopback, with a UdpPeer playing the
// module: REGISTER at start and after every COLD_START, one RESPONSE per
// REQUEST, a SET committed to the values file, DISCONNECT on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "protocol/link_register_ack.h"
#include "subagent/lib/zubsub_codec.h"
#include "tests/support/udp_peer.h"

using zubsub::Oid;

namespace {

// In milliseconds. It limits each Receive as well as the polling loops of WaitLine and WaitExit,
// which advance it in steps of 10, so those give up after 500 naps.
constexpr int WAIT_MS = 5000;  // generous bound for any one event

// A file that cannot be opened gives an empty string, not an error, so WaitLine may poll before
// the child has created its output file.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sleeps 10 ms, the same amount the polling loops add to their counter per round; change both
// together or WAIT_MS stops meaning milliseconds there.
void Nap() {
    timespec ts{0, 10 * 1000000L};
    nanosleep(&ts, nullptr);
}

// One zubx-subagent process with its standard output in a file.
class Program {
public:
    // Prepares the directory and the values file first and forks last, so the program finds its
    // input however early it runs. The constructor returns without waiting for the child; callers
    // synchronise through a received datagram, WaitLine or WaitExit.
    explicit Program(const std::vector<std::string> &args) {
        // mkdtemp overwrites the X characters in place, hence a writable array. If it fails, the
        // files go straight into /tmp, which the destructor then knows not to delete.
        char pattern[] = "/tmp/zubsub-program-XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "/tmp";
        out_ = dir_ + "/out";
        values_ = dir_ + "/sub.values";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the fork. The tests rely on these rows: 22.1.0 is OBJECT_1, 22.2.0 is
        // OBJECT_2, and 22.3.0 is marked ro for the refused SET.
        std::ofstream(values_)
            << "# test values\n22.1.0 INTEGER 5\n22.2.0 STRING hello\n22.3.0 INTEGER 9 ro\n";
        // The test's values file unless the case names one: an option may
        // be given once.
        std::vector<std::string> argv = {ZUBX_SUBAGENT_PROGRAM};
        bool names_values = false;
        // Both spellings count, "--values FILE" and "--values=FILE"; rfind with position 0 matches
        // only at the start of the argument.
        for (const std::string &a : args) names_values |= a == "--values" || a.rfind("--values=", 0) == 0;
        if (!names_values) argv.insert(argv.end(), {"--values", values_});
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        // The child's branch, which ends in execv or _exit. Standard error joins standard output
        // in one file, so error messages can be found through output() too.
        if (pid_ == 0) {
            int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> cargv;
            // These pointers refer into the strings of argv, which must not change before execv.
            // The null pointer after the loop ends the list, as execv requires.
            for (std::string &a : argv) cargv.push_back(a.data());
            cargv.push_back(nullptr);
            execv(cargv[0], cargv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // inherited from the test process, and 127 differs from every status the tests expect.
            _exit(127);
        }
    }
    // Kills and reaps a process that WaitExit has not already collected. Waiting before the
    // removal means the child no longer writes into the directory while rm runs.
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (dir_ != "/tmp" && system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    pid_t pid() const { return pid_; }
    std::string output() const { return ReadFile(out_); }
    const std::string &values() const { return values_; }
    // Waits until the output holds `text` on a line of its own.
    bool WaitLine(const std::string &text) const {
        // The newline put in front lets the very first line match, and the one after `text`
        // demands a finished line. So "request op=GET" does not match a longer line that merely
        // begins with it.
        for (int ms = 0; ms < WAIT_MS; ms += 10, Nap())
            if (("\n" + output()).find("\n" + text + "\n") != std::string::npos) return true;
        return false;
    }
    // The exit status, or -1 when the process did not end within the bound.
    int WaitExit() {
        for (int ms = 0; ms < WAIT_MS; ms += 10, Nap()) {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child still runs, so only its own pid
            // means that it ended and was reaped.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A death by signal is reported the way shells do it: SIGKILL, number 9, becomes
                // 137. A test expecting 0 therefore also fails on a crash.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

private:
    std::string dir_, out_, values_;
    // Stays at or below 0 when there is no child. The destructor tests for that because kill with
    // pid -1 would address every process the user may signal.
    pid_t pid_ = -1;
    // Set once the child is reaped. From then on the system may give the pid to another process,
    // so the destructor must not signal it.
    bool exited_ = false;
};

// Zeroing first leaves data_len, int_value and the other fields at 0; callers set what their
// operation needs afterwards.
LinkMessage Request(int32_t op, const Oid &oid) {
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.command = REQUEST;
    msg.operation = op;
    zubsub::SetMessageOid(&msg, oid);
    return msg;
}

// The next datagram, which must be exactly one LinkMessage.
std::optional<LinkMessage> Next(UdpPeer &module) {
    // Nothing within the bound gives an empty optional, so callers assert on the result before
    // reading it and print the program's output if it is missing.
    auto bytes = module.Receive(WAIT_MS);
    if (!bytes) return std::nullopt;
    // An EXPECT, since gtest's ASSERT macros need a function returning void. The test fails on a
    // wrong size but goes on: a short datagram leaves the tail zero, a long one is cut to one
    // message.
    EXPECT_EQ(bytes->size(), 404u);
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    memcpy(&msg, bytes->data(), std::min(bytes->size(), sizeof msg));
    return msg;
}

// The last three numbers match the key in the values file: 22, 1, 0 is the row 22.1.0.
const Oid OBJECT_1{1, 3, 6, 1, 4, 1, 749, 22, 1, 0};
const Oid OBJECT_2{1, 3, 6, 1, 4, 1, 749, 22, 2, 0};

// A UdpPeer playing the module, and the program serving subMIB 22 against it.
class LinkedProgram : public ::testing::Test {
protected:
    // Tells the program its own port and the peer's. The peer is already bound when the fixture
    // exists, so the first REGISTER has somewhere to arrive.
    void Start(const std::vector<std::string> &extra) {
        std::vector<std::string> args = {
            "--submib", "22", "--port", std::to_string(port), "--module-port", std::to_string(module.port())};
        args.insert(args.end(), extra.begin(), extra.end());
        sub = std::make_unique<Program>(args);
    }
    // Declared before `sub` and so destroyed after it: the process is gone before its peer's
    // socket closes.
    UdpPeer module;
    uint16_t port = UdpPeer::FreePort();
    std::unique_ptr<Program> sub;
};

}  // namespace

// In the base format (--no-batch --no-status); a datagram longer than 404 bytes is a
// batch by default, see BatchesByDefault below.
TEST_F(LinkedProgram, RegistersAnswersReregistersOnColdStartAndDisconnects) {
    ASSERT_TRUE(module.ok());
    Start({"--name", "unit-sub", "--no-batch", "--no-status"});

    auto reg = Next(module);
    ASSERT_TRUE(reg) << sub->output();
    EXPECT_EQ(reg->command, REGISTER);
    EXPECT_STREQ(reg->reg_name, "unit-sub");
    EXPECT_EQ(reg->reg_port, port);
    EXPECT_EQ(reg->reg_submib, 22);
    // execv keeps the process id, so the pid the program reports must equal the one fork returned.
    EXPECT_EQ(reg->reg_pid, sub->pid());
    EXPECT_EQ(reg->reg_features, LINK_FEATURE_REGISTER_ACK);
    EXPECT_EQ(reg->reg_batch_max, 0u);

    // A datagram of the wrong size is reported and not answered; the next
    // REQUEST still is, so the answer below is the GETNEXT's.
    std::vector<uint8_t> odd(500, 0);
    odd[0] = REQUEST;
    ASSERT_TRUE(module.SendTo(port, odd.data(), odd.size()));
    // The OID stops before the final 0, so the next object after 22.1 is 22.1.0, holding 5.
    ASSERT_TRUE(module.SendTo(port, Request(OP_GETNEXT, {1, 3, 6, 1, 4, 1, 749, 22, 1})));
    auto answer = Next(module);
    ASSERT_TRUE(answer) << sub->output();
    EXPECT_EQ(answer->command, RESPONSE);
    EXPECT_EQ(zubsub::MessageOid(*answer), OBJECT_1);
    EXPECT_EQ(answer->value_type, VT_INTEGER);
    EXPECT_EQ(answer->int_value, 5);
    EXPECT_TRUE(sub->WaitLine("ignored: datagram of 500 bytes, expected 404")) << sub->output();
    EXPECT_TRUE(sub->WaitLine("request op=GETNEXT oid=1.3.6.1.4.1.749.22.1")) << sub->output();

    LinkMessage cold;
    memset(&cold, 0, sizeof cold);
    cold.command = COLD_START;
    cold.port = port;
    ASSERT_TRUE(module.SendTo(port, cold));
    auto again = Next(module);
    ASSERT_TRUE(again) << sub->output();
    EXPECT_EQ(again->command, REGISTER);
    EXPECT_EQ(again->reg_port, port);
    EXPECT_TRUE(sub->WaitLine("cold_start")) << sub->output();

    // The DISCONNECT must arrive before the exit is checked. Status 0 shows the signal was
    // handled; an unhandled SIGTERM would give 128 + 15 = 143.
    ASSERT_EQ(kill(sub->pid(), SIGTERM), 0);
    auto bye = Next(module);
    ASSERT_TRUE(bye) << sub->output();
    EXPECT_EQ(bye->command, DISCONNECT);
    EXPECT_EQ(bye->disc_submib, 22);
    EXPECT_EQ(sub->WaitExit(), 0) << sub->output();
}

TEST_F(LinkedProgram, BatchesByDefault) {
    ASSERT_TRUE(module.ok());
    Start({});
    auto reg = Next(module);
    ASSERT_TRUE(reg) << sub->output();
    // The status extension is the reference subagent's default too.
    EXPECT_EQ(reg->reg_features, LINK_FEATURE_BATCH | LINK_FEATURE_STATUS | LINK_FEATURE_REGISTER_ACK);
    EXPECT_EQ(reg->reg_batch_max, LINK_BATCH_MAX);

    // A GET and a run of 3 from the subMIB: four answer slots in one datagram.
    LinkMessage run = Request(OP_GETNEXT_RUN, {1, 3, 6, 1, 4, 1, 749, 22});
    // For a run, int_value carries the number of objects wanted.
    run.int_value = 3;
    LinkMessage batch[2] = {Request(OP_GET, OBJECT_2), run};
    ASSERT_TRUE(module.SendTo(port, batch, sizeof batch));
    auto bytes = module.Receive(WAIT_MS);
    ASSERT_TRUE(bytes) << sub->output();
    // Must be an ASSERT, as the loop below reads four slots by offset.
    ASSERT_EQ(bytes->size(), 4 * sizeof(LinkMessage));
    std::vector<Oid> oids;
    for (size_t i = 0; i < 4; i++) {
        LinkMessage slot;
        memcpy(&slot, bytes->data() + i * sizeof slot, sizeof slot);
        oids.push_back(zubsub::MessageOid(slot));
    }
    const Oid OBJECT_3{1, 3, 6, 1, 4, 1, 749, 22, 3, 0};
    // Answers keep the order of the requests: the GET first, then the run's three. OBJECT_2
    // appears twice because each request is answered in full.
    EXPECT_EQ(oids, (std::vector<Oid>{OBJECT_2, OBJECT_1, OBJECT_2, OBJECT_3}));
    EXPECT_TRUE(sub->WaitLine("batch slots=2")) << sub->output();
    EXPECT_TRUE(sub->WaitLine("slot 2/2 op=GETNEXT_RUN oid=1.3.6.1.4.1.749.22 run=3")) << sub->output();
    EXPECT_TRUE(sub->WaitLine("answer slots=4 empty=0")) << sub->output();

    // 500 bytes: one whole slot, answered, and 96 bytes that belong to none.
    std::vector<uint8_t> odd(500, 0);
    memcpy(odd.data(), &batch[0], sizeof batch[0]);
    ASSERT_TRUE(module.SendTo(port, odd.data(), odd.size()));
    auto answer = Next(module);
    ASSERT_TRUE(answer) << sub->output();
    EXPECT_EQ(zubsub::MessageOid(*answer), OBJECT_2);
    EXPECT_TRUE(sub->WaitLine("ignored: 96 bytes after the last whole slot")) << sub->output();
}

TEST_F(LinkedProgram, BatchMaxIsAnnouncedAndKept) {
    ASSERT_TRUE(module.ok());
    Start({"--batch-max=2"});
    auto reg = Next(module);
    ASSERT_TRUE(reg) << sub->output();
    // The status extension is the reference subagent's default too.
    EXPECT_EQ(reg->reg_features, LINK_FEATURE_BATCH | LINK_FEATURE_STATUS | LINK_FEATURE_REGISTER_ACK);
    EXPECT_EQ(reg->reg_batch_max, 2u);
    LinkMessage run = Request(OP_GETNEXT_RUN, {1, 3, 6, 1, 4, 1, 749, 22});
    run.int_value = 3;
    // One plain message, not a batch, yet it asks for three objects. With a limit of 2 the answer
    // holds two slots, 808 bytes.
    ASSERT_TRUE(module.SendTo(port, run));
    auto bytes = module.Receive(WAIT_MS);
    ASSERT_TRUE(bytes) << sub->output();
    EXPECT_EQ(bytes->size(), 2 * sizeof(LinkMessage)) << "cut at the limit";
}

TEST_F(LinkedProgram, ASetCommitsToTheValuesFileAndARefusalIsAnEmptyAnswer) {
    ASSERT_TRUE(module.ok());
    Start({});
    ASSERT_TRUE(Next(module)) << sub->output();

    // The phases of one SET, in order, each answered before the next is sent. The file is compared
    // only after the commit.
    for (int32_t op : {OP_RESERVE1, OP_RESERVE2, OP_ACTION, OP_COMMIT}) {
        SCOPED_TRACE(op);
        LinkMessage set = Request(op, OBJECT_2);
        // Copied without a terminating zero; data_len alone says where the value ends.
        memcpy(set.data, "bye now", 7);
        set.data_len = 7;
        ASSERT_TRUE(module.SendTo(port, set));
        auto answer = Next(module);
        ASSERT_TRUE(answer) << sub->output();
        EXPECT_EQ(zubsub::MessageOid(*answer), OBJECT_2);
    }
    // The comment line, the other rows and the ro mark must survive the rewrite. The new value is
    // stored in quotes, unlike the original hello.
    EXPECT_EQ(ReadFile(sub->values()),
              "# test values\n22.1.0 INTEGER 5\n22.2.0 STRING \"bye now\"\n22.3.0 INTEGER 9 ro\n");
    EXPECT_TRUE(sub->WaitLine("commit oid=1.3.6.1.4.1.749.22.2.0 value=\"bye now\"")) << sub->output();

    LinkMessage refused = Request(OP_RESERVE1, {1, 3, 6, 1, 4, 1, 749, 22, 3, 0});
    refused.data_len = 4;
    refused.int_value = 1;
    ASSERT_TRUE(module.SendTo(port, refused));
    auto answer = Next(module);
    ASSERT_TRUE(answer) << sub->output();
    EXPECT_EQ(answer->command, RESPONSE);
    // A refusal still gets a RESPONSE; a first OID component of 0 is what marks it as empty.
    EXPECT_EQ(answer->oid[0], 0u);
    EXPECT_TRUE(sub->WaitLine("refused RESERVE1 oid=1.3.6.1.4.1.749.22.3.0: read-only")) << sub->output();
}

TEST_F(LinkedProgram, SilentRegistersAndLogsButNeverAnswers) {
    ASSERT_TRUE(module.ok());
    Start({"--silent"});
    auto reg = Next(module);
    ASSERT_TRUE(reg) << sub->output();
    EXPECT_EQ(reg->command, REGISTER);
    ASSERT_TRUE(module.SendTo(port, Request(OP_GET, OBJECT_1)));
    // Waiting for the log line proves the request was read before the signal goes out; otherwise a
    // missing answer would prove nothing.
    ASSERT_TRUE(sub->WaitLine("request op=GET oid=1.3.6.1.4.1.749.22.1.0")) << sub->output();
    ASSERT_EQ(kill(sub->pid(), SIGINT), 0);
    // The next datagram after the logged REQUEST is the DISCONNECT: no answer came between.
    auto next = Next(module);
    ASSERT_TRUE(next) << sub->output();
    EXPECT_EQ(next->command, DISCONNECT);
    EXPECT_EQ(sub->WaitExit(), 0);
}

TEST_F(LinkedProgram, DelayedAnswersComeNoEarlierThanAsked) {
    ASSERT_TRUE(module.ok());
    Start({"--delay-ms", "300"});
    // Takes the REGISTER off the socket, so that the Next being timed returns the answer.
    ASSERT_TRUE(Next(module)) << sub->output();
    timespec start, end;
    // Taken before the send, so the measured time includes the whole delay, and on the monotonic
    // clock, which setting the system time does not move.
    clock_gettime(CLOCK_MONOTONIC, &start);
    ASSERT_TRUE(module.SendTo(port, Request(OP_GET, OBJECT_1)));
    auto answer = Next(module);
    clock_gettime(CLOCK_MONOTONIC, &end);
    ASSERT_TRUE(answer) << sub->output();
    EXPECT_EQ(zubsub::MessageOid(*answer), OBJECT_1);
    // The nanosecond part may be negative: from 10.900 s to 11.210 s gives 1000 - 690 = 310.
    long ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
    EXPECT_GE(ms, 300);
}

TEST(SubagentProgram, BadCommandLinesAndMissingFilesAreRefused) {
    // One command line with the exit status and text it must produce: 0 for requested information,
    // 2 for a bad command line, 1 for a values file that cannot be opened. `says` also labels the
    // failure trace.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *says;
    };
    // Rows that name no values file get the constructor's one added, so a missing --values cannot
    // be the reason for the refusal.
    const Case cases[] = {
        {{"--help"}, 0, "usage: zubx-subagent --submib N --values FILE [options]"},
        {{"--port", "1"}, 2, "zubx-subagent: --submib is required"},
        {{"--submib", "x"}, 2, "zubx-subagent: --submib needs a number 0 or above"},
        {{"--submib", "22", "--port", "65536"}, 2, "zubx-subagent: --port needs a number 0 to 65535"},
        {{"--submib", "22", "--bogus"}, 2, "zubx-subagent: unknown option or missing argument"},
        {{"--submib", "22", "--values", "/nonexistent/values"},
         1,
         "/nonexistent/values: No such file or directory"},
        {{"--version"}, 0, "zubx-subagent " ZUBX_PROJECT_VERSION "\n"},
        // --opt=value: both values are taken, the second one's check speaks.
        {{"--submib=22", "--port=65536"}, 2, "zubx-subagent: --port needs a number 0 to 65535"},
        {{"--submib=22", "--values=/nonexistent/values"},
         1,
         "/nonexistent/values: No such file or directory"},
        // A second value used to replace the first without a word.
        {{"--submib", "22", "--submib=23"}, 2, "zubx-subagent: --submib given twice"},
        {{"--submib", "22", "--silent", "--silent"}, 2, "zubx-subagent: --silent given twice"},
        {{"--submib", "22", "--silent=yes"}, 2, "zubx-subagent: unknown option or missing argument"},
        {{"--submib", "22", "--batch-max", "1"}, 2, "zubx-subagent: --batch-max needs a number 2 to 128"},
        {{"--submib", "22", "--batch-max=129"}, 2, "zubx-subagent: --batch-max needs a number 2 to 128"},
        {{"--submib", "22", "--no-batch", "--batch-max", "4"},
         2,
         "zubx-subagent: --batch-max and --no-batch exclude each other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        Program sub(c.args);
        // Waiting for the end first means the output is complete when it is searched. A plain
        // substring search is used because some texts are only part of a line or carry their own
        // newline.
        EXPECT_EQ(sub.WaitExit(), c.status);
        EXPECT_NE(sub.output().find(c.says), std::string::npos) << sub.output();
    }
}
