"""What must hold for any input to the decoder: the fuzzer's target, also run by the tests.

`check(data)` decodes arbitrary bytes with a rich schema (every scalar type, open and
closed enums, nested and recursive messages, groups, packed and expanded lists, maps
with every key type, oneofs, the three presence kinds, field numbers beyond the dense
presence range) and raises `AssertionError` or lets an unexpected exception through
when something is wrong:

- decoding gives a message or one of the decoding errors, with one of their texts;
- ignoring unknown fields changes nothing about whether and how decoding fails;
- `_merge_from_binary` into a new instance gives what `from_binary` gives;
- a decoded message always encodes (unless a required field is missing), and
  decode-encode-decode is stable;
- decoding into a filled message fails exactly as decoding into an empty one.

The first byte of the input chooses the variant; the rest is the wire input.
"""

from __future__ import annotations

import copy
import random
import re

from hardening import _schemas as S
from support.random_messages import random_pb_message

DECODE_TEXTS = re.compile(
    r"invalid varint"
    r"|unexpected end of buffer: needed \d+ bytes but only \d+ available"
    r"|invalid field number: 0"
    r"|invalid wire type: [67]"
    r"|exceeded maximum recursion depth 100 while parsing message"
    r"|exceeded maximum recursion depth 100 while skipping field \d+"
    r"|Unexpected end group tag for field \d+"
    r"|Unterminated group in unknown field"
    r"|unterminated group"
    r"|mismatched group end tag: expected \d+, got \d+")

REQUIRED_TEXT = re.compile(r"cannot encode \w+ to binary: required field not set")

REQUIRED_NUMBERS = {f.number for m in S.RICH.messages for f in m.fields if f.presence == "required"}


class Schema:
    """The classes the target decodes with, made once."""

    def __init__(self):
        full = S.load(S.RICH)
        lean = S.load(S.RICH.without_fields(REQUIRED_NUMBERS))
        self.rich = full.ours[f"{full.package}.Rich"]
        self.lean = lean.ours[f"{lean.package}.Rich"]
        self.leaf = lean.ours[f"{lean.package}.Leaf"]
        self.full_loaded, self.lean_loaded = full, lean
        rng = random.Random(7)
        root = lean.file.message_types_by_name["Rich"]
        self.filled = [
            self.lean.from_binary(random_pb_message(root, lean.pb, rng, max_depth=2, max_items=2,
                                                    density=d).SerializeToString())
            for d in (0.1, 0.3)]


_schema = None


def schema() -> Schema:
    global _schema
    if _schema is None:
        _schema = Schema()
    return _schema


def _decode(cls, data, ignore):
    try:
        return cls.from_binary(data, ignore_unknown_fields=ignore), None
    except (ValueError, RecursionError) as exc:
        _check_error(exc)
        return None, exc


def _check_error(exc):
    if isinstance(exc, UnicodeDecodeError):
        return
    if type(exc) not in (ValueError, RecursionError) or not DECODE_TEXTS.fullmatch(str(exc)):
        raise AssertionError(f"unexpected decoding error {exc!r}") from exc
    if isinstance(exc, RecursionError) != str(exc).startswith("exceeded maximum recursion"):
        raise AssertionError(f"wrong class for {exc!r}") from exc


def _same_failure(a, b, what):
    if (a is None) != (b is None):
        raise AssertionError(f"{what}: {a!r} versus {b!r}")
    if a is not None and (type(a), str(a)) != (type(b), str(b)):
        raise AssertionError(f"{what}: {a!r} versus {b!r}")


def _round_trip(cls, message):
    """Encoding a decoded message and decoding it again loses nothing: after two
    rounds (map entries come out in the reverse of the dict's order) the bytes repeat."""
    out = message.to_binary()
    again = cls.from_binary(out)
    if cls.from_binary(again.to_binary()).to_binary() != out:
        raise AssertionError("decode-encode-decode is not stable")
    if cls.from_binary(message.to_binary(write_unknown_fields=False)).to_binary() != \
            cls.from_binary(out, ignore_unknown_fields=True).to_binary():
        raise AssertionError("known fields differ once unknown fields are dropped")
    return out


def check(data: bytes) -> None:
    if not data:
        return
    sc = schema()
    mode, body = data[0], data[1:]
    cls = sc.leaf if mode & 1 else sc.lean
    payload = bytearray(body) if mode & 2 else bytes(body)

    message, error = _decode(cls, payload, False)
    ignored, ignored_error = _decode(cls, payload, True)
    _same_failure(error, ignored_error, "ignoring unknown fields changed the outcome")

    fresh = cls()
    try:
        fresh._merge_from_binary(payload, False)
        merge_error = None
    except (ValueError, RecursionError) as exc:
        _check_error(exc)
        merge_error = exc
    _same_failure(error, merge_error, "_merge_from_binary differs from from_binary")

    # The schema with required fields decodes alike and may refuse to encode.
    strict, strict_error = _decode(sc.rich if not mode & 1 else sc.leaf, payload, False)
    _same_failure(error, strict_error, "required fields changed decoding")
    if strict is not None:
        try:
            strict.to_binary()
        except ValueError as exc:
            if not REQUIRED_TEXT.fullmatch(str(exc)):
                raise

    if error is None:
        # Decoded from the same bytes, their maps have one order, so equal messages
        # encode to equal bytes.
        if fresh.to_binary() != message.to_binary():
            raise AssertionError("_merge_from_binary into a new instance differs from from_binary")
        if ignored.to_binary() != message.to_binary(write_unknown_fields=False):
            raise AssertionError("ignoring unknown fields changed the known fields")
        if ignored._unknown_fields is not None:
            raise AssertionError("unknown fields were kept although ignored")
        _round_trip(cls, message)
        if copy.deepcopy(message).to_binary() != message.to_binary():
            raise AssertionError("a deep copy encodes differently")

    if mode & 4 and cls is sc.lean:
        target = copy.deepcopy(sc.filled[(mode >> 3) & 1])
        try:
            target._merge_from_binary(payload, bool(mode & 16))
            into_error = None
        except (ValueError, RecursionError) as exc:
            _check_error(exc)
            into_error = exc
        _same_failure(error, into_error, "decoding into a filled message failed differently")
        if into_error is None:
            _round_trip(cls, target)
