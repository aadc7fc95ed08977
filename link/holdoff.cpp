// Hold-offs of silent subagents, in a fixed-size table keyed by port.
#include "link/holdoff.h"
#include "link/subagent_counters.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>

#include "common/monotonic_clock.h"
#include "link/pdu_budget.h"
#include "link/subagent_label.h"


namespace {

// Does nothing on a free slot, so inUseCount stays equal to the number of slots marked in use even
// when StartHoldoff passes one that was never taken.
void ReleaseSlot(LinkHoldoff *slot) {
    if (!slot->inUse) return;
    slot->inUse = 0;
    g_link.holdoffs.inUseCount--;
}

}  // namespace

int HoldoffActive(int port) {
    if (g_link.holdoffs.inUseCount == 0) return 0;
    int64_t now = MonotonicMs();
    for (auto &slot : g_link.holdoffs.slots) {
        // Expired slots are freed only when their own port is asked about, or when StartHoldoff
        // reuses them.
        if (!slot.inUse || slot.port != port) continue;
        if (now < slot.untilMs) return 1;
        ReleaseSlot(&slot);
    }
    return 0;
}

void StartHoldoff(int port, const SubagentEntry *listener, int budgetRanOut) {
    int64_t now = MonotonicMs();
    // The port's own slot, else a free or expired one, else the one that
    // ends soonest: with more silent ports than slots, the oldest is cut short.
    LinkHoldoff *use = nullptr;
    for (auto &slot : g_link.holdoffs.slots)
        if (slot.inUse && slot.port == port) use = &slot;
    for (auto &slot : g_link.holdoffs.slots)
        if (!use && (!slot.inUse || now >= slot.untilMs)) use = &slot;
    if (!use) {
        use = &g_link.holdoffs.slots[0];
        for (auto &slot : g_link.holdoffs.slots)
            if (slot.untilMs < use->untilMs) use = &slot;
    }
    ReleaseSlot(use);
    memset(use, 0, sizeof *use);
    use->inUse = 1;
    g_link.holdoffs.inUseCount++;
    use->port = port;
    use->untilMs = now + LINK_HOLDOFF_MS;
    CountHoldoff(port);
    if (listener) {
        use->hasSubMIB = 1;
        use->subMIB = listener->subMIB;
    }
    // The port is held off, so the line names every subMIB served there.
    const SubagentLabel label = LabelPortSubagent(port);
    if (budgetRanOut)
        snmp_log(LOG_ERR,
                 "zubX: %s did not answer before the request's %d ms wait budget ran out; "
                 "not waiting on it for %d ms\n",
                 label.text, LinkWaitMs(), LINK_HOLDOFF_MS);
    else
        snmp_log(LOG_ERR, "zubX: %s did not answer within %d ms; not waiting on it for %d ms\n", label.text,
                 LinkWaitMs(), LINK_HOLDOFF_MS);
}

void EndHoldoffForRegister(int port, int32_t subMIB) {
    if (g_link.holdoffs.inUseCount == 0) return;
    // Either match suffices, so one REGISTER can free several slots, such as a subMIB's old port
    // after it moved to another.
    for (auto &slot : g_link.holdoffs.slots)
        if (slot.inUse && (slot.port == port || (slot.hasSubMIB && slot.subMIB == subMIB))) ReleaseSlot(&slot);
}
