"""The former name of zubx.subagent, for code that puts python/ on its path:
importing it gives the very module zubx.subagent, private names included."""
import sys

from zubx import subagent as _module

sys.modules[__name__] = _module
