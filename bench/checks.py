"""The check made once before timing: every side decodes the workload's
bytes to the same values, and what each side encodes (after decoding, after
construction, copy, deep copy and merge) the other side parses back to the
same message. A failed check stops the benchmark: timings of wrong results
mean nothing."""

from __future__ import annotations

import base64


class CheckFailed(AssertionError):
    pass


def _same_as_protobuf(what: str, ours_message, pb_message) -> None:
    from support.from_protobuf import assert_same
    try:
        assert_same(ours_message, pb_message)
    except AssertionError as e:
        raise CheckFailed(f"{what}: our message differs from the C backend's: {e}") from None


def _parses_to(what: str, pb_cls, data: bytes, expected) -> None:
    try:
        parsed = pb_cls.FromString(data)
    except Exception as e:  # noqa: BLE001 - any failure to parse is the finding
        raise CheckFailed(f"{what}: the C backend cannot parse the bytes: {e!r}") from None
    if parsed != expected:
        raise CheckFailed(f"{what}: the C backend parses the bytes to a different message:\n"
                          f"got:\n{parsed}\nexpected:\n{expected}")


def check_ours_against_upb(workload: str, data: bytes, ours, upb) -> None:
    """`ours` and `upb` are the prepared sides (bench.run.Prepared)."""
    expected = upb.decoded
    _same_as_protobuf(f"{workload}: decode", ours.decoded, expected)
    _parses_to(f"{workload}: encode", upb.cls, ours.cls.to_binary(ours.decoded), expected)
    _same_as_protobuf(f"{workload}: decode of the C backend's encoding",
                      ours.cls.from_binary(expected.SerializeToString()), expected)
    for op, result in upb.results.items():
        if result != expected:
            raise CheckFailed(f"{workload}: {op} on the C backend gives a different message")
    for op, result in ours.results.items():
        _same_as_protobuf(f"{workload}: {op}", result, expected)
        _parses_to(f"{workload}: encode after {op}", upb.cls, result.to_binary(), expected)
    ours.reader(ours.decoded)
    upb.reader(expected)


def encodings_of(prepared) -> dict:
    """The protobuf side's encodings of its decoded message and of each
    operation's result, for the parent to check (the pure-Python peer)."""
    out = {"decode": prepared.decoded.SerializeToString()}
    for op, result in prepared.results.items():
        out[op] = result.SerializeToString()
    return {op: base64.b64encode(b).decode("ascii") for op, b in out.items()}


def check_peer_encodings(workload: str, peer: str, encodings: dict, upb) -> None:
    for op, text in encodings.items():
        _parses_to(f"{workload}: {peer} {op}", upb.cls, base64.b64decode(text), upb.decoded)
