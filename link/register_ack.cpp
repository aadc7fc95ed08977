// The REGISTER_ACK the module sends back to a subagent that asked for one.
#include "link/register_ack.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sys/socket.h>

#include "link/link_state.h"
#include "link/subagent_label.h"
#include "protocol/link_batch.h"
#include "trace/peer_log.h"

uint32_t TakenRegisterFeatures(const LinkMessage *reg) {
    uint32_t taken = reg->reg_features & (LINK_FEATURE_REGISTER_ACK | LINK_FEATURE_NOTIFY | LINK_FEATURE_STATUS);
    if (RegisterBatchMax(*reg) > 0) taken |= LINK_FEATURE_BATCH;
    return taken;
}

void AcknowledgeRegister(const LinkMessage *reg, const sockaddr_in *from, int32_t reason, const char *text) {
    if (!(reg->reg_features & LINK_FEATURE_REGISTER_ACK) || from == nullptr || g_link.linkSocket.fd < 0) return;
    int accepted = reason == LINK_ACK_REASON_NONE;
    uint32_t batchMax = accepted ? RegisterBatchMax(*reg) : 0;
    LinkMessage ack = MakeRegisterAck(reg->reg_submib, reg->reg_port, accepted ? LINK_ACK_ACCEPTED : LINK_ACK_REFUSED,
                                      reason, accepted ? TakenRegisterFeatures(reg) : 0, batchMax, text);
    // One try: the subagent asks again at the next COLD_START or on its own
    // schedule, and a REGISTER is never worth a wait inside snmpd.
    if (sendto(g_link.linkSocket.fd, &ack, sizeof ack, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(from),
               sizeof *from) != static_cast<ssize_t>(sizeof ack))
        PeerLog(PEER_LOG_REGISTER, LOG_WARNING, "zubX: REGISTER_ACK for %s to port %d not sent\n",
                LabelRegisteringSubagent(reg).text, ntohs(from->sin_port));
}
