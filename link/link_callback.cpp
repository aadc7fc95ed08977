// The select-loop callback of the link socket.
#include "link/link_callback.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <netinet/in.h>

#include <cerrno>

#include "link/dispatch.h"
#include "link/inflight.h"
#include "link/link_io.h"
#include "link/link_receive.h"
#include "link/link_timer.h"
#include "link/subagent_socket.h"
#include "link/subagent_table.h"

void ReceiveUDPRequests(int fd, void *) {
    uint8_t buffer[LINK_RECEIVE_BYTES];
    sockaddr_in from;
    const uint32_t goneBefore = GoneSubagentRemovals();
    // Several datagrams per wake-up, up to a bound: one per pass of snmpd's
    // select loop drains a flood slower than one sender fills the queue, and
    // a full queue drops the answers of the next exchange. The bound keeps
    // snmpd's other sockets served meanwhile.
    for (int taken = 0; taken < LINK_CALLBACK_MAX; taken++) {
        // Never blocks: a spurious wake-up must not stall snmpd's only thread.
        // Nothing to take is no failure: a waiting exchange may have taken in
        // the datagram that made the socket readable.
        ssize_t n = ReceiveLinkDatagram(fd, buffer, sizeof buffer, &from);
        // A refusal queued on the socket makes it readable too (and is
        // reported by the receive in its place).
        if (n < 0 && errno == ECONNREFUSED) {
            TakeLinkErrors(-1);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (taken == 0) TakeLinkErrors(-1);
            break;
        }
        if (n < 0) {
            snmp_log(LOG_ERR, "zubX: recvfrom() failed; errno = %d\n", errno);
            break;
        }
        DispatchDatagram(buffer, n, &from);
    }
    // An answer to a delegated exchange: its requests are completed from
    // the timer, which snmpd runs next in the same pass of its loop.
    // A refusal that ended a delegated exchange's entries ends it at once too.
    if (InflightEndedWaiting() || (InflightPending() && GoneSubagentRemovals() != goneBefore)) ArmLinkTimer(1);
}
