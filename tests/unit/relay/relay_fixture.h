// Test fixture for the relays: the module's link socket on a free loopback
// port, and a real UDP peer playing the subagent in a thread of its own,
// which answers each REQUEST only after it has arrived.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/link_message.h"
#include "tests/support/agent_fixture.h"
#include "tests/support/subagent_label_text.h"
#include "tests/support/udp_peer.h"

// What the scripted subagent sends back for a REQUEST; nullopt: stays silent.
using Script = std::function<std::optional<LinkMessage>(const LinkMessage &request)>;

// One datagram as the scripted subagent received it: its length and its
// slots, the first zero-padded when the datagram is shorter, then every
// further whole 404-byte slot.
struct Datagram {
    size_t bytes;
    std::vector<LinkMessage> slots;
};
// The raw bytes the scripted subagent sends back for a datagram's slots (a
// batch answer of several slots, a partial slot, anything); nullopt: stays
// silent.
using BatchScript =
    std::function<std::optional<std::vector<uint8_t>>(const std::vector<LinkMessage> &slots)>;
// The slots one after the other, as a batch answer carries them.
std::vector<uint8_t> SlotBytes(const std::vector<LinkMessage> &slots);

class ScriptedSubagent {
public:
    ScriptedSubagent();
    ~ScriptedSubagent();
    ScriptedSubagent(const ScriptedSubagent &) = delete;
    ScriptedSubagent &operator=(const ScriptedSubagent &) = delete;

    uint16_t port() const { return peer_.port(); }
    // Where answers go: the module's link socket.
    void SetModulePort(uint16_t port) { module_port_ = port; }
    void SetScript(Script script);
    // Answers whole datagrams instead; takes precedence over SetScript.
    void SetBatchScript(BatchScript script);
    // A datagram sent just before every answer (a DISCONNECT, say).
    void SetPrelude(std::optional<LinkMessage> prelude);
    // Every REQUEST received so far, in order (a batch by its first slot).
    std::vector<LinkMessage> Requests();
    // Every datagram received so far, in order, with all its slots.
    std::vector<Datagram> Datagrams();

private:
    void Run();

    UdpPeer peer_;
    std::mutex mutex_;
    Script script_;
    BatchScript batch_script_;
    std::optional<LinkMessage> prelude_;
    std::vector<LinkMessage> requests_;
    std::vector<Datagram> datagrams_;
    std::atomic<uint16_t> module_port_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Full host-form OID: 1.3.6.1.4.1.749 followed by `own`.
std::vector<oid> Under749(std::initializer_list<oid> own);
// Link-form copy of a host-form OID.
std::vector<uint32_t> Link(const std::vector<oid> &full);

// A RESPONSE for `full` with the given value-type code and value.
LinkMessage Response(const std::vector<oid> &full, uint32_t value_type, int32_t int_value = 0,
                     const std::string &data = "");
// A RESPONSE whose first OID component is 0: the empty answer.
LinkMessage EmptyResponse();

// The host agent's record for a variable at `full`.
struct variable Variable(const std::vector<oid> &full, u_short acl = RONLY, u_char magic = 0);

// What one RelayFindVar call gave back.
struct FindResult {
    u_char *value;
    std::vector<oid> name;
    size_t var_len;
    WriteMethod *write_method;
};

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a subagent table entry through a real REGISTER datagram's record;
    // a `batch_max` other than 0 announces the batch extension with that limit.
    void Register(int32_t subMIB, uint16_t port, const char *name, int32_t pid, uint32_t batch_max = 0);
    // snmpd starts a new request: its access-control callbacks (the module's
    // among them, registered on first use) see a PDU of `command` with these
    // varbinds; GETBULK takes `max_repetitions` and `non_repeaters`.
    void StartRequest(int command, const std::vector<std::vector<oid>> &varbinds,
                      long max_repetitions = 0, long non_repeaters = 0);
    FindResult Find(struct variable &vp, const std::vector<oid> &request, int exact,
                    WriteMethod *write_method_in = nullptr);

    // How log lines name the subagent every test starts with: sub5, of
    // subMIB 5, on subagent_'s port, with this process's pid.
    std::string Sub5() { return LabelText("sub5", 5, subagent_.port(), getpid()); }

    ScriptedSubagent subagent_;

private:
    netsnmp_pdu *pdu_ = nullptr;  // the request StartRequest began last
};
