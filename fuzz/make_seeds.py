#!/usr/bin/env python3
"""Writes the seed corpora fuzz/corpus/<target>/ from the repository's
fixtures (samples/) and from datagrams of every kind the link carries.
Re-run after the fixtures change; the seeds are kept in the repository.

Datagrams are packed with python/zubx_link.py, the link's Python codec;
byte 1 (padding) steers the dispatch target."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "samples")
sys.path.insert(0, os.path.join(HERE, "..", "python"))
import zubx_link as link  # noqa: E402  (the one Python codec of the link)


def message(command, port=0, operation=0, oid=(), int_value=0, data=b"", value_type=0,
            control=0, oid_len=None, data_len=None):
    return link.pack_message(command=command, port=port, operation=operation, oid=oid[:link.LINK_OID_MAX],
                             int_value=int_value, data=data[:link.LINK_DATA_MAX], value_type=value_type,
                             oid_len=oid_len, data_len=data_len, padding=control)


def register(name, port, submib, pid):
    # Raw: the seeds include a name without its zero byte.
    return link.pack_message(command=link.REGISTER, reg_name=name, reg_port=port, reg_submib=submib, reg_pid=pid)


def disconnect(submib):
    return link.disconnect_message(submib)


BASE = link.ENTERPRISE + (22,)


def dispatch_seeds():
    s = {}
    # control (byte 1): bit 0 exact, bit 1 write relay (action in bits 4-6),
    # bit 2 read-write variable, bit 3 trace on.
    for control, label in ((1, "get"), (0, "getnext"), (0x9, "get-traced"), (0x2, "set-reserve1"),
                           (0x32, "set-commit"), (0x4, "getnext-rw")):
        s["response-int-" + label] = message(8, oid=BASE + (1, 0), int_value=-1, value_type=1,
                                             control=control)
    s["response-string"] = message(8, oid=BASE + (2, 0), data=b"demo system", value_type=2, control=0)
    s["response-oid"] = message(8, oid=BASE + (7, 0), data=struct.pack("<6I", 1, 3, 6, 1, 2, 1),
                                value_type=3, control=1)
    s["response-counter"] = message(8, oid=BASE + (3, 0), int_value=-2, value_type=6, control=9)
    s["response-ipaddress"] = message(8, oid=BASE + (6, 0), data=bytes([127, 0, 0, 1]), value_type=7)
    s["response-timeticks"] = message(8, oid=BASE + (5, 0), int_value=12345, value_type=9)
    s["response-empty"] = message(8, control=1)
    s["response-beyond-variable"] = message(8, oid=BASE + (9, 0), int_value=5, value_type=1, control=1)
    s["response-submib-clamp"] = message(8, oid=(1, 3, 6, 1, 4, 1, 749, 40, 1), int_value=5, value_type=1,
                                         control=1)
    s["response-oid-len-30"] = message(8, oid=BASE + (1,) * 22, value_type=1, control=1)
    s["response-oid-len-huge"] = message(8, oid=BASE + (1, 0), oid_len=0xFFFFFFFF, value_type=1)
    s["response-data-len-huge"] = message(8, oid=BASE + (2, 0), data=b"x" * 256, data_len=0xFFFFFFFF,
                                          value_type=5, control=9)
    s["response-value-type-unknown"] = message(8, oid=BASE + (1, 0), data=b"\x01\x02", value_type=77)
    s["response-short"] = message(8, oid=BASE + (1, 0), int_value=5, value_type=1)[:140]
    s["response-long"] = message(8, oid=BASE + (1, 0), int_value=5, value_type=1) + b"\xff" * 100
    # Values snmpd must never be handed, each for the GET of 749.22.1.0.
    for vt, n in ((4, 41), (4, 256), (0, 3), (10, 8), (4, 4)):
        s["response-int-data-%d-type-%d" % (n, vt)] = message(8, oid=BASE + (1, 0), data=b"\x81" * n,
                                                             value_type=vt, control=1)
    s["response-ipaddress-3"] = message(8, oid=BASE + (1, 0), data=bytes([10, 0, 1]), value_type=7, control=1)
    s["response-oid-host-form"] = message(8, oid=BASE + (1, 0), data=struct.pack("<6Q", 1, 3, 6, 1, 2, 1),
                                          value_type=3, control=1)
    s["response-oid-3.1"] = message(8, oid=BASE + (1, 0), data=struct.pack("<2Q", 3, 1), value_type=3,
                                    control=1)
    s["response-get-other-oid"] = message(8, oid=BASE + (1, 1), int_value=5, value_type=1, control=1)
    s["response-set-other-oid"] = message(8, oid=BASE + (9, 9), value_type=0, control=0x2)
    s["register"] = register("zubx-subagent", 25376, 22, 4242)
    s["register-name-unterminated"] = register("n" * 84, 25376, 22, 4242)
    s["disconnect"] = disconnect(22)
    s["send-trap"] = message(link.SEND_TRAP)
    # The notification extension (the peer announces it): a notification
    # of two varbinds, and one whose varbind value breaks the rules.
    s["notification"] = link.notification_message(BASE + (0, 1), [(BASE + (1, 0), link.VT_INTEGER, 7, b""),
                                                                (BASE + (2, 0), link.VT_STRING, 0, b"up")])
    s["notification-bad-ipaddress"] = link.notification_message(BASE + (0, 2),
                                                                [(BASE + (3, 0), link.VT_IPADDRESS, 0, b"\x7f")])
    # The status extension: RESERVE1 (control 0x2, phase 0) refused with wrongValue.
    s["refusal-wrong-value"] = message(8, int_value=link.WRONG_VALUE, control=0x2)
    s["request-own"] = message(135, port=25376, operation=1, oid=BASE + (1, 0))
    s["cold-start-own"] = message(138, port=25376)
    s["one-byte"] = b"\x08"
    s.update(batch_seeds())
    return s


def batch_seeds():
    """Multi-slot answers for a peer that announced batches (control bit 7;
    bits 4-5 its limit: 2, 4, 8 or 16 slots; bit 6 a GETNEXT request of
    several varbinds instead of a walk's next step, which goes out as a run).
    Only the first slot's byte 1 steers."""
    def slot(oid, value, control=0):
        return message(8, oid=BASE + oid, int_value=value, value_type=1, control=control)

    def slots(control, *rest):
        first, others = rest[0], rest[1:]
        return (first[:1] + bytes([control]) + first[2:]) + b"".join(others)

    empty = link.EMPTY_RESPONSE
    limit4, limit8, limit16 = 0x10, 0x20, 0x30
    get = 0x81 | limit4
    s = {}
    # The GET's three questions: 749.22.1.0, 749.22.2.0, 749.22.1.1.
    s["batch-get"] = slots(get, slot((1, 0), 10), slot((2, 0), 20), slot((1, 1), 11))
    s["batch-get-short"] = slots(get, slot((1, 0), 10), slot((2, 0), 20))
    s["batch-get-partial"] = slots(get, slot((1, 0), 10), slot((2, 0), 20), slot((1, 1), 11)[:150])
    s["batch-get-other-oid"] = slots(get, slot((1, 0), 10), slot((1, 1), 11), slot((2, 0), 20))
    s["batch-get-empty-slot"] = slots(get, slot((1, 0), 10), empty, slot((1, 1), 11))
    s["batch-get-one-slot"] = slots(get | 0x08, slot((1, 0), 10))
    # A walk's next step: a run after 749.22.1.0.
    walk = 0x80 | limit4
    s["batch-run"] = slots(walk, slot((1, 1), 1), slot((1, 2), 2), slot((1, 3), 3), slot((1, 4), 4))
    s["batch-run-ends-empty"] = slots(walk, slot((1, 1), 1), slot((1, 2), 2), empty)
    s["batch-run-not-increasing"] = slots(walk, slot((1, 2), 2), slot((1, 1), 1), slot((1, 3), 3))
    s["batch-run-equal"] = slots(walk, slot((1, 1), 1), slot((1, 1), 1))
    s["batch-run-leaves-variable"] = slots(walk, slot((1, 1), 1), slot((2, 0), 20), slot((3, 0), 30))
    s["batch-run-partial"] = slots(walk, slot((1, 1), 1), slot((1, 2), 2), slot((1, 3), 3)[:200])
    s["batch-run-bad-value"] = slots(walk, slot((1, 1), 1),
                                     message(8, oid=BASE + (1, 2), data=b"\x0a\x00\x01", value_type=7))
    s["batch-run-more-than-limit"] = slots(0x80 | limit8 | 0x08, *[slot((1, i), i) for i in range(1, 7)])
    s["batch-run-limit-16"] = slots(0x80 | limit16, *[slot((1, i), i) for i in range(1, 6)], empty)
    s["batch-run-one-slot"] = slots(walk, slot((1, 1), 1))
    # A GETNEXT request of 749.22.1.0, 749.22.1.7 and 749.22.2.
    several = 0x80 | 0x40 | limit4
    s["batch-getnexts"] = slots(several, slot((1, 1), 1), slot((1, 8), 8), slot((2, 0), 20))
    s["batch-getnexts-limit-2"] = slots(0x80 | 0x40, slot((1, 1), 1), slot((1, 8), 8))
    s["batch-getnexts-empty"] = slots(several, slot((1, 1), 1), empty, empty)
    # The peer leaves during the wait: its DISCONNECT comes before the
    # (empty) answer that the fuzz peer sends after anything but a RESPONSE.
    for control, label in ((get, "get"), (walk, "run"), (several, "getnexts")):
        s["batch-disconnect-during-" + label] = slots(control, link.pack_message(command=link.DISCONNECT,
                                                                                 disc_submib=22))
    return s


def read_sample(name):
    with open(os.path.join(SAMPLES, name), "rb") as f:
        return f.read()


def definition_seeds():
    mibdef = read_sample("zubobjects.mibdef")
    conf = read_sample("zubdemo23.conf")
    s = {
        "samples-mibdef": mibdef,
        "samples-conf": conf,
        # primary \0 catalogue \0 a.mibdef \0 b.conf \0 zubquillobjects.conf
        "tree-samples": b"\0".join([mibdef, b"a.mibdef\nb.conf\nzubquillobjects.conf\nmissing.mibdef\n",
                                    mibdef, conf, b"22.9 INTEGER READWRITE\n"]),
        "tree-no-primary-lines": b"\0".join([b"", b"b.conf\nzubquillobjects.conf\n", b"", conf,
                                             b"24.1 COUNTER READONLY\n"]),
        "edge-lines": (b"x 1.3.6.1.4.1.749.22.1.0 INTEGER read-only\n"
                       b"x 1.3.6.1.4.1.749. INTEGER read-write\n"
                       b"x .22..1. Counter32 READ-WRITE\n"
                       b"x 22.x.1 integer\tread-only\n"
                       b"x 22.-1.99999999999999999999 Gauge read-write\r\n"
                       b"# 22.1.2.3.4.5.6.7.8.9 Timeticks read-only\n"
                       b"   x    22.3    IpAddress     read-write   extra\n"
                       b"no newline 22.4 INTEGER read-only"),
        "long-line": b"x 22." + b"1." * 140 + b"1 INTEGER read-only\n",
    }
    return s


def zubconf_seeds():
    return {
        "both": b"zubXSocketBase 25375\nzubXSocketIf 127.0.0.1\n",
        "comments": b"# settings\n  zubXSocketBase   30000  # base\n\nzubXSocketIf lo\n",
        "bad-values": b"zubXSocketBase 70000\nzubXSocketIf 300.1.2.3\nzubXSocketBase\n",
        "interface-name": b"zubXSocketIf eth0\nzubXSocketBase 0x10\n",
        "two-values": b"zubXSocketBase 1 2\nzubXSocketIf 127.0.0.1 10.0.0.1\n",
    }


def main():
    for target, seeds in (("dispatch", dispatch_seeds()), ("definitions", definition_seeds()),
                          ("zubconf", zubconf_seeds())):
        d = os.path.join(HERE, "corpus", target)
        os.makedirs(d, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        print("%s: %d seeds" % (target, len(seeds)))


if __name__ == "__main__":
    main()
