"""The values a subagent answers with, and the writes it is asked to make.

Value and its helpers (integer, string, ...) build an answer's value by the
RESPONSE's value-type code; WriteValue is a write from the module, which
names no type, read by the type of the object it is for.
"""

import dataclasses
import ipaddress as _ipaddress
import struct

from . import link

INT32_MIN, INT32_MAX, UINT32_MAX = -(1 << 31), (1 << 31) - 1, (1 << 32) - 1
DISPLAY_STRING_MAX = 255  # RFC 2579 DisplayString SIZE (0..255)



def _check_range(what, n, low, high):
    if isinstance(n, bool) or not isinstance(n, int):
        raise TypeError("%s takes an int, not %r" % (what, n))
    if not low <= n <= high:
        raise ValueError("%s of %d outside %d..%d" % (what, n, low, high))
    return n


def _as_bytes(data):
    if isinstance(data, str):
        return data.encode("utf-8")
    return bytes(data)


@dataclasses.dataclass(frozen=True)
class Value:
    """A value to answer with: the RESPONSE's value-type code and, by that
    code, `int_value` (codes 1, 6, 8, 9: signed or unsigned 32-bit) or `data`
    (every other code: at most 256 bytes, handed to snmpd unchanged). The
    helpers below build the usual ones."""
    value_type: int
    int_value: int = 0
    data: bytes = b""

    def __post_init__(self):
        _check_range("value_type", self.value_type, 0, UINT32_MAX)
        _check_range("int_value", self.int_value, INT32_MIN, UINT32_MAX)
        object.__setattr__(self, "data", _as_bytes(self.data))
        if len(self.data) > link.LINK_DATA_MAX:
            raise ValueError("a value holds at most %d bytes, not %d" % (link.LINK_DATA_MAX, len(self.data)))


def integer(n):
    """INTEGER (Integer32)."""
    return Value(link.VT_INTEGER, int_value=_check_range("INTEGER", n, INT32_MIN, INT32_MAX))


def counter(n):
    """Counter32."""
    return Value(link.VT_COUNTER, int_value=_check_range("Counter32", n, 0, UINT32_MAX))


def gauge(n):
    """Gauge32 (also Unsigned32)."""
    return Value(link.VT_GAUGE, int_value=_check_range("Gauge32", n, 0, UINT32_MAX))


def timeticks(n):
    """TimeTicks, in hundredths of a second."""
    return Value(link.VT_TIMETICKS, int_value=_check_range("TimeTicks", n, 0, UINT32_MAX))


def string(text):
    """A DisplayString: text (sent as UTF-8) or bytes, at most 255 bytes."""
    data = _as_bytes(text)
    if len(data) > DISPLAY_STRING_MAX:
        raise ValueError("a DisplayString holds at most %d bytes, not %d" % (DISPLAY_STRING_MAX, len(data)))
    return Value(link.VT_STRING, data=data)


def octets(data):
    """An OCTET STRING of any bytes, at most 256."""
    return Value(link.VT_OCTETS, data=_as_bytes(data))


def ipaddress(address):
    """IpAddress from dotted text ("192.0.2.1") or 4 bytes."""
    if isinstance(address, str):
        data = _ipaddress.IPv4Address(address).packed
    else:
        data = bytes(address)
        if len(data) != 4:
            raise ValueError("an IpAddress is 4 bytes, not %d" % len(data))
    return Value(link.VT_IPADDRESS, data=data)


def object_id(oid):
    """OBJECT IDENTIFIER from dotted text or a sequence of ints, at most 32
    components (the answer carries them in snmpd's own 8-byte form)."""
    return Value(link.VT_OBJECT_ID, data=link.host_oid_value(oid))


class WrongValue(ValueError):
    """A write value that is not of the kind asked for. Raised by the
    WriteValue readers; a handler that lets it out of set() refuses the phase."""


@dataclasses.dataclass(frozen=True)
class WriteValue:
    """A value the module asks to write. It names no type: the module sends
    INTEGER, Counter32, Gauge32 and TimeTicks in `int_value` (with 4 zero
    bytes of data), an OBJECT IDENTIFIER as 32-bit components in `data` and
    anything else as raw bytes in `data`. Read it with the reader for your
    object's type; each raises WrongValue when the value is not of that kind."""
    int_value: int = 0   # signed 32-bit, as received
    data: bytes = b""    # the first data_len bytes

    def unsigned(self):
        n = link.decode_write_integer(self.int_value, self.data)
        if n is None:
            raise WrongValue("not an integer value (data_len %d)" % len(self.data))
        return n

    def integer(self):
        n = self.unsigned()
        return n - (1 << 32) if n > INT32_MAX else n

    def object_id(self):
        comps = link.decode_write_oid(self.int_value, self.data)
        if comps is None:
            raise WrongValue("not an OID value (data_len %d)" % len(self.data))
        return tuple(comps)

    def octets(self):
        if self.int_value != 0:
            raise WrongValue("not a string value (int_value %d)" % self.int_value)
        return self.data

    def text(self, encoding="utf-8"):
        try:
            return self.octets().decode(encoding)
        except UnicodeDecodeError as e:
            raise WrongValue("not %s text: %s" % (encoding, e)) from None

    def ipaddress(self):
        data = self.octets()
        if len(data) != 4:
            raise WrongValue("not an IpAddress value (data_len %d)" % len(data))
        return str(_ipaddress.IPv4Address(data))

    def as_value(self, value_type):
        """This write as a Value of the value-type code `value_type`, to be
        served from then on. Raises WrongValue when it does not fit."""
        if value_type == link.VT_INTEGER:
            return integer(self.integer())
        if value_type == link.VT_INTEGER_DATA:
            # An INTEGER carried in data: 4 bytes, the width the module writes.
            return Value(link.VT_INTEGER_DATA, data=struct.pack("<i", self.integer()))
        if value_type in (link.VT_COUNTER, link.VT_GAUGE, link.VT_TIMETICKS):
            return Value(value_type, int_value=self.unsigned())
        try:
            if value_type == link.VT_OBJECT_ID:
                return object_id(self.object_id())
            if value_type == link.VT_IPADDRESS:
                return ipaddress(self.ipaddress())
            if value_type == link.VT_STRING:
                return string(self.octets())
            if value_type == link.VT_OCTETS:
                return octets(self.octets())
        except WrongValue:
            raise
        except ValueError as e:  # too long for the answer
            raise WrongValue(str(e)) from None
        raise WrongValue("no write value makes value type %d" % value_type)
