// Building and checking a notification datagram.
#include "subagent/lib/zubsub_notify.h"

#include <memory>

namespace zubsub {

// Works in three stages: check what the wire fields can hold, encode a head slot and one slot for
// each varbind, then run the module's check over the finished bytes. why must not be null, since
// each failure path writes to it. After a failure out is empty; on success it holds exactly the
// bytes to send.
bool EncodeNotificationDatagram(int32_t submib, const Oid &notification, const std::vector<Varbind> &varbinds,
                                std::vector<uint8_t> *out, std::string *why) {
    out->clear();
    if (varbinds.size() > LINK_NOTIFY_VARBINDS_MAX) {
        *why = std::to_string(varbinds.size()) + " varbinds, at most " +
               std::to_string(LINK_NOTIFY_VARBINDS_MAX);
        return false;
    }
    // An OID longer than the field cannot travel; the module's limit is lower still.
    auto fits = [why](const Oid &oid) {
        if (oid.size() <= LINK_ANSWER_OID_MAX) return true;
        *why = "OID " + OidText(oid) + " of " + std::to_string(oid.size()) + " components, at most " +
               std::to_string(LINK_ANSWER_OID_MAX);
        return false;
    };
    if (!fits(notification)) return false;
    std::vector<LinkMessage> slots;
    slots.reserve(varbinds.size());
    for (const Varbind &v : varbinds) {
        if (!fits(v.oid)) return false;
        slots.push_back(MakeVarbindSlot(v.oid.data(), static_cast<uint32_t>(v.oid.size()), v.value.value_type,
                                        v.value.int_value, v.value.data, v.value.data_len));
    }
    // Grown to the largest size first, because EncodeNotification writes through a bare pointer;
    // the second resize then cuts it to the length returned.
    out->resize(LINK_NOTIFY_BYTES_MAX);
    const LinkMessage head =
        MakeNotificationSlot(notification.data(), static_cast<uint32_t>(notification.size()));
    out->resize(EncodeNotification(head, slots.data(), slots.size(), out->data()));
    // The module's own check, so what it would drop is never sent.
    auto checked = std::make_unique<LinkNotification>();
    const LinkNotifyProblem problem = CheckNotification(out->data(), out->size(), submib, checked.get());
    if (problem.verdict == LINK_NOTIFY_OK) return true;
    char reason[160];
    *why = FormatNotifyProblem(reason, sizeof reason, problem, out->data(), out->size());
    // Cleared only after the reason is formatted, because FormatNotifyProblem is given these
    // bytes.
    out->clear();
    return false;
}

}  // namespace zubsub
