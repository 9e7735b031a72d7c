"""Builds and runs the native unit test of the encoder's output buffer (capacity, positions
and growth cannot be seen from Python). Skipped where CMake or the interpreter's embedding
library is missing."""

import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def cmake_runs():
    if shutil.which("cmake") is None:
        return False
    try:
        return subprocess.run(["cmake", "--version"], capture_output=True).returncode == 0
    except OSError:
        return False


def test_reverse_buffer_native(tmp_path_factory):
    if not cmake_runs() or not (ROOT / "src" / "reverse_buffer").is_dir():
        pytest.skip("needs cmake and the source tree")
    build = tmp_path_factory.mktemp("reverse_buffer_build")
    configure = subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(build), "-DTESSARO_NATIVE_TESTS=ON", "-DTESSARO_WERROR=ON",
         f"-DPython_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Debug"],
        capture_output=True, text=True)
    if configure.returncode != 0:
        if "Development.Embed" in configure.stderr or "Python_LIBRARY" in configure.stderr:
            pytest.skip("the interpreter's embedding library is not available")
        pytest.fail(configure.stdout + configure.stderr)
    built = subprocess.run(["cmake", "--build", str(build), "--target", "test_reverse_buffer", "-j4"],
                           capture_output=True, text=True)
    assert built.returncode == 0, built.stdout + built.stderr
    exe = build / "tests" / "test_reverse_buffer" / "test_reverse_buffer"
    run = subprocess.run([str(exe)], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
