"""What a subagent serves: the Handler a subagent writer overrides, the
write phases it is called with, and DictHandler, objects from a dict.
"""

import bisect
import enum

from . import link
from .values import Value, WrongValue


class Phase(enum.Enum):
    """The write phases, by the link's operation codes. The host agent runs
    RESERVE1, RESERVE2, ACTION, COMMIT for a SET that succeeds; FREE after a
    refused RESERVE1/RESERVE2, UNDO after a refused ACTION."""
    RESERVE1 = link.OP_RESERVE1
    RESERVE2 = link.OP_RESERVE2
    ACTION = link.OP_ACTION
    COMMIT = link.OP_COMMIT
    FREE = link.OP_FREE
    UNDO = link.OP_UNDO
    OTHER = link.OP_SET_OTHER


RESERVE1, RESERVE2, ACTION, COMMIT = Phase.RESERVE1, Phase.RESERVE2, Phase.ACTION, Phase.COMMIT
FREE, UNDO, OTHER = Phase.FREE, Phase.UNDO, Phase.OTHER


def phase_of_operation(operation):
    """The phase of a write operation code; any code but the six phases'
    (OP_SET_OTHER included) is OTHER."""
    try:
        return Phase(operation)
    except ValueError:
        return Phase.OTHER


class Refuse(Exception):
    """Raised from set(): refuses the phase with an SNMP error status for the
    manager (WRONG_VALUE, NOT_WRITABLE, ... : zubx_link.REFUSAL_STATUS_NAMES).
    The status travels for RESERVE1 and RESERVE2, and only when the Subagent
    announced the status extension (status_codes=True); otherwise it is a
    plain refusal."""

    def __init__(self, status, why=""):
        if status not in link.REFUSAL_STATUS_NAMES:
            raise ValueError("%r is no status a refusal may give" % (status,))
        super().__init__(why or link.REFUSAL_STATUS_NAMES[status])
        self.status = status


# An OID as the log lines show it.
def _dotted(oid):
    return ".".join(str(c) for c in oid)


class Handler:
    """What a subagent serves. Override what you need; the defaults serve
    nothing and refuse every write."""

    def get(self, oid):
        """Exact read: the Value at `oid`, or None for no such object."""
        return None

    def get_next(self, oid):
        """(next OID, Value) of the first object strictly after `oid`, or
        None past the last object."""
        return None

    def set(self, phase, oid, value):
        """One write phase (a Phase) for `oid` with `value` (a WriteValue):
        True accepts, False (or a WrongValue raised) refuses. A refusal makes
        the module answer the manager with an SNMP error, except in FREE,
        where the module ignores it; raise Refuse(status) to name that error
        for a RESERVE1 or RESERVE2."""
        return False

    def cold_start(self):
        """The module (re)started; the subagent registers again right after."""


class DictHandler(Handler):
    """Objects from a dict {OID below the subMIB: Value}, the OID as dotted
    text ("1.0") or a tuple. The OIDs in `writable` take SETs of a value of
    their current type: RESERVE1 checks the value, ACTION applies it and
    keeps the old one, COMMIT forgets the old one, UNDO puts it back, FREE
    drops what is pending. A refused RESERVE1 names the manager's error
    (raises Refuse): noCreation for no such object, notWritable for one not
    in `writable`, wrongValue for a value its type cannot take. `log`, when
    given, gets a line per refusal."""

    def __init__(self, submib, objects, writable=(), log=None):
        base = link.ENTERPRISE + (submib,)

        def full(below):
            return base + tuple(link.oid_components(below))

        self.values = {}
        for below, value in objects.items():
            if not isinstance(value, Value):
                raise TypeError("the value of %s is %r, not a Value" % (below, value))
            self.values[full(below)] = value
        self.writable = set()
        for below in writable:
            if full(below) not in self.values:
                raise ValueError("writable %s is not among the objects" % below)
            self.writable.add(full(below))
        self._order = sorted(self.values)  # SETs change values, never the set of objects
        self._pending = {}  # oid -> [value to write, value ACTION replaced or None]
        self._log = log

    def get(self, oid):
        return self.values.get(oid)

    def get_next(self, oid):
        at = bisect.bisect_right(self._order, oid)
        if at == len(self._order):
            return None
        found = self._order[at]
        return found, self.values[found]

    def _refuse(self, phase, oid, why, status=None):
        """Logs the refusal; with a status raises Refuse, else returns False."""
        if self._log:
            self._log("refused %s oid=%s: %s" % (phase.name, _dotted(oid), why))
        if status is not None:
            raise Refuse(status, why)
        return False

    def set(self, phase, oid, value):
        pending = self._pending.get(oid)
        if phase is RESERVE1:
            if oid not in self.values:
                return self._refuse(phase, oid, "no such object", link.NO_CREATION)
            if oid not in self.writable:
                return self._refuse(phase, oid, "read-only", link.NOT_WRITABLE)
            try:
                new = value.as_value(self.values[oid].value_type)
            except WrongValue as e:
                return self._refuse(phase, oid, str(e), link.WRONG_VALUE)
            self._pending[oid] = [new, None]
            return True
        if phase is RESERVE2:
            return pending is not None or self._refuse(phase, oid, "nothing reserved")
        if phase is ACTION:
            if pending is None:
                return self._refuse(phase, oid, "nothing reserved")
            if pending[1] is None:
                pending[1] = self.values[oid]
            self.values[oid] = pending[0]
            return True
        if phase is COMMIT:
            if pending is None or pending[1] is None:
                return self._refuse(phase, oid, "nothing applied")
            del self._pending[oid]
            return True
        if phase in (FREE, UNDO):
            # The host agent sends these for every varbind of a failed SET,
            # also those never reserved here: nothing pending, nothing to do.
            if pending is not None:
                if pending[1] is not None:
                    self.values[oid] = pending[1]
                del self._pending[oid]
            return True
        return self._refuse(phase, oid, "unknown write phase")
