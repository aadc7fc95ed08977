// zubx-probe: speaks the link protocol straight to a subagent or a module,
// without snmpd, and decodes datagrams with the module's own LinkMessage.
// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "link/protocol/link_message.h"
#include "tools/zubx-probe/link_client.h"
#include "tools/zubx-probe/link_text.h"

namespace {

constexpr uint16_t DEFAULT_MODULE_PORT = 25375;
constexpr long DEFAULT_TIMEOUT_MS = 1000;
constexpr long DEFAULT_WALK_MAX = 10000;
const char *const DEFAULT_ADDRESS = "127.0.0.1";
const uint32_t ENTERPRISE_ARC[] = {1, 3, 6, 1, 4, 1, 749};

// Exit statuses: 0 answered, 1 no answer / empty answer / failed phase /
// inconsistent datagram, 2 the command line itself is wrong.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

const char HELP[] =
    "Usage: zubx-probe [OPTIONS] COMMAND ARGS...\n"
    "Speaks the zubX link protocol (404-byte UDP datagrams) directly.\n"
    "\n"
    "Commands:\n"
    "  get PORT OID             GET one object from the subagent at PORT\n"
    "  getnext PORT OID         GETNEXT from OID\n"
    "  walk PORT [OID]          GETNEXT from OID (default 1.3.6.1.4.1.749) until an\n"
    "                           empty answer, an answer outside OID, an answer not\n"
    "                           after the one before, or --max answers\n"
    "  set PORT OID TYPE VALUE  RESERVE1, RESERVE2, ACTION, COMMIT as snmpd runs them\n"
    "                           (FREE after a failed reserve, UNDO after a failed\n"
    "                           action); TYPE as snmpset: i u c t a o s x\n"
    "  listen PORT              decode every datagram that reaches PORT\n"
    "  register --name N --port P --submib S [--pid PID]\n"
    "                           send a REGISTER to the module (default pid: the\n"
    "                           probe's parent process)\n"
    "  disconnect --submib S    send a DISCONNECT to the module\n"
    "  decode FILE              decode consecutive raw 404-byte datagrams ('-': stdin)\n"
    "\n"
    "Options:\n"
    "  --timeout-ms N    wait at most N ms for each answer (default 1000); for\n"
    "                    listen: stop after N ms without a datagram (default: never)\n"
    "  --address A       interface address of the link (default 127.0.0.1)\n"
    "  --from-port P     send from port P (default: any free port)\n"
    "  --module-port P   the module's link port for register/disconnect (default 25375)\n"
    "  --max N           walk: at most N answers (default 10000)\n"
    "  --count N         listen: stop after N datagrams\n"
    "  --help            this text\n"
    "\n"
    "OIDs are numeric and full, e.g. 1.3.6.1.4.1.749.22.1.0. Values print as\n"
    "Net-SNMP's tools print them. Exit status: 0 answered, 1 no answer, empty\n"
    "answer, failed phase or inconsistent datagram, 2 usage error.\n";

struct Options {
    std::map<std::string, std::string> values;  // "--name" -> text
    std::vector<std::string> words;             // command and its arguments
    long timeout_ms = DEFAULT_TIMEOUT_MS;
    std::string address = DEFAULT_ADDRESS;
    uint16_t from_port = 0;
};

const char *const VALUE_OPTIONS[] = {"--timeout-ms", "--address", "--from-port", "--module-port", "--max",
                                     "--count",      "--name",    "--port",      "--submib",      "--pid"};

int Usage(const std::string &problem) {
    fprintf(stderr, "zubx-probe: %s\nTry 'zubx-probe --help'.\n", problem.c_str());
    return EXIT_USAGE;
}

bool ParseNumber(const std::string &text, long low, long high, long *out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != 0 || value < low || value > high) return false;
    *out = value;
    return true;
}

