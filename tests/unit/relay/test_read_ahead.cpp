// The read relay's side of the batch extension, against a scripted subagent
// over real loopback UDP with the real Net-SNMP agent library in-process:
// one request's questions in batches, GETNEXT runs, the read-ahead window,
// and what becomes of answers that are short, partial, out of order or
// refused.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "link/dispatch.h"
#include "protocol/link_codec.h"
#include "link/subagent_table.h"
#include "relay/answer_cache.h"
#include "relay/answer_scope.h"
#include "relay/read_ahead.h"
#include "relay/read_relay.h"
#include "relay/write_relay.h"
#include "tests/unit/relay/relay_fixture.h"
#include "trace/peer_log.h"

namespace {

constexpr int OBJECTS = 20;

// Object i of the model subagent: 749.5.i.0 holding the INTEGER i.
std::vector<oid> Obj(int i) { return Under749({5, static_cast<oid>(i), 0}); }

std::vector<uint32_t> SlotOid(const LinkMessage &m) {
    return std::vector<uint32_t>(m.oid, m.oid + std::min<uint32_t>(m.oid_len, LINK_OID_MAX));
}

std::string OidText(const std::vector<uint32_t> &o) {
    std::string s;
    for (size_t i = 0; i < o.size(); i++) s += (i ? "." : "") + std::to_string(o[i]);
    return s;
}

std::string Describe(const LinkMessage &m) {
    return "command " + std::to_string(m.command) + " port " + std::to_string(m.port) + " operation " +
           std::to_string(m.operation) + " oid " + OidText(SlotOid(m)) + " int_value " +
           std::to_string(m.int_value) + " data_len " + std::to_string(m.data_len) + " value_type " +
           std::to_string(m.value_type);
}

// A REQUEST slot as the batch format wants it: these fields, every other byte zero.
LinkMessage RequestSlot(uint16_t port, int32_t operation, const std::vector<oid> &name,
                        int32_t int_value = 0) {
    LinkMessage m;
    memset(&m, 0, sizeof m);
    m.command = REQUEST;
    m.port = port;
    m.operation = operation;
    m.oid_len = static_cast<uint32_t>(name.size());
    for (size_t i = 0; i < name.size(); i++) m.oid[i] = static_cast<uint32_t>(name[i]);
    m.int_value = int_value;
    return m;
}

void ExpectSlot(const LinkMessage &got, const LinkMessage &want) {
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0)
        << "got:  " << Describe(got) << "\nwant: " << Describe(want);
}

// The datagrams a peer received from number `from` on.
std::vector<Datagram> Since(ScriptedSubagent &peer, size_t from) {
    auto all = peer.Datagrams();
    return std::vector<Datagram>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                                 all.end());
}

std::vector<size_t> SlotCounts(const std::vector<Datagram> &datagrams) {
    std::vector<size_t> counts;
    for (const auto &d : datagrams) {
        EXPECT_EQ(d.bytes, d.slots.size() * LINK_MESSAGE_SIZE) << "a request of whole slots";
        counts.push_back(d.slots.size());
    }
    return counts;
}

// The error lines logged since the last LogCapture::Clear().
size_t Errors() {
    size_t n = 0;
    for (const auto &line : LogCapture::Lines()) n += line.priority == LOG_ERR;
    return n;
}

int64_t Value(const FindResult &r) { return r.value ? *reinterpret_cast<const int64_t *>(r.value) : -1; }

// A subagent of the batch format serving 749.5.1.0 .. 749.5.`count`.0: every
// slot answered in order (GET, GETNEXT, a run of int_value objects that ends
// early only with an empty slot at the end of the objects, a write phase
// with its OID), the answer cut at `limit` slots.
struct Model {
    int count = OBJECTS;
    uint32_t limit = 8;

