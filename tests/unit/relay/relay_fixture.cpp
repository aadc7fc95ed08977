// The relays' test fixture: link socket, scripted subagent, record builders.
#include "tests/unit/relay/relay_fixture.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <net-snmp/agent/agent_callbacks.h>

#include "link/exchange.h"
#include "protocol/link_codec.h"
#include "protocol/link_udp.h"
#include "link/subagent_table.h"
#include "link/link_socket.h"
#include "trace/peer_log.h"
#include "module/load_record.h"
#include "link/settings.h"
#include "relay/read_relay.h"
#include "relay/request_pdu.h"

namespace {

// Each receive waits at most this long, so Run looks at stop_ again soon and the destructor's join
// stays short.
constexpr int POLL_MS = 10;
// No test runs this long; the thread must end even if a test forgets it.
constexpr auto PEER_LIFETIME = std::chrono::seconds(50);
// Room for the longest batch and a slot more, so an oversized one shows.
constexpr size_t DATAGRAM_ROOM = LINK_BATCH_BYTES_MAX + LINK_MESSAGE_SIZE;

}  // namespace

// The header declares thread_ after every other member, so the mutex, the scripts and the flags
// exist before Run touches them. Keep it last when adding members.
ScriptedSubagent::ScriptedSubagent() : thread_([this] { Run(); }) {}

ScriptedSubagent::~ScriptedSubagent() {
    // Set before the join: otherwise Run would go on until PEER_LIFETIME ends and the join would
    // wait for it.
    stop_ = true;
    thread_.join();
}

// Run calls the script with mutex_ held, so once this returns the old script no longer runs. For
// the same reason a script must not call the setters, Requests() or Datagrams(): the mutex is not
// recursive.
void ScriptedSubagent::SetScript(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
}

void ScriptedSubagent::SetBatchScript(BatchScript script) {
    std::lock_guard<std::mutex> lock(mutex_);
    // While this is set, script_ is not asked at all, not even when the batch script returns
    // nullopt. Setting an empty function brings script_ back.
    batch_script_ = std::move(script);
}

void ScriptedSubagent::SetPrelude(std::optional<LinkMessage> prelude) {
    std::lock_guard<std::mutex> lock(mutex_);
    prelude_ = prelude;
}

// A copy made under the lock, since the thread may append meanwhile. Run records a request before
// it answers, so a test that has its answer finds the request here.
std::vector<LinkMessage> ScriptedSubagent::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<Datagram> ScriptedSubagent::Datagrams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return datagrams_;
}

void ScriptedSubagent::Run() {
    auto end = std::chrono::steady_clock::now() + PEER_LIFETIME;
    std::vector<uint8_t> buffer(DATAGRAM_ROOM);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
        ssize_t n = LinkUdpReceive(peer_.fd(), buffer.data(), buffer.size(), POLL_MS, nullptr);
        // Also the way out of a wait that brought nothing: the loop then checks stop_ and the
        // deadline again.
        if (n < 0) continue;
        Datagram datagram{static_cast<size_t>(n), {}};
        // The first slot zero-padded or cut to 404 bytes; the tests judge the
        // fields themselves.
        LinkMessage first;
        DecodeLinkMessage(buffer.data(), datagram.bytes, &first);
        datagram.slots.push_back(first);
        // Whole slots only: of 1000 bytes, the slot at 404 is taken, since it ends at 808, but the
        // one at 808 would end at 1212 and is left out. The rest shows only in datagram.bytes.
        for (size_t at = LINK_MESSAGE_SIZE; at + LINK_MESSAGE_SIZE <= datagram.bytes;
             at += LINK_MESSAGE_SIZE) {
            LinkMessage slot;
            memcpy(&slot, buffer.data() + at, sizeof slot);
            datagram.slots.push_back(slot);
        }
        std::optional<std::vector<uint8_t>> answer;
        std::optional<LinkMessage> prelude;
        {
            // Recording and choosing the answer are one step under the lock; the sends come after
            // it is released.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(first);
            datagrams_.push_back(datagram);
            if (batch_script_) {
                answer = batch_script_(datagram.slots);
            } else if (script_) {
                // Sees the first slot alone, so a batch of several slots gets an answer of one
                // slot.
                if (auto one = script_(first)) answer = SlotBytes({*one});
            }
            prelude = prelude_;
        }
        // A silent script holds the prelude back too. Both datagrams leave from the same socket,
        // the prelude first.
        if (answer && prelude) peer_.SendTo(module_port_, *prelude);
        if (answer) peer_.SendTo(module_port_, answer->data(), answer->size());
    }
}

// Two slots give 808 bytes, the second starting at 404, each copied as it lies in memory.
std::vector<uint8_t> SlotBytes(const std::vector<LinkMessage> &slots) {
    std::vector<uint8_t> bytes(slots.size() * sizeof(LinkMessage));
    for (size_t i = 0; i < slots.size(); i++)
        memcpy(bytes.data() + i * sizeof(LinkMessage), &slots[i], sizeof slots[i]);
    return bytes;
}

std::vector<oid> Under749(std::initializer_list<oid> own) {
    std::vector<oid> full = {1, 3, 6, 1, 4, 1, 749};
    full.insert(full.end(), own.begin(), own.end());
    return full;
}

