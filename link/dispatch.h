// The incoming dispatch: the one place a received datagram is acted on,
// whether it came through the select-loop callback or a waiting exchange.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

#include "protocol/link_message.h"

// Where a waiting exchange takes its answer: the address and port its
// REQUEST went to, and room for the answer's slots (one in the base format;
// a batch answer holds several whole 404-byte slots).
struct LinkWait {
    sockaddr_in to;
    LinkMessage *slots;
    uint32_t capacity;  // slots there is room for, at least 1
    uint32_t received;  // slots of the answer taken; 0 until it arrives
};

// Handles one received datagram of `length` bytes from `from` (null: sender
// unknown, not checked). Missing bytes of a short datagram read as zero.
// `wait` is the waiting exchange (null: none waits): a RESPONSE from where
// its REQUEST went is its answer, copied into its slots; a RESPONSE from
// anywhere else is no answer and is dropped. Returns the command dispatched,
// or -1 when the datagram was dropped.
int DispatchDatagram(const uint8_t *bytes, ssize_t length, const sockaddr_in *from, LinkWait *wait = nullptr);

// The RESPONSE path of the dispatch: 1 when a RESPONSE from `from` answers
// the exchange waiting on `awaited` (its port, and its address or, for the
// interface address 0.0.0.0, any 127/8 one); else the RESPONSE is dropped
// here, with a rate-limited notice unless it is a registered subagent's
// late answer.
int AcceptResponse(const sockaddr_in *from, const sockaddr_in *awaited);
