// Load and unload entries: the load guard, the link socket's life in snmpd's
// select loop, and the exact lines each path logs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/fd_event_manager.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>
#include <filesystem>
#include <string>

#include "link/exchange.h"
#include "link/link_callback.h"
#include "link/subagent_table.h"
#include "trace/debug_trace.h"
#include "link/link_socket.h"
#include "link/peer_owner.h"
#include "module/load_record.h"
#include "module/module_entry.h"
#include "link/settings.h"
#include "tests/support/agent_fixture.h"
#include "tests/support/fixed_files_seam.h"
#include "tests/support/udp_peer.h"
#include "tests/support/scratch_dir.h"

namespace {

// The module's own lines (priorities 3, 4 and 5); Net-SNMP's are not asserted.
std::string ModuleLog() {
    std::string all;
    for (const auto &line : LogCapture::Lines())
        if (line.priority == LOG_ERR || line.priority == LOG_WARNING || line.priority == LOG_NOTICE)
            all += "[" + std::to_string(line.priority) + "] " + line.text;
    return all;
}

// The fixed paths hold nothing in these tests (the seam points them into
// the test's own directory): a load says so, as a warning.
std::string NoDefinitions() {
    return "[4] zubX: no definition file opened; tried " + FixedFilePath(0) + ", " + FixedFilePath(1) + ", " +
           FixedFilePath(2) + " and " + FixedFilePath(3) + "\n";
}

// How many times snmpd's select loop watches `fd` with ReceiveUDPRequests.
int Watches(int fd) {
    int n = 0;
    for (int i = 0; i < external_readfdlen; i++)
        if (external_readfd[i] == fd && external_readfdfunc[i] == ReceiveUDPRequests &&
            external_readfd_data[i] == nullptr)
            n++;
    return n;
}

bool IsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Port the link socket is bound to, 0 when unbound or unknown.
uint16_t BoundPort(int fd, uint32_t *address = nullptr) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return 0;
    if (address != nullptr) *address = sa.sin_addr.s_addr;
    return ntohs(sa.sin_port);
}

class ModuleEntry : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv(DEBUG_ENV_NAME);
        // A settings file that holds nothing: the defaults, and no notice.
        setenv("ZUBCONF_FILE", dir_.Write("zubconf.conf", "").c_str(), 1);
        // Regression: these tests once read the host's real /opt files and
        // failed on a machine where zubX is set up.
        PointFixedFilesAt(dir_.Path("fixed"));
        LogCapture::Clear();
    }
    // Never the fixed port on the host: the tests run in parallel.
    void UseFreePort() {
        g_linkMapping.settings.basePort = UdpPeer::FreePort();
        g_linkMapping.settings.ifAddress = htonl(INADDR_LOOPBACK);
    }
    ScratchDir dir_;
};

TEST_F(ModuleEntry, LoadWatchesBoundSocketAndUnloadWithdrawsIt) {
    UseFreePort();
    init_zubX();
    EXPECT_EQ(ModuleLog(), "[3] init zubX.\n" + NoDefinitions());
    EXPECT_EQ(g_moduleMapping.loadGuard.loaded, 1);
    const int fd = g_link.linkSocket.fd;
    ASSERT_TRUE(IsOpen(fd));
    uint32_t address = 0;
    EXPECT_EQ(BoundPort(fd, &address), g_linkMapping.settings.basePort);
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(Watches(fd), 1);
    // snmpd's children (pass, extend) must not inherit the socket.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    LogCapture::Clear();
    deinit_zubX();
    EXPECT_EQ(ModuleLog(), "[3] De-init zubX.\n");
    EXPECT_EQ(g_moduleMapping.loadGuard.loaded, 0);
    EXPECT_EQ(Watches(fd), 0);
    EXPECT_EQ(g_link.linkSocket.fd, -1);
    // Kept for the next load, which takes it (below); nobody else can bind
    // the port meanwhile.
    EXPECT_TRUE(IsOpen(fd));
    EXPECT_EQ(BoundPort(fd), g_linkMapping.settings.basePort);
    close(fd);
    unsetenv(LINK_KEPT_SOCKET_ENV);
}

