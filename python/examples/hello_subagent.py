"""Four scalars under subMIB 30 (or argv[1]) on port 25378 (or argv[2]); 2.0 is writable."""
import os, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # from a source tree
from zubx import subagent as zs

args = sys.argv[1:] or ["30"]
if len(args) > 2 or not all(a.isdigit() for a in args):
    sys.exit("usage: hello_subagent.py [SUBMIB [PORT]]")
submib, port = int(args[0]), int(args[1]) if len(args) > 1 else zs.BASE_PORT + 3
objects = {"1.0": zs.string("hello from Python"), "2.0": zs.integer(42),
           "3.0": zs.counter(7), "4.0": zs.ipaddress("192.0.2.1")}
sys.exit(zs.serve(zs.DictHandler(submib, objects, writable={"2.0"}), submib, port, name="hello-python"))
