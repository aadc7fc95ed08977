#!/usr/bin/env python3
"""The pass_persist comparison: a persistent script serving N INTEGER scalars
<base>.<i>.0, i = 1..N, over snmpd's pass_persist protocol (PING/PONG, then
get/getnext/set, one item per line).

snmpd.conf: pass_persist .1.3.6.1.4.1.99997.22 /usr/bin/python3 pass_persist.py N
"""
import bisect
import sys

BASE = (1, 3, 6, 1, 4, 1, 99997, 22)
VALUE = 5


def parse(text):
    try:
        return tuple(int(p) for p in text.strip().strip(".").split(".") if p)
    except ValueError:
        return ()


def dotted(oid):
    return "." + ".".join(str(c) for c in oid)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    objects = [BASE + (i, 0) for i in range(1, count + 1)]
    known = frozenset(objects)
    out = sys.stdout
    for line in sys.stdin:
        command = line.strip()
        if command == "PING":
            out.write("PONG\n")
        elif command in ("get", "getnext"):
            oid = parse(sys.stdin.readline())
            if command == "get":
                found = oid if oid in known else None
            else:
                i = bisect.bisect_right(objects, oid)
                found = objects[i] if i < len(objects) else None
            if found is None:
                out.write("NONE\n")
            else:
                out.write("%s\ninteger\n%d\n" % (dotted(found), VALUE))
        elif command == "set":
            sys.stdin.readline()
            sys.stdin.readline()
            out.write("not-writable\n")
        elif command == "":
            break
        else:
            out.write("NONE\n")
        out.flush()


if __name__ == "__main__":
    main()