// The fault guarded: between the unload and the load of a reload the port
// was free, and a local user's loop that binds it won it 3 times in 3: it got
// every REGISTER and sent REQUESTs from the module's port. A reload now
// takes the very socket the unload kept; one bound elsewhere than the new
// settings say is let go, and a note that no longer names that socket is
// not followed.
TEST_F(ModuleEntry, AReloadTakesTheSocketTheUnloadKept) {
    UseFreePort();
    init_zubX();
    const int fd = g_link.linkSocket.fd;
    UdpPeer sender;
    ASSERT_TRUE(sender.ok());
    deinit_zubX();
    // Sent while no load runs: it waits in the kept socket.
    LinkMessage reg{};
    reg.command = REGISTER;
    ASSERT_TRUE(sender.SendTo(g_linkMapping.settings.basePort, reg));
    // The port cannot be taken meanwhile.
    EXPECT_FALSE(UdpPeer(g_linkMapping.settings.basePort, htonl(INADDR_LOOPBACK)).ok());

    LogCapture::Clear();
    init_zubX();
    EXPECT_EQ(ModuleLog(), "[3] init zubX.\n" + NoDefinitions());
    EXPECT_EQ(g_link.linkSocket.fd, fd);
    EXPECT_EQ(Watches(fd), 1);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1) << "what came between the loads is still queued";
    EXPECT_EQ(getenv(LINK_KEPT_SOCKET_ENV), nullptr);

    // Moved by the settings: the kept socket is closed, a new one bound.
    deinit_zubX();
    const uint16_t before = g_linkMapping.settings.basePort;
    UseFreePort();
    init_zubX();
    EXPECT_EQ(BoundPort(g_link.linkSocket.fd), g_linkMapping.settings.basePort);
    EXPECT_TRUE(UdpPeer(before, htonl(INADDR_LOOPBACK)).ok()) << "the old port is free";

    // A note naming a descriptor that is another socket now is not followed.
    const int kept = g_link.linkSocket.fd;
    deinit_zubX();
    close(kept);
    int stranger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // likely the same number
    ASSERT_GE(stranger, 0);
    init_zubX();
    EXPECT_NE(g_link.linkSocket.fd, stranger);
    EXPECT_TRUE(IsOpen(stranger));
    close(stranger);
    deinit_zubX();
    close(g_link.linkSocket.fd >= 0 ? g_link.linkSocket.fd : -1);
    const char *note = getenv(LINK_KEPT_SOCKET_ENV);
    if (note != nullptr) close(atoi(note));
    unsetenv(LINK_KEPT_SOCKET_ENV);
}

// The seam in place of the fixed paths: what lies there is what a load serves.
TEST_F(ModuleEntry, LoadRegistersWhatTheFixedFilesHold) {
    UseFreePort();
    dir_.Write("fixed/primary-1.mibdef", "x 22.1.0 INTEGER read-only\ny 23.1.0 INTEGER read-only\n");
    init_zubX();
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: registered 2 objects of 2 subMIBs from 1 definition files\n"), 1)
        << ModuleLog();
    EXPECT_EQ(ModuleLog().find("no definition file opened"), std::string::npos);
    deinit_zubX();
}

