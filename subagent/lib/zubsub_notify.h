// Notifications on the subagent's side: a notification OID and its varbinds
// as the notification datagram of the link (protocol/link_notify.h),
// checked the way the module checks it before anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/link_notify.h"
#include "subagent/lib/zubsub_handler.h"

namespace zubsub {

// One varbind of a notification: an OID under the enterprise arc and its
// value, as a read would answer it.
struct Varbind {
    Oid oid;
    Value value;
};

// The datagram for `notification` (the value of snmpTrapOID.0, under
// 1.3.6.1.4.1.749.<submib>) with `varbinds` (at most
// LINK_NOTIFY_VARBINDS_MAX). Returns false, with the reason the module would
// give in `why`, for one the module would drop.
bool EncodeNotificationDatagram(int32_t submib, const Oid &notification, const std::vector<Varbind> &varbinds,
                                std::vector<uint8_t> *out, std::string *why);

}  // namespace zubsub
