// The incoming dispatch: the one place a received datagram is acted on,
// whether it came through the select-loop callback or a waiting exchange.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

#include "link/exchange.h"

// Handles one received datagram of `length` bytes from `from` (null: sender
// unknown, not checked). Missing bytes of a short datagram read as zero.
// `wait` is the waiting exchange (null: none waits): a RESPONSE from where
// its REQUEST went is its answer, copied into its slots; a RESPONSE from
// anywhere else is no answer and is dropped. Returns the command dispatched,
// or -1 when the datagram was dropped.
int DispatchDatagram(const uint8_t *bytes, ssize_t length, const sockaddr_in *from, LinkWait *wait = nullptr);