std::vector<uint32_t> Link(const std::vector<oid> &full) {
    // Narrows each component to 32 bits, so a host component of 2^32 would become 0.
    return std::vector<uint32_t>(full.begin(), full.end());
}

LinkMessage Response(const std::vector<oid> &full, uint32_t value_type, int32_t int_value,
                     const std::string &data) {
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.command = RESPONSE;
    for (size_t i = 0; i < full.size() && i < LINK_OID_MAX; i++) msg.oid[i] = static_cast<uint32_t>(full[i]);
    // The full count, even where the loop above stopped at LINK_OID_MAX; data_len below does the
    // same. Tests build answers this way whose counts exceed their fields.
    msg.oid_len = static_cast<uint32_t>(full.size());
    msg.value_type = value_type;
    msg.int_value = int_value;
    memcpy(msg.data, data.data(), data.size() < LINK_DATA_MAX ? data.size() : LINK_DATA_MAX);
    msg.data_len = static_cast<uint32_t>(data.size());
    return msg;
}

// The single component 0 makes it empty; oid_len is still 1.
LinkMessage EmptyResponse() { return Response({0}, 0); }

struct variable Variable(const std::vector<oid> &full, u_short acl, u_char magic) {
    struct variable vp;
    memset(&vp, 0, sizeof vp);
    vp.magic = magic;
    vp.acl = acl;
    vp.findVar = RelayFindVar;
    vp.namelen = static_cast<u_char>(full.size());
    // The copy has no limit of its own: `full` must fit vp.name. The type stays 0 until a relay
    // sets it from an answer.
    memcpy(vp.name, full.data(), full.size() * sizeof(oid));
    return vp;
}

void RelayTest::SetUp() {
    ASSERT_TRUE(subagent_.port() != 0);
    // A load's state, whatever ran before in this process.
    ResetMappingState();
    ResetLoadState();
    // The module's link socket, bound by the test to a port the kernel picks.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len), 0);
    // From here on TearDown closes the descriptor, through g_link.
    g_link.linkSocket.fd = fd;
    // Kept in host byte order, while ifAddress below is in network order.
    g_linkMapping.settings.basePort = ntohs(sa.sin_port);
    g_linkMapping.settings.ifAddress = htonl(INADDR_LOOPBACK);
    // Must follow getsockname: before it the port is unknown, and answers would go to port 0.
    subagent_.SetModulePort(g_linkMapping.settings.basePort);
    // Sub5() builds its label from these same values; change both together.
    Register(5, subagent_.port(), "sub5", getpid());
    // Every test starts from a load's state, whatever ran before it in this
    // process: no cached answer, no hold-off, the full budget of refusal lines.
    ResetPeerLog();
    LogCapture::Clear();
}

void RelayTest::TearDown() {
    // The module drops its note of the request before the PDU it was taken from is freed.
    ForgetRequest();
    if (pdu_) snmp_free_pdu(pdu_);
    pdu_ = nullptr;
    if (g_link.linkSocket.fd >= 0) close(g_link.linkSocket.fd);
    ResetLoadState();
}

void RelayTest::Register(int32_t subMIB, uint16_t port, const char *name, int32_t pid, uint32_t batch_max) {
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.command = REGISTER;
    // Cuts a longer name; the memset above supplies the terminating zero.
    strncpy(msg.reg_name, name, LINK_NAME_SIZE - 1);
    msg.reg_port = port;
    msg.reg_submib = subMIB;
    msg.reg_pid = pid;
    if (batch_max != 0) {
        msg.reg_features = LINK_FEATURE_BATCH;
        msg.reg_batch_max = batch_max;
    }
    AddSubagent(&msg);
}

void RelayTest::StartRequest(int command, const std::vector<std::vector<oid>> &varbinds,
                             long max_repetitions, long non_repeaters) {
    if (pdu_) snmp_free_pdu(pdu_);
    // A PDU of its own, with a request id of its own, as snmpd's next request has.
    pdu_ = snmp_pdu_create(command);
    ASSERT_NE(pdu_, nullptr);
    pdu_->version = SNMP_VERSION_2c;
    if (command == SNMP_MSG_GETBULK) {
        // Net-SNMP keeps GETBULK's two parameters in the error fields of the PDU.
        pdu_->errindex = max_repetitions;
        pdu_->errstat = non_repeaters;
    }
    for (const auto &name : varbinds) snmp_add_null_var(pdu_, name.data(), name.size());
    // As the module's handler does before each relay of the request.
    NoteRequest(pdu_);
    ASSERT_EQ(g_relay.requestPdu.command, command);
}

FindResult RelayTest::Find(struct variable &vp, const std::vector<oid> &request, int exact,
                           WriteMethod *write_method_in) {
    // Full size whatever the request's length, because a GETNEXT answer may write back a longer
    // name.
    oid name[MAX_OID_LEN] = {};
    memcpy(name, request.data(), request.size() * sizeof(oid));
    size_t length = request.size();
    // A marker: if it comes back, the relay never set the length.
    size_t var_len = 0xBAD;
    // Seeded by the caller, so a test can tell a write method that was cleared from one that was
    // left alone.
    WriteMethod *write_method = write_method_in;
    u_char *value = RelayFindVar(&vp, name, &length, exact, &var_len, &write_method);
    return {value, std::vector<oid>(name, name + (length < MAX_OID_LEN ? length : MAX_OID_LEN)), var_len,
            write_method};
}
