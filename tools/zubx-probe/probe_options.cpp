// zubx-probe's command line.
#include "tools/zubx-probe/probe_options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "protocol/link_udp.h"

namespace {

// Ties a row of OPTIONS to the code that stores its value. A new option that takes a number needs
// an enumerator, a row and a case in Take.
enum OptionId {
    OPT_HELP,
    OPT_VERSION,
    OPT_TIMEOUT,
    OPT_ADDRESS,
    OPT_FROM_PORT,
    OPT_MODULE_PORT,
    OPT_MAX,
    OPT_COUNT,
    OPT_NAME,
    OPT_PORT,
    OPT_SUBMIB,
    OPT_PID,
    OPT_RUN,
    OPT_BATCH,
    OPT_DATAGRAM,
    OPT_AS_MODULE,
};

// One accepted option. The name includes its dashes, as typed, and low and high are inclusive.
struct OptionRule {
    const char *name;
    OptionId id;
    bool takes_value;
    long low, high;  // the range of a number option
};

// Looked up by name, so the order of rows is free. The ranges also protect the narrowing casts
// made later: --from-port and --module-port end at 65535 because Take stores them in a uint16_t.
// Rows with 0, 0 are flags or text, whose range is not read.
const OptionRule OPTIONS[] = {
    {"--help", OPT_HELP, false, 0, 0},
    {"--version", OPT_VERSION, false, 0, 0},
    {"--timeout-ms", OPT_TIMEOUT, true, 0, 86400000},
    {"--address", OPT_ADDRESS, true, 0, 0},
    {"--from-port", OPT_FROM_PORT, true, 0, 65535},
    {"--module-port", OPT_MODULE_PORT, true, 1, 65535},
    {"--max", OPT_MAX, true, 1, 1000000},
    {"--count", OPT_COUNT, true, 1, 1000000000},
    {"--name", OPT_NAME, true, 0, 0},
    {"--port", OPT_PORT, true, 1, 65535},
    {"--submib", OPT_SUBMIB, true, INT32_MIN, INT32_MAX},
    {"--pid", OPT_PID, true, INT32_MIN, INT32_MAX},
    // Any 32-bit run: what a subagent makes of one below 1 is worth asking.
    {"--run", OPT_RUN, true, INT32_MIN, INT32_MAX},
    {"--batch", OPT_BATCH, true, 0, UINT32_MAX},
    {"--datagram", OPT_DATAGRAM, false, 0, 0},
    {"--as-module", OPT_AS_MODULE, false, 0, 0},
};

// Matches whole names only, so "--time" does not stand for --timeout-ms. The pointer refers to the
// static table and stays valid.
const OptionRule *FindOption(const std::string &name) {
    for (const OptionRule &rule : OPTIONS)
        if (name == rule.name) return &rule;
    return nullptr;
}

// Sets the text and yields the result together, so a caller can refuse in one return statement.
ProbeCommand Refuse(std::string *problem, const std::string &text) {
    *problem = text;
    return PROBE_USAGE_ERROR;
}

// Accepts a decimal number only if it fills the text to its end and lies within low and high;
// otherwise *out stays untouched. "12x" fails because parsing stops at x, and "0x10" fails the
// same way after the 0.
bool ParseNumber(const std::string &text, long low, long high, long *out) {
    if (text.empty()) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char *end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != 0 || value < low || value > high) return false;
    *out = value;
    return true;
}