    int After(const std::vector<uint32_t> &o) const {
        for (int i = 1; i <= count; i++)
            if (Link(Obj(i)) > o) return i;
        return 0;
    }
    void AnswerSlot(const LinkMessage &m, std::vector<LinkMessage> *out) const {
        const auto o = SlotOid(m);
        switch (m.operation) {
            case OP_GET: {
                for (int i = 1; i <= count; i++)
                    if (Link(Obj(i)) == o) return out->push_back(Response(Obj(i), VT_INTEGER, i));
                return out->push_back(EmptyResponse());
            }
            case OP_GETNEXT: {
                int i = After(o);
                return out->push_back(i ? Response(Obj(i), VT_INTEGER, i) : EmptyResponse());
            }
            case OP_GETNEXT_RUN: {
                auto at = o;
                for (int32_t k = 0; k < std::max<int32_t>(1, m.int_value); k++) {
                    int i = After(at);
                    if (!i) return out->push_back(EmptyResponse());
                    out->push_back(Response(Obj(i), VT_INTEGER, i));
                    at = Link(Obj(i));
                }
                return;
            }
            default:
                if (m.operation >= OP_RESERVE1) return out->push_back(MakeResponse(m.oid, m.oid_len));
                return out->push_back(EmptyResponse());
        }
    }
    std::vector<LinkMessage> Answer(const std::vector<LinkMessage> &slots) const {
        std::vector<LinkMessage> out;
        for (const auto &s : slots) AnswerSlot(s, &out);
        if (out.size() > limit) out.resize(limit);
        return out;
    }
};

// Rewrites the model's answer to datagram number `n` (from 0, counted from
// Serve) into the bytes sent back.
using Mangle = std::function<std::vector<uint8_t>(size_t n, std::vector<LinkMessage> answer)>;

// The first datagram's answer as `f` makes it; the rest as the model answers.
Mangle First(std::function<std::vector<uint8_t>(std::vector<LinkMessage>)> f) {
    return [f](size_t n, std::vector<LinkMessage> answer) { return n == 0 ? f(answer) : SlotBytes(answer); };
}
// The first `k` slots of the answer.
std::vector<uint8_t> Keep(std::vector<LinkMessage> answer, size_t k) {
    answer.resize(std::min(k, answer.size()));
    return SlotBytes(answer);
}

class ReadAheadTest : public RelayTest {
protected:
    void SetUp() override {
        RelayTest::SetUp();
        Batch(8);
        Serve();
    }

    // Subagent 5 registers again, announcing the batch extension with `limit` slots.
    void Batch(uint32_t limit) {
        Register(5, subagent_.port(), "sub5", getpid(), limit);
        model_.limit = limit;
    }

    // The scripted subagent answers as the model does, through `mangle`.
    void Serve(Mangle mangle = nullptr) {
        auto n = std::make_shared<size_t>(0);
        const Model model = model_;
        subagent_.SetBatchScript([model, mangle, n](const std::vector<LinkMessage> &slots) {
            auto answer = model.Answer(slots);
            return mangle ? mangle((*n)++, answer) : SlotBytes(answer);
        });
    }

    size_t Seen() { return subagent_.Datagrams().size(); }

    // A case of its own: nothing cached or read ahead by the one before.
    void Fresh() {
        ClearAnswerCache();
        DropReadAhead();
    }

    // GETNEXT through the variable 749.5, which holds every object.
    FindResult Next(const std::vector<oid> &x) { return Find(all_, x, 0); }
    // GET through object i's own variable.
    FindResult Get(int i) {
        struct variable vp = Variable(Under749({5, static_cast<oid>(i)}));
        return Find(vp, Obj(i), 1);
    }

    // Fills the window as a GETBULK from object 1 with max-repetitions 3
    // does: question 749.5.1.0, answers objects 2, 3 and 4.
    void FillWindow() {
        Fresh();
        StartRequest(SNMP_MSG_GETBULK, {Obj(1)}, 3);
        size_t seen = Seen();
        FindResult r = Next(Obj(1));
        ASSERT_EQ(r.name, Obj(2));
        auto sent = Since(subagent_, seen);
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].slots.size(), 1u);
        ExpectSlot(sent[0].slots[0], RequestSlot(subagent_.port(), OP_GETNEXT_RUN, Obj(1), 3));
    }

    Model model_;
    struct variable all_ = Variable(Under749({5}));
};

}  // namespace

