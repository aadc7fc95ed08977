// Main loop of a subagent.
#include "subagent/lib/zubsub_loop.h"

#include <time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "protocol/link_names.h"
#include "subagent/lib/zubsub_socket.h"

namespace zubsub {

namespace {
constexpr int RECEIVE_WAIT_MS = 1000;  // a receive wait; the stop flag cuts it short

struct Link {
    const LinkConfig &config;
    const LogFn &log;
    int fd;
    uint16_t port;
    sockaddr_in module;
    uint32_t batch_limit;  // slots per datagram; 0: the base format only
    SenderRules sender;
    RefusalLog refusals;
    int register_refusals;  // acknowledgements refused in a row
    int64_t retry_at_ms;    // monotonic time of the next REGISTER; 0: none due
    uint32_t features;      // LINK_FEATURE_NOTIFY and LINK_FEATURE_STATUS announced
    bool awaiting_ack;      // the last REGISTER asked for an acknowledgement, none came yet
    int ack_wait_ms;        // how long that one is given before it is sent again
    bool module_absent;     // "nothing listens" was logged; quiet until the module is heard
    // Refusal statuses go out once the module's acknowledgement said it took
    // them (or at once when none was asked for): a module without the
    // extension sends no acknowledgement and gets the base format's zeros.
    bool status_taken;
};

// The link RunSubagent runs, for Notify: a handler gets no link to pass on.
// One per thread, so a Notify from any other thread finds none instead of
// racing on a link that thread does not own.
thread_local const Link *s_running = nullptr;

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One owner lookup per datagram from the module's port, never cached: the
// port may change hands between two datagrams.
bool FromModule(Link &link, const char *command, const sockaddr_in &from) {
    uid_t owner = 0;
    SenderVerdict verdict = CheckSender(link.sender, from, &owner);
    if (verdict == SenderVerdict::MODULE) return true;
    LogRefusal(&link.refusals, link.log, command, from, verdict, owner, link.config.module_port);
    return false;
}

uint32_t AnnouncedFeatures(const LinkConfig &config) {
    return (config.notifications ? LINK_FEATURE_NOTIFY : 0u) | (config.status_codes ? LINK_FEATURE_STATUS : 0u);
}

void Send(const Link &link, const sockaddr_in &to, const void *bytes, size_t length) {
    std::string why;
    if (!SendDatagram(link.fd, to, bytes, length, &why)) link.log("send failed: " + why);
}

void Send(const Link &link, const sockaddr_in &to, const LinkMessage &msg) {
    Send(link, to, &msg, sizeof msg);
}

// The module asks only subagents it has registered: a REQUEST is as good as
// an acknowledgement, and all that a module without the extension gives.
void AskedByModule(Link &link) {
    if (!link.awaiting_ack) return;
    link.awaiting_ack = false;
    link.retry_at_ms = 0;
}

// What a refusal line calls a datagram: its command, when it has a known one.
const char *DatagramName(const uint8_t *bytes, size_t length) {
    const char *name = length ? LinkCommandName(bytes[0]) : nullptr;
    return name ? name : "datagram";
}

// `fresh`: at start and after a COLD_START, the acknowledgement's wait
// starts again from its first figure.
void Register(Link &link, bool fresh) {
    if (link.config.register_ack) {
        if (fresh) {
            link.ack_wait_ms = link.config.register_ack_wait_ms;
            link.status_taken = false;  // perhaps another module now: it says again
        }
        link.awaiting_ack = true;
        link.retry_at_ms = NowMs() + link.ack_wait_ms;
    }
    int32_t pid = static_cast<int32_t>(getpid());
    const uint32_t features = link.features | (link.config.register_ack ? LINK_FEATURE_REGISTER_ACK : 0u);
    Send(link, link.module,
         MakeFeatureRegister(link.config.name.c_str(), link.port, link.config.submib, pid, features,
                             link.batch_limit));
    link.log("register name=" + link.config.name.substr(0, LINK_NAME_SIZE - 1) +
             " submib=" + std::to_string(link.config.submib) + " port=" + std::to_string(link.port) +
             " pid=" + std::to_string(pid) +
             (link.batch_limit ? " batch_max=" + std::to_string(link.batch_limit) : "") +
             (link.features & LINK_FEATURE_NOTIFY ? " notify" : "") +
             (link.features & LINK_FEATURE_STATUS ? " status" : ""));
}

// A late answer is still one answer: sleep in slices so a stop is not held up.
void Delay(int delay_ms) {
    for (int left = delay_ms; left > 0 && !StopRequested(); left -= 50) {
        int ms = left < 50 ? left : 50;
        timespec ts{0, ms * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

void Answer(const Link &link, Handler &handler, const LinkMessage &request, const sockaddr_in &from) {
    link.log("request op=" + OperationText(request.operation) + " oid=" + OidText(MessageOid(request)));
    if (link.config.silent) return;
    LinkMessage answer = AnswerRequest(handler, request, (link.features & LINK_FEATURE_STATUS) && link.status_taken);
    Delay(link.config.delay_ms);
    // Back to whoever asked: that is the module's link socket. snmpd waits
    // for this datagram, so the log line comes after it.
    Send(link, from, answer);
    if (IsEmptyAnswer(answer))
        link.log("response empty");
    else
        link.log("response oid=" + OidText(MessageOid(answer)) +
                 " value_type=" + std::to_string(answer.value_type));
}

// A datagram of several slots, or one OP_GETNEXT_RUN slot: `bytes` holds its
// first `size` bytes, `length` is its length as sent.
void AnswerBatchDatagram(const Link &link, Handler &handler, const uint8_t *bytes, size_t size, size_t length,
                         std::vector<LinkMessage> *answers, const sockaddr_in &from) {
    if (bytes[0] != REQUEST) {
        link.log("ignored: command=" + std::to_string(bytes[0]) + " in a datagram of " +
                 std::to_string(length) + " bytes");
        return;
    }
    size_t sent = LinkSlotCount(length);
    size_t taken = LinkSlotCount(length < size ? length : size);
    // The datagram's lines go out as one block after the answer: one write
    // for a batch of many slots, not one per slot while snmpd waits.
    std::string block = "batch slots=" + std::to_string(taken);
    auto collect = [&block](std::string_view line) {
        block += '\n';
        block += line;
    };
    // The module never sends more than was announced nor a partial slot;
    // what else comes is answered as far as it is whole and within the limit.
    if (sent > taken)
        collect("ignored: " + std::to_string(sent - taken) + " slots above batch_max " +
                std::to_string(link.batch_limit));
    if (length % LINK_MESSAGE_SIZE != 0)
        collect("ignored: " + std::to_string(length % LINK_MESSAGE_SIZE) + " bytes after the last whole slot");
    if (link.config.silent) {
        link.log(block);
        return;
    }
    size_t n = AnswerBatch(handler, bytes, taken, link.batch_limit, answers->data(), collect);
    Delay(link.config.delay_ms);
    Send(link, from, answers->data(), n * sizeof(LinkMessage));
    size_t empty = 0;
    for (size_t i = 0; i < n; i++) empty += IsEmptyAnswer((*answers)[i]) ? 1 : 0;
    collect("answer slots=" + std::to_string(n) + " empty=" + std::to_string(empty));
    link.log(block);
}
// A REGISTER_ACK from the module. Returns false when the subagent gives up.
bool TakeRegisterAck(Link &link, const LinkMessage &ack) {
    if (ack.ack_submib != link.config.submib || ack.ack_port != link.port) {
        link.log("ignored: REGISTER_ACK for subMIB " + std::to_string(ack.ack_submib) + " port " +
                 std::to_string(ack.ack_port));
        return true;
    }
    RegisterOutcome outcome;
    outcome.accepted = ack.ack_status == LINK_ACK_ACCEPTED;
    outcome.reason = ack.ack_reason;
    outcome.text.assign(ack.ack_text, strnlen(ack.ack_text, sizeof ack.ack_text));
    outcome.features = ack.ack_features;
    link.awaiting_ack = false;
    link.ack_wait_ms = link.config.register_ack_wait_ms;
    if (outcome.accepted) {
        link.status_taken = (outcome.features & LINK_FEATURE_STATUS) != 0;
        link.register_refusals = 0;
        link.retry_at_ms = 0;
        link.log("registered submib=" + std::to_string(ack.ack_submib) + " port=" + std::to_string(ack.ack_port));
    } else {
        link.register_refusals++;
        link.retry_at_ms = NowMs() + REGISTER_RETRY_MS;
        link.log(std::string("register refused: ") + LinkAckReasonName(outcome.reason) + ": " + outcome.text);
    }
    if (link.config.on_register) link.config.on_register(outcome);
    return outcome.accepted || link.config.register_tries <= 0 || link.register_refusals < link.config.register_tries;
}

}  // namespace

int RunSubagent(const LinkConfig &config, Handler &handler, const LogFn &log) {
    std::string why;
    // A wait of nothing would send REGISTERs back to back: at least 1 ms.
    LinkConfig settled = config;
    if (settled.register_ack_wait_ms < 1) settled.register_ack_wait_ms = 1;
    if (settled.register_ack_wait_max_ms < settled.register_ack_wait_ms)
        settled.register_ack_wait_max_ms = settled.register_ack_wait_ms;
    Link link{settled, log, -1, 0, {}, BatchLimit(config.batch_max), {}, {}, 0, 0, AnnouncedFeatures(config),
              false, settled.register_ack_wait_ms, false, !config.register_ack};
    int result = 0;
    if (!MakeAddress(config.address, config.module_port, &link.module)) {
        log("not an IPv4 address: " + config.address);
        return 1;
    }
    link.fd = OpenSubagentSocket(config.address, config.port, &why);
    if (link.fd < 0) {
        log(why);
        return 1;
    }
    link.port = BoundPort(link.fd);
    link.sender.module_address = link.module.sin_addr.s_addr;
    link.sender.module_port = config.module_port;
    link.sender.local_address = link.module.sin_addr.s_addr;
    link.sender.local_port = link.port;
    link.sender.users = ResolveModuleUsers(config.module_users, log);
    // Connected, the socket hears the module's address and port only: the
    // kernel turns everyone else away. On the wildcard the module's
    // datagrams may come from any loopback address, so it stays open.
    if (link.module.sin_addr.s_addr != 0 && !ConnectSocket(link.fd, link.module, &why)) {
        log(why);
        close(link.fd);
        return 1;
    }
    log("listening on " + config.address + ":" + std::to_string(link.port) +
        " submib=" + std::to_string(config.submib));
    s_running = &link;
    Register(link, true);

    // Without batching the buffer holds one datagram and a longer one is
    // refused as today; with it, the most slots announced.
    const size_t size = LINK_MESSAGE_SIZE * (link.batch_limit ? link.batch_limit : 1);
    std::vector<uint8_t> buffer(size);
    std::vector<LinkMessage> answers(link.batch_limit);
    while (true) {
        LinkMessage msg;
        sockaddr_in from;
        size_t length = 0;
        int wait_ms = RECEIVE_WAIT_MS;
        if (link.retry_at_ms) {
            const int64_t due = link.retry_at_ms - NowMs();
            wait_ms = due < 0 ? 0 : due < wait_ms ? static_cast<int>(due) : wait_ms;
        }
        Received got = ReceiveDatagram(link.fd, wait_ms, buffer.data(), size, &length, &from, &why);
        if (got == Received::STOPPED) break;
        if (link.retry_at_ms && NowMs() >= link.retry_at_ms) {
            link.retry_at_ms = 0;
            if (link.awaiting_ack) {
                log("register unacknowledged after " + std::to_string(link.ack_wait_ms) + " ms; sending it again");
                link.ack_wait_ms = link.ack_wait_ms > link.config.register_ack_wait_max_ms / 2
                                       ? link.config.register_ack_wait_max_ms
                                       : link.ack_wait_ms * 2;
            }
            Register(link, false);
        }
        if (got == Received::TIMEOUT) continue;
        if (got == Received::REFUSED) {
            // The answer to a datagram of ours: it cannot come faster than we send.
            if (!link.module_absent)
                log("nothing listens at the module's port " + config.address + ":" +
                    std::to_string(config.module_port));
            link.module_absent = true;
            continue;
        }
        if (got == Received::FAILED) {
            log(why);
            // A failing receive would otherwise spin; pause as long as one poll slice.
            Delay(100);
            continue;
        }
        // A stray that got this far (the wildcard address) is counted, not read.
        if (!AtModulePort(link.sender, from)) {
            LogRefusal(&link.refusals, log, DatagramName(buffer.data(), length), from, SenderVerdict::NOT_MODULE_PORT,
                       0, config.module_port);
            continue;
        }
        link.module_absent = false;
        if (link.batch_limit && length > static_cast<size_t>(LINK_MESSAGE_SIZE)) {
            if (!FromModule(link, DatagramName(buffer.data(), length), from)) continue;
            if (buffer[0] == REQUEST) AskedByModule(link);
            AnswerBatchDatagram(link, handler, buffer.data(), size, length, &answers, from);
            continue;
        }
        if (!DecodeMessage(buffer.data(), length, &msg, &why)) {
            if (FromModule(link, DatagramName(buffer.data(), length), from)) log("ignored: " + why);
            continue;
        }
        if (!FromModule(link, DatagramName(buffer.data(), length), from)) continue;
        if (msg.command == REQUEST) AskedByModule(link);
        if (msg.command == REQUEST && msg.operation == OP_GETNEXT_RUN && link.batch_limit) {
            // A run alone in its datagram is still a batch: its answer has r slots.
            AnswerBatchDatagram(link, handler, buffer.data(), size, length, &answers, from);
        } else if (msg.command == REQUEST) {
            Answer(link, handler, msg, from);
        } else if (msg.command == COLD_START) {
            log("cold_start");
            handler.ColdStart();
            Register(link, true);
        } else if (msg.command == REGISTER_ACK) {
            if (!TakeRegisterAck(link, msg)) {
                result = REGISTER_REFUSED_EXIT;
                break;
            }
        } else {
            log("ignored: command=" + std::to_string(msg.command));
        }
    }

    // A refused subagent holds no entry: there is nothing to withdraw.
    if (result != REGISTER_REFUSED_EXIT) {
        Send(link, link.module, MakeDisconnect(config.submib));
        log("disconnect submib=" + std::to_string(config.submib));
    }
    s_running = nullptr;
    close(link.fd);
    return result;
}

bool Notify(const Oid &notification, const std::vector<Varbind> &varbinds, std::string *why) {
    std::string reason;
    std::vector<uint8_t> bytes;
    const Link *link = s_running;
    auto fail = [&](const std::string &text) {
        if (link) link->log("notify failed: " + text);
        if (why) *why = text;
        return false;
    };
    if (!link) return fail("no subagent runs");
    if (!(link->features & LINK_FEATURE_NOTIFY))
        return fail("notifications not announced (LinkConfig::notifications)");
    if (!EncodeNotificationDatagram(link->config.submib, notification, varbinds, &bytes, &reason)) return fail(reason);
    if (!SendDatagram(link->fd, link->module, bytes.data(), bytes.size(), &reason)) return fail(reason);
    link->log("notify oid=" + OidText(notification) + " varbinds=" + std::to_string(varbinds.size()));
    return true;
}

}  // namespace zubsub
