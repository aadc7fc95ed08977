// zubx-probe's socket and its waits for an answer.
#include "tools/zubx-probe/probe_exchange.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "protocol/link_batch.h"
#include "protocol/link_udp.h"

namespace probe {

namespace {

// Exchange and ExchangeBatch fall back on this wait when no timeout was given. Listen does not use
// it: without a timeout it passes -1 instead.
constexpr long DEFAULT_TIMEOUT_MS = 1000;

// A failed send or receive on a connected socket; a refusal means that no
// socket on the peer's port hears this one: none is bound there, or the
// one there is a subagent's, connected to the module's port.
void ReportFailure(const ProbeOptions &o, uint16_t port, const char *call) {
    if (errno == ECONNREFUSED)
        fprintf(stderr,
                "zubx-probe: nothing listens on %s: %s (errno=%d); a subagent hears only the module's port "
                "(see --as-module)\n",
                Where(o, port).c_str(), strerror(errno), errno);
    else
        fprintf(stderr, "zubx-probe: %s\n", SystemError(call).c_str());
}


}  // namespace

// Whole milliseconds, the rest cut off: 2 s and 345678901 ns give 2345. Setting the wall clock
// does not move this value, so a deadline built on it holds.
long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

std::string SystemError(const std::string &what) {
    return what + ": " + strerror(errno) + " (errno=" + std::to_string(errno) + ")";
}

std::string Where(const ProbeOptions &o, uint16_t port) {
    return o.address_text + ":" + std::to_string(port);
}

// On failure the descriptor may already be in `s`; it is left there, and the destructor of
// ProbeSocket closes it. A `peer` of 0 leaves the socket unconnected, which Listen needs to hear
// any sender.
bool OpenSocket(const ProbeOptions &o, uint16_t bind_port, uint16_t peer, ProbeSocket *s) {
    s->fd = LinkUdpOpen(o.address, bind_port, nullptr);
    if (s->fd < 0) {
        // Tested before the message is put together, while errno is still that of the bind.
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

uint16_t AskingPort(const ProbeOptions &o) { return o.as_module ? o.module_port : o.from_port; }

void Warn(const std::vector<std::string> &problems) {
    for (const auto &problem : problems) fprintf(stderr, "zubx-probe: warning: %s\n", problem.c_str());
}

int Exchange(const ProbeSocket &s, const ProbeOptions &o, uint16_t port, const LinkMessage &request,
             LinkMessage *response) {
    if (!LinkUdpSend(s.fd, o.address, port, &request, sizeof request)) {
        ReportFailure(o, port, "sendto");
        return -1;
    }
    long timeout_ms = o.timeout_ms.value_or(DEFAULT_TIMEOUT_MS);
    // The deadline is fixed once, before the loop, so datagrams passed over do not restart the
    // wait: with 1000 ms and a stray one after 300 ms, the next receive gets 700 ms.
    long deadline = NowMs() + timeout_ms;
    for (;;) {
        long left = deadline - NowMs();
        uint8_t bytes[LINK_MESSAGE_SIZE];
        size_t sent = 0;
        // Once the deadline has gone by, `left` can be negative; it is passed as 0 so that the
        // call gets no negative timeout.
        if (LinkUdpReceive(s.fd, bytes, sizeof bytes, left > 0 ? static_cast<int>(left) : 0, nullptr, &sent) <
            0) {
            if (errno == ETIMEDOUT) break;
            ReportFailure(o, port, "recvfrom");
            return -1;
        }
        // Each datagram overwrites `*response`, even one that is passed over, so the caller may
        // use it only when 1 is returned.
        ReceivedMessage received = DecodeReceived(bytes, sent);
        *response = received.msg;
        std::vector<std::string> problems = CheckMessage(received, &request);
        // The command alone decides what counts as the answer. A RESPONSE that CheckMessage finds
        // fault with still ends the wait, with its problems as warnings.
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

// Bytes after the last whole slot are dropped from `slots` but stay counted in `length`, from
// which CheckSlots works them out: two slots and 5 bytes give two entries and a remainder of 5.
Slots SplitSlots(const uint8_t *bytes, size_t length) {
    Slots out;
    out.length = length;
    for (size_t i = 0; i < LinkSlotCount(length); i++)
        out.slots.push_back(DecodeReceived(bytes + i * LINK_MESSAGE_SIZE, LINK_MESSAGE_SIZE));
    return out;
}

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
        // `sent` is the length the datagram was sent with, which can exceed the buffer; the cut
        // keeps SplitSlots from reading past the end.
        if (sent > bytes.size()) sent = bytes.size();
        *answer = SplitSlots(bytes.data(), sent);
        // A datagram shorter than one slot yields no slots, so emptiness is tested before slot 0
        // is looked at. The answer is returned without running CheckSlots or CheckMessage on it;
        // that is left to the caller.
        if (!answer->slots.empty() && answer->slots[0].msg.command == RESPONSE) return 1;
        // Decoded afresh from the whole datagram, since one too short for a slot has no entry in
        // `answer` and must still be described.
        ReceivedMessage first = DecodeReceived(bytes.data(), sent);
        std::vector<std::string> problems = CheckMessage(first);
        fprintf(stderr, "zubx-probe: passed over while waiting: %s\n",
                DescribeMessage(first.msg, &problems).c_str());
        Warn(problems);
    }
    fprintf(stderr, "zubx-probe: no answer from %s within %ld ms\n", Where(o, port).c_str(), timeout_ms);
    return 0;
}

}  // namespace probe
