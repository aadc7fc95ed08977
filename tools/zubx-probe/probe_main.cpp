// zubx-probe: speaks the link protocol straight to a subagent or a module,
// without snmpd, and decodes datagrams with the link protocol library the
// module itself is built on.
#include <cstdio>
#include <string>

#include "tools/zubx-probe/probe_commands.h"
#include "tools/zubx-probe/probe_options.h"

namespace {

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
    "  --version         the version\n"
    "  --help            this text\n"
    "An option's value may also be given as --option=VALUE; each option may be\n"
    "given once; \"--\" ends the options.\n"
    "\n"
    "OIDs are numeric: below the enterprise arc as the definition files give\n"
    "them (22.1.0 is 1.3.6.1.4.1.749.22.1.0), or in full from the arc on; a\n"
    "leading dot gives any OID in full (.1.3.6.1.2.1). Values print as\n"
    "Net-SNMP's tools print them. get, getnext, walk and set fail at once when\n"
    "nothing listens on PORT. Exit status: 0 answered, 1 no answer, empty\n"
    "answer, failed phase or inconsistent datagram, 2 usage error.\n";

}  // namespace

int main(int argc, char **argv) {
    ProbeOptions options;
    std::string problem;
    switch (ParseProbeOptions(argc, argv, &options, &problem)) {
        case PROBE_HELP:
            fputs(HELP, stdout);
            return PROBE_EXIT_OK;
        case PROBE_VERSION:
            printf("zubx-probe %s\n", ZUBX_VERSION);
            return PROBE_EXIT_OK;
        case PROBE_USAGE_ERROR:
            return ProbeUsage(problem);
        case PROBE_RUN:
            break;
    }
    return RunProbeCommand(options);
}
