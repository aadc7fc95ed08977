"""zubX for Python: the link codec (zubx.link) and the subagent module
(zubx.subagent), standard library only, Python 3.9 or later. zubx.subagent
holds the loop and gives every name a subagent needs; the rest lives in
zubx.values, zubx.handler, zubx.answer and zubx.socket_diag.

    from zubx import subagent as zs
"""

__version__ = "1.0.0"
