"""Filled `protobuf` messages of any message type, drawn at random.

Everything here reads nothing but `protobuf` descriptors, so it serves the schemas the
tests make and the real schemas that ship with the `protobuf` package alike. There are
two ways of filling a message:

- `pb_messages` (a hypothesis strategy, so that failures shrink) and `random_pb_message`
  (from a `random.Random`, for seeds and for schemas too large for hypothesis to draw)
  make the same walk: at most one member of each oneof, no submessages below
  `max_depth`, up to `max_items` entries in each list and map.
- `fill_randomly` decides every field on its own (the members of a oneof too, so the last
  one set wins), leaves the submessages below depth 3 empty but present, and favours the
  values at the edges of each integer type.
"""

from __future__ import annotations

import math
import struct

from google.protobuf.descriptor import FieldDescriptor as _FD

from support.from_protobuf import is_map, is_repeated, is_required, synthetic_oneof_members

__all__ = ["INT_RANGES", "RandomChooser", "fill_randomly", "pb_messages", "random_float",
           "random_int", "random_pb_message", "random_scalar", "scalar_values"]

INT_RANGES = {
    _FD.TYPE_INT64: (-(1 << 63), (1 << 63) - 1), _FD.TYPE_SFIXED64: (-(1 << 63), (1 << 63) - 1),
    _FD.TYPE_SINT64: (-(1 << 63), (1 << 63) - 1),
    _FD.TYPE_UINT64: (0, (1 << 64) - 1), _FD.TYPE_FIXED64: (0, (1 << 64) - 1),
    _FD.TYPE_INT32: (-(1 << 31), (1 << 31) - 1), _FD.TYPE_SFIXED32: (-(1 << 31), (1 << 31) - 1),
    _FD.TYPE_SINT32: (-(1 << 31), (1 << 31) - 1),
    _FD.TYPE_UINT32: (0, (1 << 32) - 1), _FD.TYPE_FIXED32: (0, (1 << 32) - 1),
}


def _as_float32(value: float) -> float:
    return struct.unpack("<f", struct.pack("<f", value))[0]


# --- one member of each oneof, down to a depth --------------------------------

_FLOAT_EDGES = (0.0, -0.0, 1.5, -2.25, float("inf"), float("-inf"), float("nan"), 1e-45, 3.4e38,
                5e-324, 1.7976931348623157e308, 0.1)


def scalar_values(type_):
    from hypothesis import strategies as st

    if type_ in INT_RANGES:
        lo, hi = INT_RANGES[type_]
        return st.one_of(st.sampled_from(_int_edges(lo, hi)), st.integers(lo, hi))
    if type_ == _FD.TYPE_DOUBLE:
        return st.floats(allow_nan=True, allow_infinity=True)
    if type_ == _FD.TYPE_FLOAT:
        return st.floats(width=32, allow_nan=True, allow_infinity=True)
    if type_ == _FD.TYPE_BOOL:
        return st.booleans()
    if type_ == _FD.TYPE_STRING:
        return st.text(st.characters(blacklist_categories=("Cs",)), max_size=12)
    if type_ == _FD.TYPE_BYTES:
        return st.binary(max_size=12)
    raise ValueError(f"no scalar type {type_}")


