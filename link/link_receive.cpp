// Taking datagrams in while a question waits.
#include "link/link_receive.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/monotonic_clock.h"
#include "link/link_io.h"
#include "link/subagent_socket.h"
#include "link/subagent_table.h"
#include "protocol/link_codec.h"

namespace {

// Time spent on REGISTER and DISCONNECT datagrams (their sender lookups)
// taken in while an exchange waits: no request asked for them, so it is not
// charged to the request's budget. File-static: only this file keeps it, and
// it is set back at the start of every waited exchange.
int64_t s_unaskedUs = 0;

}  // namespace

int DispatchWhileWaiting(const uint8_t *bytes, ssize_t n, const sockaddr_in *from, LinkWait *wait) {
    if (n <= 0 || (bytes[0] != REGISTER && bytes[0] != DISCONNECT)) return DispatchDatagram(bytes, n, from, wait);
    int64_t start = MonotonicUs();
    int result = DispatchDatagram(bytes, n, from, wait);
    s_unaskedUs += MonotonicUs() - start;
    return result;
}

int64_t UnaskedUs() { return s_unaskedUs; }

void ResetUnaskedUs() { s_unaskedUs = 0; }

int DrainQueued() {
    int taken = 0;
    for (int i = 0; i < LINK_DRAIN_MAX; i++, taken++) {
        uint8_t buffer[LINK_RECEIVE_BYTES];
        sockaddr_in from;
        ssize_t n = ReceiveLinkDatagram(g_link.linkSocket.fd, buffer, sizeof buffer, &from);
        if (n < 0 && errno == ECONNREFUSED) {
            TakeLinkErrors(-1);
            continue;
        }
        if (n < 0) return taken;
        DispatchWhileWaiting(buffer, n, &from, nullptr);
    }
    return taken;
}

int OnlyReads(const void *bytes, size_t length) {
    if (length == 0 || length % sizeof(LinkMessage) != 0) return 0;
    for (size_t at = 0; at < length; at += sizeof(LinkMessage)) {
        LinkMessage slot;
        memcpy(&slot, static_cast<const uint8_t *>(bytes) + at, sizeof slot);
        if (slot.operation != OP_GET && slot.operation != OP_GETNEXT && slot.operation != OP_GETNEXT_RUN) return 0;
    }
    return 1;
}

bool AskedPortGone(int port, uint32_t goneBefore, int refused) {
    return refused || (goneBefore != GoneSubagentRemovals() && FindSubagentOnPort(port) == nullptr);
}

WaitEnd SpinForResponse(LinkWait *wait, uint32_t goneBefore) {
    const int port = ntohs(wait->to.sin_port);
    uint8_t buffer[LINK_RECEIVE_BYTES];
    sockaddr_in from;
    for (int64_t spinUntil = MonotonicUs() + LINK_BUSY_POLL_US; MonotonicUs() < spinUntil;) {
        ssize_t n = ReceiveLinkDatagram(g_link.linkSocket.fd, buffer, sizeof buffer, &from);
        if (n >= 0) {
            if (DispatchWhileWaiting(buffer, n, &from, wait) == RESPONSE) return WAIT_ANSWERED;
            if (AskedPortGone(port, goneBefore, 0)) return WAIT_GONE;
        } else if (errno == ECONNREFUSED) {
            if (AskedPortGone(port, goneBefore, TakeLinkErrors(port))) return WAIT_GONE;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
    }
    return WAIT_SPENT;
}

