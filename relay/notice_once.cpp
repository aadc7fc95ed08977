// The once-per-subagent bookkeeping of the relays' notices.
#include "relay/notice_once.h"

bool FirstNotice(SubagentNoticeTable *told, int32_t subMIB, int32_t port) {
    for (int i = 0; i < told->used; i++)
        if (told->slots[i].subMIB == subMIB && told->slots[i].port == port) return false;
    // Checked before the append, so used stays within NOTICE_SLOTS and neither the scan nor the
    // write leaves the slots.
    if (told->used >= NOTICE_SLOTS) return false;
    told->slots[told->used++] = SubagentNoticed{subMIB, port};
    return true;
}