TEST_F(ReadAheadTest, ARequestsQuestionsForOneSubagentGoOutAsBatchesOfItsLimit) {
    // Subagent 6 speaks the base format: its question of the same request
    // travels alone, as it always did.
    ScriptedSubagent six;
    six.SetModulePort(g_linkMapping.settings.basePort);
    six.SetScript([](const LinkMessage &) { return Response(Under749({6, 1, 0}), VT_INTEGER, 61); });
    Register(6, six.port(), "sub6", getpid());
    struct variable v61 = Variable(Under749({6, 1}));

    struct Case {
        const char *what;
        int command;
        uint32_t limit;
        std::vector<int> objects;   // the request's questions for subagent 5
        std::vector<size_t> slots;  // slots of each datagram to subagent 5
    };
    const Case cases[] = {
        {"GET, limit 8", SNMP_MSG_GET, 8, {1, 2, 3}, {3}},
        {"GET, limit 3", SNMP_MSG_GET, 3, {4, 5, 6}, {3}},
        {"GET, limit 2", SNMP_MSG_GET, 2, {1, 2, 3}, {2, 1}},
        {"GETNEXT, limit 8", SNMP_MSG_GETNEXT, 8, {1, 3, 5}, {3}},
        {"GETNEXT, limit 2", SNMP_MSG_GETNEXT, 2, {1, 3, 5}, {2, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool get = c.command == SNMP_MSG_GET;
        const int32_t op = get ? OP_GET : OP_GETNEXT;
        Fresh();
        Batch(c.limit);
        Serve();
        const size_t seen5 = Seen(), seen6 = six.Datagrams().size();
        // Subagent 6's varbind in the middle of subagent 5's.
        const std::vector<oid> q6 = get ? Under749({6, 1, 0}) : Under749({6, 1});
        std::vector<std::vector<oid>> varbinds;
        for (size_t i = 0; i < c.objects.size(); i++) {
            varbinds.push_back(Obj(c.objects[i]));
            if (i == 0) varbinds.push_back(q6);
        }
        StartRequest(c.command, varbinds);

        // snmpd processes the varbinds in order.
        for (const auto &q : varbinds) {
            SCOPED_TRACE(OidText(Link(q)));
            if (q[7] == 6) {
                FindResult r = Find(v61, q, get ? 1 : 0);
                EXPECT_EQ(r.name, Under749({6, 1, 0}));
                EXPECT_EQ(Value(r), 61);
                continue;
            }
            const int i = static_cast<int>(q[8]);
            FindResult r = get ? Get(i) : Next(q);
            EXPECT_EQ(r.name, Obj(get ? i : i + 1));
            EXPECT_EQ(Value(r), get ? i : i + 1);
        }

        auto sent = Since(subagent_, seen5);
        EXPECT_EQ(SlotCounts(sent), c.slots);
        std::vector<LinkMessage> slots;
        for (const auto &d : sent) slots.insert(slots.end(), d.slots.begin(), d.slots.end());
        ASSERT_EQ(slots.size(), c.objects.size());
        for (size_t i = 0; i < slots.size(); i++)
            ExpectSlot(slots[i], RequestSlot(subagent_.port(), op, Obj(c.objects[i])));

        auto to6 = Since(six, seen6);
        ASSERT_EQ(to6.size(), 1u);
        EXPECT_EQ(to6[0].bytes, static_cast<size_t>(LINK_MESSAGE_SIZE));
        ExpectSlot(to6[0].slots[0], RequestSlot(six.port(), op, q6));
    }
    EXPECT_EQ(Errors(), 0u) << LogCapture::Dump();
}

TEST_F(ReadAheadTest, BatchQuestionsLeftUnansweredAreAskedAgainOneByOne) {
    struct Case {
        const char *what;
        Mangle mangle;
        std::vector<int> again;  // objects asked again on their own, in order
        int empty;               // the object answered empty (no object), or 0
        const char *logged;      // the refusal line after "zubX: " and the subagent's label
    };
    const Case cases[] = {
        {"every slot answered", nullptr, {}, 0, nullptr},
        {"two slots of four", First([](auto a) { return Keep(a, 2); }), {3, 4}, 0, nullptr},
        {"404-byte answers only", [](size_t, auto a) { return Keep(a, 1); }, {2, 3, 4}, 0, nullptr},
        {"a partial last slot",
         First([](auto a) {
             auto bytes = SlotBytes(a);
             bytes.resize(3 * LINK_MESSAGE_SIZE + 200);
             return bytes;
         }),
         {4},
         0,
         nullptr},
        {"a slot for another OID",
         First([](auto a) {
             a[1] = Response(Obj(9), VT_INTEGER, 9);
             return SlotBytes(a);
         }),
         {2},
         0,
         " answered GET 1.3.6.1.4.1.749.5.2.0 with 1.3.6.1.4.1.749.5.9.0; refused (not "
         "the OID asked)\n"},
        {"a slot with a value snmpd cannot take",
         First([](auto a) {
             a[3] = Response(Obj(4), VT_IPADDRESS, 0, std::string("\x0a\x00\x01", 3));
             return SlotBytes(a);
         }),
         {4},
         0,
         " answered GET 1.3.6.1.4.1.749.5.4.0 with 1.3.6.1.4.1.749.5.4.0; refused "
         "(IpAddress of 3 bytes, not 4)\n"},
        // An empty slot is an answer: no such object, not asked again.
        {"an empty slot",
         First([](auto a) {
             a[2] = EmptyResponse();
             return SlotBytes(a);
         }),
         {},
         3,
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        ResetPeerLog();
        LogCapture::Clear();
        Serve(c.mangle);
        const size_t seen = Seen();
        StartRequest(SNMP_MSG_GET, {Obj(1), Obj(2), Obj(3), Obj(4)});
        for (int i = 1; i <= 4; i++) {
            SCOPED_TRACE(i);
            FindResult r = Get(i);
            if (i == c.empty) {
                EXPECT_EQ(r.value, nullptr);
                continue;
            }
            EXPECT_EQ(r.name, Obj(i));
            EXPECT_EQ(Value(r), i);
        }
        auto sent = Since(subagent_, seen);
        std::vector<size_t> counts = {4};
        counts.insert(counts.end(), c.again.size(), 1);
        EXPECT_EQ(SlotCounts(sent), counts);
        for (size_t k = 0; k < c.again.size() && k + 1 < sent.size(); k++)
            ExpectSlot(sent[k + 1].slots[0], RequestSlot(subagent_.port(), OP_GET, Obj(c.again[k])));
        if (c.logged)
            EXPECT_EQ(LogCapture::Count(LOG_ERR, "zubX: " + Sub5() + c.logged), 1) << LogCapture::Dump();
        else
            EXPECT_EQ(Errors(), 0u) << LogCapture::Dump();
    }
}

TEST_F(ReadAheadTest, AWalkGoesOutAsRunsThatDoubleUpToTheLimit) {
    struct Case {
        const char *what;
        uint32_t limit;
        Mangle mangle;
        std::vector<int32_t> runs;  // int_value of each run, in order
        std::vector<int> from;      // the object each run starts after
    };
    std::vector<int> every(OBJECTS);
    for (int i = 0; i < OBJECTS; i++) every[i] = i + 1;
    std::vector<int32_t> one_slot_runs = {2, 4};
    one_slot_runs.resize(OBJECTS, 5);
    const Case cases[] = {
        {"limit 5", 5, nullptr, {2, 4, 5, 5, 5}, {1, 3, 7, 12, 17}},
        {"limit 128", 128, nullptr, {2, 4, 8, 16}, {1, 3, 7, 15}},
        {"limit 2", 2, nullptr, std::vector<int32_t>(10, 2), {1, 3, 5, 7, 9, 11, 13, 15, 17, 19}},
        // Announced batches, answers one slot a datagram: one exchange an
        // object, as in the base format, and the same walk.
        {"404-byte answers only, limit 5", 5, [](size_t, auto a) { return Keep(a, 1); }, one_slot_runs,
         every},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Batch(c.limit);
        Serve(c.mangle);
        const size_t seen = Seen();
        std::vector<oid> x = Under749({5});
        for (int i = 1; i <= OBJECTS; i++) {
            StartRequest(SNMP_MSG_GETNEXT, {x});
            FindResult r = Next(x);
            ASSERT_EQ(r.name, Obj(i));
            EXPECT_EQ(Value(r), i);
            x = r.name;
        }
        StartRequest(SNMP_MSG_GETNEXT, {x});
        EXPECT_EQ(Next(x).value, nullptr);  // the end of the subagent's objects

        auto sent = Since(subagent_, seen);
        ASSERT_EQ(sent.size(), c.runs.size() + 1);
        for (const auto &d : sent) EXPECT_EQ(d.slots.size(), 1u);
        // The walk's first GETNEXT goes out plain; each that continues it, as a run.
        ExpectSlot(sent[0].slots[0], RequestSlot(subagent_.port(), OP_GETNEXT, Under749({5})));
        for (size_t k = 0; k < c.runs.size(); k++) {
            SCOPED_TRACE("run " + std::to_string(k + 1));
            ExpectSlot(sent[k + 1].slots[0],
                       RequestSlot(subagent_.port(), OP_GETNEXT_RUN, Obj(c.from[k]), c.runs[k]));
        }
    }
}

TEST_F(ReadAheadTest, ARunIsCutAtTheFirstSlotThatDoesNotFollowTheOneBefore) {
    enum Past {
        NEXT_RUN,  // a run from there
        END,       // no object without a datagram: the run said nothing follows
        OUTSIDE,   // as END: a slot left the subMIB, which `logged` says as a warning
    };
    struct Case {
        const char *what;
        Mangle mangle;
        int first;                // object the GETBULK's first call returns, 0 for none
        std::vector<int> served;  // objects the window then returns, in order
        Past past;                // what the next GETNEXT after those gets
        const char *logged;       // OUTSIDE: the OID; else the refusal line after "zubX: " and the label
    };
    const Case cases[] = {
        {"the whole run", nullptr, 1, {2, 3, 4}, NEXT_RUN, nullptr},
        {"more slots than asked",
         First([](auto) {
             std::vector<LinkMessage> a;
             for (int i = 1; i <= 6; i++) a.push_back(Response(Obj(i), VT_INTEGER, i));
             return SlotBytes(a);
         }),
         1,
         {2, 3, 4},
         NEXT_RUN,
         nullptr},
        {"ended early by an empty slot",
         First([](auto a) {
             a[2] = EmptyResponse();
             return Keep(a, 3);
         }),
         1,
         {2},
         END,
         nullptr},
        // Such a slot used to be cut back to 749.18 (or kept, in another
        // subMIB below 18), and the window served it to that subMIB's objects.
        {"a slot beyond subMIB 18",
         First([](auto a) {
             a[2] = Response(Under749({20, 1}), VT_INTEGER, 201);
             a[3] = Response(Under749({20, 2}), VT_INTEGER, 202);
             return SlotBytes(a);
         }),
         1,
         {2},
         OUTSIDE,
         "1.3.6.1.4.1.749.20.1"},
        {"a slot of the next subMIB",
         First([](auto a) {
             a[1] = Response(Under749({6, 1, 0}), VT_INTEGER, 61);
             return SlotBytes(a);
         }),
         1,
         {},
         OUTSIDE,
         "1.3.6.1.4.1.749.6.1.0"},
        {"a slot past the arc",
         First([](auto a) {
             a[2] = Response({1, 3, 6, 1, 4, 1, 750, 1, 0}, VT_INTEGER, 750);
             return SlotBytes(a);
         }),
         1,
         {2},
         OUTSIDE,
         "1.3.6.1.4.1.750.1.0"},
        {"two slots of four", First([](auto a) { return Keep(a, 2); }), 1, {2}, NEXT_RUN, nullptr},
        {"one 404-byte slot", First([](auto a) { return Keep(a, 1); }), 1, {}, NEXT_RUN, nullptr},
        {"a partial last slot",
         First([](auto a) {
             auto bytes = Keep(a, 3);
             bytes.resize(2 * LINK_MESSAGE_SIZE + 200);
             return bytes;
         }),
         1,
         {2},
         NEXT_RUN,
         nullptr},
        {"a slot equal to the one before",
         First([](auto a) {
             a[2] = a[1];
             return SlotBytes(a);
         }),
         1,
         {2},
         NEXT_RUN,
         " answered GETNEXT 1.3.6.1.4.1.749.5.2.0 with 1.3.6.1.4.1.749.5.2.0, not after "
         "it; ignored\n"},
        {"a slot before the one before",
         First([](auto a) {
             std::swap(a[1], a[2]);
             return SlotBytes(a);
         }),
         1,
         {3},
         NEXT_RUN,
         " answered GETNEXT 1.3.6.1.4.1.749.5.3.0 with 1.3.6.1.4.1.749.5.2.0, not after "
         "it; ignored\n"},
        {"a slot with a value snmpd cannot take",
         First([](auto a) {
             a[1] = Response(Obj(2), VT_IPADDRESS, 0, std::string("\x0a\x00\x01", 3));
             return SlotBytes(a);
         }),
         1,
         {},
         NEXT_RUN,
         " answered GETNEXT 1.3.6.1.4.1.749.5.1.0 with 1.3.6.1.4.1.749.5.2.0; refused "
         "(IpAddress of 3 bytes, not 4)\n"},
        {"a first slot not after the question",
         First([](auto a) {
             a[0] = Response(Under749({4, 1}), VT_INTEGER, 41);
             return SlotBytes(a);
         }),
         0,
         {},
         NEXT_RUN,
         " answered GETNEXT 1.3.6.1.4.1.749.5 with 1.3.6.1.4.1.749.4.1, not after it; "
         "ignored\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        ResetPeerLog();
        LogCapture::Clear();
        Serve(c.mangle);
        const size_t seen = Seen();
        StartRequest(SNMP_MSG_GETBULK, {Under749({5})}, 4);
        FindResult r = Next(Under749({5}));
        auto sent = Since(subagent_, seen);
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].slots.size(), 1u);
        ExpectSlot(sent[0].slots[0], RequestSlot(subagent_.port(), OP_GETNEXT_RUN, Under749({5}), 4));
        if (c.past == OUTSIDE) {
            EXPECT_EQ(Errors(), 0u) << LogCapture::Dump();
            const std::string line = "zubX: " + Sub5() + " answered OID " + c.logged +
                                     " outside its subMIB; taken as the end of its subMIB\n";
            EXPECT_EQ(LogCapture::Count(LOG_WARNING, line), 1) << LogCapture::Dump();
            ResetOutsideNotices();  // the next case's subagent is told again
        } else if (c.logged) {
            EXPECT_EQ(LogCapture::Count(LOG_ERR, "zubX: " + Sub5() + c.logged), 1) << LogCapture::Dump();
        } else {
            EXPECT_EQ(Errors(), 0u) << LogCapture::Dump();
        }
        if (!c.first) {
            EXPECT_EQ(r.value, nullptr);
            continue;
        }
        ASSERT_EQ(r.name, Obj(c.first));
        EXPECT_EQ(Value(r), c.first);

        // The rest of the GETBULK: what the run brought, without a datagram.
        std::vector<oid> x = r.name;
        for (int i : c.served) {
            r = Next(x);
            EXPECT_EQ(r.name, Obj(i));
            EXPECT_EQ(Value(r), i);
            x = r.name;
        }
        EXPECT_EQ(Since(subagent_, seen).size(), 1u);
        // Past it: the end of the objects as the run said, or the next run.
        r = Next(x);
        if (c.past == END || c.past == OUTSIDE) {
            EXPECT_EQ(r.value, nullptr);
            EXPECT_EQ(Since(subagent_, seen).size(), 1u);
        } else {
            sent = Since(subagent_, seen);
            ASSERT_EQ(sent.size(), 2u);
            ExpectSlot(sent[1].slots[0], RequestSlot(subagent_.port(), OP_GETNEXT_RUN,
                                                     std::vector<oid>(x.begin(), x.end()), 4));
            const int next = static_cast<int>(x[8]) + 1;
            EXPECT_EQ(r.name, Obj(next));
            EXPECT_EQ(Value(r), next);
        }
    }
}

TEST_F(ReadAheadTest, TheWindowServesFromItsQuestionUpToItsLastAnswerWhileFresh) {
    FillWindow();  // question object 1, answers objects 2, 3, 4
    const ReadAheadWindow filled = g_relay.window;
    ASSERT_TRUE(filled.active);
    struct Case {
        const char *what;
        std::vector<oid> x;
        int64_t age_ms;
        int answer;  // the object returned
        bool hit;    // without a datagram
    };
    const Case cases[] = {
        {"the question", Obj(1), 0, 2, true},
        {"between the question and the first answer", Under749({5, 1, 0, 7}), 0, 2, true},
        {"the first answer", Obj(2), 0, 3, true},
        {"an answer in the middle", Obj(3), 0, 4, true},
        {"just before the last answer", Under749({5, 3, 9}), 0, 4, true},
        {"the last answer", Obj(4), 0, 5, false},
        {"beyond the last answer", Under749({5, 4, 0, 1}), 0, 5, false},
        {"below the question", Under749({5, 0, 9}), 0, 1, false},
        {"a proper prefix of the question", Under749({5, 1}), 0, 1, false},
        {"filled 0.9 s ago", Obj(1), 900, 2, true},
        {"filled 1.1 s ago", Obj(1), 1100, 2, false},
        {"filled two seconds ago", Obj(1), 2000, 2, false},
        {"filled two seconds ago, inside", Obj(3), 2000, 4, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_relay.window = filled;
        g_relay.window.filledAtMs = CacheClockMs() - c.age_ms;
        memset(&g_relay.walk, 0, sizeof g_relay.walk);  // no walk goes on: a miss is a plain GETNEXT
        ClearAnswerCache();
        StartRequest(SNMP_MSG_GETNEXT, {c.x});
        const size_t seen = Seen();
        FindResult r = Next(c.x);
        EXPECT_EQ(r.name, Obj(c.answer));
        EXPECT_EQ(Value(r), c.answer);
        auto sent = Since(subagent_, seen);
        if (c.hit) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].slots.size(), 1u);
            ExpectSlot(sent[0].slots[0], RequestSlot(subagent_.port(), OP_GETNEXT, c.x));
        }
    }
}