// Numeric OID, optional leading dot, 1 to 30 components of 32 bits each.
bool ParseLinkOid(const std::string &text, uint32_t *oid, uint32_t *count) {
    const char *p = text.c_str();
    if (*p == '.') p++;
    *count = 0;
    while (*p) {
        if (*count == LINK_OID_MAX || *p < '0' || *p > '9') return false;
        errno = 0;
        char *end = nullptr;
        unsigned long long value = strtoull(p, &end, 10);
        if (errno != 0 || value > UINT32_MAX || (*end != '.' && *end != 0)) return false;
        oid[(*count)++] = static_cast<uint32_t>(value);
        p = *end == '.' ? end + 1 : end;
        if (*end == '.' && *p == 0) return false;
    }
    return *count > 0;
}

// A long option's value, range-checked; absent options keep `*out`.
bool NumberOption(const Options &opts, const char *name, long low, long high, long *out, int *status) {
    auto it = opts.values.find(name);
    if (it == opts.values.end()) return true;
    if (ParseNumber(it->second, low, high, out)) return true;
    *status = Usage(std::string(name) + " needs a number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + it->second + "'");
    return false;
}

bool PortArgument(const std::string &text, uint16_t *port, int *status) {
    long value = 0;
    if (ParseNumber(text, 1, 65535, &value)) {
        *port = static_cast<uint16_t>(value);
        return true;
    }
    *status = Usage("not a UDP port: '" + text + "'");
    return false;
}

bool OidArgument(const std::string &text, uint32_t *oid, uint32_t *count, int *status) {
    if (ParseLinkOid(text, oid, count)) return true;
    *status = Usage("not a numeric OID of 1 to 30 components of 32 bits: '" + text + "'");
    return false;
}

void Warn(const std::vector<std::string> &problems) {
    for (const auto &problem : problems) fprintf(stderr, "zubx-probe: warning: %s\n", problem.c_str());
}

long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Sends `request` and waits for the first RESPONSE. Anything else that
// arrives meanwhile is reported and passed over (snmpd would take it as the
// answer; a probe is more useful showing it). 1 answered, 0 not, -1 error.
int Exchange(LinkClient &link, const Options &opts, uint16_t port, const LinkMessage &request,
             LinkMessage *response, bool value_read = true) {
    std::string error;
    if (!link.Send(port, request, &error)) {
        fprintf(stderr, "zubx-probe: %s\n", error.c_str());
        return -1;
    }
    long deadline = NowMs() + opts.timeout_ms;
    for (;;) {
        size_t length = 0;
        long left = deadline - NowMs();
        int got = link.Receive(left > 0 ? static_cast<int>(left) : 0, response, &length, &error);
        if (got < 0) fprintf(stderr, "zubx-probe: %s\n", error.c_str());
        if (got <= 0) break;
        std::vector<std::string> problems = CheckMessage(*response, length, value_read);
        if (response->command == RESPONSE) {
            Warn(problems);
            return 1;
        }
        fprintf(stderr, "zubx-probe: passed over while waiting: %s\n",
                DescribeMessage(*response, &problems).c_str());
        Warn(problems);
    }
    fprintf(stderr, "zubx-probe: no answer from %s:%u within %ld ms\n", opts.address.c_str(), port,
            opts.timeout_ms);
    return 0;
}

LinkMessage Request(uint16_t port, int32_t operation, const uint32_t *oid, uint32_t count) {
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.command = REQUEST;
    msg.port = port;
    msg.operation = operation;
    memcpy(msg.oid, oid, count * sizeof oid[0]);
    msg.oid_len = count;
    return msg;
}

bool OpenLink(LinkClient &link, const Options &opts, uint16_t port) {
    std::string error;
    if (link.Open(opts.address, port, &error)) return true;
    fprintf(stderr, "zubx-probe: %s\n", error.c_str());
    return false;
}

int Read(const Options &opts, int32_t operation) {
    int status = EXIT_USAGE;
    uint16_t port = 0;
    uint32_t oid[LINK_OID_MAX];
    uint32_t count = 0;
    if (opts.words.size() != 3) return Usage(opts.words[0] + " needs PORT OID");
    if (!PortArgument(opts.words[1], &port, &status) || !OidArgument(opts.words[2], oid, &count, &status))
        return status;
    LinkClient link;
    if (!OpenLink(link, opts, opts.from_port)) return EXIT_FAILED;
    LinkMessage answer;
    if (Exchange(link, opts, port, Request(port, operation, oid, count), &answer) != 1) return EXIT_FAILED;
    if (answer.oid[0] == 0) {
        printf("%s = (empty answer: no object)\n", LinkOidText(oid, count).c_str());
        return EXIT_FAILED;
    }
    std::vector<std::string> problems;
    printf("%s\n", VarbindText(answer, &problems).c_str());
    Warn(problems);
    return EXIT_OK;
}

int CompareLinkOids(const uint32_t *a, uint32_t a_len, const uint32_t *b, uint32_t b_len) {
    for (uint32_t i = 0; i < a_len && i < b_len; i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return a_len == b_len ? 0 : (a_len < b_len ? -1 : 1);
}

int Walk(const Options &opts) {
    int status = EXIT_USAGE;
    uint16_t port = 0;
    uint32_t start[LINK_OID_MAX];
    uint32_t start_len = sizeof ENTERPRISE_ARC / sizeof ENTERPRISE_ARC[0];
    memcpy(start, ENTERPRISE_ARC, sizeof ENTERPRISE_ARC);
    long max = DEFAULT_WALK_MAX;
    if (opts.words.size() < 2 || opts.words.size() > 3) return Usage("walk needs PORT [OID]");
    if (!PortArgument(opts.words[1], &port, &status) ||
        (opts.words.size() == 3 && !OidArgument(opts.words[2], start, &start_len, &status)) ||
        !NumberOption(opts, "--max", 1, 1000000, &max, &status))
        return status;
    LinkClient link;
    if (!OpenLink(link, opts, opts.from_port)) return EXIT_FAILED;
    uint32_t current[LINK_OID_MAX];
    uint32_t current_len = start_len;
    memcpy(current, start, sizeof current);
    for (long answers = 0; answers < max; answers++) {
        LinkMessage answer;
        if (Exchange(link, opts, port, Request(port, OP_GETNEXT, current, current_len), &answer) != 1)
            return EXIT_FAILED;
        uint32_t answer_len = answer.oid_len < LINK_OID_MAX ? answer.oid_len : LINK_OID_MAX;
        bool inside =
            answer_len >= start_len && CompareLinkOids(answer.oid, start_len, start, start_len) == 0;
        if (answer.oid[0] == 0 || !inside) {
            if (answers == 0)
                fprintf(stderr, "zubx-probe: no object under %s\n", LinkOidText(start, start_len).c_str());
            return EXIT_OK;
        }
        if (CompareLinkOids(answer.oid, answer_len, current, current_len) <= 0) {
            fprintf(stderr, "zubx-probe: OID not increasing: %s >= %s\n",
                    LinkOidText(current, current_len).c_str(), LinkOidText(answer.oid, answer_len).c_str());
            return EXIT_FAILED;
        }
        std::vector<std::string> problems;
        printf("%s\n", VarbindText(answer, &problems).c_str());
        fflush(stdout);
        Warn(problems);
        memcpy(current, answer.oid, sizeof current);
        current_len = answer_len;
    }
    fprintf(stderr, "zubx-probe: stopped after %ld answers (--max)\n", max);
    return EXIT_FAILED;
}

// The value of a write REQUEST, from Net-SNMP's own parse of TYPE VALUE (the
// parse snmpset makes), laid out as the write relay lays it out.
bool SetValue(LinkMessage *msg, const netsnmp_variable_list *var, std::string *problem) {
    switch (var->type) {
        case ASN_INTEGER:
        case ASN_COUNTER:
        case ASN_GAUGE:
        case ASN_TIMETICKS:
            msg->int_value = static_cast<int32_t>(*var->val.integer);
            msg->data_len = 4;
            return true;
        case ASN_OBJECT_ID: {
            size_t count = var->val_len / sizeof(oid);
            if (count > LINK_DATA_MAX / 4) {
                *problem = "an OID value holds at most 64 components on the link";
                return false;
            }
            for (size_t i = 0; i < count; i++) {
                if (var->val.objid[i] > UINT32_MAX) {
                    *problem = "OID value component above 32 bits";
                    return false;
                }
                uint32_t component = static_cast<uint32_t>(var->val.objid[i]);
                memcpy(msg->data + 4 * i, &component, 4);
            }
            msg->data_len = static_cast<uint32_t>(4 * count);
            return true;
        }
        default:
            if (var->val_len > LINK_DATA_MAX) {
                *problem = "value of " + std::to_string(var->val_len) + " bytes: at most 256 fit";
                return false;
            }
            memcpy(msg->data, var->val.string, var->val_len);
            msg->data_len = static_cast<uint32_t>(var->val_len);
            return true;
    }
}

const char *StatusName(int status) {
    switch (status) {
        case 0:
            return "noError";
        case 2:
            return "noSuchName";
        case 13:
            return "resourceUnavailable";
        case 14:
            return "commitFailed";
        case 15:
            return "undoFailed";
    }
    return "genErr";
}

// One phase: the status snmpd's write relay would return (RFC 3416 numbering).
int Phase(LinkClient &link, const Options &opts, uint16_t port, LinkMessage request, int32_t operation,
          int empty_status) {
    request.operation = operation;
    LinkMessage answer;
    int got = Exchange(link, opts, port, request, &answer, false);
    int status = got != 1 ? 2 : (answer.oid[0] != 0 ? 0 : empty_status);
    printf("%s: %s%s\n", OperationName(operation), StatusName(status),
           got == 1 && answer.oid[0] == 0 ? " (empty answer)" : (got != 1 ? " (no answer)" : ""));
    fflush(stdout);
    return status;
}

int Set(const Options &opts) {
    int status = EXIT_USAGE;
    uint16_t port = 0;
    uint32_t link_oid[LINK_OID_MAX];
    uint32_t count = 0;
    if (opts.words.size() != 5) return Usage("set needs PORT OID TYPE VALUE");
    if (!PortArgument(opts.words[1], &port, &status) ||
        !OidArgument(opts.words[2], link_oid, &count, &status))
        return status;
    const std::string &type = opts.words[3];
    if (type.size() != 1 || !strchr("iuctaosx", type[0]))
        return Usage("TYPE is one of i u c t a o s x, not '" + type + "'");
    oid name[LINK_OID_MAX];
    for (uint32_t i = 0; i < count; i++) name[i] = link_oid[i];
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_SET);
    if (snmp_add_var(pdu, name, count, type[0], opts.words[4].c_str()) != 0) {
        snmp_free_pdu(pdu);
        return Usage("'" + opts.words[4] + "' is not a value of type " + type);
    }
    LinkMessage request = Request(port, OP_RESERVE1, link_oid, count);
    std::string problem;
    bool fits = SetValue(&request, pdu->variables, &problem);
    char shown[4096];
    if (snprint_variable(shown, sizeof shown, name, count, pdu->variables) < 0) shown[0] = 0;
    snmp_free_pdu(pdu);
    if (!fits) return Usage(problem);

    LinkClient link;
    if (!OpenLink(link, opts, opts.from_port)) return EXIT_FAILED;
    // The phases and their follow-ups as snmpd runs them for one varbind.
    if (Phase(link, opts, port, request, OP_RESERVE1, 13) != 0 ||
        Phase(link, opts, port, request, OP_RESERVE2, 13) != 0) {
        Phase(link, opts, port, request, OP_FREE, 0);
        return EXIT_FAILED;
    }
    if (Phase(link, opts, port, request, OP_ACTION, 13) != 0) {
        Phase(link, opts, port, request, OP_UNDO, 15);
        return EXIT_FAILED;
    }
    if (Phase(link, opts, port, request, OP_COMMIT, 14) != 0) return EXIT_FAILED;
    // Net-SNMP prints names with a leading dot; the probe's names have none.
    printf("%s\n", shown[0] == '.' ? shown + 1 : shown);
    return EXIT_OK;
}

// Prints one datagram and its problems; returns whether it had any.
bool PrintDatagram(const std::string &prefix, const LinkMessage &msg, size_t length) {
    std::vector<std::string> problems = CheckMessage(msg, length);
    printf("%s%s\n", prefix.c_str(), DescribeMessage(msg, &problems).c_str());
    for (const auto &problem : problems) printf("  warning: %s\n", problem.c_str());
    fflush(stdout);
    return !problems.empty();
}

int Listen(const Options &opts) {
    int status = EXIT_USAGE;
    uint16_t port = 0;
    long limit = -1;
    long idle_ms = -1;
    if (opts.words.size() != 2) return Usage("listen needs PORT");
    if (!PortArgument(opts.words[1], &port, &status) ||
        !NumberOption(opts, "--count", 1, 1000000000, &limit, &status) ||
        !NumberOption(opts, "--timeout-ms", 0, 86400000, &idle_ms, &status))
        return status;
    LinkClient link;
    if (!OpenLink(link, opts, port)) return EXIT_FAILED;
    fprintf(stderr, "zubx-probe: listening on %s:%u\n", opts.address.c_str(), port);
    bool inconsistent = false;
    for (long seen = 0; limit < 0 || seen < limit; seen++) {
        LinkMessage msg;
        size_t length = 0;
        std::string error;
        std::string sender;
        int got = link.Receive(static_cast<int>(idle_ms), &msg, &length, &error, &sender);
        if (got < 0) fprintf(stderr, "zubx-probe: %s\n", error.c_str());
        if (got <= 0) return got < 0 ? EXIT_FAILED : (inconsistent ? EXIT_FAILED : EXIT_OK);
        inconsistent |= PrintDatagram("from " + sender + ": ", msg, length);
    }
    return inconsistent ? EXIT_FAILED : EXIT_OK;
}

int Decode(const Options &opts) {
    if (opts.words.size() != 2) return Usage("decode needs FILE");
    const std::string &path = opts.words[1];
    FILE *file = path == "-" ? stdin : fopen(path.c_str(), "rb");
    if (!file) {
        fprintf(stderr, "zubx-probe: %s: %s\n", path.c_str(), strerror(errno));
        return EXIT_FAILED;
    }
    bool inconsistent = false;
    long records = 0;
    for (;; records++) {
        LinkMessage msg;
        memset(&msg, 0, sizeof msg);
        size_t length = fread(&msg, 1, sizeof msg, file);
        if (length == 0) break;
        char prefix[64];
        snprintf(prefix, sizeof prefix, "record %ld (offset %ld): ", records + 1,
                 records * static_cast<long>(sizeof msg));
        inconsistent |= PrintDatagram(prefix, msg, length);
        if (length < sizeof msg) {
            records++;
            break;
        }
    }
    if (file != stdin) fclose(file);
    if (records == 0) {
        fprintf(stderr, "zubx-probe: %s holds no datagram\n", path.c_str());
        return EXIT_FAILED;
    }
    return inconsistent ? EXIT_FAILED : EXIT_OK;
}

int SendToModule(const Options &opts, const LinkMessage &msg) {
    long module_port = DEFAULT_MODULE_PORT;
    int status = EXIT_USAGE;
    if (!NumberOption(opts, "--module-port", 1, 65535, &module_port, &status)) return status;
    LinkClient link;
    std::string error;
    if (!OpenLink(link, opts, opts.from_port)) return EXIT_FAILED;
    if (!link.Send(static_cast<uint16_t>(module_port), msg, &error)) {
        fprintf(stderr, "zubx-probe: %s\n", error.c_str());
        return EXIT_FAILED;
    }
    std::vector<std::string> problems;
    printf("sent %s to %s:%ld\n", DescribeMessage(msg, &problems).c_str(), opts.address.c_str(), module_port);
    return EXIT_OK;
}

bool RequiredNumber(const Options &opts, const char *name, long low, long high, long *out, int *status) {
    if (opts.values.count(name)) return NumberOption(opts, name, low, high, out, status);
    *status = Usage(opts.words[0] + " needs " + name);
    return false;
}

int Register(const Options &opts) {
    int status = EXIT_USAGE;
    long port = 0, submib = 0, pid = getppid();
    if (opts.words.size() != 1) return Usage("register takes options only");
    auto name = opts.values.find("--name");
    if (name == opts.values.end()) return Usage("register needs --name");
    if (name->second.size() >= static_cast<size_t>(LINK_NAME_SIZE))
        return Usage("--name holds at most 83 characters");
    if (!RequiredNumber(opts, "--port", 1, 65535, &port, &status) ||
        !RequiredNumber(opts, "--submib", INT32_MIN, INT32_MAX, &submib, &status) ||
        !NumberOption(opts, "--pid", INT32_MIN, INT32_MAX, &pid, &status))
        return status;
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.command = REGISTER;
    memcpy(msg.reg_name, name->second.data(), name->second.size());
    msg.reg_port = static_cast<int32_t>(port);
    msg.reg_submib = static_cast<int32_t>(submib);
    msg.reg_pid = static_cast<int32_t>(pid);
    return SendToModule(opts, msg);
}

int Disconnect(const Options &opts) {
    int status = EXIT_USAGE;
    long submib = 0;
    if (opts.words.size() != 1) return Usage("disconnect takes options only");
    if (!RequiredNumber(opts, "--submib", INT32_MIN, INT32_MAX, &submib, &status)) return status;
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.command = DISCONNECT;
    msg.disc_submib = static_cast<int32_t>(submib);
    return SendToModule(opts, msg);
}

}  // namespace

