// The dump routines: exact bytes, and when they flush the trace sink.
#include <gtest/gtest.h>

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "trace/dumps.h"
#include "trace/debug_trace.h"

namespace {

// A fully buffered trace sink that records what each flush delivered, so a
// test sees both the bytes and where the flushes fell.
class FlushRecorder {
public:
    // Opens a stream whose only callback is Write and points the global debug sink at it. With
    // full buffering, bytes reach Write only on an explicit flush, on close, or once 16384 bytes
    // have piled up, so a short dump that never flushes leaves Flushes() empty.
    FlushRecorder() {
        cookie_io_functions_t io = {nullptr, &FlushRecorder::Write, nullptr, nullptr};
        stream_ = fopencookie(this, "w", io);
        setvbuf(stream_, buffer_, _IOFBF, sizeof buffer_);
        previous_ = g_traceMapping.debug;
        g_traceMapping.debug = {DBG_REQUESTS, stream_};
    }
    // The old sink goes back first, so the global never points at a closed stream. fclose then
    // hands leftover bytes to Write, which works because flushes_ and buffer_ outlive the
    // destructor body.
    ~FlushRecorder() {
        g_traceMapping.debug = previous_;
        fclose(stream_);
    }
    // The stream keeps the address of this object as its cookie and of buffer_ as its buffer, so a
    // copy would share both with the original and close the stream twice.
    FlushRecorder(const FlushRecorder &) = delete;
    FlushRecorder &operator=(const FlushRecorder &) = delete;

