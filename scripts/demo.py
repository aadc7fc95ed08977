#!/usr/bin/env python3
"""zubX at work, inside private mount and network namespaces: a private
snmpd with the module and the sample definitions, two reference subagents,
a walk of the enterprise arc and a SET/GET round trip, whose notifications
a snmptrapd with the generated ZUBX-MIB shows by name. With --stay, a shell
next to it. Run through scripts/demo.sh, which builds first."""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import zubx_harness as h  # noqa: E402

AGENT_PORT = 161  # private network namespace: the standard port is free


def say(text=""):
    print(text, flush=True)


def show(result):
    say("\n$ " + " ".join(result.argv))
    sys.stdout.write(result.out + result.err)
    if not result.ok:
        say("(%s exited with %d)" % (os.path.basename(result.argv[0]), result.rc))


def writable_integer(agent):
    """(OID, value) of the first object that a sample definition makes a
    writable INTEGER and that answers a GET with an INTEGER, or None."""
    for oid, word, writable in h.sample_definitions():
        if writable and word.upper() == "INTEGER":
            instance = ".%s.%s.0" % (h.ENTERPRISE, oid)
            for got, kind, value in agent.get(instance).varbinds():
                if got == instance and kind == "INTEGER":
                    return instance, value
    return None


def round_trip(agent):
    """SET a writable sample INTEGER to a new value and GET it back; the
    value is put back afterwards so the sample values stay as shipped."""
    target = writable_integer(agent)
    if target is None:
        say("\n(no writable INTEGER among the sample objects; no SET shown)")
        return True, None
    oid, old = target
    new = str(int(old) + 1)
    set_result = agent.set(oid, "i", new)
    show(set_result)
    get_result = agent.get(oid)
    show(get_result)
    ok = set_result.ok and get_result.values().get(oid) == new
    restored = agent.set(oid, "i", old).ok
    say("(%s put back to %s%s)" % (oid, old, "" if restored else ": FAILED"))
    return ok and restored, oid


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--stay", action="store_true", help="open a shell inside the namespaces before stopping")
    args = parser.parse_args()
    h.enter_namespace()

    if not os.path.exists(h.MODULE):
        say("no module at %s: run scripts/demo.sh (it builds first)" % h.MODULE)
        return 1
    installed = h.install_samples()
    say("==> sample definitions installed: " + (", ".join(installed) or "none found in samples/"))
    if not write_mib():
        return 1
    # The notifications of the SETs below, shown by the names the samples'
    # notifications file gives them.
    trapd = h.Snmptrapd(mibs=("ZUBX-MIB", MIB_DIRS[0][1:]))
    agent = h.Snmpd(port=AGENT_PORT, debug_tokens=None, extra_conf="trap2sink 127.0.0.1:%d public" % trapd.port)
    subagents = []
    ok = True
    try:
        trapd.start()
        agent.start()
        say("==> snmpd (pid %d) serves 127.0.0.1:%d with %s; snmptrapd listens on 127.0.0.1:%d"
            % (agent.pid, agent.port, h.MODULE, trapd.port))
        for i, (submib, values) in enumerate(h.sample_values()[:2]):
            # The samples declare the notification each sends after a SET.
            sub = h.Subagent(submib, h.BASE_PORT + 1 + i, values, name="demo-%d" % submib,
                             extra_args=["--notify-on-commit"])
            subagents.append(sub)
            agent.wait_log(r"zubX: subMIB +%d will be sent on port %d" % (submib, sub.port))
            say("==> subagent %d (pid %d) serves subMIB %d on port %d" % (i + 1, sub.pid, submib, sub.port))
        say("\n==> snmpd log\n" + agent.log())

        walk = agent.walk(h.ENTERPRISE)
        show(walk)
        ok, writable = walk.ok, None
        if subagents:
            set_ok, writable = round_trip(agent)
            ok = ok and set_ok and notifications(trapd)
        ok = subagent_table() and ok
        for sub in subagents:
            lines = sub.output().splitlines()
            say("\n==> subagent %d's log (last %d of %d lines)" % (sub.submib, min(8, len(lines)), len(lines)))
            say("\n".join(lines[-8:]))
        if args.stay:
            stay(agent, subagents, writable)
        agent.assert_serving()
    finally:
        for sub in subagents:
            sub.stop()
        agent.stop()
        trapd.stop()
        say("\n==> stopped snmpd, snmptrapd and %d subagent(s)" % len(subagents))
    return 0 if ok else 1


