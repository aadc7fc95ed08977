"""zubX for Python: the link codec (zubx.link) and the subagent module
(zubx.subagent), standard library only, Python 3.9 or later.

    from zubx import subagent as zs
"""

__version__ = "1.0.0"
