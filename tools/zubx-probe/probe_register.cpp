// zubx-probe register, disconnect and notify: what a subagent sends the
// module of its own accord.
// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

#include "protocol/link_batch.h"
#include "protocol/link_codec.h"
#include "protocol/link_notify.h"
#include "protocol/link_register_ack.h"
#include "protocol/link_udp.h"
#include "protocol/value_types.h"
#include "tools/zubx-probe/link_text.h"
#include "tools/zubx-probe/probe_arguments.h"
#include "tools/zubx-probe/probe_commands.h"
#include "tools/zubx-probe/probe_exchange.h"

namespace probe {

namespace {

// REGISTER and DISCONNECT go one way: nothing to wait for, so no connection.
int SendToModule(const ProbeOptions &o, const LinkMessage &msg) {
    ProbeSocket s;
    if (!OpenSocket(o, o.from_port, 0, &s)) return PROBE_EXIT_FAILED;
    if (!LinkUdpSend(s.fd, o.address, o.module_port, &msg, sizeof msg)) {
        fprintf(stderr, "zubx-probe: %s\n", SystemError("sendto").c_str());
        return PROBE_EXIT_FAILED;
    }
    std::vector<std::string> problems;
    printf("sent %s to %s\n", DescribeMessage(msg, &problems).c_str(), Where(o, o.module_port).c_str());
    return PROBE_EXIT_OK;
}

// A varbind of a notification from Net-SNMP's parse of TYPE VALUE, in the
// value layout of a RESPONSE: s is a DisplayString, x any octets.
bool NotifyVarbind(const uint32_t *name, uint32_t count, char type, const netsnmp_variable_list *var,
                   LinkMessage *slot, std::string *problem) {
    uint32_t value_type = 0;
    switch (var->type) {
        case ASN_INTEGER: value_type = VT_INTEGER; break;
        case ASN_GAUGE: value_type = VT_GAUGE; break;
        case ASN_COUNTER: value_type = VT_COUNTER; break;
        case ASN_TIMETICKS: value_type = VT_TIMETICKS; break;
        case ASN_IPADDRESS: value_type = VT_IPADDRESS; break;
        case ASN_OBJECT_ID: value_type = VT_OBJECT_ID; break;
        default: value_type = type == 's' ? VT_STRING : VT_OCTETS; break;
    }
    if (ValueInIntField(value_type)) {
        *slot = MakeVarbindSlot(name, count, value_type, static_cast<int32_t>(*var->val.integer), nullptr, 0);
        return true;
    }
    if (var->val_len > static_cast<size_t>(LINK_DATA_MAX)) {
        *problem = "value of " + std::to_string(var->val_len) + " bytes: at most " + std::to_string(LINK_DATA_MAX) +
                   " fit";
        return false;
    }
    // An OBJECT IDENTIFIER travels in snmpd's own form, as Net-SNMP parsed it.
    *slot = MakeVarbindSlot(name, count, value_type, 0, var->val.string, static_cast<uint32_t>(var->val_len));
    return true;
}

}  // namespace

int Register(const ProbeOptions &o) {
    if (o.words.size() != 1) return ProbeUsage("register takes options only");
    if (!o.name) return ProbeUsage("register needs --name");
    if (!o.port) return ProbeUsage("register needs --port");
    if (!o.submib) return ProbeUsage("register needs --submib");
    long pid = o.pid.value_or(getppid());
    LinkMessage reg = MakeRegister(o.name->c_str(), static_cast<int32_t>(*o.port),
                                   static_cast<int32_t>(*o.submib), static_cast<int32_t>(pid));
    // Bit 0 and the limit as given, a limit below 2 too: what a module does
    // with such a REGISTER is worth trying.
    if (o.batch) {
        reg.reg_features = LINK_FEATURE_BATCH;
        reg.reg_batch_max = static_cast<uint32_t>(*o.batch);
    }
    return SendToModule(o, reg);
}

int Disconnect(const ProbeOptions &o) {
    if (o.words.size() != 1) return ProbeUsage("disconnect takes options only");
    if (!o.submib) return ProbeUsage("disconnect needs --submib");
    return SendToModule(o, MakeDisconnect(static_cast<int32_t>(*o.submib)));
}

// Plays a subagent that sends one notification: REGISTER with the
// notification extension from --port, the notification from the same socket
// (the module takes it only from there), then DISCONNECT after --timeout-ms,
// so that the socket is still there when the module looks up its owner.
int Notify(const ProbeOptions &o) {
    if (o.words.size() < 2 || (o.words.size() - 2) % 3 != 0)
        return ProbeUsage("notify needs OID and then OID TYPE VALUE for each varbind");
    if (!o.port) return ProbeUsage("notify needs --port");
    if (!o.submib) return ProbeUsage("notify needs --submib");
    int status = PROBE_EXIT_USAGE;
    uint32_t trap[LINK_OID_MAX], trap_len = 0;
    if (!OidArgument(o.words[1], trap, &trap_len, &status)) return status;
    std::vector<LinkMessage> varbinds;
    for (size_t i = 2; i < o.words.size(); i += 3) {
        uint32_t link_oid[LINK_OID_MAX], count = 0;
        if (!OidArgument(o.words[i], link_oid, &count, &status)) return status;
        const std::string &type = o.words[i + 1];
        if (type.size() != 1 || !strchr("iuctaosx", type[0]))
            return ProbeUsage("TYPE is one of i u c t a o s x, not '" + type + "'");
        oid name[LINK_OID_MAX];
        for (uint32_t k = 0; k < count; k++) name[k] = link_oid[k];
        netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
        if (snmp_add_var(pdu, name, count, type[0], o.words[i + 2].c_str()) != 0) {
            snmp_free_pdu(pdu);
            return ProbeUsage("'" + o.words[i + 2] + "' is not a value of type " + type);
        }
        LinkMessage slot;
        std::string problem;
        bool fits = NotifyVarbind(link_oid, count, type[0], pdu->variables, &slot, &problem);
        snmp_free_pdu(pdu);
        if (!fits) return ProbeUsage(problem);
        varbinds.push_back(slot);
    }
    if (varbinds.size() > LINK_NOTIFY_VARBINDS_MAX)
        return ProbeUsage("at most " + std::to_string(LINK_NOTIFY_VARBINDS_MAX) + " varbinds");
    std::vector<uint8_t> bytes(LINK_NOTIFY_BYTES_MAX);
    bytes.resize(EncodeNotification(MakeNotificationSlot(trap, trap_len), varbinds.data(), varbinds.size(),
                                    bytes.data()));
    // What the module would drop is not sent: the reason is its own.
    const int32_t submib = static_cast<int32_t>(*o.submib);
    auto checked = std::make_unique<LinkNotification>();
    const LinkNotifyProblem problem = CheckNotification(bytes.data(), bytes.size(), submib, checked.get());
    if (problem.verdict != LINK_NOTIFY_OK) {
        char reason[160];
        return ProbeUsage(std::string("the module would drop it: ") +
                          FormatNotifyProblem(reason, sizeof reason, problem, bytes.data(), bytes.size()));
    }

    ProbeSocket s;
    const uint16_t port = static_cast<uint16_t>(*o.port);
    if (!OpenSocket(o, port, 0, &s)) return PROBE_EXIT_FAILED;
    const std::string name = o.name.value_or("zubx-probe");
    const LinkMessage reg = MakeFeatureRegister(name.c_str(), port, submib, static_cast<int32_t>(getpid()),
                                                LINK_FEATURE_NOTIFY | LINK_FEATURE_REGISTER_ACK, 0);
    std::vector<std::string> problems;
    if (!LinkUdpSend(s.fd, o.address, o.module_port, &reg, sizeof reg)) {
        fprintf(stderr, "zubx-probe: %s\n", SystemError("sendto").c_str());
        return PROBE_EXIT_FAILED;
    }
    printf("sent %s to %s\n", DescribeMessage(reg, &problems).c_str(), Where(o, o.module_port).c_str());
    fflush(stdout);
    // A refused REGISTER makes the module drop the notification with no word
    // to the sender, so wait for the acknowledgement and say why. A module
    // without the extension sends none: the notification then goes anyway.
    const long ack_deadline = NowMs() + o.timeout_ms.value_or(1000);
    for (long left = o.timeout_ms.value_or(1000); left > 0; left = ack_deadline - NowMs()) {
        uint8_t in[LINK_MESSAGE_SIZE];
        size_t got = 0;
        sockaddr_in from{};
        if (LinkUdpReceive(s.fd, in, sizeof in, static_cast<int>(left), &from, &got) < 0) break;
        if (ntohs(from.sin_port) != o.module_port) continue;  // only the module's answer counts
        const ReceivedMessage ack = DecodeReceived(in, got);
        if (ack.msg.command != REGISTER_ACK || ack.msg.ack_submib != submib || ack.msg.ack_port != port) continue;
        if (ack.msg.ack_status != LINK_ACK_ACCEPTED) {
            const int text_len = static_cast<int>(strnlen(ack.msg.ack_text, sizeof ack.msg.ack_text));
            fprintf(stderr, "zubx-probe: registration refused (%s): %.*s; notification not sent\n",
                    LinkAckReasonName(ack.msg.ack_reason), text_len, ack.msg.ack_text);
            return PROBE_EXIT_FAILED;
        }
        printf("registered submib=%d port=%u\n", submib, port);
        break;
    }
    if (!LinkUdpSend(s.fd, o.address, o.module_port, bytes.data(), bytes.size())) {
        fprintf(stderr, "zubx-probe: %s\n", SystemError("sendto").c_str());
        return PROBE_EXIT_FAILED;
    }
    printf("sent notification %s with %zu varbinds to %s\n", LinkOidText(trap, trap_len).c_str(), varbinds.size(),
           Where(o, o.module_port).c_str());
    fflush(stdout);
    // Nothing answers a notification; the socket stays for the module's look-up.
    pollfd p{s.fd, 0, 0};
    poll(&p, 1, static_cast<int>(o.timeout_ms.value_or(1000)));
    const LinkMessage bye = MakeDisconnect(submib);
    LinkUdpSend(s.fd, o.address, o.module_port, &bye, sizeof bye);
    printf("sent %s to %s\n", DescribeMessage(bye, &problems).c_str(), Where(o, o.module_port).c_str());
    return PROBE_EXIT_OK;
}

}  // namespace probe