// A drop-in that names a settings file nobody made used to leave snmpd on
// the defaults without a word.
TEST_F(ModuleEntry, LoadSaysWhenTheNamedSettingsFileDoesNotOpen) {
    const std::string missing = dir_.Path("absent.conf");
    const std::string directory = dir_.Path("fixed");
    std::filesystem::create_directories(directory);
    const std::string present = dir_.Write("zubconf.conf", "");
    const struct {
        const char *name;
        const char *value;  // ZUBCONF_FILE; null: unset
        std::string line;   // the notice, empty: none
    } cases[] = {
        {"unset: the library's default path", nullptr, ""},
        {"empty counts as unset", "", ""},
        {"a file that exists", present.c_str(), ""},
        {"missing", missing.c_str(),
         "zubX: settings file " + missing +
             " named by ZUBCONF_FILE does not open: No such file or directory (errno=2); every setting takes "
             "its default\n"},
        {"a directory", directory.c_str(),
         "zubX: settings file " + directory +
             " named by ZUBCONF_FILE does not open: Is a directory (errno=21); every setting takes its "
             "default\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value == nullptr)
            unsetenv("ZUBCONF_FILE");
        else
            setenv("ZUBCONF_FILE", c.value, 1);
        UseFreePort();
        LogCapture::Clear();
        init_zubX();
        std::string expected = "[3] init zubX.\n" + (c.line.empty() ? "" : "[5] " + c.line) + NoDefinitions();
        EXPECT_EQ(ModuleLog(), expected);
        deinit_zubX();
    }
}

TEST_F(ModuleEntry, RepeatedLoadAndUnloadAreRefused) {
    UseFreePort();
    deinit_zubX();
    init_zubX();
    const int fd = g_link.linkSocket.fd;
    init_zubX();
    EXPECT_EQ(g_link.linkSocket.fd, fd);
    EXPECT_EQ(Watches(fd), 1);
    deinit_zubX();
    deinit_zubX();
    EXPECT_EQ(ModuleLog(),
              "[3] Cannot De-init zubX twice, skipping load.\n"
              "[3] init zubX.\n" +
                  NoDefinitions() +
                  "[3] Cannot load zubX twice, skipping load.\n"
              "[3] De-init zubX.\n"
              "[3] Cannot De-init zubX twice, skipping load.\n");
    EXPECT_EQ(g_moduleMapping.loadGuard.loaded, 0);
}

TEST_F(ModuleEntry, RefusedLoadStillReadsTheFlagWord) {
    UseFreePort();
    init_zubX();
    EXPECT_EQ(g_traceMapping.debug.flags, 0u);
    setenv(DEBUG_ENV_NAME, "257", 1);
    init_zubX();
    EXPECT_EQ(g_traceMapping.debug.flags, DBG_STDERR | DBG_CHECK_ALIVE);
    EXPECT_EQ(g_traceMapping.debug.sink, stderr);
    EXPECT_EQ(LogCapture::Count(LOG_ERR, "Cannot load zubX twice, skipping load.\n"), 1);
}

// Guards a descriptor leak: the failed bind left its socket open, and the
// unload of such a load stops before any close, so every load lost one.
TEST_F(ModuleEntry, BindFailureClosesTheSocketAndUnloadHasNoneToWithdraw) {
    UdpPeer taker;
    ASSERT_TRUE(taker.ok());
    g_linkMapping.settings.basePort = taker.port();
    g_linkMapping.settings.ifAddress = htonl(INADDR_LOOPBACK);

    // The number the socket takes: the lowest free one.
    const int expected = dup(0);
    ASSERT_GE(expected, 0);
    close(expected);
    init_zubX();
    EXPECT_EQ(ModuleLog(),
              "[3] init zubX.\n"
              "[3] zubX: bind() failed: Address already in use (errno=98)\n");
    EXPECT_EQ(g_moduleMapping.loadGuard.loaded, 1);
    EXPECT_EQ(g_link.linkSocket.fd, -1);
    EXPECT_FALSE(IsOpen(expected));

    LogCapture::Clear();
    deinit_zubX();
    EXPECT_EQ(ModuleLog(),
              "[3] De-init zubX.\n"
              "[3] zubX: unregister_readf failed\n");
    EXPECT_EQ(g_moduleMapping.loadGuard.loaded, 0);
}

// snmpd's registration of ours at `relative` under the arc; null when none.
netsnmp_handler_registration *RegistrationAt(std::initializer_list<oid> relative) {
    std::vector<oid> name = {1, 3, 6, 1, 4, 1, 749};
    name.insert(name.end(), relative);
    netsnmp_subtree *s = netsnmp_subtree_find(name.data(), name.size(), nullptr, "");
    if (s == nullptr || s->label_a == nullptr || strcmp(s->label_a, "NorvelLumen") != 0) return nullptr;
    return s->reginfo;
}
bool RegisteredAt(std::initializer_list<oid> relative) { return RegistrationAt(relative) != nullptr; }

// The names of a registration's handlers, in the order snmpd calls them.
std::vector<std::string> HandlerChain(const netsnmp_handler_registration *reginfo) {
    std::vector<std::string> names;
    for (const netsnmp_mib_handler *h = reginfo ? reginfo->handler : nullptr; h != nullptr; h = h->next)
        names.push_back(h->handler_name ? h->handler_name : "?");
    return names;
}

// Every registration gets the module's handler right before the old-API
// helper: the relays learn each call's request from it.
TEST_F(ModuleEntry, LoadPutsTheRequestHandlerBeforeTheOldApiHelperOfEachRegistration) {
    UseFreePort();
    dir_.Write("fixed/primary-1.mibdef", "x 22.1.0 INTEGER read-only\ny 23.1.0 INTEGER read-write\n");
    init_zubX();
    for (auto *reginfo : {RegistrationAt({22, 1, 0}), RegistrationAt({23, 1, 0})}) {
        std::vector<std::string> chain = HandlerChain(reginfo);
        auto old_api = std::find(chain.begin(), chain.end(), "old_api");
        ASSERT_NE(old_api, chain.end());
        ASSERT_NE(old_api, chain.begin());
        EXPECT_EQ(*(old_api - 1), "zubX");
        EXPECT_EQ(std::count(chain.begin(), chain.end(), "zubX"), 1);
    }
    deinit_zubX();
}

// The fault guarded: an unload whose socket could not be withdrawn stopped
// there and left every registration (and the request watch) behind in
// snmpd, pointing into the object snmpd then unmaps: the next walk that
// reached one killed snmpd. The failure is injected by withdrawing the
// socket behind the module's back.
TEST_F(ModuleEntry, UnloadWithdrawsEveryRegistrationWhateverTheSocketDid) {
    UseFreePort();
    dir_.Write("fixed/primary-1.mibdef", "x 22.1.0 INTEGER read-only\ny 23.1.0 INTEGER read-only\n");
    const int callbacks = snmp_count_callbacks(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_ACM_CHECK_INITIAL);
    init_zubX();
    ASSERT_TRUE(RegisteredAt({22, 1, 0}));
    const int fd = g_link.linkSocket.fd;
    ASSERT_EQ(unregister_readfd(fd), 0);

    LogCapture::Clear();
    deinit_zubX();
    EXPECT_EQ(ModuleLog(),
              "[3] De-init zubX.\n"
              "[3] zubX: unregister_readf failed\n");
    EXPECT_FALSE(RegisteredAt({22, 1, 0}));
    EXPECT_FALSE(RegisteredAt({23, 1, 0}));
    EXPECT_EQ(snmp_count_callbacks(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_ACM_CHECK_INITIAL), callbacks);
    // Not watched by snmpd, so the number was still ours: closed, the port freed.
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_EQ(g_link.linkSocket.fd, -1);
    EXPECT_EQ(g_moduleMapping.loadGuard.loaded, 0);
}

// Open descriptors of this process.
int OpenDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 4096; fd++)
        if (IsOpen(fd)) n++;
    return n;
}

