"""The module context is built once per process on first need, so each case runs in a
fresh interpreter with a host module of its own."""

import subprocess
import sys
import textwrap

import pytest

GOOD_HOST = """
class DescField: pass
class DescFieldValueScalar: pass
class DescFieldValueEnum: pass
class DescFieldValueMessage: pass
class DescFieldValueList: pass
class DescFieldValueMap: pass
class ScalarType: pass
class DescMessage: pass
class DescEnum: pass
"""


def run(script, tmp_path, host=None):
    """Runs `script` with `tmp_path` first on sys.path; `host` is the text of tessaro/_descriptors.py."""
    if host is not None:
        pkg = tmp_path / "tessaro"
        pkg.mkdir(exist_ok=True)
        (pkg / "__init__.py").write_text("")
        (pkg / "_descriptors.py").write_text(textwrap.dedent(host))
    prelude = f"import sys\nsys.path.insert(0, {str(tmp_path)!r})\n"
    proc = subprocess.run(
        [sys.executable, "-c", prelude + textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.strip().splitlines()


def test_importing_the_extension_imports_nothing_of_the_host(tmp_path):
    out = run(
        """
        import tessaro_ext._tessaro_ext
        print('tessaro' in sys.modules, 'tessaro._descriptors' in sys.modules)
        """,
        tmp_path,
        host=GOOD_HOST,
    )
    assert out == ["False False"]


def test_missing_host_fails_each_call_until_it_can_be_imported(tmp_path):
    out = run(
        f"""
        import pathlib
        from tessaro_ext._tessaro_ext import initialize_message_type
        cls = type("C", (), {{"_ext_marshaler": None}})
        for _ in range(2):
            try:
                initialize_message_type(cls)
            except ImportError as e:
                print(type(e).__name__)
        pkg = pathlib.Path({str(tmp_path)!r}) / "tessaro"
        pkg.mkdir()
        (pkg / "__init__.py").write_text("")
        (pkg / "_descriptors.py").write_text({GOOD_HOST!r})
        print(initialize_message_type(cls))
        """,
        tmp_path,
    )
    assert out == ["ModuleNotFoundError", "ModuleNotFoundError", "None"]


@pytest.mark.parametrize(
    ("host", "expected"),
    [
        (GOOD_HOST.replace("class DescEnum: pass", "DescEnum = object()"),
         "TypeError: 'object' object is not an instance of 'type'"),
        (GOOD_HOST.replace("class ScalarType: pass", ""),
         "AttributeError: module 'tessaro._descriptors' has no attribute 'ScalarType'"),
        ("raise RuntimeError('host broke')", "RuntimeError: host broke"),
    ],
)
def test_a_broken_host_is_reported_and_retried(tmp_path, host, expected):
    out = run(
        """
        from tessaro_ext._tessaro_ext import initialize_message_type
        import tessaro
        cls = type("C", (), {"_ext_marshaler": None})
        for _ in range(2):
            try:
                initialize_message_type(cls)
            except Exception as e:
                print(f"{type(e).__name__}: {e}")
            sys.modules.pop("tessaro._descriptors", None)
        """,
        tmp_path,
        host=host,
    )
    assert out == [expected, expected]


def test_the_context_is_built_once_and_survives_reimport(tmp_path):
    out = run(
        """
        import tessaro_ext._tessaro_ext as ext
        cls = type("C", (), {"_ext_marshaler": None})
        ext.initialize_message_type(cls)
        import tessaro._descriptors as host
        # Neither a changed host module nor a second import of the extension rebuilds it.
        host.DescEnum = object()
        del sys.modules["tessaro_ext._tessaro_ext"]
        import tessaro_ext._tessaro_ext as again
        print(again.initialize_message_type(cls))
        """,
        tmp_path,
        host=GOOD_HOST,
    )
    assert out == ["None"]


def test_threads_needing_the_context_at_once_share_one_build(tmp_path):
    out = run(
        """
        import threading
        from tessaro_ext._tessaro_ext import initialize_message_type
        cls = type("C", (), {"_ext_marshaler": None})
        start = threading.Barrier(8)
        errors = []
        def worker():
            start.wait()
            try:
                initialize_message_type(cls)
            except Exception as e:
                errors.append(e)
        threads = [threading.Thread(target=worker) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        import tessaro._descriptors as host
        print(errors, host.IMPORTS)
        """,
        tmp_path,
        host="IMPORTS = 1\nimport time\ntime.sleep(0.2)\n" + GOOD_HOST,
    )
    assert out == ["[] 1"]