def _int_edges(lo, hi):
    return sorted({lo, hi, 0, 1, -1 if lo < 0 else 2, 127, 128, 300, hi // 2, lo // 2})


class _HypothesisChooser:
    """Choices for `_fill`, drawn by hypothesis (so that failures shrink)."""

    def __init__(self, draw):
        from hypothesis import strategies as st

        self._draw, self._st = draw, st

    def boolean(self):
        return self._draw(self._st.booleans())

    def count(self, most):
        return self._draw(self._st.integers(0, most))

    def choice(self, options):
        return self._draw(self._st.sampled_from(options))

    def scalar(self, type_):
        return self._draw(scalar_values(type_))

    def enum(self, enum_desc):
        known = self._st.sampled_from([v.number for v in enum_desc.values])
        if not enum_desc.is_closed:
            known = self._st.one_of(known, self._st.integers(-(1 << 31), (1 << 31) - 1))
        return self._draw(known)


class RandomChooser:
    """The same choices from a `random.Random`. `density` is the chance that an
    optional field is set or a list or map is non-empty."""

    def __init__(self, rng, density: float = 0.5):
        self.rng, self.density = rng, density

    def boolean(self):
        return self.rng.random() < self.density

    def count(self, most):
        return self.rng.randint(1, most) if most and self.rng.random() < self.density else 0

    def choice(self, options):
        return self.rng.choice(list(options))

    def scalar(self, type_):
        r = self.rng
        if type_ in INT_RANGES:
            lo, hi = INT_RANGES[type_]
            return r.choice(_int_edges(lo, hi)) if r.random() < 0.4 else r.randint(lo, hi)
        if type_ == _FD.TYPE_DOUBLE:
            return r.choice(_FLOAT_EDGES) if r.random() < 0.5 else r.uniform(-1e6, 1e6)
        if type_ == _FD.TYPE_FLOAT:
            v = r.choice(_FLOAT_EDGES) if r.random() < 0.5 else r.uniform(-1e6, 1e6)
            if not math.isfinite(v):
                return v
            return _as_float32(v) if abs(v) <= 3.4e38 else 0.5
        if type_ == _FD.TYPE_BOOL:
            return r.random() < 0.5
        if type_ == _FD.TYPE_STRING:
            return "".join(r.choice("az\u00e9\u4e2d\U0001f600") for _ in range(r.randint(0, 6)))
        if type_ == _FD.TYPE_BYTES:
            return bytes(r.randrange(256) for _ in range(r.randint(0, 6)))
        raise ValueError(f"no scalar type {type_}")

    def enum(self, enum_desc):
        if not enum_desc.is_closed and self.rng.random() < 0.2:
            return self.rng.randint(-(1 << 31), (1 << 31) - 1)
        return self.rng.choice([v.number for v in enum_desc.values])


def pb_messages(descriptor, pb_classes, *, max_depth: int = 3, max_items: int = 3):
    """A strategy of filled `protobuf` messages of the type `descriptor`."""
    from hypothesis import strategies as st

    @st.composite
    def build(draw):
        msg = pb_classes[descriptor.full_name]()
        _fill(_HypothesisChooser(draw), msg, descriptor, pb_classes, 0, max_depth, max_items)
        return msg

    return build()


def random_pb_message(descriptor, pb_classes, rng, *, max_depth: int = 3, max_items: int = 3,
                      density: float = 0.5):
    msg = pb_classes[descriptor.full_name]()
    _fill(RandomChooser(rng, density), msg, descriptor, pb_classes, 0, max_depth, max_items)
    return msg


def _element(c, f, pb_classes, depth, max_depth, max_items):
    if f.message_type is not None:
        sub = pb_classes[f.message_type.full_name]()
        _fill(c, sub, f.message_type, pb_classes, depth + 1, max_depth, max_items)
        return sub
    if f.enum_type is not None:
        return c.enum(f.enum_type)
    return c.scalar(f.type)


def _fill(c, msg, d, pb_classes, depth, max_depth, max_items):
    deep = depth >= max_depth
    chosen_oneof = {}
    for o in d.oneofs:
        if len(o.fields) == 1 and o.fields[0].name in synthetic_oneof_members(d):
            continue
        members = [f for f in o.fields if not (deep and f.message_type is not None)]
        chosen_oneof[o.full_name] = c.choice([None] + members) if members else None
    for f in d.fields:
        one = f.containing_oneof
        if one is not None and one.full_name in chosen_oneof:
            if chosen_oneof[one.full_name] is not f:
                continue
        elif is_map(f):
            key_f, value_f = f.message_type.fields_by_number[1], f.message_type.fields_by_number[2]
            if deep and value_f.message_type is not None:
                continue
            container = getattr(msg, f.name)
            for _ in range(c.count(max_items)):
                k = c.scalar(key_f.type)
                v = _element(c, value_f, pb_classes, depth, max_depth, max_items)
                if value_f.message_type is not None:
                    container[k].CopyFrom(v)
                else:
                    container[k] = v
            continue
        elif is_repeated(f):
            if deep and f.message_type is not None:
                continue
            container = getattr(msg, f.name)
            for _ in range(c.count(max_items)):
                v = _element(c, f, pb_classes, depth, max_depth, max_items)
                if f.message_type is not None:
                    container.add().CopyFrom(v)
                else:
                    container.append(v)
            continue
        elif not is_required(f):
            if deep and f.message_type is not None:
                continue
            if not c.boolean():
                continue
        if f.message_type is not None:
            v = _element(c, f, pb_classes, depth, max_depth, max_items)
            getattr(msg, f.name).CopyFrom(v)
        else:
            setattr(msg, f.name, _element(c, f, pb_classes, depth, max_depth, max_items))


# --- every field on its own, edge values favoured ---------------------------------

def random_int(rng, lo, hi):
    pick = rng.random()
    if pick < 0.2:
        return rng.choice([lo, hi, 0, 1, max(lo, -1)])
    if pick < 0.6:
        return max(lo, min(hi, rng.randint(-300, 300)))
    return rng.randint(lo, hi)


def random_float(rng, single):
    special = [0.0, -0.0, float("inf"), float("-inf"), 1.5, 1e-40, 3.4028234663852886e38]
    value = rng.choice(special) if rng.random() < 0.3 else rng.uniform(-1e6, 1e6)
    if single:
        value = _as_float32(value)
    return value


def random_scalar(rng, fd):
    t = fd.type
    if t in INT_RANGES:
        return random_int(rng, *INT_RANGES[t])
    if t in (_FD.TYPE_DOUBLE, _FD.TYPE_FLOAT):
        return random_float(rng, t == _FD.TYPE_FLOAT)
    if t == _FD.TYPE_BOOL:
        return rng.random() < 0.5
    if t == _FD.TYPE_STRING:
        return "".join(rng.choice("ab\u00e9\u20ac\U0001f600") for _ in range(rng.randint(0, 6 if rng.random() < 0.9 else 200)))
    if t == _FD.TYPE_BYTES:
        return bytes(rng.randrange(256) for _ in range(rng.randint(0, 8 if rng.random() < 0.9 else 300)))
    if t == _FD.TYPE_ENUM:
        return rng.choice(fd.enum_type.values).number
    raise AssertionError(f"no generator for {fd.full_name}")


def fill_randomly(rng, message, depth=0, map_entries=1):
    """Sets fields of `message` (a `protobuf` message) and returns it; maps get up to
    `map_entries` entries."""
    desc = message.DESCRIPTOR
    for fd in desc.fields:
        if is_required(fd):
            pass
        elif rng.random() < 0.4:
            continue
        if is_map(fd):
            key_fd, value_fd = fd.message_type.fields_by_number[1], fd.message_type.fields_by_number[2]
            container = getattr(message, fd.name)
            for _ in range(rng.randint(0, map_entries)):
                key = random_scalar(rng, key_fd)
                if value_fd.message_type is not None:
                    if depth < 3:
                        fill_randomly(rng, container[key], depth + 1, map_entries)
                    else:
                        container[key].SetInParent()
                else:
                    container[key] = random_scalar(rng, value_fd)
        elif is_repeated(fd):
            container = getattr(message, fd.name)
            for _ in range(rng.randint(0, 5)):
                if fd.message_type is not None:
                    item = container.add()
                    if depth < 3:
                        fill_randomly(rng, item, depth + 1, map_entries)
                else:
                    container.append(random_scalar(rng, fd))
        elif fd.message_type is not None:
            if depth < 3:
                fill_randomly(rng, getattr(message, fd.name), depth + 1, map_entries)
            getattr(message, fd.name).SetInParent()
        else:
            setattr(message, fd.name, random_scalar(rng, fd))
    return message
