"""The Encoder's state layout, written out in Python for the tests."""
import struct


def u64(v):
    return struct.pack("<Q", v)


def text(t):
    raw = t.encode() if isinstance(t, str) else t
    return u64(len(raw)) + raw


def pairs(entries):
    """A map's entries in order: a dict, or a list of pairs whose keys may repeat."""
    return entries.items() if isinstance(entries, dict) else entries


def make_state(columns, encoders, decoders, member=0):
    """A state holding a record, its map entries in the order given."""
    out = b"\x01" + u64(len(columns)) + b"".join(u64(c) for c in columns)
    out += u64(len(encoders))
    for column, entries in pairs(encoders):
        entries = list(pairs(entries))
        out += u64(column) + u64(len(entries))
        for t, code in entries:
            out += text(t) + (b"\x00" if code is None else b"\x01" + u64(code))
    out += u64(len(decoders))
    for column, entries in pairs(decoders):
        entries = list(pairs(entries))
        out += u64(column) + u64(len(entries))
        for code, t in entries:
            out += u64(code) + text(t)
    return out + struct.pack("<I", member)


def parse_state(b):
    """The record as (columns, encoders, decoders) or None, and the member
    index; maps as dicts, the last entry of a key winning."""
    at = 0

    def take(n):
        nonlocal at
        assert at + n <= len(b), "state too short"
        at += n
        return b[at - n:at]

    def number():
        return struct.unpack("<Q", take(8))[0]

    def string():
        return take(number()).decode()

    record = None
    if take(1) == b"\x01":
        columns = [number() for _ in range(number())]
        encoders = {}
        for _ in range(number()):
            column, entries = number(), {}
            for _ in range(number()):
                key = string()
                entries[key] = number() if take(1) == b"\x01" else None
            encoders[column] = entries
        decoders = {}
        for _ in range(number()):
            column, entries = number(), {}
            for _ in range(number()):
                code = number()
                entries[code] = string()
            decoders[column] = entries
        record = (columns, encoders, decoders)
    member = struct.unpack("<I", take(4))[0]
    assert at == len(b), "a written state has no trailing bytes"
    return record, member