TEST_F(ReadAheadTest, TheWindowIsDroppedByAWritePhaseAndByAnyRegisterOrDisconnect) {
    struct Case {
        const char *what;
        std::function<void()> event;
        bool dropped;
    };
    auto dispatch = [](const LinkMessage &m) {
        DispatchDatagram(reinterpret_cast<const uint8_t *>(&m), sizeof m, nullptr);
    };
    const Case cases[] = {
        {"nothing in between", [] {}, false},
        {"a write phase",
         [] {
             long value = 5;
             auto name = Obj(1);
             EXPECT_EQ(RelayWrite(RESERVE1, reinterpret_cast<u_char *>(&value), ASN_INTEGER, sizeof value,
                                  nullptr, name.data(), name.size()),
                       SNMP_ERR_NOERROR);
         },
         true},
        {"another subagent's REGISTER", [this] { Register(7, subagent_.port(), "sub7", getpid()); }, true},
        {"the same subagent's REGISTER again", [this] { Register(5, subagent_.port(), "sub5", getpid(), 8); },
         true},
        {"another subMIB's DISCONNECT", [&] { dispatch(MakeDisconnect(7)); }, true},
        {"a DISCONNECT for a subMIB nobody serves", [&] { dispatch(MakeDisconnect(9)); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FillWindow();  // question object 1, answers objects 2, 3, 4
        c.event();
        StartRequest(SNMP_MSG_GETNEXT, {Obj(2)});
        const size_t seen = Seen();
        FindResult r = Next(Obj(2));
        EXPECT_EQ(r.name, Obj(3));
        EXPECT_EQ(Value(r), 3);
        auto sent = Since(subagent_, seen);
        ASSERT_EQ(sent.size(), c.dropped ? 1u : 0u);
        if (c.dropped) {
            EXPECT_EQ(SlotOid(sent[0].slots[0]), Link(Obj(2)));
        }
    }
}

// Regression: an empty answer in a GETNEXT request's batch served every OID
// after its question, those of the next subagent's variables too, so that
// subagent was never asked and its objects went missing from the reply.
TEST_F(ReadAheadTest, AnEmptyBatchAnswerEndsOnlyItsOwnSubagentsObjects) {
    model_.count = 2;  // subagent 5 has objects 1 and 2 only
    Serve();
    ScriptedSubagent six;
    six.SetModulePort(g_linkMapping.settings.basePort);
    six.SetBatchScript([](const std::vector<LinkMessage> &slots) {
        std::vector<LinkMessage> out;
        for (const auto &s : slots)
            out.push_back(Link(Under749({6, 1, 0})) > SlotOid(s)
                              ? Response(Under749({6, 1, 0}), VT_INTEGER, 61)
                              : EmptyResponse());
        return SlotBytes(out);
    });
    Register(6, six.port(), "sub6", getpid(), 8);
    struct variable v51 = Variable(Under749({5, 1})), v52 = Variable(Under749({5, 2})),
                    v61 = Variable(Under749({6, 1}));

    StartRequest(SNMP_MSG_GETNEXT, {Obj(1), Obj(2)});
    // Varbind 1: past object 1's variable, then object 2's.
    EXPECT_EQ(Find(v51, Obj(1), 0).value, nullptr);
    FindResult r = Find(v52, Obj(1), 0);
    EXPECT_EQ(r.name, Obj(2));
    EXPECT_EQ(Value(r), 2);
    // Varbind 2: nothing follows object 2 at subagent 5; subagent 6's object does.
    EXPECT_EQ(Find(v52, Obj(2), 0).value, nullptr);
    r = Find(v61, Obj(2), 0);
    EXPECT_EQ(r.name, Under749({6, 1, 0}));
    EXPECT_EQ(Value(r), 61);

    auto sent = subagent_.Datagrams();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].slots.size(), 2u);
    EXPECT_EQ(six.Datagrams().size(), 1u);
}

