#!/usr/bin/env python3
"""zubX benchmark: the module against the floor, AgentX and pass_persist.

Everything runs in one go inside the private mount and network namespaces
of the end-to-end harness (tests/e2e/zubx_harness: lo only, tmpfs over /opt
and /var/log so the module's fixed definition path can be written). For
each N, one private snmpd per path serves N INTEGER objects:

  floor              in-process old-API module of our own (bench/floor)
  zubX               the module, relaying to the reference subagent (base format)
  zubX-batch         the module, relaying to the reference subagent with batching on
  zubX-echo          the module, relaying to a subagent of no cost (bench/echo_subagent)
  AgentX             Net-SNMP AgentX subagent, one handler over the range (bench/agentx)
  AgentX-per-object  the same subagent, one registration per object
  pass_persist       a persistent Python script (bench/pass_persist)

and the paths are measured interleaved, round after round, with the bare
404-byte UDP round trip measured in every round beside them: GETs, GET
PDUs of 50 varbinds, walks and bulkwalks, and for every path through the
module the REQUEST datagrams its subagent received per returned varbind.
Figures are medians over rounds; results go to bench/results.md,
bench/results.json and bench/walk_time.png (bench/profile.md with
--profile).

This file is the entry (options, the choice of paths, the order of the
steps); runner.py brings the paths up and measures them, profiling.py is
the --profile step, report.py makes the figures and writes the results.

usage: run.py --build DIR [--objects 100,1000,4096] [--rounds 5] [--quick]
              [--paths floor,zubX,...] [--variant MODULE] [--profile] [--out DIR]
"""
import argparse
import json
import os
import sys

import delegation
import profiling
import report
import runner
from runner import ALL_PATHS, HERE, VARIANT


def choose_paths(args, batch):
    """The paths to measure, in path order, and the notes to print and keep."""
    notes = []
    if args.paths:
        wanted = [p.strip() for p in args.paths.split(",") if p.strip()]
        unknown = [p for p in wanted if p not in ALL_PATHS]
        if unknown:
            sys.exit("unknown path(s) %s; the paths are %s" % (", ".join(unknown), ", ".join(ALL_PATHS)))
    else:
        wanted = list(ALL_PATHS)
    if "zubX-batch" in wanted and not batch:
        notes.append("zubX-batch skipped: zubx-subagent --help offers no --no-batch, so the reference subagent "
                     "has no batch mode yet; zubX runs it as it is.")
        print(notes[-1], flush=True)
    paths = [p for p in ALL_PATHS if p in wanted and (p != "zubX-batch" or batch)]
    if args.variant:
        paths.insert(paths.index("zubX-echo") + 1 if "zubX-echo" in paths else len(paths), VARIANT)
    if not paths:
        sys.exit("no path to measure")
    return paths, notes


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--objects", default="100,1000,4096")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="one round at N=100 (smoke test)")
    ap.add_argument("--out", default=HERE)
    ap.add_argument("--paths", metavar="P,P,...",
                    help="paths to measure (default: all available): " + ", ".join(ALL_PATHS))
    ap.add_argument("--variant", metavar="MODULE",
                    help="also measure this build of libzubX64.so.1 (path variant-echo, echo subagent)")
    ap.add_argument("--profile", action="store_true",
                    help="instead of the benchmark, profile GETs of the floor and of the paths through the "
                         "module (bench/profile.md)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out)
    runner.import_harness(build)
    runner.h.enter_namespace()  # re-executes this script in private namespaces; returns inside them
    batch = runner.batch_option(build)
    paths, notes = choose_paths(args, batch)
    ns = [100] if args.quick else [int(x) for x in args.objects.split(",")]
    rounds = 1 if args.quick else args.rounds
    bench = runner.Bench(build, paths, batch, os.path.abspath(args.variant) if args.variant else None)
    if args.profile:
        profiling.profile(bench, ns[0], os.path.join(out, "profile.md"))
        return
    results = bench.measure(ns, rounds)
    summary = report.summarise(results)
    env = report.environment(paths, notes)
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump({"environment": env, "rounds": rounds, "raw": results, "summary": summary}, f,
                  indent=1)
    report.write_markdown(os.path.join(out, "results.md"), summary, env, rounds)
    report.plot(os.path.join(out, "walk_time.png"), summary, paths)
    # The slow-subagent scenario beside AgentX (bench/delegation.py), in the
    # same report; a smoke run leaves it out.
    if not args.quick and "zubX" in paths and "AgentX" in paths:
        tables = delegation.report(runner.h, build, os.path.abspath(args.variant) if args.variant else None,
                                   count=100)
        with open(os.path.join(out, "results.md"), "a") as f:
            f.write("\n## A slow subagent and everyone else\n\n" + delegation.__doc__.split("\n\n")[1] +
                    "\n\n" + tables)
    print(open(os.path.join(out, "results.md")).read())


if __name__ == "__main__":
    main()