int main(int argc, char **argv) {
    Options opts;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(HELP, stdout);
            return EXIT_OK;
        }
        if (arg.rfind("--", 0) != 0) {
            opts.words.push_back(arg);
            continue;
        }
        bool known = false;
        for (const char *name : VALUE_OPTIONS) known |= arg == name;
        if (!known) return Usage("unknown option " + arg);
        if (i + 1 == argc) return Usage(arg + " needs a value");
        opts.values[arg] = argv[++i];
    }
    if (opts.words.empty()) return Usage("no command given");
    int status = EXIT_USAGE;
    long from_port = 0;
    if (!NumberOption(opts, "--timeout-ms", 0, 86400000, &opts.timeout_ms, &status) ||
        !NumberOption(opts, "--from-port", 0, 65535, &from_port, &status))
        return status;
    opts.from_port = static_cast<uint16_t>(from_port);
    if (opts.values.count("--address")) opts.address = opts.values["--address"];
    InitValueText();

    const std::string &command = opts.words[0];
    if (command == "get") return Read(opts, OP_GET);
    if (command == "getnext") return Read(opts, OP_GETNEXT);
    if (command == "walk") return Walk(opts);
    if (command == "set") return Set(opts);
    if (command == "listen") return Listen(opts);
    if (command == "register") return Register(opts);
    if (command == "disconnect") return Disconnect(opts);
    if (command == "decode") return Decode(opts);
    return Usage("unknown command '" + command + "'");
}