// Regression: the batch and run code read the subagent's entry after its
// exchange, when a DISCONNECT taken in during the wait had released it.
TEST_F(ReadAheadTest, ADisconnectDuringABatchExchangeLeavesNoReleasedEntryBehind) {
    struct Case {
        const char *what;
        int command;
        std::vector<std::vector<oid>> varbinds;
    };
    const Case cases[] = {
        {"a GET's batches", SNMP_MSG_GET, {Obj(1), Obj(2), Obj(3)}},
        {"a GETBULK's run", SNMP_MSG_GETBULK, {Under749({5})}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        Batch(2);
        Serve();
        subagent_.SetPrelude(MakeDisconnect(5));
        const size_t seen = Seen();
        StartRequest(c.command, c.varbinds, 4);
        const bool get = c.command == SNMP_MSG_GET;
        // The answer that came is judged and taken, as in the base format.
        FindResult r = get ? Get(1) : Next(Under749({5}));
        EXPECT_EQ(r.name, Obj(1));
        EXPECT_EQ(Value(r), 1);
        EXPECT_EQ(FindSubagent(5), nullptr);
        // Nothing more goes to the subagent that left, read ahead or not.
        EXPECT_EQ((get ? Get(2) : Next(Obj(1))).value, nullptr);
        EXPECT_EQ(Since(subagent_, seen).size(), 1u);
        subagent_.SetPrelude(std::nullopt);
    }
}

// The list of subMIBs batched for a request held 19: in a GET of more
// subMIBs, the 20th's batch went out a second time for a question the
// first batch left unanswered.
TEST_F(ReadAheadTest, EachSubMIBIsBatchedOncePerRequestHoweverManyTheRequestHas) {
    constexpr oid FIRST = 30, COUNT = 24;
    std::vector<std::vector<oid>> varbinds;
    for (oid s = FIRST; s < FIRST + COUNT; s++) {
        Register(static_cast<int32_t>(s), subagent_.port(), "many", getpid(), 8);
        varbinds.push_back(Under749({s, 1, 0}));
        varbinds.push_back(Under749({s, 2, 0}));
    }
    // Each batch gets only its first slot answered: the second question is
    // asked again, on its own.
    subagent_.SetBatchScript([](const std::vector<LinkMessage> &slots) -> std::optional<std::vector<uint8_t>> {
        return SlotBytes({Response(std::vector<oid>(slots[0].oid, slots[0].oid + slots[0].oid_len), VT_INTEGER, 1)});
    });
    StartRequest(SNMP_MSG_GET, varbinds);
    const size_t seen = Seen();
    for (const auto &name : varbinds) {
        SCOPED_TRACE(OidText(Link(name)));
        struct variable vp = Variable(std::vector<oid>(name.begin(), name.begin() + 8));
        EXPECT_NE(Find(vp, name, 1).value, nullptr);
    }
    auto sent = Since(subagent_, seen);
    std::vector<size_t> want;
    for (oid s = 0; s < COUNT; s++) want.insert(want.end(), {2, 1});
    EXPECT_EQ(SlotCounts(sent), want);
}

// A GETBULK's non-repeaters are asked once by snmpd: a run planned for one
// (as for every question of a GETBULK before) asked the subagent for
// max-repetitions answers of which snmpd took the first. snmpd asks the
// registrations after a non-repeater's with its name unchanged; the relay
// asks each its own OID.
TEST_F(ReadAheadTest, AGetbulkPlansRunsForItsRepeatersOnly) {
    struct Case {
        const char *what;
        long nonRepeaters;
        std::vector<std::vector<oid>> varbinds;
        int name;               // the object whose OID snmpd passes
        std::vector<oid> under;  // the registration asked
        std::vector<oid> asked;  // what goes to the subagent
        bool run;
    };
    const std::vector<oid> all = Under749({5}), obj2 = Under749({5, 2});
    const Case cases[] = {
        {"a non-repeater", 1, {Obj(1), Obj(10)}, 1, all, Obj(1), false},
        {"a non-repeater at the registration after its own", 1, {Obj(1), Obj(10)}, 1, obj2, obj2, false},
        {"a repeater after a non-repeater", 1, {Obj(1), Obj(10)}, 10, all, Obj(10), true},
        {"every varbind a non-repeater", 2, {Obj(1), Obj(10)}, 10, all, Obj(10), false},
        {"no non-repeaters", 0, {Obj(1), Obj(10)}, 1, all, Obj(1), true},
        {"a non-repeater's OID asked as a repeater too", 1, {Obj(1), Obj(1)}, 1, all, Obj(1), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        const size_t seen = Seen();
        StartRequest(SNMP_MSG_GETBULK, c.varbinds, 4, c.nonRepeaters);
        struct variable vp = Variable(c.under);
        FindResult r = Find(vp, Obj(c.name), 0);
        ASSERT_NE(r.value, nullptr);
        auto sent = Since(subagent_, seen);
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].slots.size(), 1u);
        ExpectSlot(sent[0].slots[0], c.run ? RequestSlot(subagent_.port(), OP_GETNEXT_RUN, c.asked, 4)
                                           : RequestSlot(subagent_.port(), OP_GETNEXT, c.asked));
    }
}
