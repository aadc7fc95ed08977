// zubx-probe get, getnext and walk: GET and GETNEXT questions, one slot,
// a batch or a run, each answer judged by the module's own rules.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/answer_rules.h"
#include "protocol/link_batch.h"
#include "protocol/link_codec.h"
#include "protocol/link_oid.h"
#include "tools/zubx-probe/link_text.h"
#include "tools/zubx-probe/probe_arguments.h"
#include "tools/zubx-probe/probe_commands.h"
#include "tools/zubx-probe/probe_exchange.h"

namespace probe {

namespace {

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

}  // namespace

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

}  // namespace probe
