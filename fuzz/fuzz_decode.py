"""libFuzzer harness (atheris) over `from_binary` and `_merge_from_binary`.

Run it through fuzz/run.sh, which builds the extension with AddressSanitizer and
UndefinedBehaviorSanitizer and preloads the sanitizer runtime. Every input goes through
`hardening._decode_target.check`: an exception other than the decoding errors, a
failed invariant, a crash or a sanitizer report is a finding, and libFuzzer writes the
input that caused it next to the corpus.
"""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests", "host"), os.path.join(ROOT, "tests")]

import atheris  # noqa: E402

with atheris.instrument_imports(include=["hardening"]):
    from hardening import _decode_target  # noqa: E402

# Build the classes before libFuzzer starts counting.
_decode_target.schema()


def test_one_input(data: bytes) -> None:
    _decode_target.check(data)


if __name__ == "__main__":
    # Jobs are started by running argv[0] again: fuzz/run.sh names its launcher here.
    argv = [os.environ.get("FUZZ_LAUNCHER", sys.argv[0])] + sys.argv[1:]
    atheris.Setup(argv, test_one_input)
    atheris.Fuzz()
