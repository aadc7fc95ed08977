// zubx-probe: speaks the link protocol straight to a subagent or a module,
// without snmpd, and decodes datagrams with the link protocol library the
// module itself is built on. Here: the help text and the dispatch to the
// command families.
#include <cstdio>
#include <string>

#include "tools/zubx-probe/link_text.h"
#include "tools/zubx-probe/probe_commands.h"
#include "tools/zubx-probe/probe_options.h"

namespace {

const char HELP[] =
    "Usage: zubx-probe [OPTIONS] COMMAND ARGS...\n"
    "Speaks the zubX link protocol (404-byte UDP datagrams) directly.\n"
    "\n"
    "Commands:\n"
    "  get PORT OID...          GET one object from the subagent at PORT; several\n"
    "                           OIDs go as one batch datagram, one slot each\n"
    "  getnext PORT OID...      GETNEXT from OID (several: one batch)\n"
    "  getnext --run R PORT OID...\n"
    "                           GETNEXT_RUN: the R objects after OID, in one slot\n"
    "  walk PORT [OID]          GETNEXT from OID (default 1.3.6.1.4.1.749) until an\n"
    "                           empty answer, an answer outside OID, an answer not\n"
    "                           after the one before, or --max answers\n"
    "  set PORT OID TYPE VALUE  RESERVE1, RESERVE2, ACTION, COMMIT as snmpd runs them\n"
    "                           (FREE after a failed reserve, UNDO after a failed\n"
    "                           action); TYPE as snmpset: i u c t a o s x\n"
    "  listen PORT              decode every datagram that reaches PORT\n"
    "  register --name N --port P --submib S [--pid PID] [--batch N]\n"
    "                           send a REGISTER to the module (default pid: the\n"
    "                           probe's parent process); --batch N announces the\n"
    "                           batch extension with a limit of N slots\n"
    "  disconnect --submib S    send a DISCONNECT to the module\n"
    "  notify --port P --submib S [--name N] OID [OID TYPE VALUE]...\n"
    "                           play a subagent on port P: REGISTER with the\n"
    "                           notification extension (a refusal is named and\n"
    "                           nothing sent), one notification OID (under the\n"
    "                           subMIB S) with a varbind per OID TYPE VALUE, then\n"
    "                           DISCONNECT after --timeout-ms\n"
    "  decode FILE              decode consecutive raw 404-byte datagrams ('-': stdin)\n"
    "  decode --datagram FILE   decode FILE as one datagram, slot by slot\n"
    "\n"
    "Options:\n"
    "  --timeout-ms N    wait at most N ms for each answer (default 1000); for\n"
    "                    listen: stop after N ms without a datagram (default: never)\n"
    "  --address A       interface address of the link (default 127.0.0.1)\n"
    "  --from-port P     send from port P (default: any free port)\n"
    "  --module-port P   the module's link port (default 25375): where register and\n"
    "                    disconnect go, and what --as-module sends from\n"
    "  --as-module       get, getnext, walk, set: send from the module's address and\n"
    "                    port, as snmpd's module does (snmpd must be stopped)\n"
    "  --max N           walk: at most N answers (default 10000)\n"
    "  --count N         listen: stop after N datagrams\n"
    "  --run R           getnext: ask for runs of R objects (GETNEXT_RUN)\n"
    "  --batch N         register: announce batches of at most N slots\n"
    "  --datagram        decode: the file is one datagram\n"
    "  --version         the version\n"
    "  --help            this text\n"
    "An option's value may also be given as --option=VALUE; each option may be\n"
    "given once; \"--\" ends the options.\n"
    "\n"
    "OIDs are numeric: below the enterprise arc as the definition files give\n"
    "them (22.1.0 is 1.3.6.1.4.1.749.22.1.0), or in full from the arc on; a\n"
    "leading dot gives any OID in full (.1.3.6.1.2.1). Values print as\n"
    "Net-SNMP's tools print them. A datagram of two 404-byte slots or more is a\n"
    "batch: listen and decode --datagram show it slot by slot (\"slot 2/3: ...\"),\n"
    "and get and getnext read a batch answer request slot by request slot.\n"
    "get, getnext, walk and set fail at once when nothing listens on PORT.\n"
    "A subagent built on the zubX libraries answers only the module: questions\n"
    "from the module's address and port, from a socket of root or snmpd's user.\n"
    "Anything else it drops, and the probe sees no answer; its socket may be\n"
    "connected to the module's port, and then the probe is told \"Connection\n"
    "refused\" at once. So stop snmpd and use --as-module, as root or snmpd's user.\n"
    "Exit status: 0 answered, 1 no answer, empty answer, failed phase or\n"
    "inconsistent datagram, 2 usage error.\n";

// Picks the handler by exact, case-sensitive comparison, so "Get" counts as unknown. The handler's
// return value becomes the exit status of the process. Options are not tied to commands here: the
// parser accepts most of them with any command, and each handler checks what it needs. Register,
// for example, insists on --name, --port and --submib, and Read refuses --run for get.
int RunProbeCommand(const ProbeOptions &o) {
    // Runs once ahead of the dispatch, so no handler has to call it; --help and --version return
    // from main before reaching it.
    InitValueText();
    // Indexing is valid because ParseProbeOptions returns PROBE_RUN only when words is not empty.
    // words[0] stays in place for the handlers, whose own arguments start at words[1]: in "get
    // 5000 22.1.0" the port is words[1] and the first OID words[2].
    const std::string &command = o.words[0];
    // get and getnext share one handler and differ only in the operation passed. With --run, Read
    // replaces OP_GETNEXT by run requests, so there is no separate command for runs.
    if (command == "get") return probe::Read(o, OP_GET);
    if (command == "getnext") return probe::Read(o, OP_GETNEXT);
    // Walk takes no operation: it always asks GETNEXT, feeding each answer's OID into the next
    // question.
    if (command == "walk") return probe::Walk(o);
    if (command == "set") return probe::Set(o);
    if (command == "listen") return probe::Listen(o);
    if (command == "register") return probe::Register(o);
    if (command == "disconnect") return probe::Disconnect(o);
    if (command == "notify") return probe::Notify(o);
    if (command == "decode") return probe::Decode(o);
    // Reached only after the options parsed without error, so a bad option is reported before a
    // misspelt command. The result is exit status 2, as for other usage errors.
    return ProbeUsage("unknown command '" + command + "'");
}

}  // namespace

// Parsing finishes before any command runs, so a command line that the parser refuses sends
// nothing.
int main(int argc, char **argv) {
    ProbeOptions options;
    std::string problem;
    // problem is filled only along with PROBE_USAGE_ERROR; the other results leave it empty.
    switch (ParseProbeOptions(argc, argv, &options, &problem)) {
        case PROBE_HELP:
            // Requested help goes to stdout with status 0, so it can be piped. ProbeUsage writes
            // to stderr instead and only points to --help.
            fputs(HELP, stdout);
            return PROBE_EXIT_OK;
        case PROBE_VERSION:
            printf("zubx-probe %s\n", ZUBX_VERSION);
            return PROBE_EXIT_OK;
        case PROBE_USAGE_ERROR:
            return ProbeUsage(problem);
        // The only case that leaves the switch; the others have returned, so the dispatch below
        // sees complete options.
        case PROBE_RUN:
            break;
    }
    return RunProbeCommand(options);
}
