// Fuzzes what a subagent (or anyone on the interface address) can send the
// module: the incoming dispatch on arbitrary bytes of any length, and the
// same bytes as the answer to a relayed GET, GETNEXT or SET phase, through
// the real SendCommand, RelayFindVar and RelayWrite over loopback. Every
// value a read returns then goes where snmpd takes it: into a reply varbind
// encoded by Net-SNMP and decoded as a manager would (fuzz/host_reply.h). A
// value Net-SNMP refuses, fails to encode, or that the manager reads back
// as something else is a finding, as snmpd's crash on it would be.
//
// The answering peer is a thread on a socket of its own: it answers each
// REQUEST (a batch of slots included) with the input; when the input is no
// RESPONSE it follows it with an empty RESPONSE, so every exchange ends at
// once instead of at the wait bound. Byte 1 (padding, ignored on receipt)
// steers the relay: bit 0 exact (GET) or not (GETNEXT), bit 1 the write relay
// instead (SET phase in bits 4-6), bit 2 a read-write variable, bit 3 every
// trace flag on, bit 7 the batch extension. With bit 7 the peer registers
// with a limit of 2, 4, 8 or 16 slots (bits 4-5) and the input, of several
// slots, answers batch requests: a GET comes from a request of three
// varbinds, so its questions go out as one batch; a GETNEXT continues a walk,
// so it goes out as a run, or with bit 6 comes from a request of three
// varbinds, a batch of GETNEXTs. The walk then goes on a few steps, through
// whatever the window holds. The peer also announces notifications and
// refusal statuses, so a SEND_TRAP from it is checked as a notification.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "host_reply.h"
#include "link/dispatch.h"
#include "link/exchange.h"
#include "protocol/link_message.h"
#include "protocol/link_udp.h"
#include "link/subagent_table.h"
#include "link/link_socket.h"
#include "link/settings.h"
#include "protocol/link_oid.h"
#include "relay/read_relay.h"
#include "module/load_record.h"
#include "relay/write_relay.h"

