"""Checks what the extension module in a built wheel needs at run time.

    python platforms/check_wheel.py WHEEL

Linux (ELF): the dynamic section may need only the C runtime (libc, libm, libpthread,
libdl and the dynamic loader) and the module exports PyInit__tessaro_ext only; the
interpreter's symbols are left undefined for the loading interpreter to give.
macOS (Mach-O): the arm64 module loads only libSystem; each undefined symbol is either
bound to libSystem or one of the interpreter's (_Py*, __Py*), looked up when the module
is loaded (-undefined dynamic_lookup).
Reads ELF files with readelf and Mach-O files with llvm-objdump and llvm-nm.
"""

from __future__ import annotations

import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

C_RUNTIME = re.compile(r"lib(c|m|pthread|dl)\.so\.\d+|ld-linux-[\w-]+\.so\.\d+")
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"
INTERPRETER_SYMBOL = re.compile(r"__?Py\w+")
INIT = "PyInit__tessaro_ext"
# Besides the init function, zig's Mach-O linker (which has no -exported_symbol) leaves
# libc++'s replaceable operator new and delete exported as weak definitions, and the
# image's own header and __dso_handle.
MACHO_EXPORTS = re.compile(r"_PyInit__tessaro_ext|__Z(nw|na|dl|da)\w+|___dso_handle|__mh_(dylib|bundle)_header")


def run(*command: str) -> str:
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def check_elf(module: Path) -> list[str]:
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-dW", str(module)))
    problems = [f"needs {lib}" for lib in needed if not C_RUNTIME.fullmatch(lib)]
    # Columns of --dyn-syms: Num Value Size Type Bind Vis Ndx Name.
    exported = [f[7] for f in (line.split() for line in run("readelf", "--dyn-syms", "-W", str(module)).splitlines())
                if len(f) >= 8 and f[6] != "UND" and f[6].isdigit() and f[4] in ("GLOBAL", "WEAK", "UNIQUE")]
    problems += [f"exports {name}" for name in exported if name != INIT]
    print(f"{module.name}: ELF, needs {', '.join(needed)}; exports {', '.join(exported)}")
    return problems


def check_macho(module: Path) -> list[str]:
    commands = run("llvm-objdump", "--macho", "--private-headers", str(module))
    header = commands.split("Load command")[0]
    problems = [] if re.search(r"\bARM64\b.*\b(BUNDLE|DYLIB)\b", header) else ["not an arm64 bundle or dylib"]
    dylibs = re.findall(r"cmd LC_(?:LOAD|LOAD_WEAK|REEXPORT)_DYLIB\n.*\n\s+name (\S+)", commands)
    problems += [f"links {lib}" for lib in dylibs if lib != LIBSYSTEM]
    # llvm-nm -m names the image an undefined symbol is bound to; a symbol without one is
    # looked up in the flat namespace when the module is loaded.
    interpreter = 0
    for line in run("llvm-nm", "-m", "-u", str(module)).splitlines():
        m = re.fullmatch(r"\s*\(undefined\) (?:weak )?external (\S+)(?: \((.+)\))?", line)
        if not m:
            problems.append(f"unreadable: {line}")
        elif m[2] == "from libSystem":
            continue
        elif m[2] in (None, "dynamically looked up") and INTERPRETER_SYMBOL.fullmatch(m[1]):
            interpreter += 1
        else:
            problems.append(f"undefined {m[1]} ({m[2] or 'flat namespace'})")
    exported = run("llvm-nm", "-g", "-U", "-j", str(module)).split()
    problems += [f"exports {name}" for name in exported if not MACHO_EXPORTS.fullmatch(name)]
    print(f"{module.name}: Mach-O arm64, links {', '.join(dylibs)}; {interpreter} interpreter "
          f"symbols looked up at load time; exports {', '.join(exported)}")
    return problems


def main(wheel: str) -> int:
    with tempfile.TemporaryDirectory() as tmp:
        with zipfile.ZipFile(wheel) as zf:
            zf.extractall(tmp)
        modules = sorted(Path(tmp).glob("tessaro_ext/_tessaro_ext*.so"))
        if len(modules) != 1:
            print(f"{wheel}: expected one extension module, found {len(modules)}", file=sys.stderr)
            return 1
        module = modules[0]
        magic = module.read_bytes()[:4]
        problems = check_elf(module) if magic == b"\x7fELF" else check_macho(module)
    for p in problems:
        print(f"{wheel}: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
