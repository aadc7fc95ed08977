// Notifications from subagents: a SEND_TRAP datagram of the notification
// extension, checked and handed to snmpd's notification sinks (trap2sink,
// informsink, trapsess) as an SNMPv2 notification. Read this first: it is
// taken only from a registered subagent that announced LINK_FEATURE_NOTIFY,
// from the socket it registered from, each subagent port has one rate
// budget, and a varbind under the arc speaks only for the sender's own
// subMIBs, so no local process can make snmpd flood its managers or speak
// for another subagent's objects.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

// The rate budget per subagent port: NOTIFY_BURST notifications at once, refilled
// at NOTIFY_PER_SECOND a second. Beyond it notifications are dropped, with
// one line when the dropping starts and a summary line when one passes again.
constexpr int NOTIFY_BURST = 10;
constexpr int NOTIFY_PER_SECOND = 2;

// Handles a received SEND_TRAP datagram of `length` bytes from `from` (null:
// sender unknown). A base-format one, or one from a sender that is no
// registered subagent with the extension, is only logged, as it always was.
// Returns 1 when a notification was handed to snmpd, else 0.
int HandleSendTrap(const uint8_t *bytes, ssize_t length, const sockaddr_in *from);
