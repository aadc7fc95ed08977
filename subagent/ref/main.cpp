// zubx-subagent: the reference subagent. Serves one subMIB from a values
// file over the zubX link; see `zubx-subagent --help`.
#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "subagent/lib/zubsub_loop.h"
#include "subagent/lib/zubsub_socket.h"
#include "subagent/ref/values_handler.h"

namespace {

// Three refusals, a second apart: a subagent started just before its user
// was added to zubXPeerUsers (and snmpd reloaded) still gets in.
constexpr int REGISTER_TRIES_DEFAULT = 3;

// Plain text, not built from the constants: a changed default or range must be edited here too,
// and in the error texts of main.
const char USAGE[] =
    "usage: zubx-subagent --submib N --values FILE [options]\n"
    "Serves subMIB N (objects under 1.3.6.1.4.1.749.N) from FILE to the zubX module.\n"
    "\n"
    "  --submib N         subMIB served (required)\n"
    "  --values FILE      values file, one object per line: OID TYPE VALUE [rw|ro] (required)\n"
    "  --port P           UDP port to listen on (default: module port + 1, 25376;\n"
    "                     the module sends COLD_START to module port + 1 to + 18)\n"
    "  --name NAME        name sent in REGISTER (default zubx-subagent)\n"
    "  --address A        interface address shared with the module (default 127.0.0.1)\n"
    "  --module-port P    the module's link port (default 25375)\n"
    "  --batch-max N      announce the batch extension with at most N slots per\n"
    "                     datagram, 2 to 128 (default 128)\n"
    "  --no-batch         the base format only: 404-byte datagrams, one question each\n"
    "  --register-tries N give up after N refused REGISTERs in a row, 0 never\n"
    "                     (default 3; the module tells only subagents that ask)\n"
    "  --module-users L   users (names or uids, comma-separated) whose socket at the\n"
    "                     module's address and port may send REQUEST and COLD_START\n"
    "                     (default root,Debian-snmp); anything else is refused\n"
    "  --notify-on-commit announce notifications and send one after each committed SET:\n"
    "                     1.3.6.1.4.1.749.N.0.1 with the object and its new value\n"
    "  --no-status        refuse SETs without an SNMP error status of their own (by\n"
    "                     default a refused value is wrongValue, a ro object notWritable,\n"
    "                     an object not in FILE noCreation)\n"
    "  --silent           register, log requests, never answer them (for tests)\n"
    "  --delay-ms N       answer every request N milliseconds late (for tests)\n"
    "  --version          the version\n"
    "  --help             this text\n"
    "An option's value may also be given as --option=VALUE; each option may be\n"
    "given once.\n"
    "\n"
    "Logs one line per event to standard output, e.g. \"request op=GET oid=1.3.6.1.4.1.749.22.1.0\".\n"
    "SIGTERM or SIGINT sends DISCONNECT and exits 0. When the module refuses the\n"
    "registration --register-tries times in a row, says why on standard error and\n"
    "exits 3.\n";

// The whole text must be one decimal number: from_chars takes no leading space or plus sign, and
// ptr == end turns down "12x". A number too large for long fails through ec. The range is tested
// after *out was written, so "70000" for a port returns false but leaves 70000 behind; callers
// must not use *out after a failure.
bool ParseInt(const char *text, long min, long max, long *out) {
    const char *end = text + strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, *out);
    return ec == std::errc() && ptr == end && *text && *out >= min && *out <= max;
}

