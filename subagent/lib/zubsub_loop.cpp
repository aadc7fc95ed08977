// Main loop of a subagent.
#include "subagent/lib/zubsub_loop.h"

#include <time.h>
#include <unistd.h>

#include "link/protocol/link_names.h"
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
};

// "GET", "RESERVE1", ...; an unknown code as its number.
std::string OperationText(int32_t operation) {
    const char *name = LinkOperationName(operation);
    return name ? name : std::to_string(operation);
}

void Send(const Link &link, const sockaddr_in &to, const LinkMessage &msg) {
    std::string why;
    if (!SendMessage(link.fd, to, msg, &why)) link.log("send failed: " + why);
}

void Register(const Link &link) {
    int32_t pid = static_cast<int32_t>(getpid());
    Send(link, link.module, MakeRegister(link.config.name.c_str(), link.port, link.config.submib, pid));
    link.log("register name=" + link.config.name.substr(0, LINK_NAME_SIZE - 1) +
             " submib=" + std::to_string(link.config.submib) + " port=" + std::to_string(link.port) +
             " pid=" + std::to_string(pid));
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
    LinkMessage answer = AnswerRequest(handler, request);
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
}  // namespace

int RunSubagent(const LinkConfig &config, Handler &handler, const LogFn &log) {
    std::string why;
    Link link{config, log, -1, 0, {}};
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
    log("listening on " + config.address + ":" + std::to_string(link.port) +
        " submib=" + std::to_string(config.submib));
    Register(link);

    while (true) {
        LinkMessage msg;
        sockaddr_in from;
        Received got = ReceiveMessage(link.fd, RECEIVE_WAIT_MS, &msg, &from, &why);
        if (got == Received::STOPPED) break;
        if (got == Received::TIMEOUT) continue;
        if (got == Received::IGNORED) {
            log("ignored: " + why);
            continue;
        }
        if (got == Received::FAILED) {
            log(why);
            // A failing receive would otherwise spin; pause as long as one poll slice.
            Delay(100);
            continue;
        }
        if (msg.command == REQUEST) {
            Answer(link, handler, msg, from);
        } else if (msg.command == COLD_START) {
            log("cold_start");
            handler.ColdStart();
            Register(link);
        } else {
            log("ignored: command=" + std::to_string(msg.command));
        }
    }

    Send(link, link.module, MakeDisconnect(config.submib));
    log("disconnect submib=" + std::to_string(config.submib));
    close(link.fd);
    return 0;
}

}  // namespace zubsub
