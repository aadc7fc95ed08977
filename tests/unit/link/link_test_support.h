// Shared pieces of the link tests: a real link socket on loopback, datagram
// builders, and a subagent that answers from a thread of its own while the
// module's waiting exchange blocks the test's thread.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <syslog.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "trace/dumps.h"
#include "link/dispatch.h"
#include "link/exchange.h"
#include "link/link_callback.h"
#include "link/peer_check.h"
#include "link/subagent_table.h"
#include "trace/debug_trace.h"
#include "link/link_socket.h"
#include "link/settings.h"
#include "trace/peer_log.h"
#include "module/load_record.h"
#include "tests/support/agent_fixture.h"
#include "tests/support/udp_peer.h"

inline LinkMessage Zeroed() {
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    return msg;
}

inline LinkMessage Command(uint8_t code) {
    LinkMessage msg = Zeroed();
    msg.command = code;
    return msg;
}

inline LinkMessage Register(int32_t submib, int32_t port, const char *name, int32_t pid = 4242) {
    LinkMessage msg = Command(REGISTER);
    // Up to all 84 bytes: a name of 84 characters fills the field with no zero.
    memcpy(msg.reg_name, name, strnlen(name, LINK_NAME_SIZE));
    msg.reg_port = port;
    msg.reg_submib = submib;
    msg.reg_pid = pid;
    return msg;
}

inline LinkMessage Disconnect(int32_t submib) {
    LinkMessage msg = Command(DISCONNECT);
    msg.disc_submib = submib;
    return msg;
}

inline LinkMessage Response(uint32_t first_oid, int32_t int_value = 7) {
    LinkMessage msg = Command(RESPONSE);
    msg.oid[0] = first_oid;
    msg.oid[1] = 1;
    msg.oid_len = 2;
    msg.int_value = int_value;
    msg.value_type = VT_INTEGER;
    return msg;
}

inline LinkMessage Request(uint16_t port, uint32_t first_oid = 22) {
    LinkMessage msg = Command(REQUEST);
    msg.port = port;
    msg.operation = OP_GET;
    msg.oid[0] = first_oid;
    msg.oid_len = 1;
    return msg;
}

inline bool SameBytes(const LinkMessage &a, const LinkMessage &b) { return memcmp(&a, &b, sizeof a) == 0; }

// What dump_hex writes for `bytes`, so expectations follow the dump format.
inline std::string DumpText(const uint8_t *bytes, uint32_t length) {
    TraceCapture capture;
    dump_hex(bytes, length);
    return capture.Text();
}

// The module's link socket, played by a real socket bound on 127.0.0.1 at a
// free port that becomes the base port.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(link_.ok());
        // A load's state, whatever ran before in this process.
        ResetMappingState();
        ResetLoadState();
        g_linkMapping.settings.basePort = link_.port();
        g_linkMapping.settings.ifAddress = htonl(INADDR_LOOPBACK);
        g_linkMapping.settings.ifKnown = 1;
        g_link.linkSocket.fd = link_.fd();
        ResetPeerCheck();
        // Rate-limited lines start afresh, so a test sees its own lines.
        ResetPeerLog();
        LogCapture::Clear();
    }
    void TearDown() override {
        g_link.linkSocket.fd = -1;  // the fixture's socket closes itself
        ResetLoadState();
    }

    // Where the exchanges of a test take their answer.
    LinkMessage answer_{};

    // Lets the select-loop callback take one datagram, once it is there.
    bool DeliverOne(int timeout_ms = 2000) {
        pollfd p{link_.fd(), POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return false;
        ReceiveUDPRequests(link_.fd(), nullptr);
        return true;
    }
    bool DeliverFrom(UdpPeer &peer, const LinkMessage &msg) {
        return peer.SendTo(link_.port(), msg) && DeliverOne();
    }

    int TableSize() {
        int n = 0;
        for (SubagentEntry *e = g_link.subagents.first; e; e = e->next) n++;
        return n;
    }

    UdpPeer link_;
};

// A subagent that, on the next REQUEST it receives, sends `replies` to the
// link socket, each from the peer named with it (its own socket by default).
class Responder {
public:
    struct Reply {
        LinkMessage msg;
        UdpPeer *from;
    };
    Responder(UdpPeer &self, uint16_t link_port, std::vector<Reply> replies)
        : thread_([&self, link_port, replies] {
              if (!self.Receive(3000)) return;
              for (const Reply &r : replies) (r.from ? *r.from : self).SendTo(link_port, r.msg);
          }) {}
    ~Responder() { thread_.join(); }

private:
    std::thread thread_;
};