// "root,Debian-snmp": no empty item, at least one.
bool ParseUsers(const std::string &text, std::vector<std::string> *users) {
    users->clear();
    // Splits at each comma. "root,1000" gives "root" from 0 to 4, then "1000" from 5 to the end.
    // For "root," the second round starts at the end of the text, finds an empty item and fails.
    // After a failure users may hold the items before it.
    for (size_t start = 0;;) {
        size_t end = text.find(',', start);
        std::string item = text.substr(start, end == std::string::npos ? end : end - start);
        if (item.empty()) return false;
        users->push_back(item);
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Written by length, since a string_view need not end in a zero byte.
void Log(std::string_view line) {
    fwrite(line.data(), 1, line.size(), stdout);
    fputc('\n', stdout);
}

// Returns 2 for main to exit with, which keeps a bad command line apart from 1 for a failed start
// and 3 for a refused registration.
int Usage(const std::string &why) {
    fprintf(stderr, "zubx-subagent: %s\n%s", why.c_str(), USAGE);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    // Line buffering even when stdout is a pipe or a file, so each log line shows up as it is
    // written. It has to come before the first output.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Numbered from 1 to 16, clear of the '?' and ':' that getopt_long returns for errors.
    enum {
        OPT_SUBMIB = 1,
        OPT_VALUES,
        OPT_PORT,
        OPT_NAME,
        OPT_ADDRESS,
        OPT_MODULE_PORT,
        OPT_SILENT,
        OPT_DELAY,
        OPT_BATCH_MAX,
        OPT_NO_BATCH,
        OPT_REGISTER_TRIES,
        OPT_MODULE_USERS,
        OPT_NOTIFY_ON_COMMIT,
        OPT_NO_STATUS,
        OPT_HELP,
        OPT_VERSION
    };
    // The null third field makes getopt_long return the OPT_ value of the row. The row of nulls
    // ends the table and must stay last.
    static const option OPTIONS[] = {
        {"submib", required_argument, nullptr, OPT_SUBMIB},
        {"values", required_argument, nullptr, OPT_VALUES},
        {"port", required_argument, nullptr, OPT_PORT},
        {"name", required_argument, nullptr, OPT_NAME},
        {"address", required_argument, nullptr, OPT_ADDRESS},
        {"module-port", required_argument, nullptr, OPT_MODULE_PORT},
        {"silent", no_argument, nullptr, OPT_SILENT},
        {"delay-ms", required_argument, nullptr, OPT_DELAY},
        {"batch-max", required_argument, nullptr, OPT_BATCH_MAX},
        {"no-batch", no_argument, nullptr, OPT_NO_BATCH},
        {"register-tries", required_argument, nullptr, OPT_REGISTER_TRIES},
        {"module-users", required_argument, nullptr, OPT_MODULE_USERS},
        {"notify-on-commit", no_argument, nullptr, OPT_NOTIFY_ON_COMMIT},
        {"no-status", no_argument, nullptr, OPT_NO_STATUS},
        {"help", no_argument, nullptr, OPT_HELP},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    zubsub::LinkConfig config;
    // Replaces the library's default of 0, which would keep trying for ever.
    config.register_tries = REGISTER_TRIES_DEFAULT;
    // The reference subagent shows the status extension unless told not to.
    config.status_codes = true;
    std::string values;
    // -1 means --port was not given; 0 cannot serve for that, being a valid request for a free
    // port.
    long port = -1, n = 0;
    int opt, index = -1;
    // Holds OPT_ values rather than the words typed, so an abbreviation that getopt_long accepts
    // counts as the same option.
    std::set<int> seen;
    // Silences getopt's own message; the default case below reports the error through Usage
    // instead.
    opterr = 0;
    // getopt_long takes "--opt value" and "--opt=value" alike.
    while ((opt = getopt_long(argc, argv, "", OPTIONS, &index)) != -1) {
        // A second value would silently replace the first: refuse it.
        if (opt != '?' && opt != ':' && !seen.insert(opt).second)
            return Usage(std::string("--") + OPTIONS[index].name + " given twice");
        switch (opt) {
            case OPT_SUBMIB:
                // The bounds given to ParseInt are what make the narrowing cast after it lossless,
                // here and in the cases below.
                if (!ParseInt(optarg, 0, INT32_MAX, &n)) return Usage("--submib needs a number 0 or above");
                config.submib = static_cast<int32_t>(n);
                break;
            case OPT_VALUES:
                values = optarg;
                break;
            case OPT_PORT:
                if (!ParseInt(optarg, 0, 65535, &port)) return Usage("--port needs a number 0 to 65535");
                break;
            case OPT_NAME:
                config.name = optarg;
                break;
            case OPT_ADDRESS:
                config.address = optarg;
                break;
            case OPT_MODULE_PORT:
                if (!ParseInt(optarg, 1, 65535, &n)) return Usage("--module-port needs a number 1 to 65535");
                config.module_port = static_cast<uint16_t>(n);
                break;
            case OPT_SILENT:
                config.silent = true;
                break;
            case OPT_DELAY:
                if (!ParseInt(optarg, 0, 600000, &n)) return Usage("--delay-ms needs a number 0 to 600000");
                config.delay_ms = static_cast<int>(n);
                break;
            case OPT_BATCH_MAX:
                // 0 and 1 are turned down here although LinkConfig takes them as "no batching"; on
                // the command line that is asked for with --no-batch.
                if (!ParseInt(optarg, LINK_BATCH_MIN, LINK_BATCH_MAX, &n))
                    return Usage("--batch-max needs a number 2 to 128");
                config.batch_max = static_cast<uint32_t>(n);
                break;
            case OPT_REGISTER_TRIES:
                if (!ParseInt(optarg, 0, 1000000, &n)) return Usage("--register-tries needs a number 0 or above");
                config.register_tries = static_cast<int>(n);
                break;
            case OPT_NO_BATCH:
                config.batch_max = 0;
                break;
            case OPT_MODULE_USERS:
                // Fills the config directly, replacing the default users rather than adding to
                // them. A list that leaves out root therefore no longer admits root's socket.
                if (!ParseUsers(optarg, &config.module_users))
                    return Usage("--module-users needs user names or uids separated by commas");
                break;
            case OPT_NOTIFY_ON_COMMIT:
                config.notifications = true;
                break;
            case OPT_NO_STATUS:
                config.status_codes = false;
                break;
            case OPT_HELP:
                // Returns from inside the loop, so help and version work without the required
                // options, and whatever follows them is not looked at.
                fputs(USAGE, stdout);
                return 0;
            case OPT_VERSION:
                printf("zubx-subagent %s\n", ZUBX_VERSION);
                return 0;
            // Reached with '?', which covers an unknown option, an ambiguous abbreviation and a
            // missing argument alike.
            default:
                return Usage("unknown option or missing argument");
        }
    }
    if (optind < argc) return Usage("unexpected argument");
    // Checked after the loop because the two may come in either order, and both write batch_max,
    // so the later one would win unnoticed.
    if (seen.count(OPT_BATCH_MAX) && seen.count(OPT_NO_BATCH))
        return Usage("--batch-max and --no-batch exclude each other");
    // ParseInt lets no negative number through, so a negative submib can only be the default of
    // -1: the option was not given.
    if (config.submib < 0) return Usage("--submib is required");
    if (values.empty()) return Usage("--values is required");
    // The module's cold-start range begins right above its own port.
    config.port = static_cast<uint16_t>(port >= 0 ? port : (config.module_port + 1) & 0xFFFF);

    refagent::ValuesFile file;
    std::vector<std::string> problems;
    // Loaded before any socket is opened, so a file that cannot be used ends the program without a
    // REGISTER having been sent. The problems are logged whether or not loading succeeded.
    bool loaded = refagent::LoadValuesFile(values, config.submib, &file, &problems);
    for (const std::string &p : problems) Log(p);
    if (!loaded) return 1;
    // Has to stay ahead of the handler's construction, which moves file away.
    Log("loaded " + std::to_string(file.objects.size()) + " objects from " + values);

    // Installed before RunSubagent, so that from here on SIGTERM and SIGINT raise the stop flag
    // and the loop can still send DISCONNECT. Until this point they simply end the process.
    if (!zubsub::InstallStopSignals()) {
        Log(std::string("sigaction: ") + strerror(errno));
        return 1;
    }
    // Called for every acknowledgement, so each refusal is reported on standard error, not just
    // the last. It must be set before config is handed to RunSubagent.
    config.on_register = [](const zubsub::RegisterOutcome &outcome) {
        if (!outcome.accepted)
            fprintf(stderr, "zubx-subagent: registration refused (%s): %s\n", LinkAckReasonName(outcome.reason),
                    outcome.text.c_str());
    };
    // Gets the same notifications flag that the link announces: Notify fails on a link that did
    // not announce them.
    refagent::ValuesHandler handler(std::move(file), Log, config.submib, config.notifications);
    // Blocks until a stop or a final failure, and its result becomes the exit status. config and
    // handler are passed by reference and live in main until it returns.
    return zubsub::RunSubagent(config, handler, Log);
}