    // What was delivered so far, one element per flush.
    const std::vector<std::string> &Flushes() const { return flushes_; }
    // Everything written, flushed or not.
    std::string All() {
        fflush(stream_);
        std::string all;
        for (const auto &chunk : flushes_) all += chunk;
        return all;
    }

private:
    // Returning the full size tells stdio that everything was taken; a smaller count would put the
    // stream in its error state.
    static ssize_t Write(void *self, const char *bytes, size_t size) {
        static_cast<FlushRecorder *>(self)->flushes_.emplace_back(bytes, size);
        return static_cast<ssize_t>(size);
    }
    FILE *stream_;
    char buffer_[16384];
    DebugState previous_;
    std::vector<std::string> flushes_;
};

std::string Blanks(size_t n) { return std::string(n, ' '); }

// Counts up from `first`, so Bytes('A', 17) ends in 'Q' (0x51).
std::vector<uint8_t> Bytes(uint8_t first, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; i++) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

struct HexCase {
    const char *name;
    std::vector<uint8_t> bytes;
    std::string expected;
};

// A row has 10 characters of offset and blanks, 16 cells of 3 and 2 more blanks, so the text
// begins at index 60. A short row is padded to the same place: one byte uses 10 + 3 characters and
// needs 47 blanks, four bytes use 22 and need 38.
TEST(DumpHex, RowsAsWritten) {
    const std::string fullRow =
        "00000000  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50   ABCDEFGHIJKLMNOP\n";
    const HexCase cases[] = {
        {"empty", {}, ""},
        {"one full row", Bytes('A', 16), fullRow},
        {"full row and one byte", Bytes('A', 17), fullRow + "00000010  51 " + Blanks(47) + "Q\n"},
        {"A to T", Bytes('A', 20), fullRow + "00000010  51 52 53 54 " + Blanks(38) + "QRST\n"},
        // Unprintable in the default locale: 0, 127 and everything above.
        {"character column",
         {0x00, 0x20, 0x7e, 0x7f, 0x80, 0xff},
         "00000000  00 20 7e 7f 80 ff " + Blanks(32) + ". ~...\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FlushRecorder sink;
        dump_hex(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        // Must come before All(), which flushes by itself and would hide whether dump_hex had done
        // so.
        EXPECT_TRUE(sink.Flushes().empty()) << "dump_hex must leave flushing to its caller";
        const std::string text = sink.All();
        EXPECT_EQ(text, c.expected);
        // Every row's characters start at column 61.
        for (size_t start = 0; start < text.size(); start = text.find('\n', start) + 1)
            EXPECT_EQ(text.substr(start + 58, 2), "  ");
    }
}

// A full row is 60 + 16 + 1 = 77 characters with its line end. The 17th row starts at byte 256,
// hence the offset 00000100 at position 16 * 77.
TEST(DumpHex, OffsetsCountOnAcrossManyRows) {
    FlushRecorder sink;
    const std::vector<uint8_t> bytes(16 * 17, 'z');
    dump_hex(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const std::string text = sink.All();
    EXPECT_EQ(text.size(), 17u * 77u);
    EXPECT_EQ(text.substr(16 * 77, 10), "00000100  ");
}

TEST(DumpOid, CountsComponentsAndOneFlush) {
    std::vector<HostOid> many(45);
    std::vector<uint32_t> many32(45);
    std::string first30;
    for (int i = 0; i < 45; i++) {
        many[i] = many32[i] = static_cast<uint32_t>(i + 1);
        if (i < 30) first30 += std::to_string(i + 1) + " ";
    }
    // The same bit patterns in both widths: ~0 prints as -1 in each, but 0x80000000 stays positive
    // as a host component and turns negative as a 32-bit one.
    const HostOid allOnes[] = {1, ~0ul, 0x80000000ul};
    const uint32_t allOnes32[] = {1, 4294967295u, 0x80000000u};
    struct Case {
        const char *name;
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {"host, empty", [] { dump_oid(0, nullptr); }, "(0): \n"},
        {"host, negative", [] { dump_oid(-1, nullptr); }, "(-1): NULL\n"},
        {"host, capped at 30", [&] { dump_oid(45, many.data()); }, "(45): " + first30 + "\n"},
        {"host, signed", [&] { dump_oid(3, allOnes); }, "(3): 1 -1 2147483648 \n"},
        {"link, empty", [] { dump_oid32(0, nullptr); }, "(0): \n"},
        {"link, negative", [] { dump_oid32(-7, nullptr); }, "(-7): NULL\n"},
        {"link, capped at 30", [&] { dump_oid32(45, many32.data()); }, "(45): " + first30 + "\n"},
        {"link, signed", [&] { dump_oid32(3, allOnes32); }, "(3): 1 -1 -2147483648 \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FlushRecorder sink;
        c.call();
        // All() is left out on purpose: comparing with a one-element list proves that the routine
        // flushed by itself, once, and with the whole line in that flush. The count in brackets is
        // the one passed in, so 45 is shown although only 30 components follow.
        EXPECT_EQ(sink.Flushes(), std::vector<std::string>{c.expected});
    }
}

// namelen is given apart from the list, so a record can hold components that its length does not
// cover. The list must fit the name array of variable7; places it leaves out stay zero.
variable7 Record(u_char magic, u_char namelen, std::initializer_list<HostOid> name) {
    variable7 record{};
    record.magic = magic;
    record.namelen = namelen;
    size_t i = 0;
    for (HostOid component : name) record.name[i++] = component;
    return record;
}

TEST(DumpRegistration, OneFlushedLinePerRecord) {
    const variable7 records[] = {
        Record(5, 1, {22}),
        Record(255, 3, {22, 1, 5}),
        Record(0, 0, {9}),
        Record(17, 7, {3, 7, 1, 2, 3, 4, ~0ul}),
    };
    FlushRecorder sink;
    dump_registration(4, records);
    // The third record has length 0, so its component 9 is not printed and its line is bare. It
    // still counts as an item, which is why the next line says 3.
    EXPECT_EQ(sink.Flushes(), (std::vector<std::string>{
                                  "zubX: item    0, magic   5, OID = 22\n",
                                  "zubX: item    1, magic 255, OID = 22.1.5\n",
                                  "\n",
                                  "zubX: item    3, magic  17, OID = 3.7.1.2.3.4.-1\n",
                              }));
}

TEST(DumpRegistration, NoRecordsWriteNothing) {
    const variable7 record = Record(1, 1, {1});
    FlushRecorder sink;
    dump_registration(0, &record);
    dump_registration(-1, &record);
    // All() forces out buffered bytes, so text written without a flush would be noticed too.
    EXPECT_EQ(sink.All(), "");
}

// The routines are exported: a caller may use them while no sink is open
// (flags 0 at load, or set by a caller that never opened one). They must
// then write nowhere: not to standard error or output instead, and not to a
// sink that was open before (a copy of it kept by a routine).
TEST(Dumps, WithoutSinkWriteNothing) {
    const uint8_t bytes[] = {1, 2, 3};
    const HostOid oid[] = {1, 3};
    const uint32_t oid32[] = {1, 3};
    const variable7 record = Record(1, 2, {1, 3});
    auto dumpAll = [&] {
        dump_hex(bytes, 3);
        dump_oid(2, oid);
        dump_oid32(2, oid32);
        dump_registration(1, &record);
    };
    FlushRecorder earlier;
    dumpAll();
    const std::string written = earlier.All();
    ASSERT_NE(written, "");  // the calls below would write if they could

    for (uint32_t flags : {0u, static_cast<uint32_t>(DBG_REQUESTS | DBG_REGISTRATION)}) {
        SCOPED_TRACE(flags);
        g_traceMapping.debug = {flags, nullptr};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        dumpAll();
        fflush(stdout);
        // Both taken before any check: a failure message goes to stdout.
        const std::string toStderr = testing::internal::GetCapturedStderr();
        const std::string toStdout = testing::internal::GetCapturedStdout();
        EXPECT_EQ(toStderr, "");
        EXPECT_EQ(toStdout, "");
        EXPECT_EQ(earlier.All(), written);
    }
}

}  // namespace