namespace {

constexpr int SUBMIB = 22;
// Room for a batch answer of a few slots and a partial one, and longer than
// the link's 404 bytes, to see truncation.
constexpr size_t MAX_DATAGRAM = 6 * LINK_MESSAGE_SIZE + 200;
const oid VARIABLE[] = {1, 3, 6, 1, 4, 1, 749, SUBMIB, 1};
constexpr int VARIABLE_LEN = 9;
constexpr uint8_t CONTROL_BATCH = 0x80;
constexpr uint8_t CONTROL_SEVERAL_GETNEXTS = 0x40;
// GETNEXT steps of a walk after the first answer.
constexpr int WALK_STEPS = 4;

int g_peerFd = -1;
uint16_t g_peerPort;
std::mutex g_answerLock;
std::vector<uint8_t> g_answer;

void Peer() {
    for (;;) {
        uint8_t buf[LINK_MESSAGE_SIZE];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (recvfrom(g_peerFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len) <= 0) continue;
        if (buf[0] != REQUEST) continue;
        std::lock_guard<std::mutex> lock(g_answerLock);
        sendto(g_peerFd, g_answer.data(), g_answer.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        if (g_answer.empty() || g_answer[0] != RESPONSE) {
            LinkMessage empty{};
            empty.command = RESPONSE;
            sendto(g_peerFd, &empty, sizeof empty, 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }
}

// The peer registered, with the batch extension's `batch_max` slots when
// that is not 0.
void Registered(uint32_t batch_max) {
    EmptySubagentTable();
    LinkMessage reg{};
    reg.command = REGISTER;
    std::strcpy(reg.reg_name, "fuzz-peer");
    reg.reg_port = g_peerPort;
    reg.reg_submib = SUBMIB;
    reg.reg_pid = getpid();
    if (batch_max) {
        reg.reg_features = LINK_FEATURE_BATCH;
        reg.reg_batch_max = batch_max;
    }
    // Notifications from the local sender and refusal statuses reach their
    // code; every input starts with a fresh rate budget.
    reg.reg_features |= LINK_FEATURE_NOTIFY | LINK_FEATURE_STATUS;
    AddSubagent(&reg);
}

// snmpd starts a request of `command` with these varbinds, as the module's
// handler would note it.
void StartRequest(int command, const std::vector<std::vector<oid>> &varbinds, int max_repetitions) {
    static int64_t reqid;
    RequestPduState &pdu = g_relay.requestPdu;
    pdu.known = 1;
    pdu.key.record = reinterpret_cast<uintptr_t>(&pdu);
    pdu.key.transid = 0;
    pdu.key.reqid = ++reqid;
    pdu.command = command;
    pdu.maxRepetitions = max_repetitions;
    pdu.count = 0;
    for (const auto &name : varbinds) {
        LinkOid &q = pdu.varbinds[pdu.count++];
        OidTo32(q.oid, &q.len, name.data(), static_cast<int32_t>(name.size()));
    }
}

std::vector<oid> Under(std::initializer_list<oid> own) {
    std::vector<oid> full(VARIABLE, VARIABLE + VARIABLE_LEN - 1);
    full.insert(full.end(), own.begin(), own.end());
    return full;
}

// What snmpd does next with a value the read callback returned: puts it in
// the reply. Anything but the manager reading back the same value traps.
void ReplyWith(const variable *vp, const u_char *value, size_t var_len, const oid *name, size_t length) {
    if (!value) return;
    if (length > MAX_OID_LEN) __builtin_trap();
    if (HostReplyRoundTrip(static_cast<u_char>(vp->type), value, var_len, name, length) != HOST_REPLY_SAME)
        __builtin_trap();
}

// A GETNEXT answer the module returns follows the OID asked, or a manager's
// walk goes round forever.
void CheckFollows(const u_char *value, const oid *asked, size_t asked_len, const oid *name, size_t length) {
    if (!value || length > MAX_OID_LEN) return;
    uint32_t a[MAX_OID_LEN], b[MAX_OID_LEN];
    int32_t a_len, b_len;
    OidTo32(a, &a_len, asked, static_cast<int32_t>(asked_len));
    OidTo32(b, &b_len, name, static_cast<int32_t>(length));
    if (CompareLinkOid(b, b_len, a, a_len) <= 0) __builtin_trap();
}

void Relay(uint8_t control) {
    variable vp{};
    vp.type = ASN_INTEGER;
    vp.acl = (control & 0x4) ? RWRITE : RONLY;
    std::memcpy(vp.name, VARIABLE, sizeof VARIABLE);
    vp.namelen = VARIABLE_LEN;
    oid name[MAX_OID_LEN];
    std::memcpy(name, VARIABLE, sizeof VARIABLE);
    name[VARIABLE_LEN] = 0;
    size_t length = VARIABLE_LEN + 1, var_len = 0;
    WriteMethod *write_method = nullptr;

    switch (control & 0x3) {
    case 0:
    case 1: {
        const int exact = control & 0x1;
        const bool batch = control & CONTROL_BATCH;
        if (batch && exact) {
            // Three questions for the peer in one request: one batch of GETs.
            StartRequest(SNMP_MSG_GET, {Under({1, 0}), Under({2, 0}), Under({1, 1})}, 0);
        } else if (batch && (control & CONTROL_SEVERAL_GETNEXTS)) {
            StartRequest(SNMP_MSG_GETNEXT, {Under({1, 0}), Under({1, 7}), Under({2})}, 0);
        } else if (batch) {
            // The walk's last answer was the OID asked now: this GETNEXT continues it.
            StartRequest(SNMP_MSG_GETNEXT, {Under({1, 0})}, 0);
            g_relay.walk.subMIB = SUBMIB;
            OidTo32(g_relay.walk.last.oid, &g_relay.walk.last.len, name, static_cast<int32_t>(length));
        }
        oid first[VARIABLE_LEN + 1];
        std::memcpy(first, name, sizeof first);
        u_char *value = RelayFindVar(&vp, name, &length, exact, &var_len, &write_method);
        // A GET is answered for the OID asked, or not at all.
        if (value && exact &&
            (length != VARIABLE_LEN + 1 || std::memcmp(name, VARIABLE, sizeof VARIABLE) != 0 || name[VARIABLE_LEN]))
            __builtin_trap();
        if (!exact) CheckFollows(value, first, VARIABLE_LEN + 1, name, length);
        ReplyWith(&vp, value, var_len, name, length);
        if (batch && exact) {
            // The request's next question: from the batch, or asked again alone.
            // snmpd's room for a name, which the answer's OID overwrites.
            oid other[MAX_OID_LEN];
            std::memcpy(other, VARIABLE, sizeof VARIABLE);
            other[VARIABLE_LEN] = 1;
            size_t other_len = VARIABLE_LEN + 1;
            value = RelayFindVar(&vp, other, &other_len, 1, &var_len, &write_method);
            if (value && (other_len != VARIABLE_LEN + 1 || std::memcmp(other, VARIABLE, sizeof VARIABLE) != 0 ||
                          other[VARIABLE_LEN] != 1))
                __builtin_trap();
            ReplyWith(&vp, value, var_len, other, other_len);
        }
        // A walk's next steps from the answer: may be served by the cache or
        // the window.
        for (int step = 0; step < (batch ? WALK_STEPS : 1) && length <= MAX_OID_LEN; step++) {
            oid asked[MAX_OID_LEN];
            const size_t asked_len = length;
            std::memcpy(asked, name, length * sizeof name[0]);
            value = RelayFindVar(&vp, name, &length, 0, &var_len, &write_method);
            // Asked by the variable's own OID when the answer left it.
            const bool under = asked_len >= VARIABLE_LEN && std::memcmp(asked, VARIABLE, sizeof VARIABLE) == 0;
            CheckFollows(value, under ? asked : VARIABLE, under ? asked_len : VARIABLE_LEN, name, length);
            ReplyWith(&vp, value, var_len, name, length);
            if (!value) break;
        }
        break;
    }
    default: {
        long value = -5;
        RelayWrite((control >> 4) & 0x7, reinterpret_cast<u_char *>(&value), ASN_INTEGER, sizeof value,
                   nullptr, name, VARIABLE_LEN + 1);
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    FuzzQuietLog();
    uint16_t link_port;
    g_link.linkSocket.fd = LinkUdpOpen(LinkLoopback(), 0, &link_port);
    g_peerFd = LinkUdpOpen(LinkLoopback(), 0, &g_peerPort);
    if (g_link.linkSocket.fd < 0 || g_peerFd < 0) __builtin_trap();
    // The peer's port must be a subagent port (base + 1 to base + 18) for
    // its REGISTER to be taken.
    g_linkMapping.settings.basePort = static_cast<uint16_t>(g_peerPort - 1);
    g_linkMapping.settings.ifAddress = htonl(INADDR_LOOPBACK);
    g_linkMapping.settings.ifKnown = 1;
    std::thread(Peer).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > MAX_DATAGRAM) return -1;
    const uint8_t control = size > 1 ? data[1] : 0;
    FuzzTrace((control & 0x8) ? (DBG_CACHE | DBG_REQUESTS | DBG_PEER | DBG_CHECK_ALIVE) : 0);
    // Every input starts from a load's state, the peer registered.
    const uint32_t batch_max = (control & CONTROL_BATCH) ? 2u << ((control >> 4) & 0x3) : 0;
    int fd = g_link.linkSocket.fd;
    ResetLoadState();
    g_link.linkSocket.fd = fd;
    Registered(batch_max);

    // The dispatch alone, from an unknown sender and from a local one.
    DispatchDatagram(data, static_cast<ssize_t>(size), nullptr);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(g_peerPort);
    DispatchDatagram(data, static_cast<ssize_t>(size), &local);

    // The same bytes as a subagent's answer.
    Registered(batch_max);
    {
        std::lock_guard<std::mutex> lock(g_answerLock);
        g_answer.assign(data, data + size);
    }
    Relay(control);
    FuzzTrace(0);
    return 0;
}