# The README's command for the subagent table; the demo's snmpd gives the
# community "status" a view of everything, the table included.
TABLE_COMMAND = ["snmptable", "-v2c", "-c", "status", "-m", "+ZUBX-MIB", "-Cb", "-Cw", "100", "localhost",
                 "ZUBX-MIB::zubxSubagentTable"]


# Where the clients find ZUBX-MIB and the base modules it imports (the
# stand-ins, when the system has none), once written.
MIB_DIRS = [None]


def write_mib():
    """Writes ZUBX-MIB with zubx-mib from the installed definitions and
    their notifications file."""
    mib_dir = h.make_dir(h.scratch_path("mibs"))
    MIB_DIRS[0] = "+%s:%s" % (mib_dir, os.path.join(h.SOURCE, "tests", "support", "mibs"))
    made = h.run_client([h.BIN("zubx-mib"), "-o", os.path.join(mib_dir, "ZUBX-MIB")])
    show(made)
    return made.ok


def notifications(trapd):
    """The notifications of the round trip's SETs, as snmptrapd shows them
    with ZUBX-MIB loaded."""
    def named():
        return [line for line in trapd.log().splitlines() if line.startswith("TRAP ") and "Committed" in line]
    try:
        h.wait_until(lambda: len(named()) >= 2, 10, "the round trip's two notifications at snmptrapd")
    except AssertionError as e:
        say("\n(%s)\n%s" % (e, trapd.log()))
        return False
    say("\n==> snmptrapd received (%s)" % trapd.log_path)
    say("\n".join(named()))
    return True


def subagent_table():
    """Shows the module's subagent table through snmptable, as the README
    does, with the ZUBX-MIB that write_mib wrote."""
    env = h.client_env()
    env["MIBDIRS"] = MIB_DIRS[0]
    say("\n$ " + " ".join(TABLE_COMMAND))
    r = subprocess.run(TABLE_COMMAND, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, timeout=60)
    # Without the IETF modules the clients also name every default module
    # they miss: noise, unless the command failed.
    say(r.stdout + (r.stderr if r.returncode else ""))
    return r.returncode == 0


def stay(agent, subagents, writable):
    target = "127.0.0.1:%d" % agent.port
    readable = writable or "%s.22.1.0" % h.ENTERPRISE
    say("""
==> You are in a shell inside the demo's namespaces. Try:
    snmpwalk -v2c -c public -On %(t)s %(e)s
    snmpbulkwalk -v2c -c public -On %(t)s %(e)s
    snmpget -v2c -c public -On %(t)s %(r)s
    snmpset -v2c -c private -On %(t)s %(w)s i 42
    snmptable -v2c -c status -m +ZUBX-MIB -Cb localhost ZUBX-MIB::zubxSubagentTable
    cat %(log)s
    tail -f %(log)s
    kill -HUP %(pid)d          # snmpd reloads the module
Subagent output: %(subs)s
Leave the shell (exit or Ctrl-D) to stop everything.
""" % {"t": target, "e": h.ENTERPRISE, "r": readable, "w": writable or "<writable OID>", "log": agent.log_path, "pid": agent.pid,
       "subs": " ".join(s.log_path for s in subagents) or "(none)"})
    env = h.client_env()
    if MIB_DIRS[0]:
        env["MIBDIRS"] = MIB_DIRS[0]
    env["PS1"] = "zubx-demo# "
    shell = "/bin/bash" if os.path.exists("/bin/bash") else "/bin/sh"
    argv = [shell, "--norc"] if shell.endswith("bash") else [shell]
    if sys.stdin.isatty():
        argv.append("-i")
    os.spawnve(os.P_WAIT, shell, argv, env)


if __name__ == "__main__":
    sys.exit(main())