// Guards a descriptor leak: the socket lookup's netlink socket stayed open
// after an unload, unreachable once snmpd unmapped the module, one more with
// every reload.
TEST_F(ModuleEntry, UnloadClosesTheSocketLookupsNetlinkSocket) {
    UseFreePort();
    const int before = OpenDescriptors();
    init_zubX();
    UdpPeer subagent;
    ASSERT_TRUE(subagent.ok());
    LinkSocketOwner owner{};
    ASSERT_EQ(PortSocketOwner(subagent.port(), &owner), LINK_OWNER_FOUND);
    deinit_zubX();
    // The subagent's socket, and the link socket kept for the next load.
    EXPECT_EQ(OpenDescriptors(), before + 2);
    const char *note = getenv(LINK_KEPT_SOCKET_ENV);
    ASSERT_NE(note, nullptr);
    close(atoi(note));
    unsetenv(LINK_KEPT_SOCKET_ENV);
}

TEST_F(ModuleEntry, SocketFailureLeavesNoSocketToWithdraw) {
    UseFreePort();
    // No descriptor left to give: the lowest free number is the limit.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    init_zubX();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(ModuleLog(),
              "[3] init zubX.\n"
              "[3] zubX: socket() failed: Too many open files (errno=24)\n");
    EXPECT_EQ(g_moduleMapping.loadGuard.loaded, 1);
    EXPECT_EQ(g_link.linkSocket.fd, -1);

    LogCapture::Clear();
    deinit_zubX();
    EXPECT_EQ(ModuleLog(),
              "[3] De-init zubX.\n"
              "[3] zubX: unregister_readf failed\n");
}

