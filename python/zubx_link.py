"""The former name of zubx.link, for code that puts python/ on its path:
importing it gives the very module zubx.link, private names included."""
import sys

from zubx import link as _module

sys.modules[__name__] = _module
