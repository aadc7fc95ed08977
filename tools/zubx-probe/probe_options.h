// zubx-probe's command line: "--opt value" and "--opt=value" alike, each
// option at most once, every value checked here, so the commands get typed
// fields and only their own words to read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/link_message.h"

// Exit statuses: 0 answered, 1 no answer / empty answer / failed phase /
// inconsistent datagram, 2 the command line itself is wrong.
constexpr int PROBE_EXIT_OK = 0;
constexpr int PROBE_EXIT_FAILED = 1;
constexpr int PROBE_EXIT_USAGE = 2;

struct ProbeOptions {
    std::vector<std::string> words;  // the command and its arguments
    std::string address_text = LINK_DEFAULT_ADDRESS;
    uint32_t address = 0;            // network order, from address_text
    std::optional<long> timeout_ms;  // absent: 1000 ms per answer; listen: no end
    uint16_t from_port = 0;          // 0: any free port
    bool as_module = false;          // send from the module's address and port
    uint16_t module_port = LINK_DEFAULT_BASE_PORT;
    long max = 10000;                 // walk: answers at most
    std::optional<long> count;        // listen: datagrams at most
    std::optional<std::string> name;  // register
    std::optional<long> port, submib, pid;
    std::optional<long> run;    // getnext: OP_GETNEXT_RUN of this many objects
    std::optional<long> batch;  // register: announce the batch extension, this limit
    bool datagram = false;      // decode: the file is one datagram of slots
};

enum ProbeCommand { PROBE_RUN, PROBE_HELP, PROBE_VERSION, PROBE_USAGE_ERROR };

// Fills `options`; on PROBE_USAGE_ERROR `problem` names the argument.
ProbeCommand ParseProbeOptions(int argc, char **argv, ProbeOptions *options, std::string *problem);

// Prints "zubx-probe: PROBLEM" and the hint to --help; returns PROBE_EXIT_USAGE.
int ProbeUsage(const std::string &problem);