void Unused(int, void *) {}

// After a failed hand-over the closed descriptor's number may be reused by
// another part of snmpd; the unload must leave that descriptor alone.
TEST_F(ModuleEntry, FailedHandOverForgetsTheSocket) {
    UseFreePort();
    // Fill snmpd's table of watched descriptors so the hand-over is refused.
    int fillers = 0;
    while (external_readfdlen < NUM_EXTERNAL_FDS && fillers < NUM_EXTERNAL_FDS) {
        ASSERT_EQ(register_readfd(100000 + fillers, Unused, nullptr), 0);
        fillers++;
    }
    const int watched = external_readfdlen;

    init_zubX();
    EXPECT_EQ(ModuleLog(),
              "[3] init zubX.\n"
              "[3] zubX: error registering ReceiveUDPRequests socket\n");
    EXPECT_EQ(g_moduleMapping.loadGuard.loaded, 1);
    EXPECT_EQ(g_link.linkSocket.fd, -1);

    int stranger = open("/dev/null", O_RDONLY | O_CLOEXEC);  // likely the old number
    ASSERT_GE(stranger, 0);
    LogCapture::Clear();
    deinit_zubX();
    EXPECT_EQ(ModuleLog(),
              "[3] De-init zubX.\n"
              "[3] zubX: unregister_readf failed\n");
    EXPECT_TRUE(IsOpen(stranger));
    EXPECT_EQ(external_readfdlen, watched);
    close(stranger);
    for (int i = 0; i < fillers; i++) unregister_readfd(100000 + i);
}

// Load, unload, load in one process: the second load binds a new socket to
// the address and port found by the first, without reading the settings.
TEST_F(ModuleEntry, ReloadRebindsWithoutReadingSettingsAgain) {
    const uint16_t first = UdpPeer::FreePort();
    const std::string conf =
        dir_.Write("zubconf.conf", "zubXSocketBase " + std::to_string(first) + "\nzubXSocketIf 127.0.0.1\n");
    setenv("ZUBCONF_FILE", conf.c_str(), 1);
    init_zubX();
    ASSERT_TRUE(IsOpen(g_link.linkSocket.fd));
    EXPECT_EQ(BoundPort(g_link.linkSocket.fd), first);
    deinit_zubX();

    const uint16_t second = UdpPeer::FreePort();
    dir_.Write("zubconf.conf", "zubXSocketBase " + std::to_string(second) + "\nzubXSocketIf 127.0.0.2\n");
    LogCapture::Clear();
    init_zubX();
    EXPECT_EQ(ModuleLog(), "[3] init zubX.\n" + NoDefinitions());
    const int fd = g_link.linkSocket.fd;
    ASSERT_TRUE(IsOpen(fd));
    uint32_t address = 0;
    EXPECT_EQ(BoundPort(fd, &address), first);
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(Watches(fd), 1);
    deinit_zubX();
    EXPECT_EQ(Watches(fd), 0);
}

}  // namespace

// The shared object is unmapped after an unload, so entries still in the
// table then would leak: the unload releases them.
TEST_F(ModuleEntry, UnloadReleasesTheSubagentTable) {
    UseFreePort();
    init_zubX();
    LinkMessage reg{};
    reg.command = REGISTER;
    reg.reg_port = 40000;
    reg.reg_submib = 22;
    AddSubagent(&reg);
    ASSERT_NE(FindSubagent(22), nullptr);
    deinit_zubX();
    EXPECT_EQ(g_link.subagents.first, nullptr);
}
