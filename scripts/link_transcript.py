#!/usr/bin/env python3
"""Prints, as hex, every datagram the module sends to base-format subagents
during one fixed scripted run (GETs, GETNEXTs, a walk, a bulkwalk, SETs that
succeed and fail), so two builds of the module can be compared byte for byte:

    scripts/link_transcript.py > before.txt   # one build
    scripts/link_transcript.py > after.txt    # the other
    diff before.txt after.txt

Runs inside private namespaces like the end-to-end tests (ZUBX_BUILD_DIR
names the build; default build/). The subagents are scripted Python peers
that speak only the base format."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import zubx_harness as h  # noqa: E402

h.enter_namespace()

ARC = h.ENTERPRISE


def table(submib, count):
    """{OID tuple: int value} of `count` scalars under `submib`, instance .0."""
    return {tuple(h.oid_components(ARC)) + (submib, i, 0): submib * 100 + i
            for i in range(1, count + 1)}


def serve(objects, refuse):
    ordered = sorted(objects)

    def answer(m):
        if m.command != h.REQUEST:
            return None
        oid = tuple(m.oid)
        if m.operation == h.OP_GET:
            if oid in objects:
                return h.response_message(list(oid), h.VT_INTEGER, int_value=objects[oid])
            return h.EMPTY_RESPONSE
        if m.operation == h.OP_GETNEXT:
            for o in ordered:
                if o > oid:
                    return h.response_message(list(o), h.VT_INTEGER, int_value=objects[o])
            return h.EMPTY_RESPONSE
        if oid in refuse:
            return h.EMPTY_RESPONSE
        if m.operation == h.OP_COMMIT and oid in objects:
            objects[oid] = m.int_value
        return h.pack_message(command=h.RESPONSE, oid=list(oid))
    return answer


def main():
    defs = ["x %s.%d INTEGER read-write\n" % (s, i) for s in (22, 23) for i in range(1, 13)]
    h.write_file(h.PRIMARY_MIBDEF, "".join(defs))
    t22, t23 = table(22, 12), table(23, 12)
    refused = {tuple(h.oid_components(ARC)) + (23, 5, 0)}
    with h.Snmpd(debug_tokens=None) as agent, \
            h.ScriptedSubagent(22, serve(t22, set()), port=h.BASE_PORT + 1, name="t22") as s22, \
            h.ScriptedSubagent(23, serve(t23, refused), port=h.BASE_PORT + 2, name="t23") as s23:
        agent.wait_log("subMIB 23 will be sent", timeout=10)
        # Registered before the first request: the cold starts and REGISTERs
        # are not part of the comparison, the requests are.
        del s22.received[:], s23.received[:]
        steps = [
            lambda: agent.get(ARC + ".22.1.0", ARC + ".22.7.0", ARC + ".23.12.0", ARC + ".22.99.0"),
            lambda: agent.getnext(ARC + ".22.3.0", ARC + ".22.12.0", ARC + ".22"),
            lambda: agent.walk(ARC),
            lambda: agent.walk(ARC, bulk=True),
            lambda: agent.walk(ARC + ".23", bulk=True, options=["-Cr5"]),
            lambda: agent.set(ARC + ".22.4.0", "i", "77"),
            lambda: agent.set(ARC + ".23.5.0", "i", "5"),
            lambda: agent.get(ARC + ".22.4.0"),
        ]
        for i, step in enumerate(steps):
            r = step()
            print("# step %d: rc %d, %d varbinds" % (i + 1, r.rc, len(r.varbinds())))
        for sub in (s22, s23):
            for m in sub.received:
                print("%d %s" % (sub.submib, m.raw.hex()))


if __name__ == "__main__":
    main()
