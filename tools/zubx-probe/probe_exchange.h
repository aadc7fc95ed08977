// zubx-probe's exchanges with a peer: the command's socket, a request sent
// and its answer awaited (one slot or a batch), and the slots of a received
// datagram. A failed send or receive is reported here, on stderr.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/link_message.h"
#include "tools/zubx-probe/link_text.h"
#include "tools/zubx-probe/probe_options.h"

namespace probe {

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

// "what: strerror (errno=N)" for the errno of the call that just failed.
// Milliseconds of the monotonic clock, for the probe's bounded waits.
long NowMs();

std::string SystemError(const std::string &what);

// "address:port" of the link's interface address.
std::string Where(const ProbeOptions &o, uint16_t port);

// Binds to the interface address and `bind_port` (0: any free port). With a
// `peer` port the socket is connected to it, so that a peer that is not
// there is known at the first datagram (ECONNREFUSED), not after the wait.
bool OpenSocket(const ProbeOptions &o, uint16_t bind_port, uint16_t peer, ProbeSocket *s);

// The port the questions go out from: a subagent answers only the
// module's own port, so --as-module takes it (snmpd stopped).
uint16_t AskingPort(const ProbeOptions &o);

// Each problem on stderr as "zubx-probe: warning: ...".
void Warn(const std::vector<std::string> &problems);

// Sends `request` and waits for the first RESPONSE. Anything else that
// arrives meanwhile is reported and passed over (snmpd would take it as the
// answer; a probe is more useful showing it). 1 answered, 0 not within the
// wait, -1 the exchange failed (reported).
int Exchange(const ProbeSocket &s, const ProbeOptions &o, uint16_t port, const LinkMessage &request,
             LinkMessage *response);

// The whole slots of a datagram, each decoded on its own, and the length
// the datagram was sent with.
struct Slots {
    std::vector<ReceivedMessage> slots;
    size_t length = 0;
};

Slots SplitSlots(const uint8_t *bytes, size_t length);

// What is wrong with a datagram as a whole, apart from its slots.
std::vector<std::string> CheckSlots(const Slots &d);

// The batch form of Exchange: sends the request slots as one datagram and
// waits for the first datagram whose first slot is a RESPONSE. 1 answered,
// 0 not within the wait, -1 the exchange failed (reported).
int ExchangeBatch(const ProbeSocket &s, const ProbeOptions &o, uint16_t port,
                  const std::vector<LinkMessage> &requests, Slots *answer);

}  // namespace probe