// Stores one option's value; false with `problem` when it is not one.
bool Take(const OptionRule &rule, const std::string &value, ProbeOptions *o, std::string *problem) {
    // Address and name are text and must be handled before ParseNumber, which would refuse them.
    if (rule.id == OPT_ADDRESS) {
        // The text is replaced only when it parses, so address_text and address keep describing
        // the same address.
        if (LinkParseAddress(value.c_str(), &o->address)) {
            o->address_text = value;
            return true;
        }
        *problem = "not an IPv4 address: " + value;
        return false;
    }
    if (rule.id == OPT_NAME) {
        // Strictly less, which leaves one byte of LINK_NAME_SIZE for the terminating null.
        if (value.size() < static_cast<size_t>(LINK_NAME_SIZE)) {
            o->name = value;
            return true;
        }
        *problem = "--name holds at most " + std::to_string(LINK_NAME_SIZE - 1) + " characters";
        return false;
    }
    long n = 0;
    if (!ParseNumber(value, rule.low, rule.high, &n)) {
        *problem = std::string(rule.name) + " needs a number from " + std::to_string(rule.low) + " to " +
                   std::to_string(rule.high) + ", not '" + value + "'";
        return false;
    }
    // The range check above has passed, so the casts here lose nothing.
    switch (rule.id) {
        case OPT_TIMEOUT:
            o->timeout_ms = n;
            break;
        case OPT_FROM_PORT:
            o->from_port = static_cast<uint16_t>(n);
            break;
        case OPT_MODULE_PORT:
            o->module_port = static_cast<uint16_t>(n);
            break;
        case OPT_MAX:
            o->max = n;
            break;
        case OPT_COUNT:
            o->count = n;
            break;
        case OPT_PORT:
            o->port = n;
            break;
        case OPT_SUBMIB:
            o->submib = n;
            break;
        case OPT_PID:
            o->pid = n;
            break;
        case OPT_RUN:
            o->run = n;
            break;
        case OPT_BATCH:
            o->batch = n;
            break;
        // Flags do not come to Take, and address and name have returned above.
        default:
            break;
    }
    return true;
}

}  // namespace

// Reads arguments from left to right and stops at the first problem, so one message is reported
// per run. Options and words may be mixed in any order.
ProbeCommand ParseProbeOptions(int argc, char **argv, ProbeOptions *options, std::string *problem) {
    // Converts the default address first, so address is filled even without --address.
    LinkParseAddress(options->address_text.c_str(), &options->address);
    std::set<std::string> seen;
    bool options_ended = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-h") arg = "--help";
        // Words may start with one dash: "-5" is a value, "-" standard input.
        if (options_ended || arg.rfind("--", 0) != 0) {
            options->words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            // Every later argument becomes a word, even one that begins with two dashes.
            options_ended = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Splits at the first equals sign only: "--name=a=b" gives the value "a=b". "--name="
        // gives an empty value, which differs from no value and does not consume the next
        // argument.
        size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const OptionRule *rule = FindOption(name);
        if (rule == nullptr) return Refuse(problem, "unknown option " + name);
        // The key is the name without its value, so "--max=5 --max 6" is refused too.
        if (!seen.insert(name).second) return Refuse(problem, name + " given twice");
        if (!rule->takes_value) {
            if (value) return Refuse(problem, name + " takes no value");
            if (rule->id == OPT_DATAGRAM) {
                options->datagram = true;
                continue;
            }
            if (rule->id == OPT_AS_MODULE) {
                options->as_module = true;
                continue;
            }
            // Returns at once: arguments after --help or --version are not checked, while an error
            // before them has already won.
            return rule->id == OPT_HELP ? PROBE_HELP : PROBE_VERSION;
        }
        // "--submib -1": the next argument is the value, whatever it looks like.
        if (!value) {
            if (i + 1 == argc) return Refuse(problem, name + " needs a value");
            // Advancing i keeps the loop from reading the value again as a word or option.
            value = argv[++i];
        }
        if (!Take(*rule, *value, options, problem)) return PROBE_USAGE_ERROR;
    }
    if (options->words.empty()) return Refuse(problem, "no command given");
    // Checked after the loop because --as-module may stand before the command or --from-port.
    if (options->as_module) {
        if (seen.count("--from-port")) return Refuse(problem, "--as-module sends from the module's port: no --from-port");
        const std::string &command = options->words[0];
        // Only what a subagent answers: it takes questions from the module alone.
        if (command != "get" && command != "getnext" && command != "walk" && command != "set")
            return Refuse(problem, "--as-module goes with get, getnext, walk and set");
    }
    return PROBE_RUN;
}

// Returns the status so that main and the command handlers can report and leave in one statement.
int ProbeUsage(const std::string &problem) {
    fprintf(stderr, "zubx-probe: %s\nTry 'zubx-probe --help'.\n", problem.c_str());
    return PROBE_EXIT_USAGE;
}
