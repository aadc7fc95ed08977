// zubx-probe's commands, each over one socket of its own.
// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on
#include "tools/zubx-probe/probe_commands.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

#include "link/protocol/answer_rules.h"
#include "link/protocol/link_batch.h"
#include "link/protocol/link_codec.h"
#include "link/protocol/link_names.h"
#include "link/protocol/link_notify.h"
#include "link/protocol/link_oid.h"
#include "link/protocol/link_register_ack.h"
#include "link/protocol/link_udp.h"
#include "link/protocol/value_types.h"
#include "link/protocol/write_value.h"
#include "tools/zubx-probe/link_text.h"

namespace {

constexpr long DEFAULT_TIMEOUT_MS = 1000;
// Room for the longest UDP datagram: a batch answer of any size is seen
// whole, and one longer than any batch is named.
constexpr size_t DATAGRAM_MAX = 65536;

// The command's socket, closed when the command returns.
struct ProbeSocket {
    int fd = -1;
    ~ProbeSocket() {
        if (fd >= 0) close(fd);
    }
};

std::string SystemError(const std::string &what) {
    return what + ": " + strerror(errno) + " (errno=" + std::to_string(errno) + ")";
}

std::string Where(const ProbeOptions &o, uint16_t port) {
    return o.address_text + ":" + std::to_string(port);
}

// Binds to the interface address and `bind_port` (0: any free port). With a
// `peer` port the socket is connected to it, so that a peer that is not
// there is known at the first datagram (ECONNREFUSED), not after the wait.
bool OpenSocket(const ProbeOptions &o, uint16_t bind_port, uint16_t peer, ProbeSocket *s) {
    s->fd = LinkUdpOpen(o.address, bind_port, nullptr);
    if (s->fd < 0) {
        const bool held = o.as_module && errno == EADDRINUSE;
        fprintf(stderr, "zubx-probe: %s%s\n", SystemError("bind " + Where(o, bind_port)).c_str(),
                held ? ": the module's port is held (snmpd still running?)" : "");
        return false;
    }
    if (peer != 0 && !LinkUdpConnect(s->fd, o.address, peer)) {
        fprintf(stderr, "zubx-probe: %s\n", SystemError("connect " + Where(o, peer)).c_str());
        return false;
    }
    return true;
}

// The port the questions go out from: a subagent answers only the
// module's own port, so --as-module takes it (snmpd stopped).
uint16_t AskingPort(const ProbeOptions &o) { return o.as_module ? o.module_port : o.from_port; }

// A failed send or receive on a connected socket; a refusal means that
// nothing listens on the peer's port.
void ReportFailure(const ProbeOptions &o, uint16_t port, const char *call) {
    if (errno == ECONNREFUSED)
        fprintf(stderr, "zubx-probe: nothing listens on %s: %s (errno=%d)\n", Where(o, port).c_str(),
                strerror(errno), errno);
    else
        fprintf(stderr, "zubx-probe: %s\n", SystemError(call).c_str());
}

bool ParsePort(const std::string &text, uint16_t *port) {
    char *end = nullptr;
    errno = 0;
    long value = text.empty() ? 0 : strtol(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != 0 || value < 1 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool PortArgument(const std::string &text, uint16_t *port, int *status) {
    if (ParsePort(text, port)) return true;
    *status = ProbeUsage("not a UDP port: '" + text + "'");
    return false;
}

// Given below the arc ("22.1.0") as the definition files give OIDs, or in
// full; a leading dot means in full whatever follows, as Net-SNMP's tools
// read it, so that any OID can be asked.
bool OidArgument(const std::string &text, uint32_t *oid, uint32_t *count, int *status) {
    bool ok = text[0] == '.' ? ParseLinkOid(text.c_str(), oid, count) != 0
                             : ParseLinkOidUnderArc(text.c_str(), oid, count) != 0;
    if (ok) return true;
    *status =
        ProbeUsage("not a numeric OID of 1 to 30 components of 32 bits (the arc included): '" + text + "'");
    return false;
}

void Warn(const std::vector<std::string> &problems) {
    for (const auto &problem : problems) fprintf(stderr, "zubx-probe: warning: %s\n", problem.c_str());
}

long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Sends `request` and waits for the first RESPONSE. Anything else that
// arrives meanwhile is reported and passed over (snmpd would take it as the
// answer; a probe is more useful showing it). 1 answered, 0 not within the
// wait, -1 the exchange failed (reported).
int Exchange(const ProbeSocket &s, const ProbeOptions &o, uint16_t port, const LinkMessage &request,
             LinkMessage *response) {
    if (!LinkUdpSend(s.fd, o.address, port, &request, sizeof request)) {
        ReportFailure(o, port, "sendto");
        return -1;
    }
    long timeout_ms = o.timeout_ms.value_or(DEFAULT_TIMEOUT_MS);
    long deadline = NowMs() + timeout_ms;
    for (;;) {
        long left = deadline - NowMs();
        uint8_t bytes[LINK_MESSAGE_SIZE];
        size_t sent = 0;
        if (LinkUdpReceive(s.fd, bytes, sizeof bytes, left > 0 ? static_cast<int>(left) : 0, nullptr, &sent) <
            0) {
            if (errno == ETIMEDOUT) break;
            ReportFailure(o, port, "recvfrom");
            return -1;
        }
        ReceivedMessage received = DecodeReceived(bytes, sent);
        *response = received.msg;
        std::vector<std::string> problems = CheckMessage(received, &request);
        if (response->command == RESPONSE) {
            Warn(problems);
            return 1;
        }
        fprintf(stderr, "zubx-probe: passed over while waiting: %s\n",
                DescribeMessage(*response, &problems).c_str());
        Warn(problems);
    }
    fprintf(stderr, "zubx-probe: no answer from %s within %ld ms\n", Where(o, port).c_str(), timeout_ms);
    return 0;
}

// Judges `answer` by the module's own rules. A refused answer is no answer
// to the module: its OID is not taken, nor its value. So the line says what
// was asked and why the module refuses it; the answer itself goes to the
// warnings. Returns whether the module takes it.
bool TakenByModule(const LinkMessage &question, const LinkMessage &answer, const uint32_t *asked,
                   uint32_t asked_len, std::vector<std::string> *problems) {
    AnswerVerdict verdict = CheckAnswer(&question, &answer);
    if (verdict == ANSWER_ACCEPTED) return true;
    printf("%s = (answer refused: %s)\n", LinkOidText(asked, asked_len).c_str(),
           RefusalText(verdict, answer).c_str());
    std::vector<std::string> ignored;
    problems->push_back("refused " + DescribeMessage(answer, &ignored));
    return false;
}

// The whole slots of a datagram, each decoded on its own, and the length
// the datagram was sent with.
struct Slots {
    std::vector<ReceivedMessage> slots;
    size_t length = 0;
};

Slots SplitSlots(const uint8_t *bytes, size_t length) {
    Slots out;
    out.length = length;
    for (size_t i = 0; i < LinkSlotCount(length); i++)
        out.slots.push_back(DecodeReceived(bytes + i * LINK_MESSAGE_SIZE, LINK_MESSAGE_SIZE));
    return out;
}

// What is wrong with a datagram as a whole, apart from its slots.
std::vector<std::string> CheckSlots(const Slots &d) {
    std::vector<std::string> problems;
    if (d.length % LINK_MESSAGE_SIZE)
        problems.push_back(std::to_string(d.length % LINK_MESSAGE_SIZE) +
                           " bytes after the last whole slot (ignored)");
    if (d.slots.size() > LINK_BATCH_MAX)
        problems.push_back(std::to_string(d.slots.size()) + " slots: a batch holds at most " +
                           std::to_string(LINK_BATCH_MAX));
    return problems;
}

// The batch form of Exchange: sends the request slots as one datagram and
// waits for the first datagram whose first slot is a RESPONSE. 1 answered,
// 0 not within the wait, -1 the exchange failed (reported).
int ExchangeBatch(const ProbeSocket &s, const ProbeOptions &o, uint16_t port,
                  const std::vector<LinkMessage> &requests, Slots *answer) {
    if (!LinkUdpSend(s.fd, o.address, port, requests.data(), requests.size() * sizeof(LinkMessage))) {
        ReportFailure(o, port, "sendto");
        return -1;
    }
    long timeout_ms = o.timeout_ms.value_or(DEFAULT_TIMEOUT_MS);
    long deadline = NowMs() + timeout_ms;
    std::vector<uint8_t> bytes(DATAGRAM_MAX);
    for (;;) {
        long left = deadline - NowMs();
        size_t sent = 0;
        if (LinkUdpReceive(s.fd, bytes.data(), bytes.size(), left > 0 ? static_cast<int>(left) : 0, nullptr,
                           &sent) < 0) {
            if (errno == ETIMEDOUT) break;
            ReportFailure(o, port, "recvfrom");
            return -1;
        }
        if (sent > bytes.size()) sent = bytes.size();
        *answer = SplitSlots(bytes.data(), sent);
        if (!answer->slots.empty() && answer->slots[0].msg.command == RESPONSE) return 1;
        ReceivedMessage first = DecodeReceived(bytes.data(), sent);
        std::vector<std::string> problems = CheckMessage(first);
        fprintf(stderr, "zubx-probe: passed over while waiting: %s\n",
                DescribeMessage(first.msg, &problems).c_str());
        Warn(problems);
    }
    fprintf(stderr, "zubx-probe: no answer from %s within %ld ms\n", Where(o, port).c_str(), timeout_ms);
    return 0;
}

// Several questions in one datagram, or a run: the answer's slots are read
// request slot by request slot, as the batch extension lays them out. Exit
// 0 when every question got an object (a run may end early with its empty
// slot, after one object at least), 1 otherwise or when the layout is wrong.
int ReadBatch(const ProbeOptions &o, uint16_t port, const std::vector<LinkMessage> &requests) {
    ProbeSocket s;
    if (!OpenSocket(o, AskingPort(o), port, &s)) return PROBE_EXIT_FAILED;
    Slots answer;
    if (ExchangeBatch(s, o, port, requests, &answer) != 1) return PROBE_EXIT_FAILED;
    std::vector<std::string> problems = CheckSlots(answer);
    bool answered = true;  // every question got an object
    bool ended = false;    // the answer ran out of slots
    size_t next = 0;
    for (size_t i = 0; i < requests.size() && !ended; i++) {
        const LinkMessage &request = requests[i];
        // Whose answer a slot is: the OID asked, in a run the object before.
        uint32_t asked[LINK_OID_MAX];
        uint32_t asked_len = request.oid_len;
        memcpy(asked, request.oid, sizeof asked);
        const uint32_t wanted = LinkSlotsAsked(request);
        for (uint32_t got = 0; got < wanted; got++) {
            if (next == answer.slots.size()) {
                problems.push_back("answer ends after " + std::to_string(next) + " slots: request slot " +
                                   std::to_string(i + 1) + " asked for " + std::to_string(wanted) + ", got " +
                                   std::to_string(got));
                ended = true;
                break;
            }
            const ReceivedMessage &slot = answer.slots[next++];
            const std::string where = "answer slot " + std::to_string(next) + ": ";
            // Each step of a run is judged as the GETNEXT of the one before.
            const LinkMessage question = request.operation == OP_GETNEXT_RUN
                                             ? MakeRequest(request.port, OP_GETNEXT, asked, asked_len)
                                             : request;
            for (const auto &p : CheckMessage(slot, &question)) problems.push_back(where + p);
            if (slot.msg.command != RESPONSE) problems.push_back(where + "not a RESPONSE");
            std::vector<std::string> refused;
            if (!TakenByModule(question, slot.msg, asked, asked_len, &refused)) {
                for (const auto &p : refused) problems.push_back(where + p);
                answered = false;
                break;
            }
            if (IsEmptyAnswer(slot.msg)) {
                printf("%s = (empty answer: no object)\n", LinkOidText(asked, asked_len).c_str());
                // An empty slot ends a run; after one object it marks the
                // end of the subMIB, which is an answer.
                if (request.operation != OP_GETNEXT_RUN || got == 0) answered = false;
                break;
            }
            std::vector<std::string> value_problems;
            printf("%s\n", VarbindText(slot.msg, &value_problems).c_str());
            for (const auto &p : value_problems) problems.push_back(where + p);
            memcpy(asked, slot.msg.oid, sizeof asked);
            asked_len = slot.msg.oid_len < LINK_OID_MAX ? slot.msg.oid_len : LINK_OID_MAX;
        }
    }
    if (next < answer.slots.size())
        problems.push_back(std::to_string(answer.slots.size() - next) + " answer slots more than asked for");
    fflush(stdout);
    Warn(problems);
    return answered && problems.empty() ? PROBE_EXIT_OK : PROBE_EXIT_FAILED;
}

int Read(const ProbeOptions &o, int32_t operation) {
    int status = PROBE_EXIT_USAGE;
    uint16_t port = 0;
    uint32_t oid[LINK_OID_MAX];
    uint32_t count = 0;
    if (o.words.size() < 3) return ProbeUsage(o.words[0] + " needs PORT OID...");
    if (o.run && operation != OP_GETNEXT) return ProbeUsage("--run goes with getnext only");
    if (!PortArgument(o.words[1], &port, &status)) return status;
    if (o.words.size() > 3 || o.run) {
        std::vector<LinkMessage> requests;
        for (size_t i = 2; i < o.words.size(); i++) {
            if (!OidArgument(o.words[i], oid, &count, &status)) return status;
            requests.push_back(o.run ? MakeRunRequest(port, oid, count, static_cast<int32_t>(*o.run))
                                     : MakeRequest(port, operation, oid, count));
        }
        if (requests.size() > LINK_BATCH_MAX)
            return ProbeUsage("at most " + std::to_string(LINK_BATCH_MAX) + " OIDs in one batch");
        return ReadBatch(o, port, requests);
    }
    if (!OidArgument(o.words[2], oid, &count, &status)) return status;
    ProbeSocket s;
    if (!OpenSocket(o, AskingPort(o), port, &s)) return PROBE_EXIT_FAILED;
    LinkMessage answer;
    const LinkMessage request = MakeRequest(port, operation, oid, count);
    if (Exchange(s, o, port, request, &answer) != 1) return PROBE_EXIT_FAILED;
    std::vector<std::string> problems;
    if (!TakenByModule(request, answer, oid, count, &problems)) {
        fflush(stdout);
        Warn(problems);
        return PROBE_EXIT_FAILED;
    }
    if (IsEmptyAnswer(answer)) {
        printf("%s = (empty answer: no object)\n", LinkOidText(oid, count).c_str());
        return PROBE_EXIT_FAILED;
    }
    printf("%s\n", VarbindText(answer, &problems).c_str());
    Warn(problems);
    return PROBE_EXIT_OK;
}

int Walk(const ProbeOptions &o) {
    int status = PROBE_EXIT_USAGE;
    uint16_t port = 0;
    uint32_t start[LINK_OID_MAX];
    uint32_t start_len = LINK_ENTERPRISE_LEN;
    memcpy(start, LINK_ENTERPRISE, sizeof LINK_ENTERPRISE);
    if (o.words.size() < 2 || o.words.size() > 3) return ProbeUsage("walk needs PORT [OID]");
    if (!PortArgument(o.words[1], &port, &status) ||
        (o.words.size() == 3 && !OidArgument(o.words[2], start, &start_len, &status)))
        return status;
    ProbeSocket s;
    if (!OpenSocket(o, AskingPort(o), port, &s)) return PROBE_EXIT_FAILED;
    const int32_t start_count = static_cast<int32_t>(start_len);
    uint32_t current[LINK_OID_MAX];
    int32_t current_len = start_count;
    memcpy(current, start, sizeof current);
    for (long answers = 0; answers < o.max; answers++) {
        LinkMessage answer;
        const LinkMessage request = MakeRequest(port, OP_GETNEXT, current, static_cast<uint32_t>(current_len));
        if (Exchange(s, o, port, request, &answer) != 1) return PROBE_EXIT_FAILED;
        std::vector<std::string> refused;
        if (!TakenByModule(request, answer, current, static_cast<uint32_t>(current_len), &refused)) {
            fflush(stdout);
            Warn(refused);
            return PROBE_EXIT_FAILED;
        }
        int32_t answer_len =
            answer.oid_len < LINK_OID_MAX ? static_cast<int32_t>(answer.oid_len) : LINK_OID_MAX;
        bool inside =
            answer_len >= start_count && CompareLinkOid(answer.oid, start_count, start, start_count) == 0;
        if (IsEmptyAnswer(answer) || !inside) {
            if (answers == 0)
                fprintf(stderr, "zubx-probe: no object under %s\n", LinkOidText(start, start_len).c_str());
            return PROBE_EXIT_OK;
        }
        std::vector<std::string> problems;
        printf("%s\n", VarbindText(answer, &problems).c_str());
        fflush(stdout);
        Warn(problems);
        memcpy(current, answer.oid, sizeof current);
        current_len = answer_len;
    }
    fprintf(stderr, "zubx-probe: stopped after %ld answers (--max)\n", o.max);
    return PROBE_EXIT_FAILED;
}

// The value of a write REQUEST, from Net-SNMP's own parse of TYPE VALUE (the
// parse snmpset makes), in the link's write-value layout. What the layout
// would cut or refuse is refused here first, with the reason.
bool SetValue(LinkMessage *msg, const netsnmp_variable_list *var, std::string *problem) {
    if (WriteTypeInIntField(var->type))
        return EncodeWriteInteger(msg, var->val.integer, sizeof *var->val.integer);
    if (var->type == ASN_OBJECT_ID) {
        size_t count = var->val_len / sizeof(oid);
        if (count > LINK_OID_VALUE_MAX) {
            *problem = "an OID value holds at most " + std::to_string(LINK_OID_VALUE_MAX) +
                       " components on the link";
            return false;
        }
        uint64_t wide[LINK_OID_VALUE_MAX];
        for (size_t i = 0; i < count; i++) {
            if (var->val.objid[i] > UINT32_MAX) {
                *problem = "OID value component above 32 bits";
                return false;
            }
            wide[i] = var->val.objid[i];
        }
        return EncodeWriteOid(msg, wide, count);
    }
    if (var->val_len > static_cast<size_t>(LINK_DATA_MAX)) {
        *problem = "value of " + std::to_string(var->val_len) + " bytes: at most " +
                   std::to_string(LINK_DATA_MAX) + " fit";
        return false;
    }
    return EncodeWriteBytes(msg, var->val.string, var->val_len);
}

// One phase: prints and returns the status snmpd's write relay would return
// (RFC 3416 numbering): noSuchName without an answer or for one the
// module's rules refuse, the phase's own status for an empty one, noError
// otherwise; -1 when the exchange failed.
int Phase(const ProbeSocket &s, const ProbeOptions &o, uint16_t port, LinkMessage request,
          int32_t operation) {
    request.operation = operation;
    LinkMessage answer;
    int got = Exchange(s, o, port, request, &answer);
    if (got < 0) return -1;
    std::string why;
    int status = LINK_STATUS_NO_SUCH_NAME;
    if (got == 0) {
        why = " (no answer)";
    } else if (AnswerVerdict verdict = CheckAnswer(&request, &answer); verdict != ANSWER_ACCEPTED) {
        why = " (answer refused: " + RefusalText(verdict, answer) + ")";
    } else if (IsEmptyAnswer(answer)) {
        status = LinkEmptyAnswerStatus(operation);
        why = " (empty answer)";
    } else {
        status = LINK_STATUS_NO_ERROR;
    }
    printf("%s: %s%s\n", LinkOperationName(operation), LinkStatusName(status), why.c_str());
    fflush(stdout);
    return status;
}

int Set(const ProbeOptions &o) {
    int status = PROBE_EXIT_USAGE;
    uint16_t port = 0;
    uint32_t link_oid[LINK_OID_MAX];
    uint32_t count = 0;
    if (o.words.size() != 5) return ProbeUsage("set needs PORT OID TYPE VALUE");
    if (!PortArgument(o.words[1], &port, &status) || !OidArgument(o.words[2], link_oid, &count, &status))
        return status;
    const std::string &type = o.words[3];
    if (type.size() != 1 || !strchr("iuctaosx", type[0]))
        return ProbeUsage("TYPE is one of i u c t a o s x, not '" + type + "'");
    oid name[LINK_OID_MAX];
    for (uint32_t i = 0; i < count; i++) name[i] = link_oid[i];
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_SET);
    if (snmp_add_var(pdu, name, count, type[0], o.words[4].c_str()) != 0) {
        snmp_free_pdu(pdu);
        return ProbeUsage("'" + o.words[4] + "' is not a value of type " + type);
    }
    LinkMessage request = MakeRequest(port, OP_RESERVE1, link_oid, count);
    std::string problem;
    bool fits = SetValue(&request, pdu->variables, &problem);
    char shown[4096];
    if (snprint_variable(shown, sizeof shown, name, count, pdu->variables) < 0) shown[0] = 0;
    snmp_free_pdu(pdu);
    if (!fits) return ProbeUsage(problem);

    ProbeSocket s;
    if (!OpenSocket(o, AskingPort(o), port, &s)) return PROBE_EXIT_FAILED;
    // The phases and their follow-ups as snmpd runs them for one varbind. A
    // failed exchange (nothing listens) ends the set: no follow-up would land.
    int result = Phase(s, o, port, request, OP_RESERVE1);
    if (result == LINK_STATUS_NO_ERROR) result = Phase(s, o, port, request, OP_RESERVE2);
    if (result < 0) return PROBE_EXIT_FAILED;
    if (result != LINK_STATUS_NO_ERROR) {
        Phase(s, o, port, request, OP_FREE);
        return PROBE_EXIT_FAILED;
    }
    result = Phase(s, o, port, request, OP_ACTION);
    if (result < 0) return PROBE_EXIT_FAILED;
    if (result != LINK_STATUS_NO_ERROR) {
        Phase(s, o, port, request, OP_UNDO);
        return PROBE_EXIT_FAILED;
    }
    if (Phase(s, o, port, request, OP_COMMIT) != LINK_STATUS_NO_ERROR) return PROBE_EXIT_FAILED;
    // Net-SNMP prints names with a leading dot; the probe's names have none.
    printf("%s\n", shown[0] == '.' ? shown + 1 : shown);
    return PROBE_EXIT_OK;
}

// Prints one datagram and its problems; returns whether it had any.
bool PrintDatagram(const std::string &prefix, const ReceivedMessage &received) {
    std::vector<std::string> problems = CheckMessage(received);
    printf("%s%s\n", prefix.c_str(), DescribeMessage(received.msg, &problems).c_str());
    for (const auto &problem : problems) printf("  warning: %s\n", problem.c_str());
    fflush(stdout);
    return !problems.empty();
}

// A datagram of two whole slots or more is a batch: each slot on a line of
// its own ("slot 2/3: ..."), then what is wrong with the datagram as a
// whole. Anything shorter is one datagram, read as the base format reads it.
bool PrintSlots(const std::string &prefix, const uint8_t *bytes, size_t length) {
    if (LinkSlotCount(length) < 2) return PrintDatagram(prefix, DecodeReceived(bytes, length));
    Slots d = SplitSlots(bytes, length);
    bool inconsistent = false;
    for (size_t i = 0; i < d.slots.size(); i++)
        inconsistent |= PrintDatagram(
            prefix + "slot " + std::to_string(i + 1) + "/" + std::to_string(d.slots.size()) + ": ",
            DecodeReceived(bytes + i * LINK_MESSAGE_SIZE, LINK_MESSAGE_SIZE));
    for (const auto &problem : CheckSlots(d)) {
        printf("  warning: %s\n", problem.c_str());
        inconsistent = true;
    }
    fflush(stdout);
    return inconsistent;
}

int Listen(const ProbeOptions &o) {
    int status = PROBE_EXIT_USAGE;
    uint16_t port = 0;
    if (o.words.size() != 2) return ProbeUsage("listen needs PORT");
    if (!PortArgument(o.words[1], &port, &status)) return status;
    long limit = o.count.value_or(-1);
    int idle_ms = static_cast<int>(o.timeout_ms.value_or(-1));
    ProbeSocket s;
    if (!OpenSocket(o, port, 0, &s)) return PROBE_EXIT_FAILED;
    fprintf(stderr, "zubx-probe: listening on %s\n", Where(o, port).c_str());
    bool inconsistent = false;
    std::vector<uint8_t> bytes(DATAGRAM_MAX);
    for (long seen = 0; limit < 0 || seen < limit; seen++) {
        size_t sent = 0;
        sockaddr_in from{};
        if (LinkUdpReceive(s.fd, bytes.data(), bytes.size(), idle_ms, &from, &sent) < 0) {
            if (errno == ETIMEDOUT) break;
            fprintf(stderr, "zubx-probe: %s\n", SystemError("recvfrom").c_str());
            return PROBE_EXIT_FAILED;
        }
        if (sent > bytes.size()) sent = bytes.size();
        char address[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        std::string sender = std::string(address) + ":" + std::to_string(ntohs(from.sin_port));
        inconsistent |= PrintSlots("from " + sender + ": ", bytes.data(), sent);
    }
    return inconsistent ? PROBE_EXIT_FAILED : PROBE_EXIT_OK;
}

// --datagram: the whole file is one datagram, shown as listen shows it.
int DecodeDatagram(FILE *file, const std::string &path) {
    std::vector<uint8_t> bytes(DATAGRAM_MAX);
    size_t length = fread(bytes.data(), 1, bytes.size(), file);
    bool longer = length == bytes.size() && fgetc(file) != EOF;
    if (file != stdin) fclose(file);
    if (length == 0) {
        fprintf(stderr, "zubx-probe: %s holds no datagram\n", path.c_str());
        return PROBE_EXIT_FAILED;
    }
    if (longer) {
        fprintf(stderr, "zubx-probe: %s holds more than %zu bytes: no datagram is that long\n", path.c_str(),
                bytes.size() - 1);
        return PROBE_EXIT_FAILED;
    }
    return PrintSlots("", bytes.data(), length) ? PROBE_EXIT_FAILED : PROBE_EXIT_OK;
}

int Decode(const ProbeOptions &o) {
    if (o.words.size() != 2) return ProbeUsage("decode needs FILE");
    const std::string &path = o.words[1];
    FILE *file = path == "-" ? stdin : fopen(path.c_str(), "rb");
    if (!file) {
        fprintf(stderr, "zubx-probe: %s: %s\n", path.c_str(), strerror(errno));
        return PROBE_EXIT_FAILED;
    }
    if (o.datagram) return DecodeDatagram(file, path);
    bool inconsistent = false;
    long records = 0;
    for (;; records++) {
        uint8_t bytes[LINK_MESSAGE_SIZE];
        size_t length = fread(bytes, 1, sizeof bytes, file);
        if (length == 0) break;
        char prefix[64];
        snprintf(prefix, sizeof prefix, "record %ld (offset %ld): ", records + 1,
                 records * static_cast<long>(sizeof bytes));
        inconsistent |= PrintDatagram(prefix, DecodeReceived(bytes, length));
        if (length < sizeof bytes) {
            records++;
            break;
        }
    }
    if (file != stdin) fclose(file);
    if (records == 0) {
        fprintf(stderr, "zubx-probe: %s holds no datagram\n", path.c_str());
        return PROBE_EXIT_FAILED;
    }
    return inconsistent ? PROBE_EXIT_FAILED : PROBE_EXIT_OK;
}

// REGISTER and DISCONNECT go one way: nothing to wait for, so no connection.
int SendToModule(const ProbeOptions &o, const LinkMessage &msg) {
    ProbeSocket s;
    if (!OpenSocket(o, o.from_port, 0, &s)) return PROBE_EXIT_FAILED;
    if (!LinkUdpSend(s.fd, o.address, o.module_port, &msg, sizeof msg)) {
        fprintf(stderr, "zubx-probe: %s\n", SystemError("sendto").c_str());
        return PROBE_EXIT_FAILED;
    }
    std::vector<std::string> problems;
    printf("sent %s to %s\n", DescribeMessage(msg, &problems).c_str(), Where(o, o.module_port).c_str());
    return PROBE_EXIT_OK;
}

int Register(const ProbeOptions &o) {
    if (o.words.size() != 1) return ProbeUsage("register takes options only");
    if (!o.name) return ProbeUsage("register needs --name");
    if (!o.port) return ProbeUsage("register needs --port");
    if (!o.submib) return ProbeUsage("register needs --submib");
    long pid = o.pid.value_or(getppid());
    LinkMessage reg = MakeRegister(o.name->c_str(), static_cast<int32_t>(*o.port),
                                   static_cast<int32_t>(*o.submib), static_cast<int32_t>(pid));
    // Bit 0 and the limit as given, a limit below 2 too: what a module does
    // with such a REGISTER is worth trying.
    if (o.batch) {
        reg.reg_features = LINK_FEATURE_BATCH;
        reg.reg_batch_max = static_cast<uint32_t>(*o.batch);
    }
    return SendToModule(o, reg);
}

int Disconnect(const ProbeOptions &o) {
    if (o.words.size() != 1) return ProbeUsage("disconnect takes options only");
    if (!o.submib) return ProbeUsage("disconnect needs --submib");
    return SendToModule(o, MakeDisconnect(static_cast<int32_t>(*o.submib)));
}

// A varbind of a notification from Net-SNMP's parse of TYPE VALUE, in the
// value layout of a RESPONSE: s is a DisplayString, x any octets.
bool NotifyVarbind(const uint32_t *name, uint32_t count, char type, const netsnmp_variable_list *var,
                   LinkMessage *slot, std::string *problem) {
    uint32_t value_type = 0;
    switch (var->type) {
        case ASN_INTEGER: value_type = VT_INTEGER; break;
        case ASN_GAUGE: value_type = VT_GAUGE; break;
        case ASN_COUNTER: value_type = VT_COUNTER; break;
        case ASN_TIMETICKS: value_type = VT_TIMETICKS; break;
        case ASN_IPADDRESS: value_type = VT_IPADDRESS; break;
        case ASN_OBJECT_ID: value_type = VT_OBJECT_ID; break;
        default: value_type = type == 's' ? VT_STRING : VT_OCTETS; break;
    }
    if (ValueInIntField(value_type)) {
        *slot = MakeVarbindSlot(name, count, value_type, static_cast<int32_t>(*var->val.integer), nullptr, 0);
        return true;
    }
    if (var->val_len > static_cast<size_t>(LINK_DATA_MAX)) {
        *problem = "value of " + std::to_string(var->val_len) + " bytes: at most " + std::to_string(LINK_DATA_MAX) +
                   " fit";
        return false;
    }
    // An OBJECT IDENTIFIER travels in snmpd's own form, as Net-SNMP parsed it.
    *slot = MakeVarbindSlot(name, count, value_type, 0, var->val.string, static_cast<uint32_t>(var->val_len));
    return true;
}

// Plays a subagent that sends one notification: REGISTER with the
// notification extension from --port, the notification from the same socket
// (the module takes it only from there), then DISCONNECT after --timeout-ms,
// so that the socket is still there when the module looks up its owner.
int Notify(const ProbeOptions &o) {
    if (o.words.size() < 2 || (o.words.size() - 2) % 3 != 0)
        return ProbeUsage("notify needs OID and then OID TYPE VALUE for each varbind");
    if (!o.port) return ProbeUsage("notify needs --port");
    if (!o.submib) return ProbeUsage("notify needs --submib");
    int status = PROBE_EXIT_USAGE;
    uint32_t trap[LINK_OID_MAX], trap_len = 0;
    if (!OidArgument(o.words[1], trap, &trap_len, &status)) return status;
    std::vector<LinkMessage> varbinds;
    for (size_t i = 2; i < o.words.size(); i += 3) {
        uint32_t link_oid[LINK_OID_MAX], count = 0;
        if (!OidArgument(o.words[i], link_oid, &count, &status)) return status;
        const std::string &type = o.words[i + 1];
        if (type.size() != 1 || !strchr("iuctaosx", type[0]))
            return ProbeUsage("TYPE is one of i u c t a o s x, not '" + type + "'");
        oid name[LINK_OID_MAX];
        for (uint32_t k = 0; k < count; k++) name[k] = link_oid[k];
        netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
        if (snmp_add_var(pdu, name, count, type[0], o.words[i + 2].c_str()) != 0) {
            snmp_free_pdu(pdu);
            return ProbeUsage("'" + o.words[i + 2] + "' is not a value of type " + type);
        }
        LinkMessage slot;
        std::string problem;
        bool fits = NotifyVarbind(link_oid, count, type[0], pdu->variables, &slot, &problem);
        snmp_free_pdu(pdu);
        if (!fits) return ProbeUsage(problem);
        varbinds.push_back(slot);
    }
    if (varbinds.size() > LINK_NOTIFY_VARBINDS_MAX)
        return ProbeUsage("at most " + std::to_string(LINK_NOTIFY_VARBINDS_MAX) + " varbinds");
    std::vector<uint8_t> bytes(LINK_NOTIFY_BYTES_MAX);
    bytes.resize(EncodeNotification(MakeNotificationSlot(trap, trap_len), varbinds.data(), varbinds.size(),
                                    bytes.data()));
    // What the module would drop is not sent: the reason is its own.
    const int32_t submib = static_cast<int32_t>(*o.submib);
    auto checked = std::make_unique<LinkNotification>();
    const LinkNotifyProblem problem = CheckNotification(bytes.data(), bytes.size(), submib, checked.get());
    if (problem.verdict != LINK_NOTIFY_OK) {
        char reason[160];
        return ProbeUsage(std::string("the module would drop it: ") +
                          FormatNotifyProblem(reason, sizeof reason, problem, bytes.data(), bytes.size()));
    }

    ProbeSocket s;
    const uint16_t port = static_cast<uint16_t>(*o.port);
    if (!OpenSocket(o, port, 0, &s)) return PROBE_EXIT_FAILED;
    const std::string name = o.name.value_or("zubx-probe");
    LinkMessage reg = MakeFeatureRegister(name.c_str(), port, submib, static_cast<int32_t>(getpid()),
                                          LINK_FEATURE_NOTIFY, 0);
    reg.reg_features |= LINK_FEATURE_REGISTER_ACK;
    std::vector<std::string> problems;
    if (!LinkUdpSend(s.fd, o.address, o.module_port, &reg, sizeof reg)) {
        fprintf(stderr, "zubx-probe: %s\n", SystemError("sendto").c_str());
        return PROBE_EXIT_FAILED;
    }
    printf("sent %s to %s\n", DescribeMessage(reg, &problems).c_str(), Where(o, o.module_port).c_str());
    fflush(stdout);
    // A refused REGISTER makes the module drop the notification with no word
    // to the sender, so wait for the acknowledgement and say why. A module
    // without the extension sends none: the notification then goes anyway.
    const long ack_deadline = NowMs() + o.timeout_ms.value_or(1000);
    for (long left = o.timeout_ms.value_or(1000); left > 0; left = ack_deadline - NowMs()) {
        uint8_t in[LINK_MESSAGE_SIZE];
        size_t got = 0;
        sockaddr_in from{};
        if (LinkUdpReceive(s.fd, in, sizeof in, static_cast<int>(left), &from, &got) < 0) break;
        if (ntohs(from.sin_port) != o.module_port) continue;  // only the module's answer counts
        const ReceivedMessage ack = DecodeReceived(in, got);
        if (ack.msg.command != REGISTER_ACK || ack.msg.ack_submib != submib || ack.msg.ack_port != port) continue;
        if (ack.msg.ack_status != LINK_ACK_ACCEPTED) {
            const int text_len = static_cast<int>(strnlen(ack.msg.ack_text, sizeof ack.msg.ack_text));
            fprintf(stderr, "zubx-probe: registration refused (%s): %.*s; notification not sent\n",
                    LinkAckReasonName(ack.msg.ack_reason), text_len, ack.msg.ack_text);
            return PROBE_EXIT_FAILED;
        }
        printf("registered submib=%d port=%u\n", submib, port);
        break;
    }
    if (!LinkUdpSend(s.fd, o.address, o.module_port, bytes.data(), bytes.size())) {
        fprintf(stderr, "zubx-probe: %s\n", SystemError("sendto").c_str());
        return PROBE_EXIT_FAILED;
    }
    printf("sent notification %s with %zu varbinds to %s\n", LinkOidText(trap, trap_len).c_str(), varbinds.size(),
           Where(o, o.module_port).c_str());
    fflush(stdout);
    // Nothing answers a notification; the socket stays for the module's look-up.
    pollfd p{s.fd, 0, 0};
    poll(&p, 1, static_cast<int>(o.timeout_ms.value_or(1000)));
    const LinkMessage bye = MakeDisconnect(submib);
    LinkUdpSend(s.fd, o.address, o.module_port, &bye, sizeof bye);
    printf("sent %s to %s\n", DescribeMessage(bye, &problems).c_str(), Where(o, o.module_port).c_str());
    return PROBE_EXIT_OK;
}

}  // namespace

int RunProbeCommand(const ProbeOptions &o) {
    InitValueText();
    const std::string &command = o.words[0];
    if (command == "get") return Read(o, OP_GET);
    if (command == "getnext") return Read(o, OP_GETNEXT);
    if (command == "walk") return Walk(o);
    if (command == "set") return Set(o);
    if (command == "listen") return Listen(o);
    if (command == "register") return Register(o);
    if (command == "disconnect") return Disconnect(o);
    if (command == "notify") return Notify(o);
    if (command == "decode") return Decode(o);
    return ProbeUsage("unknown command '" + command + "'");
}
