// The answer cache and the read-ahead window age by the monotonic clock, not
// the wall clock. This binary defines time() and clock_gettime() in front of
// the C library's, so a case can step the wall clock and move the monotonic
// clock on without waiting; the module's code, linked in, calls these.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "relay/answer_cache.h"
#include "relay/read_ahead.h"
#include "relay/read_relay.h"
#include "tests/unit/relay/relay_fixture.h"

namespace {

std::atomic<int64_t> g_wall_step_s{0}, g_monotonic_step_ms{0};

template <typename F>
F Real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void Shift(timespec *ts, int64_t ns) {
    int64_t total = static_cast<int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec + ns;
    ts->tv_sec = static_cast<time_t>(total / 1000000000);
    ts->tv_nsec = static_cast<long>(total % 1000000000);
}

}  // namespace

extern "C" time_t time(time_t *out) noexcept {
    static const auto real = Real<time_t (*)(time_t *)>("time");
    time_t now = real(nullptr) + static_cast<time_t>(g_wall_step_s.load());
    if (out) *out = now;
    return now;
}

extern "C" int clock_gettime(clockid_t id, timespec *ts) noexcept {
    static const auto real = Real<int (*)(clockid_t, timespec *)>("clock_gettime");
    int rc = real(id, ts);
    if (rc != 0) return rc;
    if (id == CLOCK_MONOTONIC) Shift(ts, g_monotonic_step_ms.load() * 1000000);
    if (id == CLOCK_REALTIME) Shift(ts, g_wall_step_s.load() * 1000000000);
    return rc;
}

namespace {

std::vector<oid> Obj(int i) { return Under749({5, static_cast<oid>(i), 0}); }

// (wall clock step, monotonic time passed) -> may the fill still serve. The
// cache and the window used time(): a wall clock stepped back kept a fill
// fresh for as long as the step, one stepped on ended it at once.
struct Case {
    const char *what;
    int64_t wall_step_s, monotonic_ms;
    bool fresh;
};
const Case CASES[] = {
    {"no step, 0.5 s on", 0, 500, true},
    {"no step, 1.5 s on", 0, 1500, false},
    {"wall clock stepped back an hour, 2 s on", -3600, 2000, false},
    {"wall clock stepped back a second, 1.5 s on", -1, 1500, false},
    {"wall clock stepped on an hour, 0.2 s on", 3600, 200, true},
};

class FreshClockTest : public RelayTest {
protected:
    void TearDown() override {
        g_wall_step_s = 0;
        g_monotonic_step_ms = 0;
        RelayTest::TearDown();
    }
    void Step(const Case &c) {
        g_wall_step_s = c.wall_step_s;
        g_monotonic_step_ms = c.monotonic_ms;
    }
    void Unstep() {
        g_wall_step_s = 0;
        g_monotonic_step_ms = 0;
    }
    struct variable all_ = Variable(Under749({5}));
};

TEST_F(FreshClockTest, TheAnswerCacheAgesByTheMonotonicClock) {
    subagent_.SetScript([](const LinkMessage &) { return Response(Obj(3), VT_INTEGER, 3); });
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        Unstep();
        ClearAnswerCache();
        ASSERT_EQ(Find(all_, Under749({5, 1}), 0).name, Obj(3));  // caches [749.5.1, 749.5.3.0)
        Step(c);
        const size_t asked = subagent_.Requests().size();
        FindResult r = Find(all_, Under749({5, 2}), 0);
        EXPECT_EQ(r.name, Obj(3));
        EXPECT_EQ(subagent_.Requests().size() - asked, c.fresh ? 0u : 1u);
    }
}

TEST_F(FreshClockTest, TheReadAheadWindowAgesByTheMonotonicClock) {
    Register(5, subagent_.port(), "sub5", getpid(), 8);
    // Objects 749.5.1.0 .. 749.5.9.0; a run answers int_value of them.
    subagent_.SetBatchScript(
        [](const std::vector<LinkMessage> &slots) -> std::optional<std::vector<uint8_t>> {
            std::vector<LinkMessage> out;
            for (const LinkMessage &m : slots) {
                uint32_t at = m.oid_len > 8 ? m.oid[8] : 0;
                int32_t count = m.operation == OP_GETNEXT_RUN ? m.int_value : 1;
                for (int32_t k = 1; k <= count && at + k <= 9; k++)
                    out.push_back(
                        Response(Obj(static_cast<int>(at + k)), VT_INTEGER, static_cast<int32_t>(at + k)));
            }
            return SlotBytes(out);
        });
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        Unstep();
        ClearAnswerCache();
        DropReadAhead();
        StartRequest(SNMP_MSG_GETBULK, {Obj(1)}, 3);
        ASSERT_EQ(Find(all_, Obj(1), 0).name, Obj(2));  // the window: objects 2, 3 and 4 after 1
        Step(c);
        StartRequest(SNMP_MSG_GETNEXT, {Obj(2)});
        ClearAnswerCache();  // only the window may serve
        const size_t asked = subagent_.Datagrams().size();
        FindResult r = Find(all_, Obj(2), 0);
        EXPECT_EQ(r.name, Obj(3));
        EXPECT_EQ(subagent_.Datagrams().size() - asked, c.fresh ? 0u : 1u);
    }
}

}  // namespace
