// Taking datagrams in while a question to a subagent waits for its answer:
// the drain before a send, the short spin for an answer, and the time that
// unasked REGISTERs and DISCONNECTs cost meanwhile, which no request is
// charged. Shared by the waited and the delegated exchanges.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "link/dispatch.h"  // LinkWait
#include "protocol/link_message.h"
#include "protocol/link_notify.h"  // LINK_NOTIFY_RECEIVE_BYTES

// Datagrams already queued on the link socket that an exchange takes in
// (and dispatches) before it sends; a bound, so a flood cannot hold it.
constexpr int LINK_DRAIN_MAX = 1024;
// Room for every datagram the link socket takes in, wherever it arrives: a
// batch answer (a delegated one may come during any wait) or a notification,
// whole.
constexpr size_t LINK_RECEIVE_BYTES =
    LINK_BATCH_BYTES_MAX > LINK_NOTIFY_RECEIVE_BYTES ? LINK_BATCH_BYTES_MAX : LINK_NOTIFY_RECEIVE_BYTES;
// How long an exchange first takes the answer without sleeping. A
// subagent on the same host answers one 404-byte question in about 25 us;
// taking that answer at once spares snmpd a sleep and a wake-up in poll().
// The cost is at most this much CPU per exchange when the answer is slower.
constexpr int LINK_BUSY_POLL_US = 50;

// What ended a wait.
enum WaitEnd {
    WAIT_ANSWERED,  // the RESPONSE from the asked port
    WAIT_SPENT,     // the allowance ran out (hold-off started) or the socket failed
    WAIT_GONE,      // the asked port refused the REQUEST, or its entries went: no answer will come
};

// The dispatch of a datagram taken in while waiting (link/dispatch.h), with
// the time of an unasked REGISTER or DISCONNECT counted apart.
int DispatchWhileWaiting(const uint8_t *bytes, ssize_t n, const sockaddr_in *from, LinkWait *wait);
// That time since the last ResetUnaskedUs().
int64_t UnaskedUs();
void ResetUnaskedUs();

// Takes in what is already queued (a late RESPONSE to an earlier question,
// a REGISTER, a refusal) so that the wait after the send sees only newer
// datagrams. Nothing waits yet, so a RESPONSE among them is no answer.
// Other errors end it quietly: the wait reports a socket that cannot receive.
// Returns how many datagrams it took in.
int DrainQueued();
// Whether every slot of `bytes` is a read: asking it twice changes nothing.
int OnlyReads(const void *bytes, size_t length);
// The awaited port refused, or every entry that listened there was found
// gone while waiting.
bool AskedPortGone(int port, uint32_t goneBefore, int refused);
// Takes the answer without sleeping, for LINK_BUSY_POLL_US: a local
// subagent's answer mostly comes within it, which spares snmpd a sleep and
// a wake-up. WAIT_SPENT: not yet (or the socket cannot receive, which the
// caller's wait reports).
WaitEnd SpinForResponse(LinkWait *wait, uint32_t goneBefore);
