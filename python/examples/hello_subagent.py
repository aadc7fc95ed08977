"""Four scalars under subMIB 30 (or argv[1]) on port 25376 (or argv[2]); 2.0 is writable."""
import os, sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import zubx_subagent as zs

submib = int(sys.argv[1]) if len(sys.argv) > 1 else 30
port = int(sys.argv[2]) if len(sys.argv) > 2 else zs.BASE_PORT + 1
objects = {"1.0": zs.string("hello from Python"), "2.0": zs.integer(42),
           "3.0": zs.counter(7), "4.0": zs.ipaddress("192.0.2.1")}
sys.exit(zs.serve(zs.DictHandler(submib, objects, writable={"2.0"}), submib, port, name="hello-python"))
